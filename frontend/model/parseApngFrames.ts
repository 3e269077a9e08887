// Splits an animated PNG into still PNGs, one per frame, with the frame's
// place and its dispose and blend ops, so an engine without ImageDecoder can
// decode each frame as an ordinary picture and composite it itself. Pure.

import { concatBytes } from './concatBytes.ts';
import { PNG_SIGNATURE, pngChunk } from './pngChunk.ts';
import { latin1, startsWithBytes } from './sniffContainer.ts';

/** Largest canvas or frame area split, in pixels, checked before allocating. */
export const MAX_APNG_PIXELS = 100_000_000;

/** One APNG frame (APNG 1.0, fcTL) with its picture as a still PNG. */
export interface ApngFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** 0 none, 1 clear to transparent, 2 restore the previous canvas. */
  disposeOp: number;
  /** 0 replace the region, 1 draw over it. */
  blendOp: number;
  png: Uint8Array;
}

export interface ApngFile {
  width: number;
  height: number;
  frames: ApngFrame[];
}

// Chunks that change how the pixels decode; every still frame carries them
// so it decodes as the animation's frame would.
const SHARED_CHUNKS = new Set(['PLTE', 'tRNS', 'gAMA', 'cHRM', 'sRGB', 'iCCP', 'sBIT', 'cICP']);

/** The frames of an animated PNG; throws on malformed chunks or frames outside the canvas. */
export function parseApngFrames(bytes: Uint8Array): ApngFile {
  if (!startsWithBytes(bytes, PNG_SIGNATURE)) throw new Error('APNG: bad signature');
  // PNG numbers are big-endian (PNG specification, section 7.1).
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header: Uint8Array | null = null;
  const shared: Uint8Array[] = [];
  // A frame while its data chunks arrive.
  type Building = Omit<ApngFrame, 'png'> & { data: Uint8Array[] };
  const frames: Building[] = [];
  let current: Building | null = null;

  let pos = 8;
  while (pos + 12 <= bytes.length) {
    const length = view.getUint32(pos);
    const type = latin1(bytes, pos + 4, pos + 8);
    const data = pos + 8;
    // A cut file keeps the frames whose chunks arrived whole.
    if (length > bytes.length - data - 4) break;
    const body = bytes.subarray(data, data + length);
    if (type === 'IEND') break;
    switch (type) {
      case 'IHDR': // Image header: width, height, depth, colour type, ...
        if (length !== 13) throw new Error(`APNG: IHDR of ${length} bytes`);
        header = body;
        break;
      case 'fcTL': {
        // Frame control (APNG 1.0, section 4.2).
        if (length < 26) throw new Error(`APNG: fcTL of ${length} bytes`);
        current = {
          width: view.getUint32(data + 4),
          height: view.getUint32(data + 8),
          x: view.getUint32(data + 12),
          y: view.getUint32(data + 16),
          disposeOp: body[24],
          blendOp: body[25],
          data: [],
        };
        frames.push(current);
        break;
      }
      case 'IDAT':
        // Image data before the first fcTL is a default image outside the animation.
        if (current) current.data.push(body);
        break;
      case 'fdAT': // Frame data: a sequence number, then IDAT-like data.
        if (length < 4) throw new Error('APNG: short fdAT');
        if (current) current.data.push(body.subarray(4));
        break;
      default:
        if (SHARED_CHUNKS.has(type) && frames.length === 0) shared.push(bytes.subarray(pos, data + length + 4));
        break;
    }
    pos = data + length + 4;
  }
  if (!header) throw new Error('APNG: no IHDR');
  const width = view.getUint32(header.byteOffset - bytes.byteOffset);
  const height = view.getUint32(header.byteOffset - bytes.byteOffset + 4);
  if (width * height > MAX_APNG_PIXELS) throw new Error(`APNG: canvas ${width}x${height} is too large`);
  const usable = frames.filter((f) => f.data.length > 0);
  if (usable.length === 0) throw new Error('APNG: no frames');

  const out: ApngFrame[] = usable.map((f, i) => {
    if (f.width === 0 || f.height === 0 || f.x + f.width > width || f.y + f.height > height) {
      throw new Error(`APNG: frame ${i} (${f.width}x${f.height} at ${f.x},${f.y}) lies outside the ${width}x${height} canvas`);
    }
    const ihdr = header!.slice();
    const ihdrView = new DataView(ihdr.buffer);
    ihdrView.setUint32(0, f.width);
    ihdrView.setUint32(4, f.height);
    const png = concatBytes([
      PNG_SIGNATURE,
      pngChunk('IHDR', ihdr),
      ...shared,
      ...f.data.map((d) => pngChunk('IDAT', d)),
      pngChunk('IEND', new Uint8Array(0)),
    ]);
    // The spec asks a first frame that restores the previous canvas to clear instead.
    const disposeOp = i === 0 && f.disposeOp === 2 ? 1 : f.disposeOp;
    return { x: f.x, y: f.y, width: f.width, height: f.height, disposeOp, blendOp: f.blendOp, png };
  });
  return { width, height, frames: out };
}

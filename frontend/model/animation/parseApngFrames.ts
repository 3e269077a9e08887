// The one walk over an animated PNG's chunks (APNG 1.0): the animation's
// metadata reads its frame table, the frame decoder the same table with the
// data, and builds each frame's still PNG only when it draws that frame.
// Frames whose chunks arrived whole count, up to the number acTL names. Pure:
// the table holds views into the bytes, copies nothing.

import { checkAnimationCanvas, normalizeFrameDelay } from './animationRules.ts';
import { concatBytes } from '../concatBytes.ts';
import { PNG_SIGNATURE, pngChunk } from '../decoding/pngChunk.ts';
import { latin1, startsWithBytes } from '../decoding/sniffContainer.ts';

/** One APNG frame (fcTL) with the views of its image data. */
export interface ApngFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Seconds, after the shared delay rule. */
  delay: number;
  /** 0 none, 1 clear to transparent, 2 restore the previous canvas. */
  disposeOp: number;
  /** 0 replace the region, 1 draw over it. */
  blendOp: number;
  /** IDAT or fdAT payloads (without the sequence number), in order. */
  data: Uint8Array[];
}

export interface ApngFile {
  width: number;
  height: number;
  /** acTL num_plays; 0 plays for ever. */
  loopCount: number;
  /** The IHDR chunk's data. */
  header: Uint8Array;
  /** Whole chunks before the first frame that change how pixels decode (palette, colour profile, ...). */
  shared: Uint8Array[];
  frames: ApngFrame[];
}

// Chunks that change how the pixels decode; every still frame carries them
// so it decodes as the animation's frame would.
const SHARED_CHUNKS = new Set(['PLTE', 'tRNS', 'gAMA', 'cHRM', 'sRGB', 'iCCP', 'sBIT', 'cICP']);

/**
 * The frame table of an animated PNG. Throws on a bad signature, a missing
 * IHDR or acTL, a canvas without area or above the cap, no whole frame, or a
 * frame reaching outside the canvas.
 */
export function parseApngFrames(bytes: Uint8Array): ApngFile {
  if (!startsWithBytes(bytes, PNG_SIGNATURE)) throw new Error('APNG: bad signature');
  // PNG numbers are big-endian (PNG specification, section 7.1).
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header: Uint8Array | null = null;
  let declaredFrames = -1;
  let loopCount = 0;
  const shared: Uint8Array[] = [];
  const frames: ApngFrame[] = [];
  let current: ApngFrame | null = null;

  let pos = 8;
  let ended = false;
  while (bytes.length - pos >= 12) {
    const length = view.getUint32(pos);
    const type = latin1(bytes, pos + 4, pos + 8);
    const data = pos + 8;
    if (length > bytes.length - data - 4) break;
    const body = bytes.subarray(data, data + length);
    if (type === 'IEND') {
      ended = true;
      break;
    }
    switch (type) {
      case 'IHDR': // Image header: width, height, depth, colour type, ...
        if (length !== 13) throw new Error(`APNG: IHDR of ${length} bytes`);
        header = body;
        break;
      case 'acTL': // Animation control: frame count, play count.
        if (length >= 8) {
          declaredFrames = view.getUint32(data);
          loopCount = view.getUint32(data + 4);
        }
        break;
      case 'fcTL': {
        // Frame control (APNG 1.0, section 4.2); delay_num / delay_den, 0 meaning hundredths.
        if (length < 26) throw new Error(`APNG: fcTL of ${length} bytes`);
        current = {
          width: view.getUint32(data + 4),
          height: view.getUint32(data + 8),
          x: view.getUint32(data + 12),
          y: view.getUint32(data + 16),
          delay: normalizeFrameDelay(view.getUint16(data + 20) / (view.getUint16(data + 22) || 100)),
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
  if (declaredFrames < 0) throw new Error('APNG: no acTL');
  const width = view.getUint32(header.byteOffset - bytes.byteOffset);
  const height = view.getUint32(header.byteOffset - bytes.byteOffset + 4);
  checkAnimationCanvas('APNG', width, height);
  // In a cut file the frame being read may lack data chunks: only the frames
  // before it are known whole.
  if (!ended) frames.pop();
  const whole = frames.filter((f) => f.data.length > 0).slice(0, declaredFrames);
  if (whole.length === 0) throw new Error('APNG: no whole frame');
  whole.forEach((f, i) => {
    if (f.width === 0 || f.height === 0 || f.x + f.width > width || f.y + f.height > height) {
      throw new Error(`APNG: frame ${i} (${f.width}x${f.height} at ${f.x},${f.y}) lies outside the ${width}x${height} canvas`);
    }
  });
  // The APNG format's own rule: a first frame that restores the previous canvas clears instead.
  if (whole[0].disposeOp === 2) whole[0] = { ...whole[0], disposeOp: 1 };
  return { width, height, loopCount, header, shared, frames: whole };
}

/** The frame as a still PNG: the file's header at the frame's size, the shared chunks, its data. */
export function apngFrameStill(file: ApngFile, frame: ApngFrame): Uint8Array {
  const ihdr = file.header.slice();
  const ihdrView = new DataView(ihdr.buffer);
  ihdrView.setUint32(0, frame.width);
  ihdrView.setUint32(4, frame.height);
  return concatBytes([
    PNG_SIGNATURE,
    pngChunk('IHDR', ihdr),
    ...file.shared,
    ...frame.data.map((d) => pngChunk('IDAT', d)),
    pngChunk('IEND', new Uint8Array(0)),
  ]);
}

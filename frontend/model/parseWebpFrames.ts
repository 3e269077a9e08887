// Splits an animated WebP into still WebPs, one per ANMF frame, with the
// frame's place and its dispose and blend flags, so an engine without
// ImageDecoder can decode each as an ordinary picture and composite it. Pure.

import { concatBytes } from './concatBytes.ts';
import { latin1 } from './sniffContainer.ts';

/** Largest canvas area split, in pixels, checked before allocating. */
export const MAX_WEBP_PIXELS = 100_000_000;

/** One frame of an animated WebP with its picture as a still WebP. */
export interface WebpFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Clear the frame's rectangle to transparent before the next frame. */
  disposeToBackground: boolean;
  /** Draw over the canvas (alpha-blend) rather than replacing the rectangle. */
  isBlended: boolean;
  webp: Uint8Array;
}

export interface WebpFile {
  width: number;
  height: number;
  frames: WebpFrame[];
}

function riffChunk(name: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(8 + data.length + (data.length & 1));
  for (let i = 0; i < 4; i++) out[i] = name.charCodeAt(i);
  new DataView(out.buffer).setUint32(4, data.length, true);
  out.set(data, 8);
  return out;
}

function riffWebp(chunks: Uint8Array[]): Uint8Array {
  // The 12-byte header is filled in once the file's length is known.
  const out = concatBytes([new Uint8Array(12), ...chunks]);
  out.set([0x52, 0x49, 0x46, 0x46], 0);
  new DataView(out.buffer).setUint32(4, out.length - 8, true);
  out.set([0x57, 0x45, 0x42, 0x50], 8);
  return out;
}

/** Walks RIFF chunks (name, little-endian size, data, pad byte) from `start` to `end`. */
function* chunks(bytes: Uint8Array, start: number, end: number): Generator<{ name: string; data: Uint8Array }> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let pos = start;
  while (end - pos >= 8) {
    const name = latin1(bytes, pos, pos + 4);
    const size = view.getUint32(pos + 4, true);
    if (size > end - pos - 8) return;
    yield { name, data: bytes.subarray(pos + 8, pos + 8 + size) };
    pos += 8 + size + (size & 1);
  }
}

/** The frames of an animated WebP (WebP container specification, extended format); throws when there are none. */
export function parseWebpFrames(bytes: Uint8Array): WebpFile {
  if (bytes.length < 30 || latin1(bytes, 0, 4) !== 'RIFF' || latin1(bytes, 8, 12) !== 'WEBP') throw new Error('WebP: bad signature');
  // All WebP numbers are little-endian.
  const u24 = (data: Uint8Array, at: number) => data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);
  let width = 0;
  let height = 0;
  let iccp: Uint8Array | null = null;
  const frames: WebpFrame[] = [];
  for (const { name, data } of chunks(bytes, 12, bytes.length)) {
    switch (name) {
      case 'VP8X': // Canvas size minus one, 24 bits each.
        if (data.length < 10) throw new Error('WebP: short VP8X');
        width = 1 + u24(data, 4);
        height = 1 + u24(data, 7);
        if (width * height > MAX_WEBP_PIXELS) throw new Error(`WebP: canvas ${width}x${height} is too large`);
        break;
      case 'ICCP':
        iccp = data;
        break;
      case 'ANMF': {
        // Frame header: x / 2, y / 2, width − 1, height − 1, duration (24 bits each), flags.
        if (data.length < 16) throw new Error('WebP: short ANMF');
        const frame = { x: 2 * u24(data, 0), y: 2 * u24(data, 3), width: 1 + u24(data, 6), height: 1 + u24(data, 9) };
        const flags = data[15];
        let alpha: Uint8Array | null = null;
        let image: { name: string; data: Uint8Array } | null = null;
        for (const sub of chunks(data, 16, data.length)) {
          if (sub.name === 'ALPH') alpha = sub.data;
          else if (sub.name === 'VP8 ' || sub.name === 'VP8L') image = sub;
        }
        if (!image) throw new Error(`WebP: frame ${frames.length} has no image data`);
        if (frame.x + frame.width > width || frame.y + frame.height > height) {
          throw new Error(`WebP: frame ${frames.length} lies outside the ${width}x${height} canvas`);
        }
        // A lossy frame with alpha needs the extended header to carry ALPH; a
        // lossless or opaque lossy frame is a simple file.
        const parts: Uint8Array[] = [];
        if ((alpha && image.name === 'VP8 ') || iccp) {
          const vp8x = new Uint8Array(10);
          vp8x[0] = (alpha || image.name === 'VP8L' ? 0x10 : 0) | (iccp ? 0x20 : 0);
          vp8x.set([(frame.width - 1) & 0xff, ((frame.width - 1) >> 8) & 0xff, (frame.width - 1) >> 16], 4);
          vp8x.set([(frame.height - 1) & 0xff, ((frame.height - 1) >> 8) & 0xff, (frame.height - 1) >> 16], 7);
          parts.push(riffChunk('VP8X', vp8x));
          if (iccp) parts.push(riffChunk('ICCP', iccp));
          if (alpha && image.name === 'VP8 ') parts.push(riffChunk('ALPH', alpha));
        }
        parts.push(riffChunk(image.name, image.data));
        frames.push({ ...frame, disposeToBackground: (flags & 1) !== 0, isBlended: (flags & 2) === 0, webp: riffWebp(parts) });
        break;
      }
      default:
        break;
    }
  }
  if (frames.length === 0) throw new Error('WebP: no frames');
  return { width, height, frames };
}

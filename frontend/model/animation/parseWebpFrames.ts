// The one walk over an animated WebP's chunks (WebP container specification,
// extended format): the animation's metadata reads its frame table, the frame
// decoder the same table with the data, and builds each frame's still WebP
// only when it draws that frame. Frames whose ANMF chunk arrived whole count.
// Pure: the table holds views into the bytes, copies nothing.

import { checkAnimationCanvas, normalizeFrameDelay } from './animationRules.ts';
import { concatBytes } from '../concatBytes.ts';
import { latin1 } from '../decoding/sniffContainer.ts';

/** One frame of an animated WebP with the views of its image data. */
export interface WebpFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Seconds, after the shared delay rule. */
  delay: number;
  /** Clear the frame's rectangle to transparent before the next frame. */
  disposeToBackground: boolean;
  /** Draw over the canvas (alpha-blend) rather than replacing the rectangle. */
  isBlended: boolean;
  /** The ALPH chunk's data of a lossy frame with alpha. */
  alpha: Uint8Array | null;
  /** The VP8 or VP8L chunk. */
  image: { name: 'VP8 ' | 'VP8L'; data: Uint8Array };
}

export interface WebpFile {
  width: number;
  height: number;
  /** ANIM loop count; 0 repeats for ever. */
  loopCount: number;
  /** The ICCP chunk's data, when the file has a colour profile. */
  iccp: Uint8Array | null;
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

/** Walks RIFF chunks (name, little-endian size, data, pad byte) from `start` to `end`; stops at a cut chunk. */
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

// All WebP numbers are little-endian.
const u24 = (data: Uint8Array, at: number) => data[at] | (data[at + 1] << 8) | (data[at + 2] << 16);

/**
 * The frame table of an animated WebP. Throws on a bad signature, a missing
 * animation flag, a canvas without area or above the cap, no frame, or a
 * frame without image data or reaching outside the canvas.
 */
export function parseWebpFrames(bytes: Uint8Array): WebpFile {
  if (bytes.length < 30 || latin1(bytes, 0, 4) !== 'RIFF' || latin1(bytes, 8, 12) !== 'WEBP') throw new Error('WebP: bad signature');
  let isAnimated = false;
  let width = 0;
  let height = 0;
  let loopCount = 0;
  let iccp: Uint8Array | null = null;
  const frames: WebpFrame[] = [];
  for (const { name, data } of chunks(bytes, 12, bytes.length)) {
    switch (name) {
      case 'VP8X': // Flags, then canvas size minus one, 24 bits each.
        if (data.length < 10) throw new Error('WebP: short VP8X');
        isAnimated = (data[0] & 0x02) !== 0;
        width = 1 + u24(data, 4);
        height = 1 + u24(data, 7);
        checkAnimationCanvas('WebP', width, height);
        break;
      case 'ANIM': // Background colour, then the loop count.
        if (data.length >= 6) loopCount = data[4] | (data[5] << 8);
        break;
      case 'ICCP':
        iccp = data;
        break;
      case 'ANMF': {
        // Frame header: x / 2, y / 2, width − 1, height − 1, duration in ms (24 bits each), flags.
        if (data.length < 16) throw new Error('WebP: short ANMF');
        const place = { x: 2 * u24(data, 0), y: 2 * u24(data, 3), width: 1 + u24(data, 6), height: 1 + u24(data, 9) };
        const flags = data[15];
        let alpha: Uint8Array | null = null;
        let image: WebpFrame['image'] | null = null;
        for (const sub of chunks(data, 16, data.length)) {
          if (sub.name === 'ALPH') alpha = sub.data;
          else if (sub.name === 'VP8 ' || sub.name === 'VP8L') image = { name: sub.name, data: sub.data };
        }
        if (!image) throw new Error(`WebP: frame ${frames.length} has no image data`);
        if (place.x + place.width > width || place.y + place.height > height) {
          throw new Error(`WebP: frame ${frames.length} lies outside the ${width}x${height} canvas`);
        }
        frames.push({
          ...place,
          delay: normalizeFrameDelay(u24(data, 12) / 1000),
          disposeToBackground: (flags & 1) !== 0,
          isBlended: (flags & 2) === 0,
          alpha: image.name === 'VP8 ' ? alpha : null,
          image,
        });
        break;
      }
      default:
        break;
    }
  }
  if (!isAnimated) throw new Error('WebP: not animated');
  if (frames.length === 0) throw new Error('WebP: no frames');
  return { width, height, loopCount, iccp, frames };
}

/**
 * The frame as a still WebP. A lossy frame with alpha needs the extended
 * header to carry ALPH, and so does a file's colour profile; a lossless or
 * opaque lossy frame without one is a simple file.
 */
export function webpFrameStill(file: WebpFile, frame: WebpFrame): Uint8Array {
  const { alpha, image } = frame;
  const parts: Uint8Array[] = [];
  if (alpha || file.iccp) {
    const vp8x = new Uint8Array(10);
    vp8x[0] = (alpha || image.name === 'VP8L' ? 0x10 : 0) | (file.iccp ? 0x20 : 0);
    vp8x.set([(frame.width - 1) & 0xff, ((frame.width - 1) >> 8) & 0xff, (frame.width - 1) >> 16], 4);
    vp8x.set([(frame.height - 1) & 0xff, ((frame.height - 1) >> 8) & 0xff, (frame.height - 1) >> 16], 7);
    parts.push(riffChunk('VP8X', vp8x));
    if (file.iccp) parts.push(riffChunk('ICCP', file.iccp));
    if (alpha) parts.push(riffChunk('ALPH', alpha));
  }
  parts.push(riffChunk(image.name, image.data));
  return riffWebp(parts);
}

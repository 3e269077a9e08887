// Frame count, canvas size, per-frame delays and repeat count of an animated
// GIF, PNG or WebP, read from the file's blocks without decoding any pixels.
// Pure: runs in Node.

import { latin1 } from './sniffContainer.ts';

/** Delay given to a frame whose own delay is missing, zero or nonsense, in seconds. */
export const DEFAULT_FRAME_DELAY = 0.1;
/** Shortest frame delay played, in seconds. */
export const MIN_FRAME_DELAY = 0.01;
/** Longest frame delay played, in seconds. */
export const MAX_FRAME_DELAY = 10;

// An APNG frame needs its own fcTL chunk: 4 length + 4 type + 26 data + 4 CRC.
const APNG_FCTL_CHUNK_BYTES = 38;

/** The delay rule shared by all three formats: bad or tiny delays play at 0.1 s, others within 0.01..10 s. */
export function normalizeFrameDelay(delaySeconds: number): number {
  if (!Number.isFinite(delaySeconds) || delaySeconds <= 0.001) return DEFAULT_FRAME_DELAY;
  return Math.min(Math.max(delaySeconds, MIN_FRAME_DELAY), MAX_FRAME_DELAY);
}

/** Timing of an animated picture; immutable and shared between item copies. */
export class AnimationInfo {
  readonly frameCount: number;
  readonly loopCount: number;
  readonly pixelSize: Readonly<{ width: number; height: number }>;
  readonly delays: readonly number[];

  constructor(frameCount: number, loopCount: number, pixelSize: { width: number; height: number }, delays: readonly number[]) {
    this.frameCount = frameCount;
    this.loopCount = loopCount;
    this.pixelSize = Object.freeze({ width: pixelSize.width, height: pixelSize.height });
    this.delays = Object.freeze([...delays]);
    Object.freeze(this);
  }

  /** The animation of GIF, APNG or animated WebP bytes, or null for a still or malformed picture. */
  static fromData(bytes: Uint8Array): AnimationInfo | null {
    if (bytes.length === 0) return null;
    for (const parse of [parseGifAnimation, parseApngAnimation, parseWebpAnimation]) {
      let info: AnimationInfo | null = null;
      try {
        info = parse(bytes);
      } catch {
        // A parser that stumbles over malformed data simply has no answer.
        info = null;
      }
      if (info) return info;
    }
    return null;
  }

  /** The index wrapped into 0..frameCount − 1, so −1 is the last frame. */
  wrapped(index: number): number {
    const n = this.frameCount;
    return ((index % n) + n) % n;
  }

  /** The delay of a frame in seconds, 0.1 s outside the list. */
  delay(index: number): number {
    // A fractional index is outside the list too; reading it would give undefined.
    return Number.isInteger(index) && index >= 0 && index < this.delays.length ? this.delays[index] : DEFAULT_FRAME_DELAY;
  }
}

// The animation still needs a real canvas: a zero-sized header would give an
// item a zero (or, divided by, a NaN) size, so such files count as still
// pictures and take the size the decoder measures.
function hasArea(width: number, height: number): boolean {
  return width > 0 && height > 0;
}

/**
 * GIF (GIF89a specification): frames are image descriptors, delays come from
 * the graphic control extension before each, the repeat count from the
 * NETSCAPE2.0 application extension.
 */
export function parseGifAnimation(bytes: Uint8Array): AnimationInfo | null {
  const signature = latin1(bytes, 0, 6);
  if ((signature !== 'GIF87a' && signature !== 'GIF89a') || bytes.length < 13) return null;
  // GIF stores every multi-byte number little-endian (section 4).
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint16(6, true);
  const height = view.getUint16(8, true);
  let pos = 13;
  const packed = bytes[10];
  if (packed & 0x80) pos += 3 * (1 << ((packed & 7) + 1));

  const delays: number[] = [];
  let loopCount = 0;
  let pendingDelay = DEFAULT_FRAME_DELAY;

  // Reads data sub-blocks up to the zero terminator; null when they run off the end.
  const readSubBlocks = (): Uint8Array[] | null => {
    const blocks: Uint8Array[] = [];
    for (;;) {
      if (pos >= bytes.length) return null;
      const length = bytes[pos++];
      if (length === 0) return blocks;
      if (pos + length > bytes.length) return null;
      blocks.push(bytes.subarray(pos, pos + length));
      pos += length;
    }
  };

  while (pos < bytes.length) {
    const introducer = bytes[pos++];
    switch (introducer) {
      case 0x3b: // Trailer (section 27).
        pos = bytes.length;
        break;
      case 0x21: {
        // Extension (sections 23-26).
        if (pos >= bytes.length) return null;
        const label = bytes[pos++];
        const blocks = readSubBlocks();
        if (!blocks) return null;
        if (label === 0xf9 && blocks.length > 0 && blocks[0].length >= 4) {
          // Graphic control extension: delay in hundredths of a second.
          pendingDelay = normalizeFrameDelay((blocks[0][1] + 256 * blocks[0][2]) / 100);
        } else if (label === 0xff && blocks.length > 0 && latin1(blocks[0], 0, 11) === 'NETSCAPE2.0') {
          const sub = blocks[1];
          if (sub && sub.length >= 3 && sub[0] === 1) loopCount = sub[1] + 256 * sub[2];
        }
        break;
      }
      case 0x2c: {
        // Image descriptor (section 20), optional local colour table, image data (section 22).
        if (pos + 9 > bytes.length) return null;
        const localPacked = bytes[pos + 8];
        pos += 9;
        if (localPacked & 0x80) pos += 3 * (1 << ((localPacked & 7) + 1));
        if (pos >= bytes.length) return null;
        pos += 1; // LZW minimum code size.
        if (!readSubBlocks()) return null;
        delays.push(pendingDelay);
        pendingDelay = DEFAULT_FRAME_DELAY;
        break;
      }
      case 0x00:
        break;
      default:
        return null;
    }
  }
  if (delays.length < 2 || !hasArea(width, height)) return null;
  return new AnimationInfo(delays.length, loopCount, { width, height }, delays);
}

/**
 * Animated PNG (APNG 1.0): acTL gives frames and plays, each fcTL one frame's
 * delay. Any read past the end throws and means no animation.
 */
export function parseApngAnimation(bytes: Uint8Array): AnimationInfo | null {
  if (bytes.length < 33) return null;
  // PNG stores numbers big-endian (PNG specification, section 7.1).
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  let frameCount = 0;
  let loopCount = 0;
  let sawFrameControl = false;
  let defaultImageFirst = false;
  const delays: number[] = [];

  let pos = 8;
  while (bytes.length - pos >= 12) {
    const length = view.getUint32(pos);
    const type = latin1(bytes, pos + 4, pos + 8);
    const data = pos + 8;
    if (length > bytes.length - data) return null;
    let ended = false;
    switch (type) {
      case 'acTL': // Animation control.
        if (length >= 8) {
          frameCount = view.getUint32(data);
          loopCount = view.getUint32(data + 4);
        }
        break;
      case 'fcTL': // Frame control: delay_num / delay_den at bytes 20 and 22.
        sawFrameControl = true;
        if (length >= 24) {
          const numerator = view.getUint16(data + 20);
          const denominator = view.getUint16(data + 22) || 100;
          delays.push(normalizeFrameDelay(numerator / denominator));
        }
        break;
      case 'IDAT':
        if (!sawFrameControl) defaultImageFirst = true;
        break;
      case 'IEND':
        ended = true;
        break;
      default:
        break;
    }
    if (ended) break;
    pos = data + length + 4;
  }
  if (frameCount <= 1) return null;
  // acTL may claim up to 2^32 − 1 frames; every real frame costs an fcTL
  // chunk, so a count the file cannot hold is a lie and must not size the
  // delay list.
  if (frameCount > Math.floor(bytes.length / APNG_FCTL_CHUNK_BYTES)) return null;
  if (!hasArea(width, height)) return null;
  if (delays.length < frameCount && defaultImageFirst) delays.unshift(DEFAULT_FRAME_DELAY);
  while (delays.length < frameCount) delays.push(DEFAULT_FRAME_DELAY);
  delays.length = frameCount;
  return new AnimationInfo(frameCount, loopCount, { width, height }, delays);
}

/**
 * Animated WebP (WebP container specification, extended format): VP8X
 * carries the animation flag and canvas size, ANIM the loop count, each ANMF
 * one frame with its duration in milliseconds.
 */
export function parseWebpAnimation(bytes: Uint8Array): AnimationInfo | null {
  if (bytes.length < 30 || latin1(bytes, 0, 4) !== 'RIFF' || latin1(bytes, 8, 12) !== 'WEBP') return null;
  // RIFF and every WebP field are little-endian.
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const uint24 = (at: number) => bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
  let isAnimated = false;
  let width = 0;
  let height = 0;
  let loopCount = 0;
  const delays: number[] = [];

  let pos = 12;
  while (bytes.length - pos >= 8) {
    const name = latin1(bytes, pos, pos + 4);
    const size = view.getUint32(pos + 4, true);
    const data = pos + 8;
    if (size > bytes.length - data) break;
    switch (name) {
      case 'VP8X':
        if (size >= 10) {
          isAnimated = (bytes[data] & 0x02) !== 0;
          width = 1 + uint24(data + 4);
          height = 1 + uint24(data + 7);
        }
        break;
      case 'ANIM':
        if (size >= 6) loopCount = view.getUint16(data + 4, true);
        break;
      case 'ANMF':
        if (size >= 15) delays.push(normalizeFrameDelay(uint24(data + 12) / 1000));
        break;
      default:
        break;
    }
    pos = data + size + (size & 1);
  }
  if (!isAnimated || delays.length < 2 || !hasArea(width, height)) return null;
  return new AnimationInfo(delays.length, loopCount, { width, height }, delays);
}

// Frame count, canvas size, per-frame delays and repeat count of an animated
// GIF, PNG or WebP, read from each format's one frame walker without decoding
// any pixels, so they always match what the frame decoder plays. Pure: runs
// in Node.

import { DEFAULT_FRAME_DELAY } from './animationRules.ts';
import { parseApngFrames } from './parseApngFrames.ts';
import { parseGifFrames } from './parseGifFrames.ts';
import { parseWebpFrames } from './parseWebpFrames.ts';

export { DEFAULT_FRAME_DELAY, MAX_FRAME_DELAY, MIN_FRAME_DELAY, normalizeFrameDelay } from './animationRules.ts';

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
    return parseGifAnimation(bytes) ?? parseApngAnimation(bytes) ?? parseWebpAnimation(bytes);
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

type FrameTable = { width: number; height: number; loopCount: number; frames: { delay: number }[] };

// Every walker refuses a canvas without area (an item would take a zero or,
// divided by, a NaN size) or above the shared pixel cap; such files, and
// files of one frame, are still pictures.
function fromTable(parse: (bytes: Uint8Array) => FrameTable, bytes: Uint8Array): AnimationInfo | null {
  let table: FrameTable;
  try {
    table = parse(bytes);
  } catch {
    return null;
  }
  if (table.frames.length < 2) return null;
  return new AnimationInfo(table.frames.length, table.loopCount, table, table.frames.map((f) => f.delay));
}

/** GIF: frames are image descriptors, delays and the repeat count from their extensions. */
export function parseGifAnimation(bytes: Uint8Array): AnimationInfo | null {
  return fromTable(parseGifFrames, bytes);
}

/** Animated PNG: the frames acTL counts that the file holds whole, each with its fcTL delay. */
export function parseApngAnimation(bytes: Uint8Array): AnimationInfo | null {
  return fromTable(parseApngFrames, bytes);
}

/** Animated WebP: the ANMF frames with their durations; ANIM gives the loop count. */
export function parseWebpAnimation(bytes: Uint8Array): AnimationInfo | null {
  return fromTable(parseWebpFrames, bytes);
}

// The rules every animated format (GIF, APNG, animated WebP) shares, so the
// frame count and delays an item shows are the ones its decoder plays. Pure.

/** Delay given to a frame whose own delay is missing, zero or nonsense, in seconds. */
export const DEFAULT_FRAME_DELAY = 0.1;
/** Shortest frame delay played, in seconds. */
export const MIN_FRAME_DELAY = 0.01;
/** Longest frame delay played, in seconds. */
export const MAX_FRAME_DELAY = 10;

/**
 * Largest canvas of an animation, in pixels, checked before allocating
 * anything: a bigger one is shown as a still picture. Each frame decoder
 * keeps a canvas and a restore copy of this size (4 bytes a pixel).
 */
export const MAX_ANIMATION_PIXELS = 40_000_000;

/** The delay rule shared by all three formats: bad or tiny delays play at 0.1 s, others within 0.01..10 s. */
export function normalizeFrameDelay(delaySeconds: number): number {
  if (!Number.isFinite(delaySeconds) || delaySeconds <= 0.001) return DEFAULT_FRAME_DELAY;
  return Math.min(Math.max(delaySeconds, MIN_FRAME_DELAY), MAX_FRAME_DELAY);
}

/** Throws unless the canvas has an area within MAX_ANIMATION_PIXELS. */
export function checkAnimationCanvas(format: string, width: number, height: number): void {
  if (!(width > 0 && height > 0)) throw new Error(`${format}: canvas ${width}x${height} has no area`);
  if (width * height > MAX_ANIMATION_PIXELS) throw new Error(`${format}: canvas ${width}x${height} is too large`);
}

/**
 * The checkpoint a frame decoder at frame `current` resumes from to reach
 * frame `index`: the latest checkpoint at or before `index`, or −1 to go on
 * from `current` (or from the start when `current` is past `index`).
 */
export function resumeCheckpoint(checkpoints: Iterable<number>, current: number, index: number): number {
  let best = -1;
  for (const k of checkpoints) if (k <= index && k > best) best = k;
  if (current >= 0 && current <= index && best <= current) return -1;
  return best;
}

// Playback speeds and frame delays: pure rules shared by the engine, the bar
// and the commands.
import type { BoardItem } from '../model/BoardItem.ts';
import { DEFAULT_FRAME_DELAY } from '../model/animation/AnimationInfo.ts';

/** The speeds the speed commands and the speed button step through, wrapping at both ends. */
export const PLAYBACK_SPEEDS: readonly number[] = [0.25, 0.5, 1, 2, 4];

/** The slowest and fastest speed a picture may play at. */
export const MIN_PLAYBACK_SPEED = 0.1;
export const MAX_PLAYBACK_SPEED = 4;

/** The shortest timer and the shortest frame delay, in seconds. */
export const MIN_WAIT_S = 0.001;

/** Speeds below this count as this when dividing a delay. */
const MIN_SPEED_DIVISOR = 0.01;
const SPEED_MATCH = 0.001;

/** A requested speed clamped to 0.1..4; a speed that is no finite number becomes 1. */
export function clampPlaybackSpeed(speed: number): number {
  if (!Number.isFinite(speed)) return 1;
  return Math.min(MAX_PLAYBACK_SPEED, Math.max(MIN_PLAYBACK_SPEED, speed));
}

/** The speed's label: "x2" for whole numbers, else two decimals ("x0.50"). */
export function formatPlaybackSpeed(speed: number): string {
  const rounded = Math.round(speed * 100) / 100;
  const whole = Math.round(rounded);
  if (Math.abs(rounded - whole) <= SPEED_MATCH) return `x${whole}`;
  return `x${rounded.toFixed(2)}`;
}

/** The list speed after (or, backwards, before) the one matching or nearest this speed, wrapping around. */
export function nextPlaybackSpeed(speed: number, backwards: boolean): number {
  const list = PLAYBACK_SPEEDS;
  let index = list.findIndex((entry) => Math.abs(entry - speed) <= SPEED_MATCH);
  if (index < 0) {
    index = 0;
    for (let i = 1; i < list.length; i++) {
      if (Math.abs(list[i] - speed) < Math.abs(list[index] - speed)) index = i;
    }
  }
  const next = (index + (backwards ? -1 : 1) + list.length) % list.length;
  return list[next];
}

/** How long the item's current frame shows, in seconds: its delay divided by its speed, at least 1 ms. */
export function frameDelaySeconds(item: Pick<BoardItem, 'animation' | 'frameIndex' | 'playbackSpeed'>): number {
  const delay = item.animation ? item.animation.delay(item.frameIndex) : DEFAULT_FRAME_DELAY;
  return Math.max(delay / Math.max(item.playbackSpeed, MIN_SPEED_DIVISOR), MIN_WAIT_S);
}

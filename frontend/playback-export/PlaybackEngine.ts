// Keeps the frame deadlines of every playing picture on one timer.
import type { BoardItem } from '../model/BoardItem.ts';
import { clampPlaybackSpeed, frameDelaySeconds, MIN_WAIT_S } from './playbackSpeed.ts';

/** Seconds from a monotonic clock, and one-shot timers in milliseconds; replaceable for tests. */
export interface PlaybackClock {
  now(): number;
  setTimeout(callback: () => void, delayMs: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The page's clock: the monotonic one where there is one, else the wall clock. */
export const pageClock: PlaybackClock = {
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()) / 1000,
  setTimeout: (callback, delayMs) => globalThis.setTimeout(callback, delayMs),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
};

/** A deadline up to this far ahead counts as due. */
const DUE_TOLERANCE_S = 0.0005;
/** A deadline lagging the clock by more than this restarts from now. */
const STALL_LIMIT_S = 1;
const SPEED_EPSILON = 0.0001;
/**
 * Longest a picture that starts playing waits for its first frames to be
 * decoded before its clock runs anyway (a decode that fails, a slow file).
 */
export const START_WAIT_LIMIT_S = 0.5;

export interface PlaybackEngineOptions {
  clock?: PlaybackClock;
  /** The board's item with this id, or none. */
  resolve(id: string): BoardItem | undefined;
  /** After each frame change the engine makes. */
  onAdvance(item: BoardItem): void;
  /** After play, pause, step, speed and scrub changes, and after ticks that advanced something. */
  onStateChange(): void;
  /**
   * Whether the item can show its frame on show and the next one now. A
   * picture that starts playing before then waits for them (at most
   * START_WAIT_LIMIT_S; `framesReady` starts it): opening its decoder and
   * decoding its first frames hold the page for tens of milliseconds, and
   * a clock started at once let its first frames fall due undecoded, each
   * one dropped. Without it every picture starts at once.
   */
  isPrepared?(item: BoardItem): boolean;
}

function isAnimated(item: BoardItem): boolean {
  return item.supportsPlayback && item.animation !== null;
}

/** Plays animated pictures with their own delays, scaled by their speed. */
export class PlaybackEngine {
  readonly #options: PlaybackEngineOptions;
  readonly #clock: PlaybackClock;
  readonly #playing = new Set<string>();
  readonly #deadlines = new Map<string, number>();
  /** Started pictures whose clock waits for their first frames; their deadline is the wait's limit. */
  readonly #starting = new Set<string>();
  #timer: unknown = null;

  constructor(options: PlaybackEngineOptions) {
    this.#options = options;
    this.#clock = options.clock ?? pageClock;
  }

  /** Whether any picture plays. */
  get isRunning(): boolean {
    return this.#playing.size > 0;
  }

  isPlaying(item: BoardItem): boolean {
    return this.#playing.has(item.id);
  }

  playingIds(): string[] {
    return [...this.#playing];
  }

  play(items: readonly BoardItem[]): void {
    const now = this.#clock.now();
    let started = false;
    for (const item of items) {
      if (!isAnimated(item) || this.#playing.has(item.id)) continue;
      this.#playing.add(item.id);
      if (this.#options.isPrepared && !this.#options.isPrepared(item)) {
        this.#starting.add(item.id);
        this.#deadlines.set(item.id, now + START_WAIT_LIMIT_S);
      } else {
        this.#deadlines.set(item.id, now + frameDelaySeconds(item));
      }
      started = true;
    }
    if (!started) return;
    this.#reschedule();
    this.#options.onStateChange();
  }

  pause(items: readonly BoardItem[]): void {
    if (!this.#stop(items)) return;
    this.#reschedule();
    this.#options.onStateChange();
  }

  toggle(items: readonly BoardItem[]): void {
    if (items.some((item) => this.#playing.has(item.id))) this.pause(items);
    else this.play(items);
  }

  step(delta: number, items: readonly BoardItem[]): void {
    this.#moveTo(items, (item) => item.frameIndex + delta);
  }

  scrub(index: number, items: readonly BoardItem[]): void {
    this.#moveTo(items, () => index);
  }

  setSpeed(speed: number, items: readonly BoardItem[]): void {
    const s = clampPlaybackSpeed(speed);
    const now = this.#clock.now();
    let changed = false;
    for (const item of items) {
      if (!isAnimated(item) || Math.abs(item.playbackSpeed - s) <= SPEED_EPSILON) continue;
      const old = item.playbackSpeed;
      item.playbackSpeed = s;
      changed = true;
      const deadline = this.#deadlines.get(item.id);
      // A picture waiting for its first frames keeps its wait's limit.
      if (deadline !== undefined && !this.#starting.has(item.id)) this.#deadlines.set(item.id, now + (Math.max(deadline - now, 0) * old) / s);
    }
    if (!changed) return;
    this.#reschedule();
    this.#options.onStateChange();
  }

  /** Told when frames of the item were decoded: a picture waiting to start starts once it is prepared. */
  framesReady(item: BoardItem): void {
    if (!this.#starting.has(item.id) || !this.#options.isPrepared?.(item)) return;
    this.#starting.delete(item.id);
    this.#deadlines.set(item.id, this.#clock.now() + frameDelaySeconds(item));
    this.#reschedule();
  }

  /** Stops, without telling anyone, the playing pictures whose ids are not in the set. */
  prune(ids: ReadonlySet<string>): void {
    let stopped = false;
    for (const id of [...this.#playing]) {
      if (ids.has(id)) continue;
      this.#playing.delete(id);
      this.#deadlines.delete(id);
      this.#starting.delete(id);
      stopped = true;
    }
    if (stopped) this.#reschedule();
  }

  stopAll(): void {
    this.#playing.clear();
    this.#deadlines.clear();
    this.#starting.clear();
    this.#cancel();
  }

  #stop(items: readonly BoardItem[]): boolean {
    let stopped = false;
    for (const item of items) {
      if (!this.#playing.delete(item.id)) continue;
      this.#deadlines.delete(item.id);
      this.#starting.delete(item.id);
      stopped = true;
    }
    return stopped;
  }

  #moveTo(items: readonly BoardItem[], index: (item: BoardItem) => number): void {
    const animated = items.filter(isAnimated);
    if (animated.length === 0) return;
    if (this.#stop(animated)) this.#reschedule();
    for (const item of animated) {
      item.frameIndex = item.animation!.wrapped(index(item));
      this.#options.onAdvance(item);
    }
    this.#options.onStateChange();
  }

  #cancel(): void {
    if (this.#timer === null) return;
    this.#clock.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #reschedule(): void {
    this.#cancel();
    if (this.#deadlines.size === 0) return;
    const earliest = Math.min(...this.#deadlines.values());
    const waitS = Math.max(earliest - this.#clock.now(), MIN_WAIT_S);
    this.#timer = this.#clock.setTimeout(() => {
      this.#timer = null;
      this.#tick();
    }, waitS * 1000);
  }

  #tick(): void {
    const now = this.#clock.now();
    let advanced = false;
    for (const [id, deadline] of [...this.#deadlines]) {
      if (deadline > now + DUE_TOLERANCE_S) continue;
      const item = this.#options.resolve(id);
      if (!item || !isAnimated(item)) {
        this.#playing.delete(id);
        this.#deadlines.delete(id);
        this.#starting.delete(id);
        continue;
      }
      if (this.#starting.delete(id)) {
        // Its frames did not come within the limit: the clock runs from now.
        this.#deadlines.set(id, now + frameDelaySeconds(item));
        continue;
      }
      item.frameIndex = item.animation!.wrapped(item.frameIndex + 1);
      let next = deadline + frameDelaySeconds(item);
      // Deadlines chain so late timers never make playback drift; after a
      // long stall (a hidden window) the picture restarts from now instead
      // of racing through the missed frames.
      if (next <= now && now - next > STALL_LIMIT_S) next = now + frameDelaySeconds(item);
      this.#deadlines.set(id, next);
      advanced = true;
      this.#options.onAdvance(item);
    }
    if (advanced) this.#options.onStateChange();
    this.#reschedule();
  }
}

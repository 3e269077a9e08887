import { globalTimers, type TimerService } from '../model/timerService.ts';

/**
 * Waits for the window's size to settle: during a host resize gesture
 * nothing fires; after the gesture, or after a size change outside one, the
 * callback runs once `delayMs` later unless something re-arms it first.
 */
export class SettleTimer {
  readonly delayMs: number;
  readonly onSettle: () => void;
  private timer: unknown = null;
  private dragging = false;
  private disposed = false;
  private readonly timers: TimerService;

  constructor(delayMs: number, onSettle: () => void, timers: TimerService = globalTimers) {
    this.delayMs = delayMs;
    this.onSettle = onSettle;
    this.timers = timers;
  }

  /** A host resize gesture is under way. */
  get gestureActive(): boolean {
    return this.dragging;
  }

  /** A time-out is armed. */
  get pending(): boolean {
    return this.timer !== null;
  }

  /** A gesture starts: nothing fires until it ends. */
  startGesture(): void {
    if (this.disposed) return;
    this.dragging = true;
    this.clear();
  }

  /** The gesture ended: fire after the delay. */
  endGesture(): void {
    if (this.disposed || !this.dragging) return;
    this.dragging = false;
    this.arm();
  }

  /** The size changed: re-arm, unless a gesture is under way. */
  sizeChanged(): void {
    if (this.disposed) return;
    if (this.dragging) this.clear();
    else this.arm();
  }

  /** Forgets an armed time-out. */
  cancel(): void {
    if (this.disposed) return;
    this.clear();
  }

  /** Ends the timer for good. */
  dispose(): void {
    if (this.disposed) return;
    this.clear();
    this.disposed = true;
  }

  private arm(): void {
    this.clear();
    const handle = this.timers.setTimeout(() => {
      if (this.timer !== handle) return;
      this.timer = null;
      if (this.disposed || this.dragging) return;
      this.onSettle();
    }, this.delayMs);
    this.timer = handle;
  }

  private clear(): void {
    if (this.timer === null) return;
    this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}

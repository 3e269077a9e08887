// Follows whether the window is fullscreen. Resizes come in bursts, so a
// check waits until 80 ms pass without one; a fullscreen change of the
// document checks at once. Answers apply as they arrive.
import { globalTimers, type TimerService } from '../model/timerService.ts';

/** Milliseconds after the last resize before the fullscreen check. */
export const FULLSCREEN_CHECK_DELAY_MS = 80;

export interface FullscreenTrackerOptions {
  /** Whether the window is fullscreen now; a failure counts as no. */
  isFullscreen(): Promise<boolean>;
  /** Told each change of the state. */
  onChange(isFullscreen: boolean): void;
  timers?: TimerService;
}

/** The window's fullscreen state as last seen. */
export class FullscreenTracker {
  #isFullscreen = false;
  #pending: unknown = null;
  readonly #timers: TimerService;

  constructor(private readonly options: FullscreenTrackerOptions) {
    this.#timers = options.timers ?? globalTimers;
  }

  get isFullscreen(): boolean {
    return this.#isFullscreen;
  }

  /** Asks now and applies the answer. */
  async check(): Promise<void> {
    let answer = false;
    try {
      answer = await this.options.isFullscreen();
    } catch {
      answer = false;
    }
    this.apply(answer);
  }

  /** A window resize: checks once the resizes settle. */
  resized(): void {
    if (this.#pending !== null) this.#timers.clearTimeout(this.#pending);
    this.#pending = this.#timers.setTimeout(() => {
      this.#pending = null;
      void this.check();
    }, FULLSCREEN_CHECK_DELAY_MS);
  }

  /** Records the state and reports a change. */
  apply(isFullscreen: boolean): void {
    if (isFullscreen === this.#isFullscreen) return;
    this.#isFullscreen = isFullscreen;
    this.options.onChange(isFullscreen);
  }
}

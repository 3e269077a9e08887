// Limits how much frame decoding one display frame holds the page for. Many
// small animations playing at once each ask a frame per tick; decoded on the
// page (our own decoder, and every frame's copy into its canvas) they would
// stall the page for the whole round. Decodes take turns: a turn starts while
// the display frame's budget has time left and few decodes are under way, the
// rest wait for the next display frame with the frame shown last on screen.
import { globalTimers, type TimerService } from '../timerService.ts';

/** Length of one display frame, in milliseconds. */
export const DISPLAY_FRAME_MS = 16;
/** Page time frame decoding may take in one display frame, in milliseconds. */
export const FRAME_DECODE_BUDGET_MS = 6;
/** Decodes under way at once; decodes off the page overlap up to this many. */
export const FRAME_DECODES_AT_ONCE = 4;
/**
 * Longest the page is left alone after a decode on it that overran a
 * display frame: as long as that decode took, up to this. A first frame
 * of a GIF before the engine has compiled our decoder held the page
 * 30-110 ms (WebKitGTK), and the next, 16 ms later, made one stall of two.
 */
export const FRAME_DECODE_REST_MAX_MS = 64;

/** Ends a turn: the page time it took, in milliseconds. */
export type EndTurn = (pageMs: number) => void;

export interface FrameDecodeBudgetOptions {
  /** Milliseconds of a monotonic clock. */
  now?: () => number;
  timers?: TimerService;
  budgetMs?: number;
  frameMs?: number;
  atOnce?: number;
}

/** Turns for frame decodes, within a page-time budget per display frame. */
export class FrameDecodeBudget {
  private readonly now: () => number;
  private readonly timers: TimerService;
  private readonly budgetMs: number;
  private readonly frameMs: number;
  private readonly atOnce: number;
  private readonly waiting: { isOnPage: boolean; start: (end: EndTurn) => void }[] = [];
  private frameStart = -Infinity;
  private spentMs = 0;
  private running = 0;
  private runningOnPage = 0;
  // No decode on the page starts before this: the page's rest after one that overran.
  private restUntil = -Infinity;
  private timer: unknown = null;
  /** Turns that had to wait for a later display frame, for benchmarks. */
  deferred = 0;

  constructor(options: FrameDecodeBudgetOptions = {}) {
    this.now = options.now ?? (() => performance.now());
    this.timers = options.timers ?? globalTimers;
    this.budgetMs = options.budgetMs ?? FRAME_DECODE_BUDGET_MS;
    this.frameMs = options.frameMs ?? DISPLAY_FRAME_MS;
    this.atOnce = options.atOnce ?? FRAME_DECODES_AT_ONCE;
  }

  /**
   * Waits for a turn; the answer must be called once the decode is done.
   * Decodes on the page take turns one at a time, since the page runs one
   * thing at once anyway; decodes beside it overlap.
   */
  turn(isOnPage = true, isFirst = false): Promise<EndTurn> {
    return new Promise((start) => {
      // `isFirst`: the rest of work already begun (a picture's first frame
      // after its opening) goes before those not yet begun.
      if (isFirst) this.waiting.unshift({ isOnPage, start });
      else this.waiting.push({ isOnPage, start });
      this.release();
    });
  }

  /** Decodes waiting for a turn. */
  get waitingCount(): number {
    return this.waiting.length;
  }

  private rollFrame(): void {
    const now = this.now();
    if (now - this.frameStart >= this.frameMs) {
      this.frameStart = now;
      this.spentMs = 0;
    }
  }

  private release(): void {
    this.rollFrame();
    const isResting = this.now() < this.restUntil;
    for (let i = 0; i < this.waiting.length && this.running < this.atOnce && this.spentMs < this.budgetMs; ) {
      const { isOnPage, start } = this.waiting[i];
      if (isOnPage && (this.runningOnPage > 0 || isResting)) {
        i++;
        continue;
      }
      this.waiting.splice(i, 1);
      this.running++;
      if (isOnPage) this.runningOnPage++;
      let isEnded = false;
      start((pageMs) => {
        if (isEnded) return;
        isEnded = true;
        this.running--;
        if (isOnPage) this.runningOnPage--;
        this.rollFrame();
        this.spentMs += Math.max(0, pageMs);
        // One that held the page past a display frame is followed by as
        // long a rest, so decoding holds the page at most half the time.
        if (isOnPage && pageMs > this.frameMs) this.restUntil = this.now() + Math.min(pageMs, FRAME_DECODE_REST_MAX_MS);
        this.release();
      });
    }
    if (this.waiting.length === 0 || this.timer !== null) return;
    const isOutOfTime = this.spentMs >= this.budgetMs;
    // Decodes on the page held back by the rest alone (none running, which would start the next one as it ends).
    const isHeldByRest = this.runningOnPage === 0 && this.now() < this.restUntil && this.waiting.some((w) => w.isOnPage);
    if (!isOutOfTime && !isHeldByRest) return;
    // Out of time in this display frame, or the page resting: the rest start later.
    this.deferred += this.waiting.length;
    const wakeAt = Math.max(isOutOfTime ? this.frameStart + this.frameMs : -Infinity, isHeldByRest ? this.restUntil : -Infinity);
    this.timer = this.timers.setTimeout(
      () => {
        this.timer = null;
        this.release();
      },
      Math.max(1, wakeAt - this.now()),
    );
  }
}

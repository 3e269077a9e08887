import { globalTimers, type TimerService } from '../model/timerService.ts';

/** Delay between a drawing and the full-resolution pass it arms. */
export const FULL_RESOLUTION_DELAY_MS = 80;
/** Items within the view grown to this factor about its centre keep their full pictures. */
export const FULL_RESOLUTION_KEEP_FACTOR = 1.7;
/**
 * After a wheel notch no pass is armed until the wheel has been still this
 * long: a spin sends notches 20-40 ms apart, and in WebKitGTK a frame late by
 * more than the 80 ms delay let a pass start a whole-picture decode mid-zoom.
 */
export const FULL_RESOLUTION_WHEEL_QUIET_MS = 250;

/** What the bitmap cache decides full-resolution needs from. */
export interface FullResolutionViewState {
  viewport: { width: number; height: number };
  camera: { center: { x: number; y: number }; zoom: number };
  mirror: { boardFlipped: boolean; flipCenterX: number };
  devicePixelRatio: number;
}

/** The part of the bitmap cache a pass works with. */
export interface FullResolutionBitmaps<Item> {
  wantsFull(item: Item, view: FullResolutionViewState): boolean;
  ensureFull(item: Item, view: FullResolutionViewState): Promise<unknown>;
  /** What the item draws from now, without counting as a use. */
  peek(item: Item): { source: unknown } | null;
  releaseFull(keepIds?: ReadonlySet<string>): void;
}

/** Whatever else keeps full-resolution copies (the grayscale cache). */
export interface FullResolutionReleaser {
  releaseFull(keepIds?: ReadonlySet<string>): void;
}

/** What the scheduler asks of its view. */
export interface FullResolutionHost<Item extends { id: string }> {
  items(): readonly Item[];
  viewState(): FullResolutionViewState;
  bitmaps(): FullResolutionBitmaps<Item>;
  grayscale(): FullResolutionReleaser | null;
  /** Enabled, not disposed and no host resize gesture under way. */
  canRun(): boolean;
  /** No gesture under way and the settle timer not armed. */
  canArm(): boolean;
  isDisposed(): boolean;
  invalidate(): void;
}

/**
 * Decides when the board loads and releases full-resolution pictures: 80 ms
 * after a drawing, one decode at a time (a new pass waits for the decode an
 * overtaken pass left running), for the items in view; pictures
 * outside the view grown by 35 % per side are released. A camera change
 * cancels the pass in flight by moving the pass number on.
 */
export class FullResolutionScheduler<Item extends { id: string }> {
  /** The number of the current pass; a pass stops once it is no longer current. */
  fullPass = 0;
  /** The armed 80 ms time-out, or null. */
  fullTimer: unknown = null;
  /**
   * The decode a pass started and has not seen end, even when a camera
   * change overtook that pass: the decoders go on with a whole picture
   * regardless, and a zoom that started one at every level kept several
   * whole-picture decodes running at once, which starved the host's frames.
   */
  private inFlight: Promise<unknown> | null = null;
  // Running from the last wheel notch until the wheel is quiet, or null.
  private quietTimer: unknown = null;
  private readonly host: FullResolutionHost<Item>;
  private readonly timers: TimerService;

  constructor(host: FullResolutionHost<Item>, timers: TimerService = globalTimers) {
    this.host = host;
    this.timers = timers;
  }

  /** Arms the 80 ms time-out after a drawing unless one is armed or the window is being resized. */
  afterDraw(): void {
    if (this.fullTimer !== null || this.quietTimer !== null || !this.host.canArm() || this.host.isDisposed()) return;
    const handle = this.timers.setTimeout(() => {
      if (this.fullTimer !== handle) return;
      this.fullTimer = null;
      void this.runPass();
    }, FULL_RESOLUTION_DELAY_MS);
    this.fullTimer = handle;
  }

  /** A wheel notch: cancels, and arms no pass until the wheel has been quiet a while. */
  wheelTurned(): void {
    this.cancel();
    if (this.host.isDisposed()) return;
    if (this.quietTimer !== null) this.timers.clearTimeout(this.quietTimer);
    const handle = this.timers.setTimeout(() => {
      if (this.quietTimer !== handle) return;
      this.quietTimer = null;
      this.afterDraw();
    }, FULL_RESOLUTION_WHEEL_QUIET_MS);
    this.quietTimer = handle;
  }

  /** Cancels the pass in flight and the armed time-out. */
  cancel(): void {
    this.fullPass++;
    if (this.fullTimer !== null) {
      this.timers.clearTimeout(this.fullTimer);
      this.fullTimer = null;
    }
  }

  /** One pass; resolves to the number of items whose drawn picture changed. */
  async runPass(): Promise<number> {
    if (!this.host.canRun()) return 0;
    const view = this.host.viewState();
    const pass = ++this.fullPass;
    const bitmaps = this.host.bitmaps();
    const keepView: FullResolutionViewState = {
      ...view,
      viewport: {
        width: view.viewport.width * FULL_RESOLUTION_KEEP_FACTOR,
        height: view.viewport.height * FULL_RESOLUTION_KEEP_FACTOR,
      },
    };
    const wanted: Item[] = [];
    const kept = new Set<string>();
    for (const item of this.host.items()) {
      if (bitmaps.wantsFull(item, view)) wanted.push(item);
      if (bitmaps.wantsFull(item, keepView)) kept.add(item.id);
    }
    bitmaps.releaseFull(kept);
    this.host.grayscale()?.releaseFull(kept);

    let changed = 0;
    for (const item of wanted) {
      // One decode at a time, across passes too.
      while (this.inFlight) await this.inFlight;
      if (pass !== this.fullPass || this.host.isDisposed()) break;
      const before = bitmaps.peek(item)?.source ?? null;
      const decode = bitmaps.ensureFull(item, view);
      const settled = decode.then(
        () => {},
        () => {},
      );
      this.inFlight = settled;
      void settled.then(() => {
        if (this.inFlight === settled) this.inFlight = null;
      });
      try {
        await decode;
      } catch {
        // The bitmap cache records the failure and stops wanting the item.
        continue;
      }
      if ((bitmaps.peek(item)?.source ?? null) !== before) changed++;
    }
    if (changed > 0 && !this.host.isDisposed()) this.host.invalidate();
    return changed;
  }

  /** Stops for good: no time-out stays armed. */
  dispose(): void {
    this.cancel();
    if (this.quietTimer !== null) {
      this.timers.clearTimeout(this.quietTimer);
      this.quietTimer = null;
    }
  }
}

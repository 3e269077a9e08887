// Power-of-two reduced copies of large sources drawn small, so downscaling
// is smooth and cheap: one copy per item, bounded in bytes by the window's
// picture budget, least recently drawn out first. A copy the budget cannot
// take without evicting one the current drawing uses is not made: the
// source is drawn directly instead, so a board with more visible pictures
// than the budget holds never rebuilds copies on every frame.
//
// Crossing a zoom level asks for a new copy of every picture in view at
// once: a hundred or more, 100-400 ms in one drawing. A drawing that set a
// time slice makes copies only within it; the others draw from the copy of
// the level before while it shows the same picture (else from the source)
// and count as deferred, so the drawer draws again. A copy replaced by one
// of another size keeps its canvas for the next copy of that size: freeing
// a canvas and zeroing a fresh one for each of them took more than making
// the copies.
import { createCanvas2d, type CanvasFactory } from '../canvasFactory.ts';
import { PictureMemoryBudget, pictureBytes } from './PictureMemoryBudget.ts';
import { setSmoothing } from '../setSmoothing.ts';

/** Pixels of the largest single reduced copy; larger ones are drawn directly. */
export const PREVIEW_MAX_PIXELS = 6 * 1024 * 1024;
/** The budget of a preview cache that shares none with a window. */
export const PREVIEW_DEFAULT_BUDGET_BYTES = PREVIEW_MAX_PIXELS * 4;
/** Pixels of the canvases kept for copies yet to be made. */
export const PREVIEW_SPARE_PIXELS = 2 * 1024 * 1024;

/** Options of a PreviewCache beyond its canvases and budget. */
export interface PreviewCacheOptions {
  /** The clock of the drawings' time slices. */
  now?: () => number;
}

interface PreviewEntry {
  // Remembered by identity only: the copy must not keep a released source alive.
  source: WeakRef<object> | object;
  canvas: HTMLCanvasElement;
  ctx: Context2d;
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  // The drawing it was made in: a copy is made at most once per drawing.
  builtInFrame: number;
}

function remember(source: object): WeakRef<object> | object {
  return typeof WeakRef === 'function' ? new WeakRef(source) : source;
}

function recall(held: WeakRef<object> | object): object | undefined {
  return typeof WeakRef === 'function' && held instanceof WeakRef ? held.deref() : held;
}

type Context2d = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Whether the copy is of this rectangle of this source, at whatever size. */
function showsRect(entry: PreviewEntry, source: CanvasImageSource, sx: number, sy: number, sw: number, sh: number): boolean {
  return recall(entry.source) === source && entry.sx === sx && entry.sy === sy && entry.sw === sw && entry.sh === sh;
}

function isCurrent(entry: PreviewEntry, source: CanvasImageSource, sx: number, sy: number, sw: number, sh: number, pw: number, ph: number): boolean {
  return entry.canvas.width === pw && entry.canvas.height === ph && showsRect(entry, source, sx, sy, sw, sh);
}

/**
 * The size of the reduced copy of a source rectangle drawn into a
 * destination of dw x dh units at screenScale device pixels a unit: the
 * source halved as often as it stays at least the destination's size. Equal
 * to the source's size when it is not drawn at half or less.
 */
export function reducedSize(sw: number, sh: number, dw: number, dh: number, screenScale: number): { width: number; height: number } {
  const m = Math.max(1, Math.abs(dw) * screenScale);
  const n = Math.max(1, Math.abs(dh) * screenScale);
  const lx = Math.max(0, Math.floor(Math.log2(sw / m)));
  const ly = Math.max(0, Math.floor(Math.log2(sh / n)));
  return { width: Math.max(1, Math.ceil(sw / 2 ** lx)), height: Math.max(1, Math.ceil(sh / 2 ** ly)) };
}

/** Reduced copies of sources by key (item id), in least-recently-used order. */
export class PreviewCache {
  private readonly entries = new Map<string, PreviewEntry>();
  /** Sum of the copies' canvas areas. */
  pixels = 0;
  /** Reduced copies made so far, for the drawing benchmark. */
  builds = 0;
  readonly maxPixels = PREVIEW_MAX_PIXELS;
  // Canvases of replaced copies by size, oldest first, for the next copies of that size.
  private readonly spares = new Map<number, { canvas: HTMLCanvasElement; ctx: Context2d }[]>();
  private sparePixels = 0;
  // The time slice of the drawing that set one: its number, length and start.
  private sliceFrame = -1;
  private sliceMs = Infinity;
  private sliceStart = -1;
  private deferredInSlice = 0;
  private isSliced = false;
  private readonly now: () => number;

  constructor(
    private readonly createCanvas: CanvasFactory = createCanvas2d,
    private readonly memory: PictureMemoryBudget = new PictureMemoryBudget(PREVIEW_DEFAULT_BUDGET_BYTES),
    options: PreviewCacheOptions = {},
  ) {
    this.now = options.now ?? (() => performance.now());
  }

  /**
   * Limits the copies the current drawing (of the budget's current frame)
   * makes to those begun within ms of its first; it makes at least one.
   * A drawing that sets none makes every copy it needs.
   */
  beginSlice(ms: number): void {
    this.sliceFrame = this.memory.currentFrame;
    this.sliceMs = ms;
    this.sliceStart = -1;
    this.deferredInSlice = 0;
    this.isSliced = true;
  }

  /** Ends the slice: later drawing in the same frame makes every copy; deferred still answers for the drawing. */
  endSlice(): void {
    this.isSliced = false;
  }

  /**
   * Runs draw with every copy it asks for made, slice or not: for what is
   * drawn once and kept, such as a tile.
   */
  unsliced<T>(draw: () => T): T {
    const sliced = this.isSliced;
    this.isSliced = false;
    try {
      return draw();
    } finally {
      this.isSliced = sliced;
    }
  }

  /** Copies the last sliced drawing left for later drawings: its drawer draws again while any is left. */
  get deferred(): number {
    return this.sliceFrame === this.memory.currentFrame ? this.deferredInSlice : 0;
  }

  // Whether the current drawing may make one more copy, starting its slice's clock on the first.
  private mayBuild(frame: number): boolean {
    if (!this.isSliced || this.sliceFrame !== frame) return true;
    if (this.sliceStart < 0) {
      this.sliceStart = this.now();
      return true;
    }
    return this.now() - this.sliceStart < this.sliceMs;
  }

  /**
   * Draws the source rectangle into the destination rectangle, through a
   * reduced copy when the destination is at least half the source's size
   * smaller on screen. screenScale is device pixels per destination unit.
   */
  draw(
    ctx: Context2d,
    key: string,
    source: CanvasImageSource,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
    screenScale: number,
    smoothing: boolean,
  ): void {
    const m = Math.max(1, Math.abs(dw) * screenScale);
    const n = Math.max(1, Math.abs(dh) * screenScale);
    const { width: pw, height: ph } = reducedSize(sw, sh, dw, dh, screenScale);
    const isReduced = pw < sw || ph < sh;
    if (!isReduced || pw * ph > this.maxPixels) {
      this.drawDirect(ctx, source, sx, sy, sw, sh, dx, dy, dw, dh, smoothing || m < sw || n < sh, isReduced);
      return;
    }
    let entry = this.entries.get(key);
    if (entry && isCurrent(entry, source, sx, sy, sw, sh, pw, ph)) {
      this.memory.touch(entry);
    } else {
      const frame = this.memory.currentFrame;
      // Made once per drawing at most, and only when the budget can take it
      // without dropping a copy this drawing uses.
      if ((entry && entry.builtInFrame === frame) || !this.memory.canFit(pictureBytes(pw, ph) - (entry ? pictureBytes(entry.canvas.width, entry.canvas.height) : 0))) {
        this.drawDirect(ctx, source, sx, sy, sw, sh, dx, dy, dw, dh, true, true);
        return;
      }
      if (!this.mayBuild(frame)) {
        this.deferredInSlice++;
        this.drawStandIn(ctx, entry, source, sx, sy, sw, sh, dx, dy, dw, dh);
        return;
      }
      if (entry) this.replace(key, entry);
      const made = this.takeSpare(pw, ph) ?? this.createCanvas(pw, ph);
      setSmoothing(made.ctx, true);
      // A spare canvas holds an older copy: every pixel is replaced.
      made.ctx.globalCompositeOperation = 'copy';
      made.ctx.drawImage(source, sx, sy, sw, sh, 0, 0, pw, ph);
      made.ctx.globalCompositeOperation = 'source-over';
      const fresh: PreviewEntry = { source: remember(source as object), canvas: made.canvas, ctx: made.ctx, sx, sy, sw, sh, builtInFrame: frame };
      entry = fresh;
      this.entries.set(key, fresh);
      this.pixels += pw * ph;
      this.builds++;
      this.memory.add(fresh, pictureBytes(pw, ph), () => {
        if (this.entries.get(key) === fresh) this.entries.delete(key);
        this.shrink(fresh);
      });
    }
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(entry.canvas, dx, dy, dw, dh);
  }

  /**
   * Draws as draw does when the reduced copy it would draw through is held
   * and current; false, drawing nothing and making nothing, when not.
   */
  drawKept(
    ctx: Context2d,
    key: string,
    source: CanvasImageSource,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
    screenScale: number,
  ): boolean {
    const entry = this.entries.get(key);
    if (!entry) return false;
    const { width: pw, height: ph } = reducedSize(sw, sh, dw, dh, screenScale);
    if (!isCurrent(entry, source, sx, sy, sw, sh, pw, ph)) return false;
    this.memory.touch(entry);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(entry.canvas, dx, dy, dw, dh);
    return true;
  }

  // What a copy not made in this drawing's slice shows: the copy of
  // another level of the same picture, else the source, both at low
  // quality (high quality from a large source costs what the copy would).
  private drawStandIn(
    ctx: Context2d,
    entry: PreviewEntry | undefined,
    source: CanvasImageSource,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
  ): void {
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    if (entry && showsRect(entry, source, sx, sy, sw, sh)) {
      this.memory.touch(entry);
      ctx.drawImage(entry.canvas, dx, dy, dw, dh);
    } else {
      ctx.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
    }
  }

  private drawDirect(
    ctx: Context2d,
    source: CanvasImageSource,
    sx: number,
    sy: number,
    sw: number,
    sh: number,
    dx: number,
    dy: number,
    dw: number,
    dh: number,
    smoothing: boolean,
    isReduced: boolean,
  ): void {
    ctx.imageSmoothingEnabled = smoothing;
    ctx.imageSmoothingQuality = isReduced ? 'high' : 'low';
    ctx.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
  }

  /** Number of copies held. */
  get size(): number {
    return this.entries.size;
  }

  /** Drops every copy and every spare canvas. */
  clear(): void {
    for (const [key, entry] of [...this.entries]) this.drop(key, entry);
    for (const list of this.spares.values()) for (const spare of list) shrinkCanvas(spare.canvas);
    this.spares.clear();
    this.sparePixels = 0;
  }

  // Forgets a copy about to be made anew; its canvas is kept as a spare
  // while the spares stay small, else given back.
  private replace(key: string, entry: PreviewEntry): void {
    this.entries.delete(key);
    this.memory.remove(entry);
    const { width, height } = entry.canvas;
    this.pixels -= width * height;
    if (this.sparePixels + width * height > PREVIEW_SPARE_PIXELS) {
      shrinkCanvas(entry.canvas);
      return;
    }
    const size = width * 65536 + height;
    let list = this.spares.get(size);
    if (!list) this.spares.set(size, (list = []));
    list.push({ canvas: entry.canvas, ctx: entry.ctx });
    this.sparePixels += width * height;
  }

  private takeSpare(width: number, height: number): { canvas: HTMLCanvasElement; ctx: Context2d } | undefined {
    const list = this.spares.get(width * 65536 + height);
    const spare = list?.pop();
    if (spare) this.sparePixels -= width * height;
    return spare;
  }

  private drop(key: string, entry: PreviewEntry): void {
    this.entries.delete(key);
    this.memory.remove(entry);
    this.shrink(entry);
  }

  // The copies are this cache's own canvases, never handed out, so they can
  // be shrunk to give their memory back at once.
  private shrink(entry: PreviewEntry): void {
    this.pixels -= entry.canvas.width * entry.canvas.height;
    shrinkCanvas(entry.canvas);
  }
}

function shrinkCanvas(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

// Power-of-two reduced copies of large sources drawn small, so downscaling
// is smooth and cheap: one copy per item, least recently used out first,
// within a pixel and a count budget.
import { createCanvas2d, type CanvasFactory } from './canvasFactory.ts';
import { setSmoothing } from './setSmoothing.ts';

/** Pixels of all reduced copies together. */
export const PREVIEW_MAX_PIXELS = 6 * 1024 * 1024;
/** Reduced copies kept at most. */
export const PREVIEW_MAX_ENTRIES = 1024;

interface PreviewEntry {
  // Remembered by identity only: the copy must not keep a released source alive.
  source: WeakRef<object> | object;
  canvas: HTMLCanvasElement;
  sx: number;
  sy: number;
  sw: number;
  sh: number;
}

function remember(source: object): WeakRef<object> | object {
  return typeof WeakRef === 'function' ? new WeakRef(source) : source;
}

function recall(held: WeakRef<object> | object): object | undefined {
  return typeof WeakRef === 'function' && held instanceof WeakRef ? held.deref() : held;
}

type Context2d = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Reduced copies of sources by key (item id), in least-recently-used order. */
export class PreviewCache {
  private readonly entries = new Map<string, PreviewEntry>();
  /** Sum of the copies' canvas areas. */
  pixels = 0;
  /** Reduced copies made so far, for the drawing benchmark. */
  builds = 0;
  readonly maxPixels = PREVIEW_MAX_PIXELS;

  constructor(private readonly createCanvas: CanvasFactory = createCanvas2d) {}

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
    const lx = Math.max(0, Math.floor(Math.log2(sw / m)));
    const ly = Math.max(0, Math.floor(Math.log2(sh / n)));
    const pw = Math.max(1, Math.ceil(sw / 2 ** lx));
    const ph = Math.max(1, Math.ceil(sh / 2 ** ly));
    if ((lx === 0 && ly === 0) || pw * ph > this.maxPixels) {
      ctx.imageSmoothingEnabled = smoothing || m < sw || n < sh;
      ctx.imageSmoothingQuality = lx > 0 || ly > 0 ? 'high' : 'low';
      ctx.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
      return;
    }
    let entry = this.entries.get(key);
    this.entries.delete(key);
    if (!entry || recall(entry.source) !== source || entry.canvas.width !== pw || entry.canvas.height !== ph || entry.sx !== sx || entry.sy !== sy || entry.sw !== sw || entry.sh !== sh) {
      if (entry) this.drop(entry);
      while (this.entries.size > 0 && (this.pixels + pw * ph > this.maxPixels || this.entries.size >= PREVIEW_MAX_ENTRIES)) {
        const [oldestKey, oldest] = this.entries.entries().next().value!;
        this.entries.delete(oldestKey);
        this.drop(oldest);
      }
      const made = this.createCanvas(pw, ph);
      setSmoothing(made.ctx, true);
      made.ctx.drawImage(source, sx, sy, sw, sh, 0, 0, pw, ph);
      entry = { source: remember(source as object), canvas: made.canvas, sx, sy, sw, sh };
      this.pixels += pw * ph;
      this.builds++;
    }
    this.entries.set(key, entry);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(entry.canvas, dx, dy, dw, dh);
  }

  /** Number of copies held. */
  get size(): number {
    return this.entries.size;
  }

  /** Drops every copy. */
  clear(): void {
    for (const entry of this.entries.values()) this.drop(entry);
    this.entries.clear();
  }

  // The copies are this cache's own canvases, never handed out, so they can
  // be shrunk to give their memory back at once.
  private drop(entry: PreviewEntry): void {
    this.pixels -= entry.canvas.width * entry.canvas.height;
    entry.canvas.width = 0;
    entry.canvas.height = 0;
  }
}

// Grey copies of pictures, one per item and tier, made once per source and
// computed from the pixels (the Rec. 709 luma), never through a canvas
// `filter`, which WebKitGTK lacks.
import { createCanvas2d, type CanvasFactory } from '../canvasFactory.ts';
import { grayscalePixels } from './grayscalePixels.ts';
import { PictureMemoryBudget, pictureBytes } from './PictureMemoryBudget.ts';
import type { BitmapTier } from './TieredBitmap.ts';

/**
 * A grey copy of the source at width × height, from its pixels' luma.
 * Throws when the canvas may not be read (a tainted source).
 */
export function greyCopy(source: CanvasImageSource, width: number, height: number, createCanvas: CanvasFactory = createCanvas2d): HTMLCanvasElement {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  const { canvas, ctx } = createCanvas(w, h);
  ctx.clearRect(0, 0, w, h);
  ctx.drawImage(source, 0, 0, w, h);
  const pixels = ctx.getImageData(0, 0, w, h);
  grayscalePixels(pixels.data);
  ctx.putImageData(pixels, 0, 0);
  return canvas;
}

export interface GrayscaleCacheOptions {
  createCanvas?: CanvasFactory;
  /** Copies are made again from their source when drawn after an eviction. */
  memory?: PictureMemoryBudget;
  /** Told once per item when its pixels cannot be read; the item then draws in colour. */
  onError?: (itemId: string, error: unknown) => void;
}

interface GrayEntry {
  source: CanvasImageSource;
  canvas: HTMLCanvasElement;
}

/** Grey copies by item id for the thumbnail and full tiers. */
export class GrayscaleCache {
  private readonly thumbs = new Map<string, GrayEntry>();
  private readonly full = new Map<string, GrayEntry>();
  // Items whose pixels could not be read: asking again would throw every frame.
  private readonly unreadable = new Set<string>();
  private readonly createCanvas: CanvasFactory;
  private readonly memory: PictureMemoryBudget;
  private readonly onError: (itemId: string, error: unknown) => void;

  constructor(options: GrayscaleCacheOptions = {}) {
    this.createCanvas = options.createCanvas ?? createCanvas2d;
    this.memory = options.memory ?? new PictureMemoryBudget(Number.MAX_SAFE_INTEGER);
    this.onError = options.onError ?? (() => {});
  }

  /**
   * The grey copy of the source (width × height) for the item and tier, made
   * when missing or made from another source; the source itself when the
   * item's pixels cannot be read.
   */
  get(itemId: string, tier: BitmapTier, source: CanvasImageSource, width: number, height: number): CanvasImageSource {
    if (this.unreadable.has(itemId)) return source;
    const map = tier === 'thumb' ? this.thumbs : this.full;
    const held = map.get(itemId);
    if (held && held.source === source) {
      this.memory.touch(held);
      return held.canvas;
    }
    let canvas: HTMLCanvasElement;
    try {
      canvas = greyCopy(source, width, height, this.createCanvas);
    } catch (error) {
      this.unreadable.add(itemId);
      this.onError(itemId, error);
      return source;
    }
    // The old copy is only dropped, not shrunk: a flattened focus picture
    // may still show it.
    if (held) this.memory.remove(held);
    const entry = { source, canvas };
    map.set(itemId, entry);
    this.memory.add(entry, pictureBytes(canvas.width, canvas.height), () => {
      if (map.get(itemId) === entry) map.delete(itemId);
    });
    return canvas;
  }

  /** Forgets both tiers of an item. */
  releaseItem(itemId: string): void {
    this.forget(this.thumbs, itemId);
    this.forget(this.full, itemId);
    this.unreadable.delete(itemId);
  }

  /** Forgets the full-tier copies of items not kept. */
  releaseFull(keepIds?: Iterable<string>): void {
    const keep = new Set(keepIds ?? []);
    for (const id of [...this.full.keys()]) if (!keep.has(id)) this.forget(this.full, id);
  }

  /** Forgets every copy. */
  clear(): void {
    for (const id of [...this.thumbs.keys()]) this.forget(this.thumbs, id);
    for (const id of [...this.full.keys()]) this.forget(this.full, id);
    this.unreadable.clear();
  }

  private forget(map: Map<string, GrayEntry>, itemId: string): void {
    const entry = map.get(itemId);
    if (!entry) return;
    map.delete(itemId);
    this.memory.remove(entry);
  }
}

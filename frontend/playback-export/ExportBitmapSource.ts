// Full-resolution bitmaps of items for an export, decoded one at a time at
// the size they are drawn (never above full) and released after their
// single use.
import type { BoardItem } from '../model/BoardItem.ts';
import type { TieredBitmap } from '../model/caches/TieredBitmap.ts';
import type { DecodedImage } from '../model/decoding/DecodedImage.ts';
import { decodeImageBytes, decodeImageOffThread } from '../model/decoding/decodeImageBytes.ts';
import { bitmapsCrossThreads, OffThreadDecoderPool } from '../model/decoding/decodeOffThread.ts';
import { PhotoBuffers, type FileCopyCharges } from '../model/decoding/photoBuffers.ts';
import { freeBuffer } from './PngStripEncoder.ts';
import { PicturePixels } from './WorkerExportCanvas.ts';

/** What an export needs of the board session. */
export interface ExportSession {
  /** The board's bitmap of the item (decoded frame or best still). */
  bitmapFor(item: BoardItem): TieredBitmap | null;
  peek(item: BoardItem): TieredBitmap | null;
  readonly bitmaps: { ensureThumbnail(item: BoardItem): Promise<unknown> };
  readonly frames: { decodeFrame(item: BoardItem, index: number, maxDimension: number): Promise<DecodedImage | null> };
  /** The window's picture budget, charged with the file's copies the export's decodes make while they live. */
  readonly memory?: FileCopyCharges;
}

/** A bitmap for one drawing, and how to let it go. */
export interface ExportBitmap {
  bitmap: TieredBitmap | null;
  release(): void;
  /** True when the bitmap was decoded for this drawing alone and may be handed over. */
  owned: boolean;
}

function nothing(): void {}

/**
 * The pixel size the whole picture is drawn at for an export at this
 * scale, at most its full size: the content rectangle shows the crop,
 * so the picture spans the content size divided by the crop.
 */
export function drawnPictureSize(item: BoardItem, scale: number, full: { width: number; height: number }): { width: number; height: number } {
  const zoom = Math.max(item.contentZoom, 0.05);
  const cw = Math.abs(item.size.width * item.contentScale.width * zoom * scale) / Math.max(item.crop.width, 1e-6);
  const ch = Math.abs(item.size.height * item.contentScale.height * zoom * scale) / Math.max(item.crop.height, 1e-6);
  const k = Math.min(1, Math.max(cw / Math.max(full.width, 1), ch / Math.max(full.height, 1)));
  return { width: Math.max(1, Math.round(full.width * k)), height: Math.max(1, Math.round(full.height * k)) };
}

/**
 * Pictures decoded ahead of the one being drawn, so each decode overlaps
 * the drawing before it: at most this many, and ...
 */
const AHEAD_PICTURES = 4;
/** ... at most this many pixels of them at their drawn size (one is always allowed). */
const AHEAD_PIXELS = 1 << 21;

/**
 * Decode workers of an export's own, where the engine decodes photos to
 * bitmaps in them (Chromium). There each worker reading photos from Blobs
 * kept a high-water mark of 40-60 MiB: through 2,000 decodes of a
 * 1600 x 1200 photo, four in flight, the page's pool (a worker a core but
 * one) grew the renderer 176-189 MiB, and two workers given the photos'
 * bytes 84 MiB, in less time (15 s against 23 s, load 20-28).
 */
export const EXPORT_DECODE_WORKERS = 2;

/** Bitmaps of items for an export at a scale. */
export class ExportBitmapSource {
  readonly #session: ExportSession;
  readonly #scale: number;
  readonly #bitmapOffThread: boolean;
  /** The export's own decode workers, ended with its last picture; null where the page's serve. */
  readonly #decoders: OffThreadDecoderPool | null;
  /**
   * The buffers the pictures' copies for those workers go into, given back
   * after each decode, small ones too: thousands of copies into new memory
   * made the page collect its garbage for up to a second at a time.
   */
  readonly #buffers = new PhotoBuffers({ minBytes: 0 });

  readonly #pixelsOffThread: boolean;

  /**
   * `bitmapOffThread`: pictures decoded off the page come back as bitmaps
   * made in the decoding worker, to be handed on as they are;
   * `pixelsOffThread`: as their pixels, those at their own size too,
   * handed on as a PicturePixels (for the drawing worker, where bitmaps
   * may not pass between threads); else as pixels put into a page canvas.
   */
  constructor(options: { session: ExportSession; scale: number; bitmapOffThread?: boolean; pixelsOffThread?: boolean }) {
    this.#session = options.session;
    this.#scale = options.scale;
    this.#bitmapOffThread = options.bitmapOffThread === true;
    this.#pixelsOffThread = !this.#bitmapOffThread && options.pixelsOffThread === true;
    // No worker starts before the first decode.
    this.#decoders = bitmapsCrossThreads() ? new OffThreadDecoderPool(EXPORT_DECODE_WORKERS, { usesBlobs: false, buffers: this.#buffers }) : null;
  }

  /** The item's bitmap for one drawing. */
  async bitmapOf(item: BoardItem): Promise<ExportBitmap> {
    const bytes = item.originalData;
    if (item.kind !== 'image' || !bytes || bytes.length === 0) return this.#boardBitmap(item);
    let decoded: DecodedImage | null = null;
    try {
      if (item.supportsPlayback && item.animation) {
        const full = item.animation.pixelSize;
        const size = drawnPictureSize(item, this.#scale, full);
        decoded = await this.#session.frames.decodeFrame(item, item.frameIndex, Math.max(size.width, size.height));
      } else {
        const full = item.imageSize();
        const known = item.image !== null && item.image.width > 0 && item.image.height > 0;
        const size = known ? drawnPictureSize(item, this.#scale, full) : null;
        const tried = size !== null && this.#pixelsOffThread;
        if (tried) {
          const pixels = await this.#pixelsOf(bytes, full, size);
          if (pixels) return pixels;
        }
        decoded = await decodeImageBytes(
          bytes,
          size
            ? {
                intrinsicWidth: full.width,
                intrinsicHeight: full.height,
                targetWidth: size.width,
                targetHeight: size.height,
                // The decoding worker, asked already, failed it.
                offThread: !tried,
                bitmapOffThread: this.#bitmapOffThread,
                memory: this.#session.memory,
                ...(this.#decoders ? { offThreadDecoder: this.#decoders } : {}),
              }
            : {},
        );
      }
    } catch {
      decoded = null;
    }
    // A picture that cannot be decoded at full size is drawn as the board
    // shows it, never left out.
    if (!decoded) return this.#boardBitmap(item);
    const done = decoded;
    return {
      bitmap: { source: done.source, width: done.sourceWidth, height: done.sourceHeight, tier: 'full' },
      owned: true,
      release: () => {
        done.close();
        if (typeof HTMLCanvasElement !== 'undefined' && done.source instanceof HTMLCanvasElement) done.source.width = done.source.height = 0;
      },
    };
  }

  /**
   * Each item with its bitmap, in order, later ones decoding while the
   * caller draws: the caller releases each it takes; those decoded ahead
   * and never taken (an export that stopped) are released here.
   */
  async *inOrder(items: readonly BoardItem[]): AsyncGenerator<{ item: BoardItem; picture: ExportBitmap }> {
    const ahead: { item: BoardItem; pixels: number; picture: Promise<ExportBitmap> }[] = [];
    let next = 0;
    let pixelsAhead = 0;
    try {
      for (;;) {
        while (next < items.length && ahead.length < AHEAD_PICTURES) {
          const pixels = this.#drawnPixels(items[next]);
          if (ahead.length > 0 && pixelsAhead + pixels > AHEAD_PIXELS) break;
          ahead.push({ item: items[next], pixels, picture: this.bitmapOf(items[next]) });
          pixelsAhead += pixels;
          next++;
        }
        const first = ahead.shift();
        if (!first) return;
        pixelsAhead -= first.pixels;
        yield { item: first.item, picture: await first.picture };
      }
    } finally {
      for (const left of ahead) void left.picture.then((picture) => picture.release(), () => undefined);
      // The export's workers end with it, giving their memory back before
      // the encode, once the decodes left behind have answered (ended
      // sooner, those would be decoded again on the page).
      const decoders = this.#decoders;
      if (decoders) {
        void Promise.allSettled(ahead.map((left) => left.picture)).then(() => {
          decoders.stop();
          this.#buffers.clear();
        });
      }
    }
  }

  /**
   * The picture decoded off the page to pixels at the drawn size (its own
   * size too), as a PicturePixels handed on with its drawing; null where
   * the decoding worker does not take this picture or cannot answer (then
   * it is decoded as any other, on the page where it must).
   */
  async #pixelsOf(bytes: Uint8Array, full: { width: number; height: number }, size: { width: number; height: number }): Promise<ExportBitmap | null> {
    const decoded = await decodeImageOffThread(bytes, {
      intrinsicWidth: full.width,
      intrinsicHeight: full.height,
      targetWidth: size.width,
      targetHeight: size.height,
      answer: 'pixels',
      memory: this.#session.memory,
      ...(this.#decoders ? { offThreadDecoder: this.#decoders } : {}),
    });
    if (!decoded) return null;
    if (!decoded.pixels) {
      // Asked for pixels, a worker answers nothing else; a bitmap made in
      // another thread is never handed on from here.
      decoded.bitmap.close();
      return null;
    }
    const picture = new PicturePixels(decoded.width, decoded.height, decoded.pixels, decoded.width === full.width && decoded.height === full.height);
    return {
      // Only the drawing worker draws it; the page records it by identity.
      bitmap: { source: picture as unknown as CanvasImageSource, width: picture.width, height: picture.height, tier: 'full' },
      owned: true,
      // Moved to the drawing worker by now, unless the drawing never took it.
      release: () => {
        if (picture.data.byteLength > 0) freeBuffer(picture.data.buffer);
      },
    };
  }

  /** Pixels of the item's picture as an export at this scale decodes it; 0 for what needs no decode. */
  #drawnPixels(item: BoardItem): number {
    if (item.kind !== 'image' || !item.originalData) return 0;
    const full = item.supportsPlayback && item.animation ? item.animation.pixelSize : item.imageSize();
    const size = drawnPictureSize(item, this.#scale, full);
    return size.width * size.height;
  }

  async #boardBitmap(item: BoardItem): Promise<ExportBitmap> {
    let bitmap = this.#session.bitmapFor(item);
    if (!bitmap && item.kind === 'image' && item.originalData) {
      // The picture caches may have let the still go: decode it again.
      await this.#session.bitmaps.ensureThumbnail(item).catch(() => undefined);
      bitmap = this.#session.bitmapFor(item);
    }
    return { bitmap, release: nothing, owned: false };
  }
}

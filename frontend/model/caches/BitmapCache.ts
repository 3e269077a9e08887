// Decoded still pictures in two tiers: a thumbnail of every picture (long
// side at most 320 px) and, for pictures on view only, a decode at the size
// the screen needs. Both count against the window's picture budget and both
// may be evicted when not drawn: an item keeps its picture's bytes, so an
// evicted thumbnail is decoded again when the item is drawn again. Every
// decode result is checked on arrival against what the entry still wants
// and released at once when it is not.
import type { BoardItem } from '../BoardItem.ts';
import { viewportBoardBounds, type Camera, type FlipState } from '../camera.ts';
import type { DecodedImage } from '../decoding/DecodedImage.ts';
import { decodeImageBytes, type DecodeOptions } from '../decoding/decodeImageBytes.ts';
import { reducedJpegDecodeSize } from '../decoding/decodeJpeg.ts';
import { reducedPngDecodeSize } from '../decoding/decodePng.ts';
import { offThreadDecoder, type FileCopyCharges } from '../decoding/decodeOffThread.ts';
import { rectsIntersect, type Rect, type Size } from '../geometry.ts';
import { bucketDimension, withSize } from '../ImageRecord.ts';
import { PictureMemoryBudget, pictureBytes } from './PictureMemoryBudget.ts';
import { probeImageSize } from '../decoding/probeImageSize.ts';
import { pictureBlobs } from '../decoding/pictureBlob.ts';
import { DecodePriority, DecodeScheduler } from '../decoding/DecodeScheduler.ts';
import type { TieredBitmap } from './TieredBitmap.ts';

/** Longest side of a thumbnail, in pixels. */
export const THUMBNAIL_SIZE = 320;

/** What full-resolution decisions need to know of a view. */
export interface ViewState {
  /** The view's size in CSS pixels. */
  viewport: Size;
  camera: Camera;
  /** The board's flip state. */
  mirror: FlipState | null;
  devicePixelRatio: number;
}

/** The two decoders a bitmap cache is built with. */
export interface BitmapDecoders {
  /** `memory` is charged with the file's copies a decode off the page makes while they live. */
  thumbnail(bytes: Uint8Array, memory?: FileCopyCharges): Promise<DecodedImage>;
  full(bytes: Uint8Array, size: Size, memory?: FileCopyCharges): Promise<DecodedImage>;
  /** Makes ready what the thumbnails of a board about to open will need. */
  prepare?(): void;
  /**
   * The thumbnail of these bytes already under way (begun while a board
   * file was read), handed over to the caller; undefined when there is none.
   */
  readAhead?(bytes: Uint8Array): Promise<DecodedImage> | undefined;
}

/** The size fitted within limit on its longer side, rounded, each side at least 1. */
export function fitSize(size: Size, limit: number): Size {
  const longer = Math.max(size.width, size.height);
  if (!(longer > limit)) return { width: Math.max(1, Math.round(size.width)), height: Math.max(1, Math.round(size.height)) };
  const scale = limit / longer;
  return { width: Math.max(1, Math.round(size.width * scale)), height: Math.max(1, Math.round(size.height * scale)) };
}

/**
 * Decodes a picture to fit `limit` px: off the page at the size read from
 * its header where that is known (many pictures come in a row, and a large
 * one must never hold the page), else on the page with `fallback` added.
 */
export function decodeFitted(bytes: Uint8Array, limit: number, fallback: DecodeOptions = {}, offThread: Pick<DecodeOptions, 'bitmapOffThread' | 'memory'> = {}): Promise<DecodedImage> {
  const probed = probeImageSize(bytes);
  if (probed && probed.width > 0 && probed.height > 0) {
    const target = fitSize(probed, limit);
    return decodeImageBytes(bytes, {
      targetWidth: target.width,
      targetHeight: target.height,
      intrinsicWidth: probed.width,
      intrinsicHeight: probed.height,
      offThread: true,
      ...offThread,
    });
  }
  return decodeImageBytes(bytes, { maxDimension: limit, ...fallback });
}

/**
 * Decodes a picture at an exact size: off the page where its header gives
 * its own size (a photo decoded on the page held a zoom for up to a
 * second in WebKitGTK), else on the page.
 */
export function decodeExact(bytes: Uint8Array, size: Size, memory?: FileCopyCharges): Promise<DecodedImage> {
  const probed = probeImageSize(bytes);
  if (probed && probed.width > 0 && probed.height > 0) {
    return decodeImageBytes(bytes, {
      targetWidth: size.width,
      targetHeight: size.height,
      intrinsicWidth: probed.width,
      intrinsicHeight: probed.height,
      offThread: true,
      bitmapOffThread: true,
      memory,
    });
  }
  return decodeImageBytes(bytes, { targetWidth: size.width, targetHeight: size.height });
}

/** The session's decoders: thumbnails from the header size when known, full decodes at an exact size. */
export const SESSION_DECODERS: BitmapDecoders = {
  thumbnail: (bytes, memory) => decodeFitted(bytes, THUMBNAIL_SIZE, {}, { memory }),
  full: decodeExact,
  prepare: () => offThreadDecoder().prestart(PREPARED_WORKER_HOLD_MS),
};

/**
 * Milliseconds decode workers started for a board being read wait for its
 * first thumbnail: a board of big photos takes seconds to read on a busy
 * machine (17 s for 714 MiB at load 20).
 */
export const PREPARED_WORKER_HOLD_MS = 60_000;

/**
 * What a thumbnail decode of these bytes holds while it runs, as read from
 * its header: a JPEG decoded at a reduced scale (by our decoder, or by the
 * engine's ImageDecoder where there is one), or a large PNG our decoder
 * reduces, holds its reduced pixels twice (the decode and the picture
 * made of it) and a copy of its bytes;
 * any other picture its whole pixels (unknown sizes count as a photo's).
 */
export function decodeHoldBytes(bytes: Uint8Array): number {
  const probed = probeImageSize(bytes);
  if (!probed || !(probed.width > 0) || !(probed.height > 0)) return pictureBytes(4000, 3000);
  const target = fitSize(probed, THUMBNAIL_SIZE);
  const reduced =
    reducedJpegDecodeSize(bytes, target.width, target.height, 'ImageDecoder' in globalThis) ??
    // The decode worker reduces a large PNG itself where the engine has no ImageDecoder.
    reducedPngDecodeSize(bytes, target.width, target.height, 'ImageDecoder' in globalThis || typeof DecompressionStream !== 'function');
  if (reduced) return 2 * pictureBytes(reduced.width, reduced.height) + bytes.length;
  return pictureBytes(probed.width, probed.height);
}

// Whether a decode of width × height serves a target: at least its size,
// at most about twice it on each side (the sizes are rounded up to steps).
function covers(width: number, height: number, target: Size): boolean {
  return width >= target.width && height >= target.height && width <= 2.5 * target.width && height <= 2.5 * target.height;
}

interface SharedDecode {
  decode: Promise<DecodedImage>;
  // Records handed out and not yet closed, or asked and not yet answered.
  users: number;
  handedOut?: boolean;
  // The decode's own close, called when the last record is closed.
  closeDecode?: () => void;
}

interface BitmapEntry {
  thumb: DecodedImage | null;
  full: DecodedImage | null;
  fullKey: string | null;
  thumbPromise: Promise<DecodedImage> | null;
  fullPromise: Promise<DecodedImage | null> | null;
  error: unknown;
  // The thumbnail was evicted; drawing the item asks for it again.
  thumbEvicted: boolean;
  // Set when the entry is released; a decode arriving afterwards is released.
  isRemoved: boolean;
  // What drawing was last handed for each tier, with the decode it shows:
  // the board asks for every item on every frame, so the record is reused
  // while the decode stays the same instead of being made anew each time.
  thumbView: TierView | null;
  fullView: TierView | null;
}

interface TierView {
  decoded: DecodedImage;
  bitmap: TieredBitmap;
}

function tiered(entry: BitmapEntry, tier: 'thumb' | 'full'): TieredBitmap | null {
  const decoded = tier === 'full' ? entry.full : entry.thumb;
  if (!decoded) return null;
  const held = tier === 'full' ? entry.fullView : entry.thumbView;
  if (held?.decoded === decoded) return held.bitmap;
  const view = { decoded, bitmap: { source: decoded.source, width: decoded.sourceWidth, height: decoded.sourceHeight, tier } };
  if (tier === 'full') entry.fullView = view;
  else entry.thumbView = view;
  return view.bitmap;
}

/** Thumbnails and screen-sized decodes of still pictures by item id. */
export class BitmapCache {
  private readonly entries = new Map<string, BitmapEntry>();
  // Told when a thumbnail asked again by drawing (after an eviction) has
  // arrived: the board view and the focus grid both draw from this cache.
  private readonly thumbnailBackListeners = new Set<(item: BoardItem) => void>();
  /** Thumbnail decodes started per item id, so tests can see an evicted one decoded once. */
  readonly thumbnailDecodes = new Map<string, number>();
  // Full decodes under way or held, by picture bytes and size, shared by the items showing them.
  private readonly fullDecodes = new WeakMap<Uint8Array, Map<string, SharedDecode>>();

  /**
   * Calls the listener when a thumbnail asked again by drawing (after an
   * eviction) has arrived, so its drawer draws the item with it; answers the
   * unsubscription.
   */
  addThumbnailBackListener(listener: (item: BoardItem) => void): () => void {
    this.thumbnailBackListeners.add(listener);
    return () => this.thumbnailBackListeners.delete(listener);
  }

  /** Tells the thumbnail-back listeners that the item's thumbnail has arrived after its drawing asked. */
  reportThumbnailBack(item: BoardItem): void {
    for (const listener of [...this.thumbnailBackListeners]) listener(item);
  }

  constructor(
    private readonly decoders: BitmapDecoders = SESSION_DECODERS,
    private readonly onError?: (item: BoardItem, error: unknown) => void,
    private readonly memory: PictureMemoryBudget = new PictureMemoryBudget(Number.MAX_SAFE_INTEGER),
    // A board being opened decodes its thumbnails before anything draws
    // them: they may go as soon as the budget is over.
    private readonly ahead = false,
    // Shared by every cache of a window: the open, imports and drawing's
    // own requests take turns in it. Unbounded by default.
    readonly scheduler: DecodeScheduler = new DecodeScheduler({ maxRunning: Number.MAX_SAFE_INTEGER, maxBytesInFlight: Number.MAX_SAFE_INTEGER }),
  ) {}

  private entryFor(itemId: string): BitmapEntry {
    let entry = this.entries.get(itemId);
    if (!entry) {
      entry = {
        thumb: null,
        full: null,
        fullKey: null,
        thumbPromise: null,
        fullPromise: null,
        error: null,
        thumbEvicted: false,
        isRemoved: false,
        thumbView: null,
        fullView: null,
      };
      this.entries.set(itemId, entry);
    }
    return entry;
  }

  /**
   * The item's thumbnail, decoding it on first use when the scheduler gives
   * it a turn; concurrent callers share one decode.
   */
  ensureThumbnail(item: BoardItem, priority: DecodePriority = DecodePriority.now): Promise<DecodedImage> {
    const entry = this.entryFor(item.id);
    if (entry.thumb) return Promise.resolve(entry.thumb);
    if (entry.thumbPromise) return entry.thumbPromise;
    const fail = (error: unknown): never => {
      entry.error = error;
      // A board being filled in reports its failures in one list when all are done.
      if (priority !== DecodePriority.fill) this.onError?.(item, error);
      throw error;
    };
    const bytes = item.originalData;
    if (!bytes) {
      try {
        fail(new Error('Image has no encoded bytes'));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    // The decoder is called a microtask later, so even one that throws at
    // once settles this promise only after it is stored below.
    let promise!: Promise<DecodedImage>;
    this.thumbnailDecodes.set(item.id, (this.thumbnailDecodes.get(item.id) ?? 0) + 1);
    promise = (async () => {
      try {
        const decoded = await (this.decoders.readAhead?.(bytes!) ??
          this.scheduler.run(decodeHoldBytes(bytes!), priority, () => {
            // A board replaced before this picture's turn never decodes it.
            if (entry.isRemoved) throw new Error('Image removed during thumbnail decode');
            return this.decoders.thumbnail(bytes!, this.memory);
          }));
        if (entry.isRemoved) {
          decoded.close();
          throw new Error('Image removed during thumbnail decode');
        }
        entry.thumb = decoded;
        entry.thumbEvicted = false;
        entry.error = null;
        const evict = () => {
          if (entry.thumb !== decoded) return;
          decoded.close();
          entry.thumb = null;
          entry.thumbView = null;
          entry.thumbEvicted = true;
        };
        const charged = pictureBytes(decoded.sourceWidth, decoded.sourceHeight);
        // A board's fill decodes ahead of drawing: such a thumbnail may go
        // as soon as the budget is over, as any not drawn.
        if (this.ahead || priority === DecodePriority.fill) this.memory.addAhead(decoded, charged, evict);
        else this.memory.add(decoded, charged, evict);
        // A picture measured as 0 (or not at all) keeps its record, so no
        // item takes a zero or NaN size from it.
        if (item.image && decoded.imageWidth > 0 && decoded.imageHeight > 0 && Number.isFinite(decoded.imageWidth) && Number.isFinite(decoded.imageHeight)) {
          item.image = withSize(item.image, decoded.imageWidth, decoded.imageHeight);
        }
        return decoded;
      } catch (error) {
        return fail(error);
      } finally {
        if (entry.thumbPromise === promise) entry.thumbPromise = null;
      }
    })();
    entry.thumbPromise = promise;
    return promise;
  }

  /**
   * What drawing the item shows now: the full tier when held, else the
   * thumbnail, else null. A use: both tiers held are marked drawn in the
   * current drawing (the thumbnail stays under a full decode, which may be
   * released at any pass), and a thumbnail evicted earlier is asked for
   * again, once, with the thumbnail-back listeners told when it arrives. The record is
   * the entry's own while its decode stays the same: read it, never change it.
   */
  bitmapFor(item: BoardItem): TieredBitmap | null {
    const entry = this.entries.get(item.id);
    if (!entry) return null;
    if (entry.thumb) this.memory.touch(entry.thumb);
    else if (entry.thumbEvicted && !entry.thumbPromise && !entry.error) this.decodeAgain(item);
    if (entry.full) {
      this.memory.touch(entry.full);
      return tiered(entry, 'full');
    }
    return tiered(entry, 'thumb');
  }

  /** What bitmapFor answers, without counting as a use or asking for anything. */
  peek(item: BoardItem): TieredBitmap | null {
    const entry = this.entries.get(item.id);
    if (!entry) return null;
    return entry.full ? tiered(entry, 'full') : tiered(entry, 'thumb');
  }

  // Off the page where the engine allows, as the open decodes it.
  private decodeAgain(item: BoardItem): void {
    this.ensureThumbnail(item).then(
      () => this.reportThumbnailBack(item),
      // Recorded as the entry's error; the card stays as it is.
      () => {},
    );
  }

  /** The thumbnail tier or null. */
  thumbnailFor(item: BoardItem): TieredBitmap | null {
    const entry = this.entries.get(item.id);
    return entry ? tiered(entry, 'thumb') : null;
  }

  hasThumbnail(item: BoardItem): boolean {
    return !!this.entries.get(item.id)?.thumb;
  }

  /** The decode size the view needs for the item, or null when the thumbnail suffices or the size is unknown. */
  fullTarget(item: BoardItem, view: ViewState): Size | null {
    const thumb = this.entries.get(item.id)?.thumb ?? null;
    let w = 0;
    let h = 0;
    if (item.image) {
      w = item.image.width;
      h = item.image.height;
    } else if (thumb) {
      w = thumb.imageWidth;
      h = thumb.imageHeight;
    }
    if (!(w > 0) || !(h > 0)) return null;
    const z = Math.max(view.camera.zoom, 0.01);
    const contentZoom = Math.max(item.contentZoom, 0.05);
    const sx = Math.max(item.contentScale.width * contentZoom, 1);
    const sy = Math.max(item.contentScale.height * contentZoom, 1);
    const contentWidth = item.size.width * sx * z * view.devicePixelRatio;
    const contentHeight = item.size.height * sy * z * view.devicePixelRatio;
    const wanted = {
      width: Math.min(w, bucketDimension(contentWidth / Math.max(item.crop.width, 0.000001))),
      height: Math.min(h, bucketDimension(contentHeight / Math.max(item.crop.height, 0.000001))),
    };
    if (thumb && wanted.width <= thumb.sourceWidth && wanted.height <= thumb.sourceHeight) return null;
    return wanted;
  }

  /** True for a picture on view whose thumbnail no longer suffices and that never failed. */
  wantsFull(item: BoardItem, view: ViewState): boolean {
    if (item.kind !== 'image' || !item.originalData) return false;
    if (this.entries.get(item.id)?.error) return false;
    if (!rectsIntersect(item.bounds(), this.visibleRect(view))) return false;
    return this.fullTarget(item, view) !== null;
  }

  // The view's board rectangle, worked out again only when the view moved:
  // a pass asks wantsFull of every item twice (for the view and for the
  // larger one it keeps), and for 10,000 pictures working it out each time
  // was the largest share of the page's time while they opened. The last
  // two views' rectangles are kept.
  private visibleFor: { width: number; height: number; x: number; y: number; zoom: number; flipped: boolean; flipX: number; rect: Rect }[] = [];

  private visibleRect(view: ViewState): Rect {
    const { viewport, camera, mirror } = view;
    const flipped = mirror?.boardFlipped ?? false;
    const flipX = mirror?.flipCenterX ?? 0;
    for (const last of this.visibleFor) {
      if (
        last.width === viewport.width &&
        last.height === viewport.height &&
        last.x === camera.center.x &&
        last.y === camera.center.y &&
        last.zoom === camera.zoom &&
        last.flipped === flipped &&
        last.flipX === flipX
      ) {
        return last.rect;
      }
    }
    const rect = viewportBoardBounds(viewport, camera, mirror, 40);
    this.visibleFor = [{ width: viewport.width, height: viewport.height, x: camera.center.x, y: camera.center.y, zoom: camera.zoom, flipped, flipX, rect }, ...this.visibleFor.slice(0, 1)];
    return rect;
  }

  /** Decodes the item at the size the view needs; a newer size supersedes an older decode under way. */
  ensureFull(item: BoardItem, view: ViewState): Promise<DecodedImage | null> {
    const entry = this.entries.get(item.id);
    if (!entry?.thumb || !item.originalData || entry.error) return Promise.resolve(null);
    const target = this.fullTarget(item, view);
    if (!target) return Promise.resolve(null);
    const key = `${target.width}x${target.height}`;
    if (key === entry.fullKey) return entry.fullPromise ?? Promise.resolve(entry.full);
    // A zoom out keeps the decode held or under way while it is at most
    // about twice the size needed: each new size is a decode of the whole picture.
    const [heldWidth, heldHeight] = (entry.fullKey ?? '0x0').split('x').map(Number);
    if ((entry.full || entry.fullPromise) && covers(heldWidth, heldHeight, target)) return entry.fullPromise ?? Promise.resolve(entry.full);
    entry.fullKey = key;
    const bytes = item.originalData;
    let promise!: Promise<DecodedImage | null>;
    const isCurrent = () => entry.fullPromise === promise && !entry.isRemoved;
    promise = (async () => {
      try {
        const decoded = await Promise.resolve().then(() => this.sharedFull(bytes, target, key));
        if (!isCurrent()) {
          decoded.close();
          return null;
        }
        this.dropFull(entry);
        entry.full = decoded;
        // Its thumbnail goes on screen with it: it stands in when the full
        // decode is released.
        if (entry.thumb) this.memory.touch(entry.thumb);
        this.memory.add(decoded, pictureBytes(decoded.sourceWidth, decoded.sourceHeight), () => {
          // Evicted as least recently drawn: the next full-resolution pass
          // decodes it again when the view still wants it.
          if (entry.full !== decoded) return;
          decoded.close();
          entry.full = null;
          entry.fullView = null;
          if (!entry.fullPromise) entry.fullKey = null;
        });
        return decoded;
      } catch (error) {
        if (isCurrent()) {
          entry.error = error;
          this.onError?.(item, error);
        }
        return null;
      } finally {
        if (entry.fullPromise === promise) entry.fullPromise = null;
      }
    })();
    entry.fullPromise = promise;
    return promise;
  }

  /**
   * The full decode of these bytes at this size, one decode for every item
   * showing the same picture (a picture copied on the board shares its
   * bytes): each caller gets its own record, and the decode is closed when
   * the last is. A whole-picture decode of a photo takes a worker seconds.
   */
  private sharedFull(bytes: Uint8Array, size: Size, key: string): Promise<DecodedImage> {
    let bySize = this.fullDecodes.get(bytes);
    if (!bySize) this.fullDecodes.set(bytes, (bySize = new Map()));
    let shared = bySize.get(key);
    if (!shared) {
      const made: SharedDecode = { decode: this.decoders.full(bytes, size, this.memory), users: 0 };
      shared = made;
      bySize.set(key, made);
      made.decode.catch(() => this.forgetShared(bytes, key, made));
    }
    const held = shared;
    held.users++;
    return held.decode.then(
      (decoded) => {
        held.closeDecode ??= decoded.close.bind(decoded);
        const closeDecode = held.closeDecode;
        let open = true;
        const close = () => {
          if (!open) return;
          open = false;
          if (--held.users > 0) return;
          this.forgetShared(bytes, key, held);
          closeDecode();
        };
        // The first gets the decode itself, the others records of their own.
        if (!held.handedOut) {
          held.handedOut = true;
          decoded.close = close;
          return decoded;
        }
        return { ...decoded, close };
      },
      (error: unknown) => {
        held.users--;
        throw error;
      },
    );
  }

  private forgetShared(bytes: Uint8Array, key: string, shared: SharedDecode): void {
    const bySize = this.fullDecodes.get(bytes);
    if (bySize?.get(key) !== shared) return;
    bySize.delete(key);
    if (bySize.size === 0) this.fullDecodes.delete(bytes);
  }

  /** Releases the full decodes of every item not kept (of every item without keepIds). */
  releaseFull(keepIds?: Iterable<string>): void {
    const keep = new Set(keepIds ?? []);
    for (const [id, entry] of this.entries) {
      if (keep.has(id)) continue;
      this.dropFull(entry);
      entry.fullKey = null;
      entry.fullPromise = null;
    }
  }

  /** Releases both tiers of an item and forgets it. */
  releaseItem(itemId: string): void {
    const entry = this.entries.get(itemId);
    if (!entry) return;
    this.entries.delete(itemId);
    this.release(entry);
  }

  private dropFull(entry: BitmapEntry): void {
    if (!entry.full) return;
    this.memory.remove(entry.full);
    entry.full.close();
    entry.full = null;
    entry.fullView = null;
  }

  private release(entry: BitmapEntry): void {
    entry.isRemoved = true;
    if (entry.thumb) {
      this.memory.remove(entry.thumb);
      entry.thumb.close();
    }
    this.dropFull(entry);
    entry.thumb = null;
    entry.thumbView = null;
    entry.fullKey = null;
    entry.fullPromise = null;
  }

  /**
   * A new empty cache with the same decoders and budget and no error
   * callback, for a board being loaded: its thumbnails are charged as made
   * ahead of drawing.
   */
  stagingStore(): BitmapCache {
    return new BitmapCache(this.decoders, undefined, this.memory, true, this.scheduler);
  }

  /** Releases everything held here, then takes over every entry of the staging cache, which is left empty. */
  replaceWith(staging: BitmapCache): void {
    this.clear();
    for (const [id, entry] of staging.entries) this.entries.set(id, entry);
    staging.entries.clear();
  }

  /** Releases every entry, and the Blobs kept for the pictures' decodes. */
  clear(): void {
    for (const entry of this.entries.values()) this.release(entry);
    this.entries.clear();
    pictureBlobs.clear();
  }

  /** Thumbnails and full decodes held, and their pixel counts. */
  stats(): { thumbnails: number; full: number; thumbnailPixels: number; fullPixels: number } {
    const s = { thumbnails: 0, full: 0, thumbnailPixels: 0, fullPixels: 0 };
    for (const entry of this.entries.values()) {
      if (entry.thumb) {
        s.thumbnails++;
        s.thumbnailPixels += entry.thumb.sourceWidth * entry.thumb.sourceHeight;
      }
      if (entry.full) {
        s.full++;
        s.fullPixels += entry.full.sourceWidth * entry.full.sourceHeight;
      }
    }
    return s;
  }
}

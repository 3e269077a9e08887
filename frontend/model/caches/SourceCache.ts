// Flattened pictures for the focus viewer: a few items decoded at up to
// 4,096 px (or at the smaller size their view asks) and drawn as their
// cards show them. A decode arriving for other
// bytes, another frame or after a newer request is released at once. Each
// entry's decode and flattened copy count against the window's picture
// budget; evicting the entry removes it and the view falls back to the
// board's own picture.
import type { BoardItem } from '../BoardItem.ts';
import type { DecodedImage } from '../decoding/DecodedImage.ts';
import { decodeFitted } from './BitmapCache.ts';
import { flattenItemSource, SOURCE_MAX_DIMENSION, type FlatSource } from './flattenItemSource.ts';
import type { GrayscaleCache } from './GrayscaleCache.ts';
import { pictureBytes, type PictureMemoryBudget } from './PictureMemoryBudget.ts';

interface SourceEntry {
  bytes: Uint8Array;
  frame: number;
  /** The longest side the decode was asked at. */
  limit: number;
  decoded: DecodedImage;
  key: string;
  flat: FlatSource;
}

export interface SourceCacheOptions {
  /** Decodes a still picture with its long side at most limit; decodeImageBytes off the page by default. */
  decodeStill?: (bytes: Uint8Array, limit: number) => Promise<DecodedImage>;
  /** Flattens a decode; flattenItemSource by default. */
  flatten?: (item: BoardItem, decoded: DecodedImage, grayscale: GrayscaleCache) => FlatSource;
  /** The window's picture budget; none by default. */
  memory?: PictureMemoryBudget;
}

/**
 * Decodes a still picture at up to 4,096 px: in the decoding worker with the
 * size read from the header where the engine allows, as thumbnails are, so a
 * large photo never holds the page, and back as a bitmap (its pixels put
 * into a canvas held the page instead); on the page otherwise.
 */
export function decodeSourceStill(bytes: Uint8Array, limit = SOURCE_MAX_DIMENSION): Promise<DecodedImage> {
  return decodeFitted(bytes, limit, { forceCanvas: true }, { bitmapOffThread: true });
}

/**
 * The longest side a copy needs to show a picture whose long side covers
 * shownPx device pixels: 1,024, 2,048 or 4,096 px, the least that is not
 * smaller. A photo seen whole in a window needs a quarter of the pixels of
 * the largest copy; reducing that one on the page to the size drawn held
 * the page for 40-140 ms as it arrived.
 */
export function sourceLimitFor(shownPx: number): number {
  let limit = SOURCE_MIN_DIMENSION;
  while (limit < shownPx && limit < SOURCE_MAX_DIMENSION) limit *= 2;
  return Math.min(limit, SOURCE_MAX_DIMENSION);
}

/** The smallest copy asked, long side in pixels. */
export const SOURCE_MIN_DIMENSION = 1024;

// Whether a decode asked at limit serves a view that needs wanted: it was
// asked at least that large, or the picture is no larger than it came.
function serves(entry: SourceEntry, wanted: number): boolean {
  return entry.limit >= wanted || Math.max(entry.decoded.sourceWidth, entry.decoded.sourceHeight) < entry.limit;
}

// Bytes an entry holds: its decode, and its flattened copy when one was drawn.
function entryBytes(decoded: DecodedImage, flat: FlatSource): number {
  return pictureBytes(decoded.sourceWidth, decoded.sourceHeight) + (flat.isCopy ? pictureBytes(flat.width, flat.height) : 0);
}

function frameOf(item: BoardItem): number {
  return item.supportsPlayback ? item.frameIndex : -1;
}

/** The key of everything that changes how an item's card shows its picture. */
export function transformKey(item: BoardItem): string {
  return [
    item.id,
    frameOf(item),
    item.image?.width ?? 0,
    item.image?.height ?? 0,
    item.size.width,
    item.size.height,
    item.contentScale.width,
    item.contentScale.height,
    item.contentZoom,
    item.contentOffset.x,
    item.contentOffset.y,
    item.rotation,
    item.flipX ? 1 : 0,
    item.grayscale ? 1 : 0,
    item.crop.x,
    item.crop.y,
    item.crop.width,
    item.crop.height,
    item.bilinear ? 1 : 0,
  ].join(':');
}

// Releases what this cache owns: the decode it asked for, and a flattened
// canvas only when flattening drew it (else it is the decode itself or a
// grey copy that the grayscale cache still hands out).
function shrink(source: unknown): void {
  if (typeof HTMLCanvasElement !== 'undefined' && source instanceof HTMLCanvasElement) source.width = source.height = 0;
}

function releaseDecoded(decoded: DecodedImage): void {
  decoded.close();
  shrink(decoded.source);
}

function releaseFlat(flat: FlatSource): void {
  if (flat.isCopy) shrink(flat.canvas);
}

/** Flattened pictures by item id, least recently used out first. */
export class SourceCache {
  private readonly entries = new Map<string, SourceEntry>();
  private readonly pending = new Map<string, object>();
  private readonly decodeStill: (bytes: Uint8Array, limit: number) => Promise<DecodedImage>;
  private readonly flatten: (item: BoardItem, decoded: DecodedImage, grayscale: GrayscaleCache) => FlatSource;

  constructor(
    private readonly grayscale: GrayscaleCache,
    private readonly maxEntries = 3,
    private readonly animatedDecoder: ((item: BoardItem, maxDimension: number) => Promise<DecodedImage | null>) | null = null,
    options: SourceCacheOptions = {},
  ) {
    this.decodeStill = options.decodeStill ?? decodeSourceStill;
    this.flatten = options.flatten ?? ((item, decoded, grayscale) => flattenItemSource(item, decoded, grayscale));
    this.memory = options.memory ?? null;
  }

  private readonly memory: PictureMemoryBudget | null;
  // Decodes started and not settled, cancelled ones included: their work
  // goes on in the engine all the same.
  private running = 0;
  // Told when the running decode settles: the last asker turned away.
  private waiting: (() => void) | null = null;

  /** The flattened picture when made from the item's bytes with its current transform, else null; a use of it. */
  get(item: BoardItem): CanvasImageSource | null {
    return this.sourceFor(item)?.canvas ?? null;
  }

  /** As get, with the picture's size. */
  sourceFor(item: BoardItem): FlatSource | null {
    const entry = this.entries.get(item.id);
    if (!entry || entry.bytes !== item.originalData || entry.key !== transformKey(item)) return null;
    this.entries.delete(item.id);
    this.entries.set(item.id, entry);
    this.memory?.touch(entry);
    return entry.flat;
  }

  // Charges the entry as it now stands; evicting it removes it.
  private charge(id: string, entry: SourceEntry): void {
    this.memory?.add(entry, entryBytes(entry.decoded, entry.flat), () => {
      if (this.entries.get(id) === entry) this.remove(id);
    });
  }

  /**
   * Makes the item's flattened picture, its long side decoded at up to
   * limit pixels (a held one asked smaller is made again at this size),
   * calling onReady once it is stored.
   */
  ensure(item: BoardItem, onReady: () => void, limit = SOURCE_MAX_DIMENSION): void {
    const shown = this.entries.get(item.id);
    if (shown && this.get(item) && serves(shown, limit)) return;
    const bytes = item.originalData;
    if (!bytes || this.pending.has(item.id)) return;
    const frame = frameOf(item);
    const held = this.entries.get(item.id);
    if (held && held.bytes === bytes && held.frame === frame && serves(held, limit)) {
      // Only the transform changed: flatten the kept decode again.
      const flat = this.flatten(item, held.decoded, this.grayscale);
      releaseFlat(held.flat);
      held.flat = flat;
      held.key = transformKey(item);
      this.charge(item.id, held);
      onReady();
      return;
    }
    // One decode at a time. Stepping through large photos asked a copy of
    // each one shown for a moment, and the engine decoded up to seven at
    // once, leaving the page's thread no processor for seconds; the asker
    // is told when the running one settles, to ask again if still wanted.
    if (this.running > 0) {
      this.waiting = onReady;
      return;
    }
    this.running++;
    const token = {};
    this.pending.set(item.id, token);
    this.decodesStarted++;
    const decoding = item.supportsPlayback && this.animatedDecoder ? this.animatedDecoder(item, limit) : this.decodeStill(bytes, limit);
    decoding
      .then((decoded) => {
        if (!decoded) return;
        if (this.pending.get(item.id) !== token || item.originalData !== bytes || frameOf(item) !== frame) {
          releaseDecoded(decoded);
          return;
        }
        let flat: FlatSource;
        try {
          flat = this.flatten(item, decoded, this.grayscale);
        } catch (error) {
          // Nothing will hold the decode, so give it back now.
          releaseDecoded(decoded);
          throw error;
        }
        this.remove(item.id);
        while (this.entries.size >= this.maxEntries) this.remove(this.entries.keys().next().value!);
        const entry: SourceEntry = { bytes, frame, limit, decoded, key: transformKey(item), flat };
        this.entries.set(item.id, entry);
        this.charge(item.id, entry);
        onReady();
      })
      .catch(() => {
        // The focus viewer keeps showing the board's picture.
      })
      .finally(() => {
        if (this.pending.get(item.id) === token) this.pending.delete(item.id);
        this.running--;
        const waiting = this.waiting;
        this.waiting = null;
        waiting?.();
      });
  }

  /** Forgets every decode under way; their results are discarded. */
  cancelPending(): void {
    this.pending.clear();
  }

  /** Forgets the item's entry and releases what it owns. */
  remove(itemId: string): void {
    const entry = this.entries.get(itemId);
    if (!entry) return;
    this.entries.delete(itemId);
    this.memory?.remove(entry);
    releaseFlat(entry.flat);
    releaseDecoded(entry.decoded);
  }

  /** Removes every entry whose item is not among the ids (a deleted or replaced picture). */
  retain(ids: ReadonlySet<string>): void {
    for (const id of [...this.entries.keys()]) if (!ids.has(id)) this.remove(id);
    for (const id of [...this.pending.keys()]) if (!ids.has(id)) this.pending.delete(id);
  }

  /** Cancels every decode and removes every entry. */
  clear(): void {
    this.cancelPending();
    for (const id of [...this.entries.keys()]) this.remove(id);
  }

  /** Decodes started so far, for tests and the benchmarks. */
  decodesStarted = 0;

  /** Number of flattened pictures held. */
  get size(): number {
    return this.entries.size;
  }
}

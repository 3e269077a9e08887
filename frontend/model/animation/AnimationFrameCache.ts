// Decodes single frames of animated pictures on demand and keeps a few per
// item: frames on show at the size they are drawn (bucketed, at most 640 px)
// and small filmstrip frames. Each item has one frame decoder, opened once,
// and a queue so it decodes one frame at a time; every decode also waits for
// a turn within the page-time budget of the display frame. Results arriving
// for a released item are dropped.
import type { BoardItem } from '../BoardItem.ts';
import { createCanvas2d, type CanvasFactory } from '../canvasFactory.ts';
import { bitmapResult, canvasResult, type DecodedImage } from '../decoding/DecodedImage.ts';
import type { FrameDecoder } from './FallbackFrameDecoder.ts';
import { PictureMemoryBudget } from '../caches/PictureMemoryBudget.ts';
import { bucketDimension } from '../ImageRecord.ts';
import { openFrameDecoder } from './openFrameDecoder.ts';
import { setSmoothing } from '../setSmoothing.ts';
import { sniffContainer, type ImageContainer } from '../decoding/sniffContainer.ts';
import { FrameDecodeBudget } from './FrameDecodeBudget.ts';
import { fitFrameSize } from './fitFrameSize.ts';
import type { TieredBitmap } from '../caches/TieredBitmap.ts';

/** Largest side asked for a frame on show, in pixels. */
export const FRAME_DECODE_SIZE = 640;
/**
 * Frames decoded ahead of the one on show while playing: with only the next
 * one asked, a decode taking most of a frame's delay, or a page busy for a
 * display frame, left the due frame undecoded when it fell due.
 */
export const FRAME_DECODE_AHEAD = 3;
/** Frames on show kept per item. */
export const FRAME_CACHE_LIMIT = 12;
/** Filmstrip cell height in CSS pixels; its frames are asked at twice that. */
export const STRIP_THUMB_SIZE = 38;
/** Filmstrip frames kept per item. */
export const STRIP_THUMB_CACHE_LIMIT = 240;

const THUMB_DECODE_SIZE = 2 * STRIP_THUMB_SIZE;

/** A stored frame: a canvas or bitmap of width × height pixels, handed to drawing as it is. */
export interface StoredFrame extends TieredBitmap {
  source: HTMLCanvasElement | ImageBitmap;
  tier: 'thumb';
}

/** Makes a bitmap of a decoded frame at width × height; its page part returns at once. */
export type FrameBitmapMaker = (image: CanvasImageSource, width: number, height: number) => Promise<ImageBitmap>;

/**
 * The engine's createImageBitmap, resizing as it copies, or null without
 * one. Drawing an ImageDecoder frame into a canvas held Chromium's page
 * 8–12 ms a 640 × 480 frame; this copy holds it about 1.5 ms.
 */
export const engineFrameBitmap: FrameBitmapMaker | null =
  typeof createImageBitmap === 'function'
    ? (image, width, height) => createImageBitmap(image as ImageBitmapSource, { resizeWidth: width, resizeHeight: height, resizeQuality: 'medium' })
    : null;

/** Bytes of decoded frames a frame cache keeps when it shares no window budget. */
export const FRAME_MEMORY_BUDGET_BYTES = 128 * 1024 * 1024;

export interface AnimationFrameCacheOptions {
  /** Opens an item's frame decoder; ImageDecoder or our own by default. */
  openDecoder?: (bytes: Uint8Array, container: ImageContainer) => Promise<FrameDecoder | null>;
  /** Makes the canvas a frame is drawn into. */
  createCanvas?: CanvasFactory;
  /** The memory bound shared with the window's other picture caches; a 128 MiB one of its own without. */
  memory?: PictureMemoryBudget;
  /** Turns for decodes within a page-time budget per display frame. */
  budget?: FrameDecodeBudget;
  /** Milliseconds of a monotonic clock, for the page time a decode takes. */
  now?: () => number;
  /**
   * Copies frames on show from decoders beside the page into bitmaps
   * instead of canvases; the engine's by default, none for canvases only.
   */
  makeBitmap?: FrameBitmapMaker | null;
  /**
   * Whether opening a decoder runs beside the page (the default opener's
   * frame worker, where the engine has workers), so openings overlap like
   * decodes beside the page; the page part of each is still charged.
   * Without it an opening takes the page's one turn at a time.
   */
  opensBesidePage?: boolean;
  /** The default opener opens decoders in the frame worker where it can; FRAMES_IN_WORKER by default. */
  framesInWorker?: boolean;
}

/**
 * Whether the default opener uses the frame worker: where the engine has
 * `ImageDecoder`. Opening a decoder on the page held it 10-58 ms (mostly a
 * copy of the file), so on a board of GIFs most never got a turn; in the
 * worker the frames come back as moved bitmaps. Without `ImageDecoder` our
 * own decoders would send pixels the page must still copy into a canvas,
 * which drew no faster than decoding on the page, so the page road stays.
 */
export const FRAMES_IN_WORKER = typeof ImageDecoder === 'function';

interface Entry {
  decoder: FrameDecoder | null;
  decoderCreation: Promise<FrameDecoder | null> | null;
  queue: Promise<unknown>;
  pendingFrames: Set<number>;
  pendingThumbnails: Set<number>;
  // Maps keep insertion order: the order of first storing.
  frames: Map<number, StoredFrame>;
  thumbnails: Map<number, StoredFrame>;
  /** The largest side each stored frame on show was asked at. */
  frameSizes: Map<number, number>;
  /** The largest side frames on show are asked at: the drawn size, bucketed. */
  wantedSize: number;
  /** The frame drawn last, held on show while the due one decodes. */
  lastShown: StoredFrame | null;
  /**
   * Asked ahead at least once, so its index moves on its own: a frame on
   * show whose turn comes after the index left it is not decoded, the one
   * on show then is.
   */
  isFollowing: boolean;
  isClosed: boolean;
}

/**
 * The largest side to ask a frame on show at, for a picture whose content is
 * drawn `drawnPx` device pixels on its longer side: bucketed so small zoom
 * changes decode nothing again, and never over 640 px.
 */
export function frameDecodeDimension(drawnPx: number): number {
  if (!(drawnPx > 0)) return FRAME_DECODE_SIZE;
  return Math.min(FRAME_DECODE_SIZE, bucketDimension(Math.ceil(drawnPx)));
}

/**
 * The longer side, in device pixels, of a picture's content drawn at
 * `pixelsPerUnit` device pixels per board unit (zoom × device pixel ratio),
 * its content zoom and scale included.
 */
export function drawnContentSide(
  item: Pick<BoardItem, 'size' | 'contentZoom' | 'contentScale'>,
  pixelsPerUnit: number,
): number {
  const contentZoom = Math.max(item.contentZoom, 0.05);
  const sx = Math.max(item.contentScale.width * contentZoom, 1);
  const sy = Math.max(item.contentScale.height * contentZoom, 1);
  return Math.max(item.size.width * sx, item.size.height * sy) * Math.max(pixelsPerUnit, 0);
}

/** Frames of animated pictures, decoded on demand, a few kept per item. */
export class AnimationFrameCache {
  private readonly entries = new Map<string, Entry>();
  private readonly openDecoder: (bytes: Uint8Array, container: ImageContainer) => Promise<FrameDecoder | null>;
  private readonly createCanvas: CanvasFactory;
  private readonly memory: PictureMemoryBudget;
  private readonly now: () => number;
  private readonly makeBitmap: FrameBitmapMaker | null;
  private readonly opensBesidePage: boolean;
  /** The turns every frame decode waits for. */
  readonly budget: FrameDecodeBudget;
  /**
   * Frames on show decoded so far, with the largest sides they were asked
   * at, decoders opened, and the page time budgeted turns took (openings,
   * and the rest), for tests and benchmarks.
   */
  readonly decodeLog = { frames: 0, largestAsked: 0, opened: 0, openPageMs: 0, turnPageMs: 0, turns: 0, longestTurnPageMs: 0 };

  constructor(
    private readonly onReady: (itemId: string) => void = () => {},
    options: AnimationFrameCacheOptions = {},
  ) {
    const inWorker = options.framesInWorker ?? FRAMES_IN_WORKER;
    this.openDecoder = options.openDecoder ?? ((bytes, container) => openFrameDecoder(bytes, container, { inWorker }));
    this.createCanvas = options.createCanvas ?? createCanvas2d;
    this.memory = options.memory ?? new PictureMemoryBudget(FRAME_MEMORY_BUDGET_BYTES);
    this.now = options.now ?? (() => performance.now());
    this.makeBitmap = options.makeBitmap === undefined ? engineFrameBitmap : options.makeBitmap;
    this.opensBesidePage = options.opensBesidePage ?? (!options.openDecoder && inWorker && typeof Worker === 'function');
    this.budget = options.budget ?? new FrameDecodeBudget({ now: this.now });
  }

  /**
   * Makes sure the item's current frame is decoded at the size it is drawn.
   * `drawnPx` is the drawn content's longer side in device pixels; without
   * it the size the item was last drawn at holds (640 px before any).
   */
  ensureCurrent(item: BoardItem, drawnPx?: number): void {
    if (!item.supportsPlayback || !item.originalData) return;
    const entry = this.entryFor(item.id);
    if (drawnPx !== undefined) entry.wantedSize = frameDecodeDimension(drawnPx);
    this.ensure(item, item.animation!.wrapped(item.frameIndex), entry.wantedSize, 'frames');
  }

  /** Makes sure the frame after the current one is decoded, so it is ready when it falls due. */
  ensureNext(item: BoardItem): void {
    if (!item.supportsPlayback || !item.originalData) return;
    const entry = this.entryFor(item.id);
    entry.isFollowing = true;
    this.ensure(item, item.animation!.wrapped(item.frameIndex + 1), entry.wantedSize, 'frames', 1);
  }

  /**
   * Makes sure the `count` frames after the current one are decoded, in
   * order. A frame the playing index has passed before its turn came is
   * not decoded.
   */
  ensureAhead(item: BoardItem, count = FRAME_DECODE_AHEAD): void {
    if (!item.supportsPlayback || !item.originalData) return;
    const entry = this.entryFor(item.id);
    entry.isFollowing = true;
    for (let k = 1; k <= count; k++) this.ensure(item, item.animation!.wrapped(item.frameIndex + k), entry.wantedSize, 'frames', count);
  }

  /** Makes sure a filmstrip frame of the item is decoded. */
  ensureThumbnail(item: BoardItem, index: number): void {
    if (!item.supportsPlayback || !item.originalData) return;
    this.ensure(item, item.animation!.wrapped(index), THUMB_DECODE_SIZE, 'thumbnails');
  }

  /** The stored frame on show, or null. */
  frameSource(item: BoardItem, index: number): TieredBitmap | null {
    // The stored record itself, so drawing every item on every frame
    // allocates nothing; readers only read it.
    return this.stored(item, index, 'frames');
  }

  /**
   * The frame to draw for the item's current index: that frame when
   * decoded, else the frame drawn last while it is still held, so a late
   * frame never flashes the still picture; null when neither is there.
   */
  displayFrame(item: BoardItem, isUse = true): TieredBitmap | null {
    const frame = this.stored(item, item.frameIndex, 'frames', isUse);
    const entry = this.entries.get(item.id);
    if (frame) {
      if (entry && isUse) entry.lastShown = frame;
      return frame;
    }
    // Decodes falling behind the playing index (a loaded page, a slow
    // decoder) would otherwise never show a frame at all: the latest frame
    // decoded before the due one stands in.
    const behind = entry && item.animation ? this.latestBefore(entry, item.animation.wrapped(item.frameIndex), item.animation.frameCount) : null;
    if (behind) {
      if (isUse) {
        this.memory.touch(behind);
        entry!.lastShown = behind;
      }
      return behind;
    }
    const last = entry?.lastShown ?? null;
    // A freed frame's canvas has no area left.
    return last && last.source.width > 0 ? last : null;
  }

  private latestBefore(entry: Entry, index: number, frameCount: number): StoredFrame | null {
    let best: StoredFrame | null = null;
    let bestDistance = Infinity;
    for (const [stored, frame] of entry.frames) {
      const distance = (index - stored + frameCount) % frameCount;
      if (distance > 0 && distance < bestDistance && frame.source.width > 0) {
        best = frame;
        bestDistance = distance;
      }
    }
    return best;
  }

  /** What frameSource answers, without counting as a use. */
  peekFrame(item: BoardItem, index: number): TieredBitmap | null {
    return this.stored(item, index, 'frames', false);
  }

  /** The stored filmstrip frame, or null. */
  thumbnailSource(item: BoardItem, index: number): HTMLCanvasElement | null {
    // Filmstrip frames are always drawn into canvases; only frames on show become bitmaps.
    return (this.stored(item, index, 'thumbnails')?.source as HTMLCanvasElement | undefined) ?? null;
  }

  /** One frame decoded at the given size and not cached; its receiver owns it. */
  async decodeFrame(item: BoardItem, index: number, maxDimension: number): Promise<DecodedImage | null> {
    if (!item.supportsPlayback || !item.originalData) return null;
    return (await this.decode(item, index, maxDimension))?.image ?? null;
  }

  /** Closes the item's decoder and forgets its frames; decodes under way store nothing. */
  releaseItem(itemId: string): void {
    const entry = this.entries.get(itemId);
    if (!entry) return;
    // Closed first, so a decode finishing later stores and calls nothing.
    entry.isClosed = true;
    this.entries.delete(itemId);
    entry.decoder?.close();
    entry.decoder = null;
    for (const map of [entry.frames, entry.thumbnails]) {
      for (const frame of map.values()) this.free(frame);
      map.clear();
    }
  }

  /** Releases every item. */
  clear(): void {
    for (const id of [...this.entries.keys()]) this.releaseItem(id);
  }

  /** Counts of items, stored frames and stored filmstrip frames. */
  stats(): { items: number; frames: number; thumbnails: number } {
    let frames = 0;
    let thumbnails = 0;
    for (const entry of this.entries.values()) {
      frames += entry.frames.size;
      thumbnails += entry.thumbnails.size;
    }
    return { items: this.entries.size, frames, thumbnails };
  }

  private stored(item: BoardItem, index: number, kind: 'frames' | 'thumbnails', isUse = true): StoredFrame | null {
    if (!item.animation) return null;
    const frame = this.entries.get(item.id)?.[kind].get(item.animation.wrapped(index));
    if (!frame) return null;
    if (isUse) this.memory.touch(frame);
    return frame;
  }

  private entryFor(itemId: string): Entry {
    let entry = this.entries.get(itemId);
    if (!entry) {
      entry = {
        decoder: null,
        decoderCreation: null,
        queue: Promise.resolve(),
        pendingFrames: new Set(),
        pendingThumbnails: new Set(),
        frames: new Map(),
        thumbnails: new Map(),
        frameSizes: new Map(),
        wantedSize: FRAME_DECODE_SIZE,
        lastShown: null,
        isFollowing: false,
        isClosed: false,
      };
      this.entries.set(itemId, entry);
    }
    return entry;
  }

  private ensure(item: BoardItem, index: number, size: number, kind: 'frames' | 'thumbnails', ahead = 0): void {
    const entry = this.entryFor(item.id);
    const pending = kind === 'frames' ? entry.pendingFrames : entry.pendingThumbnails;
    if (pending.has(index)) return;
    // A frame decoded smaller than now drawn is asked again; it stays on
    // show until the larger one replaces it.
    if (entry[kind].has(index) && (kind === 'thumbnails' || (entry.frameSizes.get(index) ?? 0) >= size)) return;
    pending.add(index);
    // The frame this request holds in the pending set: the one it will
    // decode, moved there when its turn goes to the frame on show instead.
    let held: number | null = index;
    const retarget =
      kind === 'frames'
        ? (target: number): number | null => {
            const wanted = this.retarget(item, entry, target, size, ahead);
            if (wanted === held) return wanted;
            if (held !== null) pending.delete(held);
            held = null;
            // A later request for the same frame finds it held and decodes nothing.
            if (wanted !== null && !pending.has(wanted)) {
              pending.add(wanted);
              held = wanted;
            }
            return wanted;
          }
        : undefined;
    this.decode(item, index, size, true, ahead, retarget, kind === 'frames')
      .then((decoded) => {
        if (!decoded) return;
        const { image: result, index: decodedIndex } = decoded;
        const source = result.source as HTMLCanvasElement | ImageBitmap;
        if (entry.isClosed) {
          // Released while drawing: nobody will show this frame.
          releaseSource(source);
          return;
        }
        this.store(entry, kind, decodedIndex, source, result.sourceWidth, result.sourceHeight);
        if (kind === 'frames') {
          entry.frameSizes.set(decodedIndex, size);
          this.decodeLog.frames++;
          this.decodeLog.largestAsked = Math.max(this.decodeLog.largestAsked, size);
        }
        this.onReady(item.id);
      })
      .catch(() => {
        // A frame that fails to decode leaves the still picture on show.
      })
      .finally(() => {
        if (held !== null) pending.delete(held);
      });
  }

  /**
   * The frame a request for `target` decodes when its turn comes, or null
   * for none. For a following item: the frame on show while it is not held
   * at the size asked, else the asked one while the index has not gone past
   * it and it is not held. With many pictures playing, turns come to each
   * far more seldom than its frames fall due: a turn kept for the frame
   * asked was spent on one the index had already left, and the picture
   * stood still.
   */
  private retarget(item: BoardItem, entry: Entry, target: number, size: number, ahead: number): number | null {
    if (!entry.isFollowing || !item.animation) return target;
    const isHeld = (index: number) => entry.frames.has(index) && (entry.frameSizes.get(index) ?? 0) >= size;
    const frameCount = item.animation.frameCount;
    const current = item.animation.wrapped(item.frameIndex);
    let wanted: number | null = null;
    if (!isHeld(current)) wanted = current;
    else if ((target - current + frameCount) % frameCount <= ahead && !isHeld(target)) wanted = target;
    return wanted;
  }

  private store(entry: Entry, kind: 'frames' | 'thumbnails', index: number, source: HTMLCanvasElement | ImageBitmap, width: number, height: number): void {
    const map = entry[kind];
    const limit = kind === 'frames' ? FRAME_CACHE_LIMIT : STRIP_THUMB_CACHE_LIMIT;
    const old = map.get(index);
    if (old) {
      // The held frame on show keeps its canvas until the new one replaces it.
      if (entry.lastShown === old) entry.lastShown = null;
      this.free(old);
    }
    const frame: StoredFrame = { source, width, height, tier: 'thumb' };
    map.set(index, frame);
    // First in, first out per item; reading does not refresh.
    for (const [key, oldest] of map) {
      if (map.size <= limit) break;
      map.delete(key);
      if (kind === 'frames') entry.frameSizes.delete(key);
      this.free(oldest);
    }
    this.memory.add(frame, source.width * source.height * 4, () => {
      if (map.get(index) === frame) {
        map.delete(index);
        if (kind === 'frames') entry.frameSizes.delete(index);
      }
      this.free(frame);
    });
  }

  private free(frame: StoredFrame): void {
    this.memory.remove(frame);
    releaseSource(frame.source);
  }

  private async decoderFor(entry: Entry, item: BoardItem): Promise<FrameDecoder | null> {
    entry.decoderCreation ??= (async () => {
      const bytes = item.originalData;
      if (!bytes) return null;
      let decoder: FrameDecoder | null = null;
      try {
        decoder = await this.openDecoder(bytes, sniffContainer(bytes) ?? 'gif');
      } catch {
        decoder = null;
      }
      if (decoder && entry.isClosed) {
        decoder.close();
        return null;
      }
      entry.decoder = decoder;
      return decoder;
    })();
    return entry.decoderCreation;
  }

  // `ahead` > 0: a frame asked ahead of the playing index, dropped once that
  // index has gone past it (or jumped back) before its turn.
  // `retarget`: the frame to decode in its place when the turn comes, or null for none.
  // Answers the frame decoded with its index, which a retarget may have changed.
  private decode(
    item: BoardItem,
    index: number,
    maxDimension: number,
    isBudgeted = false,
    ahead = 0,
    retarget?: (index: number) => number | null,
    isBitmapAllowed = false,
  ): Promise<{ image: DecodedImage; index: number } | null> {
    const animation = item.animation;
    if (!animation) return Promise.resolve(null);
    let wrapped = animation.wrapped(index);
    const entry = this.entryFor(item.id);
    const isPassed = () => {
      if (retarget) {
        const target = retarget(wrapped);
        if (target === null) return true;
        wrapped = target;
        return false;
      }
      return ahead > 0 && (wrapped - animation.wrapped(item.frameIndex) + animation.frameCount) % animation.frameCount > ahead;
    };
    const task = entry.queue.then(async (): Promise<{ image: DecodedImage; index: number } | null> => {
      if (entry.isClosed || isPassed()) return null;
      // Before the decoder is open its opening counts as work on the page,
      // unless openings run in the frame worker.
      const isOnPage = entry.decoder ? entry.decoder.decodesOnPage === true : entry.decoderCreation === null && !this.opensBesidePage;
      let endTurn = isBudgeted ? await this.budget.turn(isOnPage) : null;
      let pageMs = 0;
      const finishTurn = () => {
        if (!endTurn) return;
        this.decodeLog.turns++;
        this.decodeLog.turnPageMs += pageMs;
        this.decodeLog.longestTurnPageMs = Math.max(this.decodeLog.longestTurnPageMs, pageMs);
        endTurn(pageMs);
        endTurn = null;
      };
      try {
        if (entry.isClosed || isPassed()) return null;
        if (entry.decoder?.isBroken) {
          // Its worker failed: the next decoder opens where it can.
          entry.decoder.close();
          entry.decoder = null;
          entry.decoderCreation = null;
        }
        let started = this.now();
        const opening = this.decoderFor(entry, item);
        // Even a decoder beside the page is handed its file on the page: for
        // a large file that copy holds the page as long as a decode would.
        const handOverMs = this.now() - started;
        const isOpening = entry.decoder === null;
        const decoder = await opening;
        if (!decoder || entry.isClosed) return null;
        // Opening parses the file on the page; decodes beside the page cost it nothing.
        pageMs += decoder.decodesOnPage ? this.now() - started : handOverMs;
        if (isOpening) {
          this.decodeLog.opened++;
          this.decodeLog.openPageMs += pageMs;
          if (isBudgeted && decoder.decodesOnPage) {
            // Our own decoder parsed the file on the page: its first frame
            // waits for a turn of its own, so one turn never holds the page
            // for both (a 640 × 480 GIF: up to 47 ms together). It goes
            // before other pictures' openings, so pictures start one by one
            // rather than all opening first.
            finishTurn();
            pageMs = 0;
            endTurn = await this.budget.turn(true, true);
            if (entry.isClosed || isPassed()) return null;
          }
        }
        const bytes = item.originalData;
        const container = (bytes && sniffContainer(bytes)) || 'gif';
        const imageWidth = Math.max(1, animation.pixelSize.width);
        const imageHeight = Math.max(1, animation.pixelSize.height);
        if (decoder.decodeFitted) {
          // Decoded and scaled off the page: only a copy into a canvas, where
          // no bitmap is kept, is the page's. Our own decoder fits on the page.
          started = this.now();
          const fitted = await decoder.decodeFitted(wrapped, maxDimension);
          if (decoder.decodesOnPage) pageMs += this.now() - started;
          if (entry.isClosed) {
            fitted.bitmap?.close();
            return null;
          }
          if (fitted.bitmap && isBitmapAllowed) return { image: bitmapResult(fitted.bitmap, imageWidth, imageHeight, container), index: wrapped };
          started = this.now();
          try {
            const made = this.createCanvas(fitted.width, fitted.height);
            if (fitted.bitmap) made.ctx.drawImage(fitted.bitmap, 0, 0);
            else made.ctx.putImageData(new ImageData(fitted.pixels!, fitted.width, fitted.height), 0, 0);
            return { image: canvasResult(made.canvas, imageWidth, imageHeight, container), index: wrapped };
          } finally {
            fitted.bitmap?.close();
            pageMs += this.now() - started;
          }
        }
        started = this.now();
        const frame = await decoder.decode(wrapped);
        if (decoder.decodesOnPage) pageMs += this.now() - started;
        // Released while the frame decoded: drop it rather than draw it.
        if (entry.isClosed) {
          frame.close();
          return null;
        }
        const size = fitFrameSize(frame.displayWidth, frame.displayHeight, maxDimension);
        if (isBitmapAllowed && this.makeBitmap && decoder.decodesOnPage === false) {
          let bitmap: ImageBitmap | null = null;
          try {
            started = this.now();
            const making = this.makeBitmap(frame.image, size.width, size.height);
            pageMs += this.now() - started;
            bitmap = await making;
          } catch {
            // The canvas copy below stands in.
          }
          if (bitmap) {
            frame.close();
            if (entry.isClosed) {
              bitmap.close();
              return null;
            }
            return { image: bitmapResult(bitmap, imageWidth, imageHeight, container), index: wrapped };
          }
        }
        let canvas: HTMLCanvasElement;
        started = this.now();
        try {
          const made = this.createCanvas(size.width, size.height);
          canvas = made.canvas;
          setSmoothing(made.ctx, true);
          made.ctx.drawImage(frame.image, 0, 0, size.width, size.height);
        } finally {
          frame.close();
          pageMs += this.now() - started;
        }
        return { image: canvasResult(canvas, imageWidth, imageHeight, container), index: wrapped };
      } finally {
        finishTurn();
      }
    });
    // The queue goes on after a failure.
    entry.queue = task.catch(() => undefined);
    return task;
  }
}

// A canvas gives its memory back at once when shrunk, instead of at the
// next collection; a bitmap when closed. Either then has no area left.
function releaseSource(source: HTMLCanvasElement | ImageBitmap): void {
  if ('close' in source) {
    source.close();
  } else {
    source.width = 0;
    source.height = 0;
  }
}

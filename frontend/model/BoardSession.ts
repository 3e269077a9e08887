// The open board of one window and every decoded picture drawn from it.
// A loaded board replaces the old one as soon as it is read; its
// thumbnails follow as they are decoded. A load or import whose board
// changed meanwhile is dropped.
import { AnimationFrameCache, type AnimationFrameCacheOptions } from './animation/AnimationFrameCache.ts';
import { AnimationInfo } from './animation/AnimationInfo.ts';
import { BitmapCache, SESSION_DECODERS, THUMBNAIL_SIZE, fitSize, decodeHoldBytes, type BitmapDecoders } from './caches/BitmapCache.ts';
import { BitmapProvider } from './caches/BitmapProvider.ts';
import { BoardDocument } from './BoardDocument.ts';
import { BoardItem } from './BoardItem.ts';
import { createCanvas2d, type CanvasFactory } from './canvasFactory.ts';
import { rectsIntersect, type Point } from './geometry.ts';
import { GrayscaleCache } from './caches/GrayscaleCache.ts';
import { HEIC_MESSAGE, UnsupportedFormatError } from './decoding/ImageDecodeError.ts';
import { placeholderImage } from './ImageRecord.ts';
import { PictureMemoryBudget, pictureBudgetBytes, pictureBytes } from './caches/PictureMemoryBudget.ts';
import { probeImageSize } from './decoding/probeImageSize.ts';
import { ReadAheadThumbnails } from './decoding/ReadAheadThumbnails.ts';
import { PreviewCache } from './caches/PreviewCache.ts';
import { parseScene } from './board-file/sceneFile.ts';
import type { SceneRecord } from './board-file/SceneRecord.ts';
import { sniffHeic } from './decoding/sniffContainer.ts';
import type { TieredBitmap } from './caches/TieredBitmap.ts';
import { DecodePriority, DecodeScheduler, SMALL_DECODE_BYTES, SMALL_DECODES_PER_LANE, decodeWorkerCount } from './decoding/DecodeScheduler.ts';
import type { Size } from './geometry.ts';
import { viewFirstOrder } from './viewFirstOrder.ts';
import { viewportBoardBounds } from './camera.ts';
import { yieldToPage } from './yieldToPage.ts';

/** Largest side of a newly added picture's card, in board units. */
export const NEW_CARD_MAX_SIZE = 640;

/** Why one picture of a loaded board could not be shown. */
export interface ItemLoadError {
  itemName: string;
  code: 'unsupported-format' | 'decode-failed';
  message: string;
}

/** How a board is opened. */
export interface LoadOptions {
  /** Told once the new board has replaced the old one, before its thumbnails come. */
  onReplaced?(scene: BoardDocument): void;
  /** The view the board opens in (CSS pixels), for the order of its thumbnails. */
  viewport?: Size;
  /** Thumbnails begun while the board's file was read (from prepareToOpen); the board takes those started, and ends the rest. */
  readAhead?: ReadAheadThumbnails;
}

// When the caller does not say: a window's usual size.
const DEFAULT_OPENING_VIEW: Size = { width: 900, height: 600 };

/** Thumbnail decodes the window runs side by side: one core less than the machine's, at least one. */
export function machineDecodeWorkers(scope: object = globalThis): number {
  return decodeWorkerCount((scope as { navigator?: { hardwareConcurrency?: number } }).navigator?.hardwareConcurrency);
}

/** Milliseconds between two drawings asked for by thumbnails coming in on the view during a board's fill. */
export const FILL_REDRAW_MS = 150;

/**
 * Milliseconds between two drawings asked for by thumbnails coming in off
 * the view: a drawing of a large board costs as much as many decodes, and
 * the page's decodes wait on the page, so a fill of thousands drawn every
 * 150 ms spent more than half its time drawing what nobody saw change.
 */
export const FILL_OFF_VIEW_REDRAW_MS = 1000;

/**
 * Milliseconds the wait between a fill's drawings grows by per picture of
 * the board: a drawing costs about in proportion to the board (55 ms for
 * 2,000 tiny pictures in WebKitGTK, 100 ms for 10,000), and the page's
 * decodes wait while it draws. 10,000 pictures are drawn every 0.5 s on
 * the view and every 2 s off it.
 */
export const FILL_REDRAW_MS_PER_PICTURE = 0.05;

export interface BoardSessionOptions {
  /** Milliseconds between two drawings asked for by a fill; 0 asks one per thumbnail. */
  fillRedrawMs?: number;
  /** The same for thumbnails off the view; FILL_OFF_VIEW_REDRAW_MS by default, never less than fillRedrawMs. */
  fillOffViewRedrawMs?: number;
  /** Thumbnail decodes run side by side; from the machine's cores by default. */
  decodeWorkers?: number;
  /**
   * Decodes of small pictures that share one of those: the page's own
   * decoders send them to a worker many in one message (SMALL_DECODES_PER_LANE);
   * 1, as for other decoders by default, gives each its own.
   */
  smallDecodesPerLane?: number;
  /** Thumbnail and full decoders; the page's own by default. */
  decoders?: BitmapDecoders;
  canvasFactory?: CanvasFactory;
  frameCache?: AnimationFrameCacheOptions;
  /** Bytes of derived pictures the window keeps; from the machine's memory by default. */
  memoryBudgetBytes?: number;
}

/**
 * The machine's memory in GiB: as the desktop host tells its page at start
 * (WebKitGTK itself does not tell), else as Chromium tells (rounded, at most
 * 8), else undefined and the default budget serves.
 */
export function machineMemoryGiB(scope: object = globalThis): number | undefined {
  const fromHost = (scope as { __kolvexMachineMemoryGiB?: unknown }).__kolvexMachineMemoryGiB;
  if (typeof fromHost === 'number' && fromHost > 0 && Number.isFinite(fromHost)) return fromHost;
  return (scope as { navigator?: { deviceMemory?: number } }).navigator?.deviceMemory;
}

/**
 * Milliseconds of a board's build, or of starting its thumbnails' decodes,
 * before the page gets a turn: a board of big photos was built, swapped in
 * and its decode workers started in one task that held the page 0.3–0.4 s.
 */
export const OPEN_SLICE_MS = 8;

const BOARD_CHANGED_MESSAGE = 'The board changed while opening the file. Open it again to continue.';

function loadError(item: BoardItem, error: unknown): ItemLoadError {
  const name = (error as { name?: unknown } | null)?.name;
  const message = (error as { message?: unknown } | null)?.message;
  return {
    itemName: item.name,
    code: name === 'UnsupportedFormatError' ? 'unsupported-format' : 'decode-failed',
    message: typeof message === 'string' && message !== '' ? `“${item.name}”: ${message}` : `“${item.name}”: could not decode image`,
  };
}

/** One board window's open board and its picture caches. */
export class BoardSession {
  scene = new BoardDocument();
  readonly bitmaps: BitmapCache;
  readonly previews: PreviewCache;
  readonly grayscale: GrayscaleCache;
  readonly frames: AnimationFrameCache;
  readonly bitmapProvider: BitmapProvider;
  /** The one byte budget of every picture derived for this window; the view starts a drawing on it. */
  readonly memory: PictureMemoryBudget;
  errors: ItemLoadError[] = [];
  /** Pictures decoded side by side; an import reads as many at once. */
  readonly decodeLanes: number;
  private readonly decoders: BitmapDecoders;
  private readonly scheduler: DecodeScheduler;
  // The thumbnails begun while the board being filled was read.
  private readAhead: ReadAheadThumbnails | null = null;
  // The open board's thumbnails under way.
  private filling: Promise<void> = Promise.resolve();
  private readonly fillRedrawMs: number;
  private readonly fillOffViewRedrawMs: number;
  private fillReportTimer: ReturnType<typeof setTimeout> | null = null;
  private fillReportDueAt = Infinity;
  private fillReportItem: BoardItem | null = null;
  private fillReportedAt = -Infinity;
  // The waits of the fill under way, from the size of its board.
  private fillOnViewMs = 0;
  private fillOffViewMs = 0;

  constructor(
    onDecodeError?: (item: BoardItem, error: unknown) => void,
    onFrameReady?: (itemId: string) => void,
    options: BoardSessionOptions = {},
  ) {
    const canvases = options.canvasFactory ?? createCanvas2d;
    this.memory = new PictureMemoryBudget(options.memoryBudgetBytes ?? pictureBudgetBytes(machineMemoryGiB()));
    // The decodes in flight may hold half the picture budget: the rest
    // stays for what is drawn meanwhile.
    this.fillRedrawMs = options.fillRedrawMs ?? FILL_REDRAW_MS;
    this.fillOffViewRedrawMs = Math.max(this.fillRedrawMs, options.fillOffViewRedrawMs ?? FILL_OFF_VIEW_REDRAW_MS);
    this.decodeLanes = Math.max(1, Math.floor(options.decodeWorkers ?? machineDecodeWorkers()));
    const scheduler = (this.scheduler = new DecodeScheduler({
      maxRunning: this.decodeLanes,
      maxBytesInFlight: this.memory.maxBytes / 2,
      smallBytes: SMALL_DECODE_BYTES,
      smallPerLane: options.smallDecodesPerLane ?? (options.decoders ? 1 : SMALL_DECODES_PER_LANE),
    }));
    this.decoders = options.decoders ?? SESSION_DECODERS;
    const decoders: BitmapDecoders = { ...this.decoders, readAhead: (bytes) => this.readAhead?.take(bytes) };
    this.bitmaps = new BitmapCache(decoders, onDecodeError, this.memory, false, scheduler);
    this.previews = new PreviewCache(canvases, this.memory);
    this.grayscale = new GrayscaleCache({
      createCanvas: canvases,
      memory: this.memory,
      // Said once per item; the picture then shows in colour.
      onError: (itemId, error) => console.warn(`Kolvex: picture ${itemId} cannot be shown in grey`, error),
    });
    this.frames = new AnimationFrameCache(onFrameReady, { memory: this.memory, ...options.frameCache });
    this.bitmapProvider = new BitmapProvider(this.bitmaps, this.frames);
  }

  /** What drawing shows for the item; a use of its picture. */
  bitmapFor(item: BoardItem): TieredBitmap | null {
    return this.bitmapProvider.bitmapFor(item);
  }

  /** What drawing would show for the item, without counting as a use. */
  peek(item: BoardItem): TieredBitmap | null {
    return this.bitmapProvider.peek(item);
  }

  /**
   * Told that a board is being read: its thumbnails' decoders start now,
   * so the first decodes need not wait for them once it is read. The
   * answer takes each picture as the read gives it and begins its
   * thumbnail; give it to loadDocument, or drop it when the open fails.
   */
  prepareToOpen(): ReadAheadThumbnails {
    this.decoders.prepare?.();
    return new ReadAheadThumbnails({
      scheduler: this.scheduler,
      decode: (bytes) => this.decoders.thumbnail(bytes, this.memory),
      holdBytes: decodeHoldBytes,
      // Half the lanes: the file is read meanwhile, and must not wait for them.
      maxRunning: Math.floor(this.decodeLanes / 2),
      thumbnailBytes: (bytes) => {
        const probed = probeImageSize(bytes);
        const size = probed && probed.width > 0 && probed.height > 0 ? fitSize(probed, THUMBNAIL_SIZE) : { width: THUMBNAIL_SIZE, height: THUMBNAIL_SIZE };
        return pictureBytes(size.width, size.height);
      },
      // The board charges them to the budget once it takes them; till then
      // they may hold a quarter of it.
      maxBytes: this.memory.maxBytes / 4,
    });
  }

  /** Reads board text and opens it; a malformed text rejects with the reader's error. */
  async loadText(text: string, options: LoadOptions = {}): Promise<{ scene: BoardDocument; errors: ItemLoadError[] }> {
    return this.loadDocument(parseScene(text), undefined, undefined, options);
  }

  /**
   * Builds the board and, if stillCurrent agrees, replaces the open board
   * with it at once (options.onReplaced hears it); every picture then shows
   * an empty card until its thumbnail arrives. Thumbnails decode side by
   * side, those in the opening view first, nearest its centre first; the
   * bitmap cache's thumbnail listeners hear each one. onProgress hears how
   * many are done. The answer comes when the last is in, with one error
   * per picture that could not be decoded. When another board replaces
   * this one meanwhile, its decodes still to come are dropped, any that
   * arrive are released, and the answer says `isReplaced`.
   */
  async loadDocument(
    record: SceneRecord,
    stillCurrent: () => boolean | Promise<boolean> = () => true,
    onProgress?: (done: number, total: number) => void,
    options: LoadOptions = {},
  ): Promise<{ scene: BoardDocument; errors: ItemLoadError[]; isReplaced?: boolean }> {
    // Built a slice per turn; the swap below stays one step, so no half
    // board is ever shown.
    const building = BoardDocument.building(record);
    while (!building.step(OPEN_SLICE_MS)) await yieldToPage();
    const scene = building.board;
    if (!(await stillCurrent())) throw new Error(BOARD_CHANGED_MESSAGE);
    this.bitmaps.clear();
    this.previews.clear();
    this.grayscale.clear();
    this.frames.clear();
    this.errors = [];
    this.scene = scene;
    // A board replaced before it took its read-ahead ends it here.
    this.readAhead?.drop();
    this.readAhead = options.readAhead ?? null;
    options.onReplaced?.(scene);
    const fill = this.fill(scene, options.viewport ?? DEFAULT_OPENING_VIEW, onProgress, options.readAhead);
    this.filling = fill.then(() => undefined);
    return fill;
  }

  // Thumbnails of a large board come by the hundred a second, and each
  // drawing of it costs; the views hear of the first at once, then of those
  // on the view at most every fillRedrawMs and of the others at most every
  // fillOffViewRedrawMs (both longer for a large board), with the last one
  // heard when the fill ends.
  private reportFilled(item: BoardItem, isOnView: boolean): void {
    if (this.fillRedrawMs <= 0) {
      this.bitmaps.reportThumbnailBack(item);
      return;
    }
    const now = performance.now();
    const dueAt = this.fillReportedAt + (isOnView ? this.fillOnViewMs : this.fillOffViewMs);
    if (this.fillReportTimer === null && dueAt <= now) {
      this.fillReportItem = null;
      this.fillReportedAt = now;
      this.bitmaps.reportThumbnailBack(item);
      return;
    }
    this.fillReportItem = item;
    if (this.fillReportTimer !== null && this.fillReportDueAt <= dueAt) return;
    if (this.fillReportTimer !== null) clearTimeout(this.fillReportTimer);
    this.fillReportDueAt = dueAt;
    this.fillReportTimer = setTimeout(() => {
      this.fillReportTimer = null;
      this.fillReportDueAt = Infinity;
      const next = this.fillReportItem;
      this.fillReportItem = null;
      this.fillReportedAt = performance.now();
      if (next) this.bitmaps.reportThumbnailBack(next);
    }, Math.max(0, dueAt - now));
  }

  private flushFillReport(): void {
    if (this.fillReportTimer !== null) clearTimeout(this.fillReportTimer);
    this.fillReportTimer = null;
    this.fillReportDueAt = Infinity;
    this.fillReportedAt = -Infinity;
    const last = this.fillReportItem;
    this.fillReportItem = null;
    if (last) this.bitmaps.reportThumbnailBack(last);
  }

  /** Resolves when the open board's thumbnails have all been decoded (or failed). */
  whenFilled(): Promise<void> {
    const filling = this.filling;
    return filling.then(() => (this.filling === filling ? undefined : this.whenFilled()));
  }

  private async fill(
    scene: BoardDocument,
    viewport: Size,
    onProgress?: (done: number, total: number) => void,
    readAhead?: ReadAheadThumbnails,
  ): Promise<{ scene: BoardDocument; errors: ItemLoadError[]; isReplaced?: boolean }> {
    const view = viewportBoardBounds(viewport, scene.camera, { boardFlipped: scene.boardFlipped, flipCenterX: scene.flipCenterX }, 0);
    const pictures = viewFirstOrder(
      scene.items.filter((item) => item.kind === 'image' && item.originalData),
      view,
    );
    const failed = new Map<BoardItem, unknown>();
    // What the view shows now: the camera may move during the fill; the
    // view's size is the one it opened in, with a margin for a resize.
    const margin = Math.max(viewport.width, viewport.height) / 2;
    const isOnView = (item: BoardItem) =>
      rectsIntersect(item.bounds(), viewportBoardBounds(viewport, scene.camera, { boardFlipped: scene.boardFlipped, flipCenterX: scene.flipCenterX }, margin));
    this.fillOnViewMs = Math.max(this.fillRedrawMs, pictures.length * FILL_REDRAW_MS_PER_PICTURE);
    this.fillOffViewMs = Math.max(this.fillOffViewRedrawMs, 4 * this.fillOnViewMs);
    let done = 0;
    onProgress?.(0, pictures.length);
    // The decodes start in later tasks than the swap, a slice at a time:
    // the first of each lane makes its worker, which takes milliseconds.
    await yieldToPage();
    const settled: Promise<void>[] = [];
    let sliceStart = performance.now();
    for (const item of pictures) {
      // A board replaced meanwhile never asks for the rest.
      if (this.scene !== scene) break;
      settled.push(
        this.bitmaps.ensureThumbnail(item, DecodePriority.fill).then(
          () => {
            if (this.scene === scene) this.reportFilled(item, isOnView(item));
          },
          (error: unknown) => {
            failed.set(item, error);
            if (this.scene !== scene) return;
            // The bytes stay, so saving writes the picture back unchanged;
            // the card shows at once that it cannot be drawn.
            item.image = null;
            this.reportFilled(item, isOnView(item));
          },
        ).finally(() => {
          done++;
          if (this.scene === scene) onProgress?.(done, pictures.length);
        }),
      );
      if (performance.now() - sliceStart >= OPEN_SLICE_MS) {
        await yieldToPage();
        sliceStart = performance.now();
      }
    }
    // Every picture has taken its read-ahead thumbnail: what is left was
    // never on the board.
    readAhead?.drop();
    if (this.readAhead === readAhead) this.readAhead = null;
    await Promise.all(settled);
    this.flushFillReport();
    if (this.scene !== scene) return { scene, errors: [], isReplaced: true };
    // In drawing order, as the items were, and only of pictures still on
    // the board: one deleted during the fill has no error to show.
    const errors: ItemLoadError[] = [];
    for (const item of scene.items) {
      if (failed.has(item)) errors.push(loadError(item, failed.get(item)));
    }
    this.errors = errors;
    return { scene, errors };
  }

  /** Adds a picture on top of the open board once its thumbnail decoded. */
  async addImageBytes(bytes: Uint8Array, name: string, center: Point = { x: 0, y: 0 }): Promise<BoardItem> {
    const board = this.scene;
    const record = placeholderImage(bytes);
    if (!record) {
      if (sniffHeic(bytes)) throw new UnsupportedFormatError(HEIC_MESSAGE);
      throw new Error(`“${name}”: unsupported or corrupt image data`);
    }
    const item = new BoardItem('image');
    item.bilinear = true;
    item.name = name;
    item.originalData = bytes;
    item.image = record;
    item.animation = AnimationInfo.fromData(bytes);
    item.frameIndex = 0;
    item.playbackSpeed = 1;
    item.center = { x: center.x, y: center.y };
    let decoded;
    try {
      decoded = await this.bitmaps.ensureThumbnail(item);
    } catch (error) {
      this.bitmaps.releaseItem(item.id);
      throw error;
    }
    if (this.scene !== board) {
      this.bitmaps.releaseItem(item.id);
      throw new Error('Board changed during import');
    }
    item.originalUTI = `public.${decoded.container}`;
    // A decoder may report a zero or non-finite size; the card then takes
    // the decoded source's size, and keeps its default when that is unusable too.
    const usable = (w: number, h: number) => w > 0 && h > 0 && Number.isFinite(w) && Number.isFinite(h);
    let w = decoded.imageWidth;
    let h = decoded.imageHeight;
    if (!usable(w, h)) {
      w = decoded.sourceWidth;
      h = decoded.sourceHeight;
    }
    if (usable(w, h)) {
      if (w >= h) {
        const width = Math.min(w, NEW_CARD_MAX_SIZE);
        item.size = { width, height: (h * width) / w };
      } else {
        const height = Math.min(h, NEW_CARD_MAX_SIZE);
        item.size = { width: (w * height) / h, height };
      }
    }
    board.items.push(item);
    return item;
  }

  /** Releases every full-resolution decode and every full-tier grey copy. */
  releaseFull(): void {
    this.bitmaps.releaseFull();
    this.grayscale.releaseFull();
  }

  /** Empties every cache. */
  dispose(): void {
    this.readAhead?.drop();
    this.readAhead = null;
    this.bitmaps.clear();
    this.previews.clear();
    this.grayscale.clear();
    this.frames.clear();
  }
}

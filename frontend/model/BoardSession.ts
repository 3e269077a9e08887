// The open board of one window and every decoded picture drawn from it.
// A board is loaded with a thumbnail of every picture before it replaces the
// old one; a load or import whose board changed meanwhile is dropped.
import { AnimationFrameCache, type AnimationFrameCacheOptions } from './animation/AnimationFrameCache.ts';
import { AnimationInfo } from './animation/AnimationInfo.ts';
import { BitmapCache, SESSION_DECODERS, type BitmapDecoders } from './caches/BitmapCache.ts';
import { BitmapProvider } from './caches/BitmapProvider.ts';
import { BoardDocument } from './BoardDocument.ts';
import { BoardItem } from './BoardItem.ts';
import { createCanvas2d, type CanvasFactory } from './canvasFactory.ts';
import type { Point } from './geometry.ts';
import { GrayscaleCache } from './caches/GrayscaleCache.ts';
import { HEIC_MESSAGE, UnsupportedFormatError } from './decoding/ImageDecodeError.ts';
import { placeholderImage } from './ImageRecord.ts';
import { PictureMemoryBudget, pictureBudgetBytes } from './caches/PictureMemoryBudget.ts';
import { PreviewCache } from './caches/PreviewCache.ts';
import { parseScene } from './board-file/sceneFile.ts';
import type { SceneRecord } from './board-file/SceneRecord.ts';
import { sniffHeic } from './decoding/sniffContainer.ts';
import type { TieredBitmap } from './caches/TieredBitmap.ts';
import { yieldToPage } from './yieldToPage.ts';

/** Largest side of a newly added picture's card, in board units. */
export const NEW_CARD_MAX_SIZE = 640;

/** Why one picture of a loaded board could not be shown. */
export interface ItemLoadError {
  itemName: string;
  code: 'unsupported-format' | 'decode-failed';
  message: string;
}

export interface BoardSessionOptions {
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

  constructor(
    onDecodeError?: (item: BoardItem, error: unknown) => void,
    onFrameReady?: (itemId: string) => void,
    options: BoardSessionOptions = {},
  ) {
    const canvases = options.canvasFactory ?? createCanvas2d;
    this.memory = new PictureMemoryBudget(options.memoryBudgetBytes ?? pictureBudgetBytes(machineMemoryGiB()));
    this.bitmaps = new BitmapCache(options.decoders ?? SESSION_DECODERS, onDecodeError, this.memory);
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

  /** Reads board text and opens it; a malformed text rejects with the reader's error. */
  async loadText(text: string): Promise<{ scene: BoardDocument; errors: ItemLoadError[] }> {
    return this.loadDocument(parseScene(text));
  }

  /**
   * Builds the board, decodes a thumbnail of every picture one after the
   * other, and only then, if stillCurrent agrees, replaces the open board.
   * Between two pictures the page gets a turn, and onProgress hears how
   * many of the pictures are done.
   */
  async loadDocument(
    record: SceneRecord,
    stillCurrent: () => boolean | Promise<boolean> = () => true,
    onProgress?: (done: number, total: number) => void,
  ): Promise<{ scene: BoardDocument; errors: ItemLoadError[] }> {
    const scene = BoardDocument.load(record);
    const staging = this.bitmaps.stagingStore();
    const errors: ItemLoadError[] = [];
    const pictures = scene.items.filter((item) => item.kind === 'image' && item.originalData);
    try {
      for (const [done, item] of pictures.entries()) {
        onProgress?.(done, pictures.length);
        // A decode's own work on the page (drawing a thumbnail) comes in
        // one piece per picture; input and drawing get a turn between.
        if (done > 0) await yieldToPage();
        try {
          await staging.ensureThumbnail(item);
        } catch (error) {
          // The bytes stay, so saving writes the picture back unchanged.
          item.image = null;
          errors.push(loadError(item, error));
        }
      }
      if (pictures.length > 0) onProgress?.(pictures.length, pictures.length);
      if (!(await stillCurrent())) throw new Error(BOARD_CHANGED_MESSAGE);
    } catch (error) {
      staging.clear();
      throw error;
    }
    this.bitmaps.replaceWith(staging);
    this.previews.clear();
    this.grayscale.clear();
    this.frames.clear();
    this.errors = errors;
    this.scene = scene;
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
    this.bitmaps.clear();
    this.previews.clear();
    this.grayscale.clear();
    this.frames.clear();
  }
}

// A board session stand-in for the board view's browser tests and the
// renderer benchmark: pictures are given per item, with no decoding.
import { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardViewSession } from './BoardViewSession.ts';
import { lumaGrayscale, type ItemBitmap, type PreviewDrawer } from './drawBoard.ts';
import { PictureMemoryBudget } from '../model/caches/PictureMemoryBudget.ts';

/** A session whose pictures the test sets directly. */
export class FakeBoardViewSession implements BoardViewSession {
  scene = new BoardDocument();
  readonly pictures = new Map<string, ItemBitmap>();
  releaseFullCalls = 0;
  previewClears = 0;

  readonly bitmapProvider = {
    bitmapFor: (item: BoardItem): ItemBitmap | null => this.pictures.get(item.id) ?? null,
  };

  readonly bitmaps = {
    wantsFull: (): boolean => false,
    ensureFull: async (): Promise<unknown> => null,
    peek: (item: BoardItem): ItemBitmap | null => this.pictures.get(item.id) ?? null,
    releaseFull: (): void => {},
    ensureThumbnail: async (item: BoardItem): Promise<unknown> => {
      this.thumbnailRequests.push(item.id);
      return this.pictures.get(item.id) ?? null;
    },
    releaseItem: (itemId: string): void => {
      this.releasedItems.push(itemId);
    },
    addThumbnailBackListener: (listener: (item: BoardItem) => void): (() => void) => {
      this.thumbnailBackListeners.add(listener);
      return () => this.thumbnailBackListeners.delete(listener);
    },
  };
  /** Who hears of a thumbnail back after an eviction. */
  readonly thumbnailBackListeners = new Set<(item: BoardItem) => void>();
  /** Ids whose thumbnails the view asked for, and ids it released. */
  readonly thumbnailRequests: string[] = [];
  readonly releasedItems: string[] = [];

  readonly previews: PreviewDrawer & { clear(): void };

  /** Without a preview cache of its own it draws every source directly. */
  constructor(previews?: PreviewDrawer & { clear(): void }) {
    this.previews = previews ?? this.directPreviews;
  }

  private readonly directPreviews: PreviewDrawer & { clear(): void } = {
    draw: (context, _key, source, sx, sy, sw, sh, dx, dy, dw, dh, _scale, smoothing) => {
      // Like the preview cache's direct drawing: low quality, smoothing as asked.
      context.imageSmoothingEnabled = smoothing;
      context.imageSmoothingQuality = 'low';
      context.drawImage(source, sx, sy, sw, sh, dx, dy, dw, dh);
    },
    clear: () => {
      this.previewClears++;
    },
  };

  readonly grayscale = {
    get: (_id: string, _tier: 'thumb' | 'full', source: CanvasImageSource, width: number, height: number) =>
      lumaGrayscale(source, width, height),
    releaseFull: (): void => {},
  };

  readonly frames = { ensureCurrent: (): void => {} };

  /** Drawings started, as the window's picture budget counts them. */
  readonly memory = new CountingBudget(Number.MAX_SAFE_INTEGER);

  releaseFull(): void {
    this.releaseFullCalls++;
  }
}

// A budget that never evicts and counts the drawings started on it.
class CountingBudget extends PictureMemoryBudget {
  frames = 0;

  override beginFrame(): void {
    this.frames++;
    super.beginFrame();
  }
}

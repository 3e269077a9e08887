import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { GrayscaleSource, ItemBitmapSource, PreviewDrawer } from './drawBoard.ts';
import type { FullResolutionBitmaps, FullResolutionReleaser } from './FullResolutionScheduler.ts';
import type { PictureMemoryBudget } from '../model/caches/PictureMemoryBudget.ts';
import type { PreviewCache } from '../model/caches/PreviewCache.ts';

/**
 * What the board view needs of its window's board session: the open board,
 * the picture caches it draws from and the full-resolution tier it manages.
 */
export interface BoardViewSession {
  readonly scene: BoardDocument;
  readonly bitmaps: FullResolutionBitmaps<BoardItem> & {
    /** Decodes the item's thumbnail (pasted and inserted pictures). */
    ensureThumbnail(item: BoardItem): Promise<unknown>;
    /** Forgets every decode of the item. */
    releaseItem(itemId: string): void;
    /** Calls the listener when a thumbnail evicted earlier is back after drawing asked for it; answers the unsubscription. */
    addThumbnailBackListener(listener: (item: BoardItem) => void): () => void;
  };
  readonly previews: PreviewDrawer & { clear(): void } & Partial<Pick<PreviewCache, 'beginSlice' | 'endSlice' | 'deferred'>>;
  readonly grayscale: GrayscaleSource & FullResolutionReleaser;
  /** `drawnPx`: the drawn content's longer side in device pixels, so frames are decoded no larger. */
  readonly frames: { ensureCurrent(item: BoardItem, drawnPx?: number): void };
  readonly bitmapProvider: ItemBitmapSource;
  /** The window's picture budget: each drawing starts a frame on it, so what it draws stays; tiles are charged to it. */
  readonly memory: Pick<PictureMemoryBudget, 'beginFrame' | 'add' | 'touch' | 'remove' | 'trim'>;
  /** Releases every full-resolution decode and grayscale copy. */
  releaseFull(): void;
}

import type { AnimationFrameCache } from '../animation/AnimationFrameCache.ts';
import type { BitmapCache } from './BitmapCache.ts';
import type { BoardItem } from '../BoardItem.ts';
import type { TieredBitmap } from './TieredBitmap.ts';

/**
 * What drawing gets for an item: its decoded current frame when animated
 * and held (the frame shown last while the current one decodes), else its
 * still picture. bitmapFor is the drawing's use; peek
 * answers the same for checks that draw nothing.
 */
export class BitmapProvider {
  constructor(
    readonly bitmaps: BitmapCache,
    readonly frames: AnimationFrameCache,
  ) {}

  bitmapFor(item: BoardItem): TieredBitmap | null {
    if (item.supportsPlayback) {
      const frame = this.frames.displayFrame(item);
      if (frame) return frame;
    }
    return this.bitmaps.bitmapFor(item);
  }

  peek(item: BoardItem): TieredBitmap | null {
    if (item.supportsPlayback) {
      const frame = this.frames.displayFrame(item, false);
      if (frame) return frame;
    }
    return this.bitmaps.peek(item);
  }
}

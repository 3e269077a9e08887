// The PNG the board file writer stores for an item without picture bytes:
// the item drawn at its own size over the session's picture caches.
import { drawItem, type GrayscaleSource, type ItemBitmapSource } from '../board/drawBoard.ts';
import { decodeBase64 } from '../model/board-file/base64.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { TieredBitmap } from '../model/caches/TieredBitmap.ts';

/** The longest side of an encoded item, in pixels. */
export const ITEM_PNG_MAX_SIDE = 4096;

/** The bitmap cache as the encoder reads it. */
export interface ItemPngBitmaps extends ItemBitmapSource {
  peek(item: BoardItem): TieredBitmap | null;
}

/**
 * The item drawn as the board draws it into a canvas of its size (the
 * longer side at most 4096 px), as PNG bytes; null without a decoded
 * bitmap of the item, so an undecoded picture is never stored as an
 * empty one.
 */
export function itemPngBytes(item: BoardItem, bitmaps: ItemPngBitmaps, grayscale: GrayscaleSource | null, doc: Document = document): Uint8Array | null {
  if (!bitmaps.peek(item)) return null;
  const bounds = item.bounds();
  const longSide = Math.max(bounds.width, bounds.height);
  if (!(longSide > 0) || !Number.isFinite(longSide)) return null;
  const scale = Math.min(1, ITEM_PNG_MAX_SIDE / longSide);
  const canvas = doc.createElement('canvas');
  canvas.width = Math.max(1, Math.round(bounds.width * scale));
  canvas.height = Math.max(1, Math.round(bounds.height * scale));
  const context = canvas.getContext('2d');
  if (!context) return null;
  // The item's centre at the canvas centre, its size scaled to the canvas.
  context.translate(canvas.width / 2, canvas.height / 2);
  context.scale(canvas.width / bounds.width, canvas.height / bounds.height);
  context.translate(-(bounds.x + bounds.width / 2), -(bounds.y + bounds.height / 2));
  drawItem(context, item, { zoom: scale, bitmaps, grayscale, drawSelection: false });
  const url = canvas.toDataURL('image/png');
  canvas.width = canvas.height = 0;
  const comma = url.indexOf(',');
  return comma < 0 ? null : decodeBase64(url.slice(comma + 1));
}

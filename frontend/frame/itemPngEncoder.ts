// The PNG the board file writer stores for an item without picture bytes:
// the item drawn at its own size over the session's picture caches.
import { drawItem } from '../board/drawBoard.ts';
import { decodeBase64 } from '../model/board-file/base64.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardSession } from '../model/BoardSession.ts';

/** The longest side of an encoded item, in pixels. */
export const ITEM_PNG_MAX_SIDE = 4096;

/** An encoder drawing items of the session to PNG bytes; null when nothing can be drawn. */
export function createItemPngEncoder(session: BoardSession, doc: Document = document): (item: BoardItem) => Uint8Array | null {
  return (item) => {
    const bounds = item.bounds();
    const longSide = Math.max(bounds.width, bounds.height);
    if (!(longSide > 0) || !Number.isFinite(longSide)) return null;
    const scale = Math.min(1, ITEM_PNG_MAX_SIDE / longSide);
    const canvas = doc.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bounds.width * scale));
    canvas.height = Math.max(1, Math.round(bounds.height * scale));
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.scale(scale, scale);
    context.translate(-bounds.x, -bounds.y);
    drawItem(context, item, { zoom: scale, bitmaps: session, grayscale: session.grayscale, drawSelection: false });
    const url = canvas.toDataURL('image/png');
    const comma = url.indexOf(',');
    return comma < 0 ? null : decodeBase64(url.slice(comma + 1));
  };
}

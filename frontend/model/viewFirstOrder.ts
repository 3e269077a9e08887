// The order in which a board's pictures are decoded when it opens: what the
// opening view shows comes first, nearest its centre first, as the eye
// goes; the rest follow by their distance from that centre.
import { rectsIntersect, type Rect } from './geometry.ts';

/** The items in decode order for a view (board coordinates); ties keep drawing order. */
export function viewFirstOrder<T extends { bounds(): Rect }>(items: readonly T[], view: Rect): T[] {
  const cx = view.x + view.width / 2;
  const cy = view.y + view.height / 2;
  const keyed = items.map((item, index) => {
    const b = item.bounds();
    const dx = b.x + b.width / 2 - cx;
    const dy = b.y + b.height / 2 - cy;
    const distance = dx * dx + dy * dy;
    // An item with no usable place goes last.
    return { item, index, isOnView: rectsIntersect(b, view), distance: Number.isFinite(distance) ? distance : Infinity };
  });
  keyed.sort((a, b) => Number(b.isOnView) - Number(a.isOnView) || compare(a.distance, b.distance) || a.index - b.index);
  return keyed.map((entry) => entry.item);
}

function compare(a: number, b: number): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// Row packing of pictures: Optimize arranges the board with it and imports
// place new pictures with it. Sizes are each item's bounding box on the
// board, so a rotated frame takes the room it really covers.
import type { BoardItem } from '../model/BoardItem.ts';
import { unionRect, type Point, type Rect, type Size } from '../model/geometry.ts';

const GAP = 8;
const MIN_ASPECT = 0.4;
// Heights this close count as one height, so near-equal rows order by width.
const HEIGHT_TIE = 0.5;

/** Packs the items in rows about `center` for a view of `viewport` CSS pixels; their common bounds, or null for none. */
export function packItems(items: readonly BoardItem[], center: Point, viewport: Size): Rect | null {
  if (items.length === 0) return null;
  const boxes = items.map((item, index) => ({ item, index, box: item.bounds() }));
  let area = 0;
  let widest = 0;
  for (const { box } of boxes) {
    area += Math.max(1, box.width) * Math.max(1, box.height);
    widest = Math.max(widest, box.width);
  }
  const aspect = Math.max(MIN_ASPECT, viewport.width / Math.max(1, viewport.height));
  const rowWidth = Math.max(Math.sqrt(area * aspect), widest);
  const ordered = [...boxes].sort((a, b) => {
    const dh = b.box.height - a.box.height;
    if (Math.abs(dh) > HEIGHT_TIE) return dh;
    const dw = b.box.width - a.box.width;
    return dw !== 0 ? dw : a.index - b.index;
  });
  let x = 0;
  let y = 0;
  let rowHeight = 0;
  let isRowEmpty = true;
  const placed: { item: BoardItem; box: Rect; x: number; y: number }[] = [];
  for (const { item, box } of ordered) {
    if (!isRowEmpty && x + box.width > rowWidth) {
      x = 0;
      y += rowHeight + GAP;
      rowHeight = 0;
    }
    // The box's own centre can sit off the item's centre; keep that offset.
    const boxCenter = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    const target = { x: x + box.width / 2, y: y + box.height / 2 };
    item.center = { x: item.center.x + target.x - boxCenter.x, y: item.center.y + target.y - boxCenter.y };
    placed.push({ item, box, x, y });
    rowHeight = Math.max(rowHeight, box.height);
    x += box.width + GAP;
    isRowEmpty = false;
  }
  let packed: Rect = { x: 0, y: 0, width: placed[0].box.width, height: placed[0].box.height };
  for (const p of placed) packed = unionRect(packed, { x: p.x, y: p.y, width: p.box.width, height: p.box.height });
  const dx = center.x - (packed.x + packed.width / 2);
  const dy = center.y - (packed.y + packed.height / 2);
  for (const { item } of placed) item.center = { x: item.center.x + dx, y: item.center.y + dy };
  return { x: packed.x + dx, y: packed.y + dy, width: packed.width, height: packed.height };
}

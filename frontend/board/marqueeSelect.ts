// The marquee: the rectangle a drag from the blank board spans and the
// selection it makes.
import type { BoardDocument } from '../model/BoardDocument.ts';
import { rectsIntersect, type Rect } from '../model/geometry.ts';
import type { BoardPoint } from './BoardInputState.ts';
import type { MarqueeInteraction } from './Interaction.ts';

/**
 * Selects the base (when additive) plus every item whose bounds meet the
 * rectangle, touching included; the document gets the new set and the
 * caller a copy.
 */
export function marqueeSelect(document: BoardDocument, rect: Rect, base: ReadonlySet<string>, additive: boolean): Set<string> {
  const selection = additive ? new Set(base) : new Set<string>();
  for (const item of document.items) if (rectsIntersect(item.bounds(), rect)) selection.add(item.id);
  document.selection = selection;
  return new Set(selection);
}

/** The rectangle spanned by two board points. */
export function marqueeRect(start: BoardPoint, current: BoardPoint): Rect {
  return {
    x: Math.min(start.x, current.x),
    y: Math.min(start.y, current.y),
    width: Math.abs(current.x - start.x),
    height: Math.abs(current.y - start.y),
  };
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const id of a) if (!b.has(id)) return false;
  return true;
}

/**
 * Updates a marquee to the current board point: its rectangle and the
 * selection. Answers the rectangle and whether the selection changed, so
 * the selection callback runs only then.
 */
export function applyMarqueeDrag(
  document: BoardDocument,
  marquee: MarqueeInteraction,
  current: BoardPoint,
): { rect: Rect; selectionChanged: boolean } {
  const rect = marqueeRect(marquee.start, current);
  if (rect.width > 0 || rect.height > 0) marquee.moved = true;
  const before = document.selection;
  marqueeSelect(document, rect, marquee.base, marquee.additive);
  return { rect, selectionChanged: !sameSet(before, document.selection) };
}

// Small boards for Node tests of the board view's pure modules.
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';

/** A 100 x 50 card with a fixed id at a point. */
export function card(id: string, x = 0, y = 0, kind: 'image' | 'note' = 'image'): BoardItem {
  const item = new BoardItem(kind);
  item.id = id;
  item.center = { x, y };
  item.size = { width: 100, height: 50 };
  return item;
}

/** A board holding the items in drawing order. */
export function board(...items: BoardItem[]): BoardDocument {
  const doc = new BoardDocument();
  doc.items = items;
  return doc;
}

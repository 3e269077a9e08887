// The item operations of the board view as pure changes of a board; the
// view wraps each in one undo step with its callbacks.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';

/** How far a paste lands from the copied items, board units each way. */
export const PASTE_OFFSET = 20;

/** Appends an item on top, optionally as the only selection. */
export function insertOnTop(document: BoardDocument, item: BoardItem, select: boolean): void {
  document.items.push(item);
  document.bringToFront([item.id]);
  if (select) document.selection = new Set([item.id]);
}

/** Removes the items with these ids and takes them out of the selection; the removed items. */
export function removeItems(document: BoardDocument, ids: ReadonlySet<string>): BoardItem[] {
  const removed = document.items.filter((it) => ids.has(it.id));
  if (removed.length === 0) return removed;
  document.items = document.items.filter((it) => !ids.has(it.id));
  for (const item of removed) document.selection.delete(item.id);
  return removed;
}

/** The pictures of the board. */
export function pictureItems(document: BoardDocument): BoardItem[] {
  return document.items.filter((it) => it.kind === 'image');
}

/** All pictures grey when any is in colour, else all in colour; false without pictures. */
export function toggleGrayscaleOf(document: BoardDocument): boolean {
  const pictures = pictureItems(document);
  if (pictures.length === 0) return false;
  const gray = !pictures.every((it) => it.grayscale);
  for (const it of pictures) it.grayscale = gray;
  return true;
}

/** Gives every selected picture its pixel size, the whole crop and no content transform. */
export function resetSizeOfSelection(document: BoardDocument): void {
  for (const item of document.sortedSelection()) {
    if (item.kind !== 'image') continue;
    item.size = item.imageSize();
    item.crop = { x: 0, y: 0, width: 1, height: 1 };
    item.contentZoom = 1;
    item.contentScale = { width: 1, height: 1 };
    item.contentOffset = { x: 0, y: 0 };
    item.syncFocusFromBoard();
  }
}

/** Turns every selected card back upright about its centre. */
export function resetRotationOfSelection(document: BoardDocument): void {
  for (const item of document.sortedSelection()) item.cardRotation = 0;
}

/** Appends copies with new ids 20 units right and below, on top and selected; the pasted items. */
export function pasteCopies(document: BoardDocument, clipboard: readonly BoardItem[]): BoardItem[] {
  const pasted = clipboard.map((item) => {
    const copy = item.copy(true);
    copy.center = { x: item.center.x + PASTE_OFFSET, y: item.center.y + PASTE_OFFSET };
    return copy;
  });
  document.items.push(...pasted);
  const ids = new Set(pasted.map((it) => it.id));
  document.bringToFront(ids);
  document.selection = ids;
  return pasted;
}

/** The view's own clipboard of item copies; not the system clipboard. */
export class ItemClipboard {
  private items: BoardItem[] = [];

  /** Copies the items (same ids); an empty list keeps the clipboard. */
  copy(items: readonly BoardItem[]): number {
    if (items.length === 0) return 0;
    this.items = items.map((it) => it.copy());
    return this.items.length;
  }

  /** The copied items; never change them. */
  get contents(): readonly BoardItem[] {
    return this.items;
  }

  get count(): number {
    return this.items.length;
  }
}

// The board view's item operations and its item clipboard: each operation
// is one undo step, and pasted or inserted pictures are announced so their
// thumbnails get decoded.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardHistory } from './BoardHistory.ts';
import {
  insertOnTop,
  ItemClipboard,
  pasteCopies,
  removeItems,
  resetRotationOfSelection,
  resetSizeOfSelection,
  toggleGrayscaleOf,
} from './itemEdits.ts';

/** The constructor record of the item edits. */
export interface BoardItemEditsOptions {
  /** The open board. */
  scene: () => BoardDocument;
  history: Pick<BoardHistory, 'begin' | 'commit'>;
  /** Told after each edit: the selection may have changed and the board wants drawing. */
  onEdited: () => void;
  /** Told of items new to the board's caches, after their edit. */
  onItemsAdded: (items: readonly BoardItem[]) => void;
}

/** Item operations and the item clipboard of one board view. */
export class BoardItemEdits {
  /** The view's own clipboard of item copies; not the system clipboard. */
  readonly clipboard = new ItemClipboard();
  private readonly scene: () => BoardDocument;
  private readonly history: Pick<BoardHistory, 'begin' | 'commit'>;
  private readonly onEdited: () => void;
  private readonly onItemsAdded: (items: readonly BoardItem[]) => void;

  constructor(options: BoardItemEditsOptions) {
    this.scene = options.scene;
    this.history = options.history;
    this.onEdited = options.onEdited;
    this.onItemsAdded = options.onItemsAdded;
  }

  /** Adds an item on top as one edit, optionally as the only selection. */
  insert(item: BoardItem, select: boolean): void {
    this.record(() => insertOnTop(this.scene(), item, select));
    this.onItemsAdded([item]);
  }

  /** Removes the items with these ids as one edit; the number removed. */
  delete(ids: Iterable<string>): number {
    const wanted = new Set(ids);
    if (!this.scene().items.some((it) => wanted.has(it.id))) return 0;
    const removed = this.record(() => removeItems(this.scene(), wanted));
    return removed.length;
  }

  /** All pictures grey, or all in colour when all were grey; false without pictures. */
  toggleGrayscale(): boolean {
    if (!this.scene().items.some((it) => it.kind === 'image')) return false;
    this.record(() => toggleGrayscaleOf(this.scene()));
    return true;
  }

  /** Gives the selected pictures their pixel size back; always one edit. */
  resetSelectedSize(): void {
    if (this.scene().selection.size === 0) return;
    this.record(() => resetSizeOfSelection(this.scene()));
  }

  /** Turns the selected cards upright; always one edit. */
  resetSelectedRotation(): void {
    if (this.scene().selection.size === 0) return;
    this.record(() => resetRotationOfSelection(this.scene()));
  }

  /** Copies the selected items to the item clipboard; the number copied. */
  copySelection(): number {
    return this.clipboard.copy(this.scene().sortedSelection());
  }

  /** Copies the items to the item clipboard; an empty list keeps it. */
  copyItems(items: readonly BoardItem[]): number {
    return this.clipboard.copy(items);
  }

  /** Pastes the item clipboard 20 units right and below the copied items; the number pasted. */
  paste(): number {
    if (this.clipboard.count === 0) return 0;
    const pasted = this.record(() => pasteCopies(this.scene(), this.clipboard.contents));
    this.onItemsAdded(pasted);
    return pasted.length;
  }

  // One edit: open a step, change, record it, tell the page and redraw.
  private record<T>(change: () => T): T {
    this.history.begin();
    const result = change();
    this.history.commit(true);
    this.onEdited();
    return result;
  }
}

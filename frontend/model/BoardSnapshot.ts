import type { BoardDocument } from './BoardDocument.ts';
import type { BoardItem } from './BoardItem.ts';
import type { Camera } from './camera.ts';
import type { Colour } from './geometry.ts';

/** The focus viewer's navigation and grid state, kept in every snapshot. */
export interface FocusState {
  currentID: string | null;
  gridOrder: string[];
  gridSelection: Set<string>;
  gridSelectionAnchor: string | null;
  gridMultiSelect: boolean;
}

/** What undo and redo keep of a board, with the focus viewer's navigation state. */
export class BoardSnapshot {
  readonly items: BoardItem[];
  readonly selection: Set<string>;
  readonly camera: Camera;
  readonly background: Colour;
  readonly focusCurrentID: string | null;
  readonly focusGridOrder: string[];
  readonly focusGridSelection: Set<string>;
  readonly focusGridSelectionAnchor: string | null;
  readonly focusGridMultiSelect: boolean;

  constructor(
    document: BoardDocument,
    focusCurrentID: string | null = null,
    focusGridOrder: Iterable<string> = [],
    focusGridSelection: Iterable<string> = [],
    focusGridSelectionAnchor: string | null = null,
    focusGridMultiSelect = false,
    previous: BoardSnapshot | null = null,
  ) {
    this.items = previous ? copiesSharing(document.items, previous.items) : document.items.map((it) => it.copy());
    this.selection = new Set(document.selection);
    this.camera = copyCamera(document.camera);
    this.background = { ...document.background };
    this.focusCurrentID = focusCurrentID;
    this.focusGridOrder = [...focusGridOrder];
    this.focusGridSelection = new Set(focusGridSelection);
    this.focusGridSelectionAnchor = focusGridSelectionAnchor;
    this.focusGridMultiSelect = focusGridMultiSelect;
  }

  /** The focus state this snapshot was taken with (copies). */
  focusState(): FocusState {
    return {
      currentID: this.focusCurrentID,
      gridOrder: [...this.focusGridOrder],
      gridSelection: new Set(this.focusGridSelection),
      gridSelectionAnchor: this.focusGridSelectionAnchor,
      gridMultiSelect: this.focusGridMultiSelect,
    };
  }

  /**
   * Restores items, selection, camera and background. The stored copies are
   * never handed out: an item the board holds equal in every field is kept,
   * every other one is a fresh copy, so the snapshot can be applied again
   * and an undo costs one copy per changed item. Grid, flip and file state
   * stay.
   */
  apply(document: BoardDocument): void {
    document.items = copiesSharing(this.items, document.items);
    document.selection = new Set(this.selection);
    document.camera = copyCamera(this.camera);
    document.background = { ...this.background };
  }
}

/**
 * Copies of the items, taking the other list's object for every item that
 * equals one there in every field. Snapshots take their previous
 * snapshot's copies (stored copies are never changed, so a history of
 * one-item edits holds one new copy per step, not one per item); applying
 * takes the board's own items.
 */
function copiesSharing(items: readonly BoardItem[], earlier: readonly BoardItem[]): BoardItem[] {
  let byId: Map<string, BoardItem> | null = null;
  return items.map((item, index) => {
    // Most steps keep the order, so the same index is tried before the map.
    let stored: BoardItem | undefined = earlier[index];
    if (stored?.id !== item.id) {
      byId ??= new Map(earlier.map((it) => [it.id, it]));
      stored = byId.get(item.id);
    }
    return stored && stored.equals(item) ? stored : item.copy();
  });
}

function copyCamera(camera: Camera): Camera {
  return { center: { ...camera.center }, zoom: camera.zoom };
}

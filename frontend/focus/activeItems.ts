// The items a command or an export acts on, one rule for both.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';

/** What of the focus viewer the rule reads. */
export interface ActiveItemsFocus {
  readonly isGridActive: boolean;
  /** The grid's selection in the order picked. */
  readonly gridSelection: Iterable<string>;
  readonly currentItem: BoardItem | null;
}

/**
 * In focus mode the grid's selection (in the order picked, ids gone from
 * the board skipped) when the grid shows one, else the shown picture; in
 * board mode the selection in drawing order.
 */
export function activeItems(scene: BoardDocument, mode: 'board' | 'focus', focus: ActiveItemsFocus | null): BoardItem[] {
  if (mode === 'focus') {
    if (!focus) return [];
    const picked = focus.isGridActive ? [...focus.gridSelection] : [];
    if (picked.length > 0) return picked.map((id) => scene.item(id)).filter((item): item is BoardItem => item !== undefined);
    return focus.currentItem ? [focus.currentItem] : [];
  }
  return scene.sortedSelection();
}

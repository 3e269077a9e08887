// Arrow-key nudges: every repeat of a held arrow key joins one undo step.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { Point } from '../model/geometry.ts';

/** The nudge part of the input state. */
export interface NudgeState {
  nudging: boolean;
  nudgeChanged: boolean;
}

/** The undo step a nudge opens and closes. */
export interface NudgeHooks {
  beginUndo(): void;
  commitUndo(changed: boolean): void;
}

/** Closes an open nudge step, recording it when it moved anything. */
export function endNudge(state: NudgeState, hooks: Pick<NudgeHooks, 'commitUndo'>): void {
  if (!state.nudging) return;
  const changed = state.nudgeChanged;
  state.nudging = false;
  state.nudgeChanged = false;
  hooks.commitUndo(changed);
}

/** Moves every selected item by the vector (no snapping); whether anything moved. */
export function nudgeSelection(document: BoardDocument, vector: Point, state: NudgeState, hooks: NudgeHooks): boolean {
  if (document.selection.size === 0) {
    endNudge(state, hooks);
    return false;
  }
  if (!state.nudging) {
    hooks.beginUndo();
    state.nudging = true;
  }
  for (const item of document.items) {
    if (document.selection.has(item.id)) item.center = { x: item.center.x + vector.x, y: item.center.y + vector.y };
  }
  state.nudgeChanged = true;
  return true;
}

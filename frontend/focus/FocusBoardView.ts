// What the focus viewer and its grid use of the board view: its enabled
// state, lock, undo hooks and the two grid edits.
import type { FocusState } from '../model/BoardSnapshot.ts';

/** The board view as the focus viewer uses it. */
export interface FocusBoardView {
  enabled: boolean;
  boardLocked: boolean;
  resize(): void;
  focusStateProvider: (() => Partial<FocusState>) | null;
  onFocusRestored: ((state: FocusState) => void) | null;
  onGridMoveRestored: ((tileId: string, index: number) => void) | null;
  deleteItems(ids: Iterable<string>): number;
  recordGridMove(tileId: string, from: number, to: number): void;
}


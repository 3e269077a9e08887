// The undo and redo stacks of one board view and its open step. Pure: the
// view adds the callbacks, redraws and cache releases around it.
import type { BoardDocument } from '../model/BoardDocument.ts';
import { BoardSnapshot, type FocusState } from '../model/BoardSnapshot.ts';

/** A tile reorder in the focus viewer's grid. */
export interface GridMoveRecord {
  tileId: string;
  from: number;
  to: number;
}

/** One undo or redo entry. */
export type HistoryEntry = BoardSnapshot | GridMoveRecord;

/** Entries the undo stack keeps; the oldest go first. */
export const UNDO_LIMIT = 100;

/** Whether an entry is a board snapshot rather than a grid move. */
export function isSnapshotEntry(entry: HistoryEntry): entry is BoardSnapshot {
  return entry instanceof BoardSnapshot;
}

/** The focus fields a provider gave, each missing one at its empty value. */
export function completeFocusState(state: Partial<FocusState> | null | undefined): FocusState {
  return {
    currentID: state?.currentID ?? null,
    gridOrder: [...(state?.gridOrder ?? [])],
    gridSelection: new Set(state?.gridSelection ?? []),
    gridSelectionAnchor: state?.gridSelectionAnchor ?? null,
    gridMultiSelect: state?.gridMultiSelect ?? false,
  };
}

/** The open step and the two stacks. */
export class UndoHistory {
  pendingUndo: BoardSnapshot | null = null;
  readonly undoStack: HistoryEntry[] = [];
  readonly redoStack: HistoryEntry[] = [];
  // The newest snapshot taken: the next one shares its unchanged item copies.
  private lastCaptured: BoardSnapshot | null = null;

  /** A snapshot of the board with the focus state, sharing unchanged items with the last one. */
  capture(document: BoardDocument, focus: Partial<FocusState> | null | undefined): BoardSnapshot {
    const f = completeFocusState(focus);
    const snapshot = new BoardSnapshot(
      document,
      f.currentID,
      f.gridOrder,
      f.gridSelection,
      f.gridSelectionAnchor,
      f.gridMultiSelect,
      this.lastCaptured,
    );
    this.lastCaptured = snapshot;
    return snapshot;
  }

  /** Opens a step unless one is open; true when this call opened it. */
  begin(document: BoardDocument, focus: () => Partial<FocusState> | null | undefined): boolean {
    if (this.pendingUndo) return false;
    this.pendingUndo = this.capture(document, focus());
    return true;
  }

  /** Closes the open step; true when it was recorded (changed and a step was open). */
  commit(changed: boolean): boolean {
    const step = this.pendingUndo;
    this.pendingUndo = null;
    if (!changed || !step) return false;
    this.push(step);
    return true;
  }

  /** Drops the open step without an entry. */
  drop(): void {
    this.pendingUndo = null;
  }

  /** Records a grid reorder. */
  recordGridMove(tileId: string, from: number, to: number): void {
    this.push({ tileId, from, to });
  }

  /**
   * Takes the newest entry of the undo stack (or of the redo stack) and puts
   * its counterpart on the other stack: the current board for a snapshot,
   * the reversed move for a grid move. Returns the entry to replay, or null
   * when the stack is empty. Any open step is dropped either way.
   */
  step(direction: 'undo' | 'redo', document: BoardDocument, focus: () => Partial<FocusState> | null | undefined): HistoryEntry | null {
    this.pendingUndo = null;
    const source = direction === 'undo' ? this.undoStack : this.redoStack;
    const target = direction === 'undo' ? this.redoStack : this.undoStack;
    const entry = source.pop();
    if (!entry) return null;
    if (isSnapshotEntry(entry)) target.push(this.capture(document, focus()));
    else target.push({ tileId: entry.tileId, from: entry.to, to: entry.from });
    return entry;
  }

  /** Empties both stacks and drops the open step. */
  clear(): void {
    this.pendingUndo = null;
    this.undoStack.length = 0;
    this.redoStack.length = 0;
    this.lastCaptured = null;
  }

  private push(entry: HistoryEntry): void {
    this.undoStack.push(entry);
    if (this.undoStack.length > UNDO_LIMIT) this.undoStack.splice(0, this.undoStack.length - UNDO_LIMIT);
    this.redoStack.length = 0;
  }
}

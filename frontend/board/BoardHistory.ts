// The board view's undo history and the board's edited mark: an edit opens
// a step before it changes anything and closes it after, and a recorded
// change marks the board edited so the close guard knows about it.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { FocusState } from '../model/BoardSnapshot.ts';
import { isSnapshotEntry, UndoHistory } from './UndoHistory.ts';

/** The constructor record of a board history. */
export interface BoardHistoryOptions {
  /** The open board. */
  scene: () => BoardDocument;
  /** The focus viewer's state to keep with a step, or null. */
  focusState: () => Partial<FocusState> | null;
  /** Told whenever the edited mark may have changed. */
  onDocumentChanged: (scene: BoardDocument) => void;
}

/** What one undo or redo replayed. */
export type HistoryReplay =
  | { kind: 'none' }
  | { kind: 'gridMove'; tileId: string; index: number }
  | { kind: 'board'; focusState: FocusState };

/** Undo steps of one board view and the dirty mark they set. */
export class BoardHistory {
  /** The undo and redo stacks with the open step. */
  readonly stacks = new UndoHistory();
  private readonly scene: () => BoardDocument;
  private readonly focusState: () => Partial<FocusState> | null;
  private readonly onDocumentChanged: (scene: BoardDocument) => void;

  constructor(options: BoardHistoryOptions) {
    this.scene = options.scene;
    this.focusState = options.focusState;
    this.onDocumentChanged = options.onDocumentChanged;
  }

  /** Opens a step unless one is open (the open one keeps its snapshot). */
  begin(): void {
    this.stacks.begin(this.scene(), this.focusState);
  }

  /**
   * Closes the open step; a change records it and marks the board edited.
   * A change reported without an open step records nothing but still
   * marks the board edited, so the close guard knows about it.
   */
  commit(changed: boolean): void {
    const hadStep = this.stacks.pendingUndo !== null;
    const recorded = this.stacks.commit(changed);
    if (!recorded && !(changed && !hadStep)) return;
    const scene = this.scene();
    scene.markEdited();
    this.onDocumentChanged(scene);
  }

  /** Drops the open step without recording it. */
  drop(): void {
    this.stacks.drop();
  }

  /** Whether a step is open. */
  get stepOpen(): boolean {
    return this.stacks.pendingUndo !== null;
  }

  /** Puts the board back as the open step found it and drops the step. */
  restoreOpenStep(): void {
    this.stacks.pendingUndo?.apply(this.scene());
    this.stacks.drop();
  }

  /** Records a tile reorder of the focus grid: undoable, never dirty. */
  recordGridMove(tileId: string, from: number, to: number): void {
    this.stacks.recordGridMove(tileId, from, to);
  }

  /**
   * Replays the newest entry of one stack. A board entry is put back and
   * marks the board edited; a grid move is left to its owner.
   */
  replay(direction: 'undo' | 'redo'): HistoryReplay {
    const scene = this.scene();
    const entry = this.stacks.step(direction, scene, this.focusState);
    if (!entry) return { kind: 'none' };
    if (!isSnapshotEntry(entry)) return { kind: 'gridMove', tileId: entry.tileId, index: entry.from };
    entry.apply(scene);
    scene.markEdited();
    return { kind: 'board', focusState: entry.focusState() };
  }

  canUndo(): boolean {
    return this.stacks.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.stacks.redoStack.length > 0;
  }

  undoDepth(): number {
    return this.stacks.undoStack.length;
  }

  /** Empties both stacks and drops the open step. */
  clear(): void {
    this.stacks.clear();
  }

  isDirty(): boolean {
    return this.scene().dirty;
  }

  /** Marks the board saved. */
  markSaved(): void {
    const scene = this.scene();
    scene.dirty = false;
    this.onDocumentChanged(scene);
  }
}

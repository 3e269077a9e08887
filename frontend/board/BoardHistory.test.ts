import { describe, expect, it } from 'vitest';
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { FocusState } from '../model/BoardSnapshot.ts';
import { board, card } from '../test/itemFixtures.ts';
import { BoardHistory } from './BoardHistory.ts';

// A history over a board of one card at x = 10, counting what it tells.
function world(focus: Partial<FocusState> | null = null) {
  const doc = board(card('a', 10, 0));
  const told: BoardDocument[] = [];
  const history = new BoardHistory({ scene: () => doc, focusState: () => focus, onDocumentChanged: (scene) => told.push(scene) });
  const moveTo = (x: number) => (doc.items[0].center = { x, y: 0 });
  return { doc, told, history, moveTo };
}

describe('BoardHistory', () => {
  it.each([
    // [open step, changed] -> [entries, dirty, edit revision, told]
    [true, true, 1, true, 1, 1],
    [true, false, 0, false, 0, 0],
    // A change reported without a step still marks the board for the close guard.
    [false, true, 0, true, 1, 1],
    [false, false, 0, false, 0, 0],
  ])('a close with a step open %s and a change %s records %i entries, dirty %s', (open, changed, entries, dirty, revision, told) => {
    const w = world();
    if (open) w.history.begin();
    w.history.commit(changed);
    expect([w.history.undoDepth(), w.doc.dirty, w.doc.editRevision, w.told.length]).toEqual([entries, dirty, revision, told]);
    expect(w.history.stepOpen).toBe(false);
  });

  it('undoes and redoes a board step, marking the board each time and handing back the focus state it kept', () => {
    const w = world({ currentID: 'a' });
    w.history.begin();
    w.moveTo(40);
    w.history.commit(true);
    w.doc.dirty = false;
    const undone = w.history.replay('undo');
    expect(undone.kind === 'board' && undone.focusState.currentID).toBe('a');
    expect([w.doc.items[0].center.x, w.doc.dirty, w.history.canUndo(), w.history.canRedo()]).toEqual([10, true, false, true]);
    expect(w.history.replay('redo').kind).toBe('board');
    expect(w.doc.items[0].center.x).toBe(40);
    expect(w.history.replay('redo')).toEqual({ kind: 'none' });
  });

  it('hands a grid move back to its owner without marking the board', () => {
    const w = world();
    w.history.recordGridMove('t', 2, 5);
    expect(w.history.replay('undo')).toEqual({ kind: 'gridMove', tileId: 't', index: 2 });
    expect([w.doc.dirty, w.doc.editRevision, w.history.canRedo()]).toEqual([false, 0, true]);
  });

  it('puts the board back as the open step found it, and a dropped step records nothing', () => {
    const w = world();
    w.history.begin();
    w.moveTo(99);
    w.history.restoreOpenStep();
    expect([w.doc.items[0].center.x, w.history.stepOpen]).toEqual([10, false]);
    w.history.begin();
    w.moveTo(50);
    w.history.drop();
    w.history.commit(false);
    expect([w.history.undoDepth(), w.doc.dirty]).toEqual([0, false]);
  });

  it('marks the board saved and tells the page; clear empties both stacks', () => {
    const w = world();
    w.history.begin();
    w.moveTo(20);
    w.history.commit(true);
    w.history.replay('undo');
    expect(w.history.isDirty()).toBe(true);
    w.history.markSaved();
    expect([w.history.isDirty(), w.told.length]).toEqual([false, 2]);
    w.history.clear();
    expect([w.history.canUndo(), w.history.canRedo()]).toEqual([false, false]);
  });
});

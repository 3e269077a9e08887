import { describe, expect, it } from 'vitest';
import type { BoardDocument } from '../model/BoardDocument.ts';
import { BoardSnapshot } from '../model/BoardSnapshot.ts';
import { board, card } from '../test/itemFixtures.ts';
import { UNDO_LIMIT, UndoHistory, isSnapshotEntry } from './UndoHistory.ts';

const noFocus = () => null;

// One recorded move of item a by (dx, 0) through the history, as the view does it.
function move(history: UndoHistory, doc: BoardDocument, dx: number): void {
  history.begin(doc, noFocus);
  doc.items[0].center = { x: doc.items[0].center.x + dx, y: 0 };
  history.commit(true);
}

function replay(history: UndoHistory, doc: BoardDocument, direction: 'undo' | 'redo'): boolean {
  const entry = history.step(direction, doc, noFocus);
  if (entry && isSnapshotEntry(entry)) entry.apply(doc);
  return entry !== null;
}

describe('UndoHistory', () => {
  it('keeps the last 100 of 101 edits and empties redo on a new edit', () => {
    const history = new UndoHistory();
    const doc = board(card('a'));
    for (let i = 0; i < UNDO_LIMIT + 1; i++) move(history, doc, 1);
    expect(history.undoStack.length).toBe(UNDO_LIMIT);
    let undone = 0;
    while (replay(history, doc, 'undo')) undone++;
    expect(undone).toBe(UNDO_LIMIT);
    expect(doc.items[0].center.x).toBe(1);
    expect(history.redoStack.length).toBe(UNDO_LIMIT);
    move(history, doc, 5);
    expect(history.redoStack.length).toBe(0);
  });

  it('undoes and redoes a move by the same vector', () => {
    const history = new UndoHistory();
    const doc = board(card('a', 10, 0));
    move(history, doc, 30);
    expect(replay(history, doc, 'undo')).toBe(true);
    expect(doc.items[0].center.x).toBe(10);
    expect(replay(history, doc, 'redo')).toBe(true);
    expect(doc.items[0].center.x).toBe(40);
  });

  it.each([
    ['a second open keeps the first snapshot', true, 1],
    ['an unchanged close records nothing', false, 0],
  ])('%s', (_name, changed, entries) => {
    const history = new UndoHistory();
    const doc = board(card('a', 1, 0));
    expect(history.begin(doc, noFocus)).toBe(true);
    doc.items[0].center = { x: 2, y: 0 };
    expect(history.begin(doc, noFocus)).toBe(false);
    expect(history.commit(changed)).toBe(changed);
    expect(history.undoStack.length).toBe(entries);
    if (entries) {
      replay(history, doc, 'undo');
      expect(doc.items[0].center.x).toBe(1);
    }
  });

  it('reports a changed close without an open step as not recorded', () => {
    const history = new UndoHistory();
    expect(history.commit(true)).toBe(false);
    expect(history.undoStack.length).toBe(0);
  });

  it('drops the open step on undo with an empty stack and changes nothing else', () => {
    const history = new UndoHistory();
    const doc = board(card('a'));
    history.begin(doc, noFocus);
    expect(history.step('undo', doc, noFocus)).toBeNull();
    expect(history.pendingUndo).toBeNull();
    expect(history.redoStack.length).toBe(0);
  });

  it('reverses grid moves between the stacks and completes a partial focus state', () => {
    const history = new UndoHistory();
    const doc = board(card('a'));
    history.recordGridMove('t', 1, 4);
    expect(history.step('undo', doc, noFocus)).toEqual({ tileId: 't', from: 1, to: 4 });
    expect(history.redoStack).toEqual([{ tileId: 't', from: 4, to: 1 }]);
    history.begin(doc, () => ({ currentID: 'a', gridOrder: ['a'] }));
    expect(history.pendingUndo?.focusState()).toEqual({
      currentID: 'a',
      gridOrder: ['a'],
      gridSelection: new Set(),
      gridSelectionAnchor: null,
      gridMultiSelect: false,
    });
  });
});

describe('snapshot sharing', () => {
  it('shares the bytes and the unchanged item copies, and later edits leave stored entries alone', () => {
    const bytes = new Uint8Array(1024);
    const a = card('a');
    a.originalData = bytes;
    const doc = board(a, card('b', 200, 0));
    const history = new UndoHistory();
    move(history, doc, 10);
    move(history, doc, 10);
    const [first, second] = history.undoStack as BoardSnapshot[];
    expect(first.items[0].originalData).toBe(bytes);
    expect(second.items[0]).not.toBe(first.items[0]);
    expect(second.items[1]).toBe(first.items[1]);
    doc.items[1].center.x = 999;
    doc.items[1].name = 'changed';
    expect([first.items[1].center.x, first.items[1].name]).toEqual([200, '']);
    first.apply(doc);
    expect(doc.items[1]).not.toBe(first.items[1]);
    expect(doc.items[1].equals(first.items[1])).toBe(true);
  });

  it('finds an equal copy by id when the order changed', () => {
    const doc = board(card('a'), card('b'));
    const before = new BoardSnapshot(doc);
    doc.bringToFront(['a']);
    const after = new BoardSnapshot(doc, null, [], [], null, false, before);
    expect(after.items.map((it) => it.id)).toEqual(['b', 'a']);
    expect(after.items[1]).toBe(before.items[0]);
  });
});

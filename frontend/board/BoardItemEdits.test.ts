import { describe, expect, it } from 'vitest';
import { board, card } from '../test/itemFixtures.ts';
import { BoardHistory } from './BoardHistory.ts';
import { BoardItemEdits } from './BoardItemEdits.ts';

// Item edits over a real history on a board of a picture a, a picture b and a note n.
function world() {
  const doc = board(card('a', 0, 0), card('b', 200, 0), card('n', 400, 0, 'note'));
  const history = new BoardHistory({ scene: () => doc, focusState: () => null, onDocumentChanged: () => {} });
  const events: string[] = [];
  const edits = new BoardItemEdits({
    scene: () => doc,
    history,
    onEdited: () => events.push('edited'),
    onItemsAdded: (items) => events.push(`added ${items.map((it) => it.id).join(',')}`),
  });
  return { doc, history, edits, events };
}

describe('BoardItemEdits', () => {
  it.each([
    // Each edit with something to change is one undo step that marks the board.
    ['toggleGrayscale', (w: ReturnType<typeof world>) => w.edits.toggleGrayscale(), true, 1],
    ['delete of a present and a missing id', (w: ReturnType<typeof world>) => w.edits.delete(['b', 'zz']), 1, 1],
    ['resetSelectedSize', (w: ReturnType<typeof world>) => (w.doc.selection = new Set(['a']), w.edits.resetSelectedSize()), undefined, 1],
    ['resetSelectedRotation', (w: ReturnType<typeof world>) => (w.doc.selection = new Set(['n']), w.edits.resetSelectedRotation()), undefined, 1],
    // With nothing to change there is no step and the board stays clean.
    ['delete of missing ids', (w: ReturnType<typeof world>) => w.edits.delete(['zz']), 0, 0],
    ['resetSelectedSize without a selection', (w: ReturnType<typeof world>) => w.edits.resetSelectedSize(), undefined, 0],
    ['resetSelectedRotation without a selection', (w: ReturnType<typeof world>) => w.edits.resetSelectedRotation(), undefined, 0],
  ])('%s answers %s in %i undo steps', (_name, act, answer, steps) => {
    const w = world();
    expect(act(w)).toBe(answer);
    expect([w.history.undoDepth(), w.doc.dirty, w.events]).toEqual([steps, steps > 0, steps > 0 ? ['edited'] : []]);
  });

  it('answers false for grayscale on a board without pictures, with no step', () => {
    const w = world();
    w.doc.items = w.doc.items.filter((it) => it.kind === 'note');
    expect([w.edits.toggleGrayscale(), w.history.undoDepth()]).toEqual([false, 0]);
  });

  it('pastes the copied selection as one step, announcing the copies after the edit, and undo takes them away', () => {
    const w = world();
    expect(w.edits.paste()).toBe(0);
    w.doc.selection = new Set(['b', 'a']);
    expect(w.edits.copySelection()).toBe(2);
    w.doc.items[0].center = { x: 1000, y: 0 };
    expect(w.edits.paste()).toBe(2);
    const pasted = w.doc.items.slice(3);
    // Copies of the items as copied, in board order, 20 units right and below.
    expect(pasted.map((it) => [it.center.x, it.center.y])).toEqual([
      [20, 20],
      [220, 20],
    ]);
    expect(w.events).toEqual(['edited', `added ${pasted[0].id},${pasted[1].id}`]);
    expect(w.history.undoDepth()).toBe(1);
    w.history.replay('undo');
    expect(w.doc.items.length).toBe(3);
  });

  it('inserts on top as one step and announces the item; an empty copy keeps the clipboard', () => {
    const w = world();
    const c = card('c', 5, 5);
    w.edits.insert(c, true);
    expect([w.doc.items.at(-1)?.id, [...w.doc.selection], w.history.undoDepth(), w.events]).toEqual(['c', ['c'], 1, ['edited', 'added c']]);
    expect(w.edits.copyItems([c])).toBe(1);
    expect(w.edits.copyItems([])).toBe(0);
    expect(w.edits.clipboard.count).toBe(1);
  });
});

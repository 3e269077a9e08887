import { describe, expect, it, vi } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { applyMoveDrag, finishClick, restoreMoveOrigins, startMove, type PendingClick } from './moveDrag.ts';

// Cards of 100 x 100 at the given centres, drawn in this order; ids a, b, c…
function board(...centres: [number, number][]): { doc: BoardDocument; items: BoardItem[] } {
  const doc = new BoardDocument();
  const items = centres.map(([x, y], i) => {
    const item = new BoardItem('image');
    item.id = String.fromCharCode(97 + i);
    item.center = { x, y };
    item.size = { width: 100, height: 100 };
    return item;
  });
  doc.items = [...items];
  return { doc, items };
}

function hooks() {
  const calls: string[] = [];
  return {
    calls,
    beginUndo: vi.fn((): void => void calls.push('undo')),
    selectionChanged: vi.fn((): void => void calls.push('selection')),
  };
}

const ids = (doc: BoardDocument): string[] => [...doc.selection].sort();
const order = (doc: BoardDocument): string => doc.items.map((it) => it.id).join('');

describe('startMove', () => {
  it.each([
    // [pressed, selected before, additive, shift, selection after, pendingAdd, pendingDeselect, origins, order after, didChange, callback]
    ['plain press on an unselected lower card selects it alone and raises it', 'a', ['b'], false, false, ['a'], null, null, ['a'], 'bca', true, true],
    ['plain press on the selected top card changes nothing', 'c', ['c'], false, false, ['c'], null, null, ['c'], 'abc', false, true],
    ['Ctrl press on an unselected card adds it at once', 'a', ['b'], true, false, ['a', 'b'], null, null, ['a', 'b'], 'cab', true, true],
    ['Shift press on an unselected card leaves it pending and moves it alone', 'a', ['b'], true, true, ['b'], 'a', null, ['a'], 'bca', true, false],
    ['additive press on a selected card leaves a pending deselect and keeps the order', 'a', ['a', 'c'], true, true, ['a', 'c'], null, 'a', ['a', 'c'], 'abc', false, false],
    ['plain press on one of several selected keeps them all', 'a', ['a', 'b'], false, false, ['a', 'b'], null, null, ['a', 'b'], 'cab', true, true],
  ])('%s', (_name, pressed, before, additive, shift, after, pendingAdd, pendingDeselect, origins, orderAfter, didChange, callback) => {
    const { doc, items } = board([0, 0], [50, 0], [100, 0]);
    doc.selection = new Set(before);
    const h = hooks();
    const item = items.find((it) => it.id === pressed) as BoardItem;
    const start = startMove(doc, item, { x: 1, y: 2 }, additive, shift, h);
    expect(ids(doc)).toEqual(after);
    expect(start.pendingAdd).toBe(pendingAdd);
    expect(start.pendingDeselect).toBe(pendingDeselect);
    expect([...start.interaction.origins.keys()].sort()).toEqual(origins);
    expect(order(doc)).toBe(orderAfter);
    expect(start.interaction.didChange).toBe(didChange);
    expect(h.selectionChanged).toHaveBeenCalledTimes(callback ? 1 : 0);
    expect(h.beginUndo).toHaveBeenCalledTimes(1);
  });

  it('opens the undo step after the selection changes but before the front-ordering', () => {
    const { doc, items } = board([0, 0], [50, 0]);
    const h = hooks();
    let orderAtUndo = '';
    h.beginUndo.mockImplementation(() => {
      orderAtUndo = order(doc);
      h.calls.push('undo');
    });
    startMove(doc, items[0], { x: 0, y: 0 }, false, false, h);
    expect(h.calls).toEqual(['selection', 'undo']);
    expect(orderAtUndo).toBe('ab');
    expect(order(doc)).toBe('ba');
  });

  it('on the frame band moves the whole selection without touching order or selection', () => {
    const { doc } = board([0, 0], [50, 0], [100, 0]);
    doc.selection = new Set(['a', 'b']);
    const h = hooks();
    const start = startMove(doc, null, { x: 0, y: 0 }, false, false, h);
    expect([...start.interaction.origins.keys()]).toEqual(['a', 'b']);
    expect(order(doc)).toBe('abc');
    expect(start.interaction.didChange).toBe(false);
    expect(h.selectionChanged).not.toHaveBeenCalled();
  });
});

function moving(centres: [number, number][], selected: string[], pressed = selected[0]) {
  const { doc, items } = board(...centres);
  doc.selection = new Set(selected);
  doc.items = [...items];
  const start = startMove(doc, items.find((it) => it.id === pressed) as BoardItem, { x: 0, y: 0 }, false, false, hooks());
  // Keep the drawing order of the fixture so snapping neighbours are predictable.
  doc.items = [...items];
  const pending: PendingClick = { pendingAdd: start.pendingAdd, pendingDeselect: start.pendingDeselect };
  return { doc, items, move: start.interaction, pending };
}

describe('applyMoveDrag', () => {
  it.each([
    // [distance moved, pending add taken, didChange]
    [0.5, false, false],
    [0.6, false, true],
    [2, false, true],
    [2.01, true, true],
  ])('after %s units: Shift add taken %s, changed %s', (distance, taken, changed) => {
    const { doc, items } = board([0, 0], [300, 0]);
    doc.selection = new Set(['a']);
    const start = startMove(doc, items[1], { x: 300, y: 0 }, true, true, hooks());
    const pending: PendingClick = { ...start };
    const selectionChanged = applyMoveDrag(doc, start.interaction, pending, { x: 300 + distance, y: 0 }, { zoom: 1, shift: true });
    expect(selectionChanged).toBe(taken);
    expect(ids(doc)).toEqual(taken ? ['b'] : ['a']);
    expect(pending.pendingAdd).toBe(taken ? null : 'b');
    expect(start.interaction.didChange).toBe(changed);
    // The old selection never moves; the picked card only once it is selected.
    expect(items[0].center).toEqual({ x: 0, y: 0 });
    expect(items[1].center.x).toBe(taken ? 300 + distance : 300);
  });

  it('with grid snap on, a Shift press on another card never snaps the old selection', () => {
    const { doc, items } = board([13, 7], [300, 0]);
    doc.grid.snap = true;
    doc.selection = new Set(['a']);
    const start = startMove(doc, items[1], { x: 300, y: 0 }, true, true, hooks());
    applyMoveDrag(doc, start.interaction, { ...start }, { x: 301, y: 0 }, { zoom: 1, shift: true });
    expect(items.map((it) => it.center)).toEqual([{ x: 13, y: 7 }, { x: 300, y: 0 }]);
  });

  it('a Shift-pressed card starts moving once it takes over the selection mid-drag', () => {
    const { doc, items } = board([0, 0], [300, 0]);
    doc.selection = new Set(['a']);
    const start = startMove(doc, items[1], { x: 300, y: 0 }, true, true, hooks());
    const pending: PendingClick = { ...start };
    applyMoveDrag(doc, start.interaction, pending, { x: 301, y: 0 }, { zoom: 1, shift: true });
    expect(items[1].center.x).toBe(300);
    applyMoveDrag(doc, start.interaction, pending, { x: 305, y: 0 }, { zoom: 1, shift: true });
    applyMoveDrag(doc, start.interaction, pending, { x: 307, y: 0 }, { zoom: 1, shift: true });
    expect(items.map((it) => it.center.x)).toEqual([0, 307]);
  });

  it('drops a pending deselect once the drag passes 2 units and moves the whole selection', () => {
    const { doc, items } = board([0, 0], [300, 0]);
    doc.selection = new Set(['a', 'b']);
    const start = startMove(doc, items[0], { x: 0, y: 0 }, true, false, hooks());
    const pending: PendingClick = { ...start };
    applyMoveDrag(doc, start.interaction, pending, { x: 1, y: 1 }, { zoom: 1, shift: false });
    expect(pending.pendingDeselect).toBe('a');
    applyMoveDrag(doc, start.interaction, pending, { x: 20, y: 0 }, { zoom: 1, shift: false });
    expect(pending.pendingDeselect).toBeNull();
    expect(items.map((it) => it.center.x)).toEqual([20, 320]);
  });

  it('locks Shift drags to the larger axis and re-applies from the origins', () => {
    const { doc, items, move, pending } = moving([[0, 0]], ['a']);
    applyMoveDrag(doc, move, pending, { x: 40, y: 30 }, { zoom: 1, shift: true });
    expect(items[0].center).toEqual({ x: 40, y: 0 });
    applyMoveDrag(doc, move, pending, { x: 40, y: 30 }, { zoom: 1, shift: false });
    expect(items[0].center).toEqual({ x: 40, y: 30 });
  });

  it.each([
    // Card a spans -50..50. Zoom 1: cell 100 is drawn at 100 px, halved to a
    // 50-unit spacing; zoom 0.1 doubles it to 400 (at 50 the card would land at 100, 0).
    ['snaps the nearer edge to the drawn spacing at zoom 1', 1, { x: 12, y: 7 }, false, { x: 0, y: 0 }],
    ['uses the wider spacing when zoomed out', 0.1, { x: 120, y: 30 }, false, { x: 50, y: 50 }],
    ['with Shift keeps the locked axis unsnapped', 1, { x: 12, y: 3 }, true, { x: 0, y: 0 }],
  ])('grid snap %s', (_name, zoom, to, shift, expected) => {
    const { doc, items, move, pending } = moving([[0, 0]], ['a']);
    doc.grid.snap = true;
    applyMoveDrag(doc, move, pending, to, { zoom, shift });
    expect(items[0].center).toEqual(expected);
  });

  it('with Shift and an axis lock, grid snap leaves the still axis off the grid', () => {
    const { doc, items, move, pending } = moving([[0, 13]], ['a']);
    doc.grid.snap = true;
    applyMoveDrag(doc, move, pending, { x: 12, y: 3 }, { zoom: 1, shift: true });
    // x snapped (edge -38 -> -50), y left at 13 although it is off the grid.
    expect(items[0].center).toEqual({ x: 0, y: 13 });
    applyMoveDrag(doc, move, pending, { x: 12, y: 3 }, { zoom: 1, shift: false });
    expect(items[0].center).toEqual({ x: 0, y: 0 });
  });

  it.each([
    // Card b's left edge is at 250; a's right edge starts at 50.
    ['snaps to a neighbour within 10 screen px', 1, 192, true, 200],
    ['not beyond 10 screen px', 1, 189, true, 189],
    ['reaches farther in board units when zoomed out', 0.5, 181, true, 200],
    ['only with Shift', 1, 195, false, 195],
  ])('edge snap %s', (_name, zoom, dx, shift, expectedX) => {
    const { doc, items, move, pending } = moving([[0, 0], [300, 0]], ['a']);
    applyMoveDrag(doc, move, pending, { x: dx, y: 0 }, { zoom, shift });
    expect(items[0].center.x).toBeCloseTo(expectedX, 9);
    expect(items[0].center.y).toBe(0);
  });

  it('edge snap ignores the selected items themselves', () => {
    const { doc, items, move, pending } = moving([[0, 0], [300, 0]], ['a', 'b']);
    applyMoveDrag(doc, move, pending, { x: 7, y: 0 }, { zoom: 1, shift: true });
    expect(items.map((it) => it.center.x)).toEqual([7, 307]);
  });

  it('restoreMoveOrigins puts every moved item back', () => {
    const { doc, items, move, pending } = moving([[0, 0], [300, 0]], ['a', 'b']);
    applyMoveDrag(doc, move, pending, { x: 70, y: 20 }, { zoom: 1, shift: false });
    restoreMoveOrigins(doc, move);
    expect(items.map((it) => it.center)).toEqual([{ x: 0, y: 0 }, { x: 300, y: 0 }]);
  });
});

describe('finishClick', () => {
  it.each([
    [{ pendingAdd: 'b', pendingDeselect: null }, ['a', 'b'], true],
    [{ pendingAdd: null, pendingDeselect: 'a' }, [], true],
    [{ pendingAdd: null, pendingDeselect: null }, ['a'], false],
  ])('%o leaves %o', (pending, after, changed) => {
    const { doc } = board([0, 0], [300, 0]);
    doc.selection = new Set(['a']);
    const p: PendingClick = { ...pending };
    expect(finishClick(doc, p)).toBe(changed);
    expect(ids(doc)).toEqual(after);
    expect(p).toEqual({ pendingAdd: null, pendingDeselect: null });
  });
});

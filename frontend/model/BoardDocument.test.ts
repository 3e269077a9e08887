import { describe, expect, it } from 'vitest';
import { BoardDocument } from './BoardDocument.ts';
import { BoardItem } from './BoardItem.ts';
import { BoardSnapshot } from './BoardSnapshot.ts';
import { dragDelta, newItemId } from './geometry.ts';

function item(id: string, x: number, y: number, w = 10, h = 10, kind: 'image' | 'note' = 'image'): BoardItem {
  const it = new BoardItem(kind);
  it.id = id;
  it.center = { x, y };
  it.size = { width: w, height: h };
  return it;
}

describe('BoardDocument', () => {
  it('brings the named items to the front keeping their order', () => {
    const doc = new BoardDocument();
    doc.items = ['a', 'b', 'c', 'd', 'e'].map((id) => item(id, 0, 0));
    doc.bringToFront(new Set(['d', 'b']));
    expect(doc.items.map((it) => it.id)).toEqual(['a', 'c', 'e', 'b', 'd']);
  });

  it.each([
    ['the overlap', { x: 7, y: 0 }, 'top'],
    ['the exact edge of the lower card', { x: -5, y: 5 }, 'bottom'],
    ['empty board space', { x: 50, y: 50 }, undefined],
  ])('hit-tests %s', (_, point, expected) => {
    const doc = new BoardDocument();
    doc.items = [item('bottom', 0, 0), item('top', 10, 0)];
    expect(doc.hitTest(point)?.id).toBe(expected);
  });

  it('hit-tests a turned card in its own frame', () => {
    const it = item('a', 0, 0, 100, 10);
    it.cardRotation = Math.PI / 2;
    expect([it.hitTest({ x: 0, y: 45 }), it.hitTest({ x: 45, y: 0 }), it.hitTest({ x: 7, y: 0 }, 2)]).toEqual([true, false, true]);
  });

  it('bounds an empty board as null and a turned card by its corners', () => {
    const doc = new BoardDocument();
    expect(doc.sceneBounds()).toBeNull();
    const it = item('a', 0, 0, 100, 10);
    it.cardRotation = Math.PI / 2;
    doc.items = [it, item('b', 100, 0)];
    const b = doc.sceneBounds()!;
    expect([b.x, b.y, b.width, b.height].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([-5, -50, 110, 100]);
    doc.selection = new Set(['b']);
    expect(doc.selectionBounds()).toEqual({ x: 95, y: -5, width: 10, height: 10 });
  });

  it('counts edits', () => {
    const doc = new BoardDocument();
    doc.markEdited();
    doc.markEdited();
    expect([doc.dirty, doc.editRevision]).toEqual([true, 2]);
  });
});

describe('BoardDocument.building', () => {
  it.each([0, 1e9])('builds the same board as a whole load, a slice per step (slice %d ms)', (sliceMs) => {
    const doc = new BoardDocument();
    doc.camera = { center: { x: 3, y: 4 }, zoom: 2 };
    doc.items = Array.from({ length: 20 }, (_, i) => item(`i${i}`, i, 0, 10, 10, i % 3 === 1 ? 'note' : 'image'));
    doc.items[1].text = 'note';
    const record = doc.document();
    const building = BoardDocument.building(record);
    let steps = 1;
    while (!building.step(sliceMs)) steps++;
    // A slice of 0 ms builds the least a step, eight items; a long one all in one.
    expect(steps).toBe(sliceMs === 0 ? 3 : 1);
    expect(building.board.document()).toEqual(BoardDocument.load(record).document());
  });
});

describe('BoardItem', () => {
  it('copies geometry and strokes deeply and shares the bytes', () => {
    const src = item('a', 1, 2);
    src.originalData = Uint8Array.of(1);
    src.strokes = [[{ x: 1, y: 1 }, { x: 2, y: 2 }]];
    const same = src.copy();
    const fresh = src.copy(true);
    same.center.x = 99;
    same.strokes[0][0].x = 99;
    same.strokeColor.r = 0;
    expect([same.id, fresh.id === src.id, src.center.x, src.strokes[0][0].x, src.strokeColor.r]).toEqual(['a', false, 1, 1, 0.98]);
    expect(same.originalData).toBe(src.originalData);
  });

  it('bakes a content scale into the card and resets the focus state', () => {
    const it = item('a', 0, 0, 100, 100);
    it.contentScale = { width: 2, height: 1 };
    it.focusZoom = 3;
    it.flipX = true;
    it.resetImageTransform();
    expect([it.size, it.contentScale, it.flipX, it.focusZoom, it.focusInitialized]).toEqual([
      { width: 200, height: 100 },
      { width: 1, height: 1 },
      false,
      1,
      true,
    ]);
  });

  it.each([
    [2, { x: 500, y: -500 }, { x: 100, y: -50 }],
    [1, { x: 500, y: -500 }, { x: 0, y: 0 }],
  ])('limits the content offset at zoom %s', (zoom, offset, expected) => {
    const it = item('a', 0, 0, 200, 100);
    it.contentZoom = zoom;
    it.contentOffset = offset;
    it.clampContentOffset();
    expect(it.contentOffset).toEqual(expected);
  });

  it('reports no transform changes for notes', () => {
    const note = item('n', 0, 0, 10, 10, 'note');
    note.contentZoom = 3;
    note.focusZoom = 3;
    expect([note.hasImageTransformChanges, note.hasFocusTransformChanges, note.contentPannable]).toEqual([false, false, false]);
    const picture = item('p', 0, 0);
    picture.contentZoom = 3;
    expect([picture.hasImageTransformChanges, picture.contentPannable]).toEqual([true, true]);
  });

  it('takes its size from the picture once known', () => {
    const it = item('a', 0, 0, 30, 20);
    expect(it.imageSize()).toEqual({ width: 30, height: 20 });
    it.image = { container: 'png', width: 640, height: 0 };
    expect(it.imageSize()).toEqual({ width: 30, height: 20 });
    it.image = { container: 'png', width: 640, height: 480 };
    expect(it.imageSize()).toEqual({ width: 640, height: 480 });
  });
});

describe('BoardSnapshot', () => {
  it('applies twice as independent equal item lists and leaves view state alone', () => {
    const doc = new BoardDocument();
    doc.items = [item('a', 1, 1)];
    doc.selection = new Set(['a']);
    const snap = new BoardSnapshot(doc, 'a', ['a']);
    doc.items = [];
    doc.boardFlipped = true;
    doc.fileURL = '/x.kolvex';
    snap.apply(doc);
    const first = doc.items;
    expect(first[0]).not.toBe(snap.items[0]);
    first[0].center.x = 50;
    snap.apply(doc);
    expect(doc.items[0]).not.toBe(first[0]);
    expect(doc.items[0].center.x).toBe(1);
    expect(snap.items[0].center.x).toBe(1);
    expect([doc.selection.has('a'), doc.boardFlipped, doc.fileURL, snap.focusCurrentID]).toEqual([true, true, '/x.kolvex', 'a']);
  });
});

describe('helpers', () => {
  it.each([
    [{ x: 5, y: -5 }, true, { x: 5, y: 0 }],
    [{ x: 2, y: -5 }, true, { x: 0, y: -5 }],
    [{ x: 2, y: -5 }, false, { x: 2, y: -5 }],
  ])('dragDelta to %o with axis lock %s', (to, lock, expected) => {
    expect(dragDelta({ x: 0, y: 0 }, to, lock)).toEqual(expected);
  });

  it('makes lower-case version-4 ids', () => {
    expect(newItemId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

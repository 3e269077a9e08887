import { describe, expect, it, vi } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { applyRotationDrag, applyScaleDrag, startCardRotation, startRKeyRotation, startScaleDrag } from './transformDrag.ts';
import { selectionFrame, type OrientedBox } from './selectionGeometry.ts';

// One selected 200 x 100 card at the origin (and an unselected one far right).
function board(): { doc: BoardDocument; card: BoardItem; other: BoardItem; frame: OrientedBox } {
  const doc = new BoardDocument();
  const card = new BoardItem('image');
  card.size = { width: 200, height: 100 };
  const other = new BoardItem('image');
  other.center = { x: 1000, y: 0 };
  other.size = { width: 100, height: 100 };
  doc.items = [card, other];
  doc.selection = new Set([card.id]);
  return { doc, card, other, frame: selectionFrame(doc) as OrientedBox };
}

describe('scale drag', () => {
  it('anchors on the opposite handle and opens the step', () => {
    const { doc, frame } = board();
    const beginUndo = vi.fn();
    // Handle 3 is the right middle; its anchor, 7, the left middle.
    const scale = startScaleDrag(doc, frame, 3, { x: 100, y: 0 }, beginUndo);
    expect(scale.anchor).toEqual({ x: -100, y: 0 });
    expect(beginUndo).toHaveBeenCalledOnce();
  });

  it.each([
    // [keepAspectRatio, shift, height after widening to 300]
    [false, false, 100],
    [false, true, 150],
    [true, false, 150],
    [true, true, 100],
  ])('keep aspect %s with Shift %s gives height %s', (keep, shift, height) => {
    const { doc, card, frame } = board();
    const scale = startScaleDrag(doc, frame, 3, { x: 100, y: 0 }, () => {});
    applyScaleDrag(doc, scale, { x: 200, y: 0 }, shift, keep);
    expect(card.size.width).toBeCloseTo(300, 9);
    expect(card.size.height).toBeCloseTo(height, 9);
    expect(card.center.x).toBeCloseTo(50, 9);
  });

  it.each([
    [0.009, false],
    [0.011, true],
  ])('counts as a change only beyond 0.01 units (%s)', (dx, changed) => {
    const { doc, frame } = board();
    const scale = startScaleDrag(doc, frame, 3, { x: 100, y: 0 }, () => {});
    applyScaleDrag(doc, scale, { x: 100 + dx, y: 0 }, false, false);
    expect(scale.didChange).toBe(changed);
  });
});

describe('card rotation', () => {
  it('turns from the press angle and snaps by the step only with Shift', () => {
    const { doc, card } = board();
    const rotation = startCardRotation(doc, { x: 0, y: 0 }, { x: 100, y: 0 }, Math.PI / 4, () => {});
    const at = { x: 100 * Math.cos(0.5), y: 100 * Math.sin(0.5) };
    applyRotationDrag(doc, rotation, at, false);
    expect(card.cardRotation).toBeCloseTo(0.5, 9);
    applyRotationDrag(doc, rotation, at, true);
    expect(card.cardRotation).toBeCloseTo(Math.PI / 4, 9);
    expect(rotation.didChange).toBe(true);
  });

  it('R at an unselected item selects it first and turns in quarter turns', () => {
    const { doc, other } = board();
    const selectionChanged = vi.fn();
    const rotation = startRKeyRotation(doc, { x: 1000, y: 40 }, { beginUndo: () => {}, selectionChanged });
    expect([...doc.selection]).toEqual([other.id]);
    expect(selectionChanged).toHaveBeenCalledOnce();
    expect(rotation).toMatchObject({ center: { x: 1000, y: 0 }, snapStep: Math.PI / 2 });
    applyRotationDrag(doc, rotation!, { x: 1000 - 10, y: 40 }, true);
    expect(other.cardRotation).toBeCloseTo(0, 9);
    applyRotationDrag(doc, rotation!, { x: 1000 - 40, y: 5 }, true);
    expect(other.cardRotation).toBeCloseTo(Math.PI / 2, 9);
  });

  it('R on the blank board keeps the selection; without one nothing starts', () => {
    const { doc, card } = board();
    expect(startRKeyRotation(doc, { x: 500, y: 500 }, { beginUndo: () => {}, selectionChanged: () => {} })).toMatchObject({ center: card.center });
    doc.selection.clear();
    const beginUndo = vi.fn();
    expect(startRKeyRotation(doc, { x: 500, y: 500 }, { beginUndo, selectionChanged: () => {} })).toBeNull();
    expect(beginUndo).not.toHaveBeenCalled();
  });
});

import { describe, expect, it, vi } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { createBoardInputState } from './BoardInputState.ts';
import { applyMoveDrag, startMove } from './moveDrag.ts';
import { cancelPress, chooseTakeOver, isNearPress, type TakeOverFacts } from './takeOver.ts';

const base: TakeOverFacts = {
  interactionKind: 'move',
  panHeld: false,
  zoomGesture: false,
  rotateGesture: false,
  alt: false,
  nearPress: true,
  hasItems: true,
  hasSelectionFrame: true,
  selectedCount: 1,
  imageUnderPointer: () => true,
};
const f = (over: Partial<TakeOverFacts>): TakeOverFacts => ({ ...base, ...over });

describe('chooseTakeOver', () => {
  it.each([
    // The pan key takes over a move or a marquee at any distance.
    ['pan key on a move', f({ panHeld: true, nearPress: false }), 'pan'],
    ['pan key on a marquee', f({ interactionKind: 'marquee', panHeld: true, zoomGesture: true }), 'pan'],
    ['pan key wins over Z', f({ panHeld: true, zoomGesture: true }), 'pan'],
    // Z, R and Alt only on a move still near its press.
    ['Z near the press', f({ zoomGesture: true, rotateGesture: true }), 'zoomDrag'],
    ['Z on an empty board', f({ zoomGesture: true, hasItems: false }), null],
    ['R near the press', f({ rotateGesture: true, alt: true }), 'rKeyRotation'],
    ['R without a selection frame', f({ rotateGesture: true, hasSelectionFrame: false }), null],
    ['Alt over a picture', f({ alt: true }), 'contentPan'],
    ['Alt with two selected', f({ alt: true, selectedCount: 2 }), null],
    ['Alt over a note', f({ alt: true, imageUnderPointer: () => false }), null],
    ['Z once the move went beyond 2 px', f({ zoomGesture: true, nearPress: false }), null],
    ['Z on a marquee', f({ interactionKind: 'marquee', zoomGesture: true }), null],
    // Other drags are never taken over.
    ['pan key on a scale', f({ interactionKind: 'scale', panHeld: true }), null],
    ['no interaction', f({ interactionKind: null, panHeld: true }), null],
  ])('%s', (_name, facts, expected) => {
    expect(chooseTakeOver(facts)).toBe(expected);
  });

  it.each([
    [{ x: 2, y: 0 }, true],
    [{ x: 1.5, y: 1.4 }, false],
  ])('%o is near the press: %s', (p, near) => {
    expect(isNearPress(p, { x: 0, y: 0 })).toBe(near);
  });
});

function board(): { doc: BoardDocument; a: BoardItem; b: BoardItem } {
  const doc = new BoardDocument();
  const a = new BoardItem('image');
  const b = new BoardItem('image');
  b.center = { x: 300, y: 0 };
  doc.items = [a, b];
  return { doc, a, b };
}

describe('cancelPress', () => {
  it('restores a move and drops its step when the press did not reorder', () => {
    const { doc, b } = board();
    const state = createBoardInputState();
    const start = startMove(doc, b, { x: 300, y: 0 }, false, false, { beginUndo: () => {}, selectionChanged: () => {} });
    state.interaction = start.interaction;
    state.pendingItemFocus = { itemId: b.id, start: { x: 0, y: 0 } };
    applyMoveDrag(doc, start.interaction, state, { x: 310, y: 0 }, { zoom: 1, shift: false });
    const commitUndo = vi.fn();
    cancelPress(doc, state, { selectionChanged: () => {}, commitUndo });
    expect(b.center).toEqual({ x: 300, y: 0 });
    expect(commitUndo).toHaveBeenCalledWith(false);
    expect(state).toMatchObject({ interaction: null, pendingItemFocus: null, pendingAdd: null, pendingDeselect: null });
    expect([...doc.selection]).toEqual([b.id]);
  });

  it('records the front-ordering of the cancelled press', () => {
    const { doc, a, b } = board();
    const state = createBoardInputState();
    state.interaction = startMove(doc, a, { x: 0, y: 0 }, false, false, { beginUndo: () => {}, selectionChanged: () => {} }).interaction;
    const commitUndo = vi.fn();
    cancelPress(doc, state, { selectionChanged: () => {}, commitUndo });
    expect(doc.items).toEqual([b, a]);
    expect(commitUndo).toHaveBeenCalledWith(true);
  });

  it('gives a marquee back the selection it cleared', () => {
    const { doc, a } = board();
    const state = createBoardInputState();
    state.interaction = { kind: 'marquee', start: { x: 0, y: 0 }, base: new Set(), additive: false, moved: true };
    state.selectionBeforeMarquee = new Set([a.id]);
    state.marquee = { x: 0, y: 0, width: 10, height: 10 };
    const selectionChanged = vi.fn();
    cancelPress(doc, state, { selectionChanged, commitUndo: () => {} });
    expect([...doc.selection]).toEqual([a.id]);
    expect(selectionChanged).toHaveBeenCalledOnce();
    expect(state.marquee).toBeNull();
    expect(state.selectionBeforeMarquee).toBeNull();
  });
});

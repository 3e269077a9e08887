import { describe, expect, it } from 'vitest';
import {
  autoscrollSpeed,
  autoscrollStep,
  caretRect,
  cellRect,
  edgeDepth,
  gridMetrics,
  horizontalMoveTarget,
  insertionIndex,
  reorderIndex,
  scrollIntoViewTop,
  tileIndexAt,
  toolbarLeft,
  verticalMoveTarget,
  visibleRows,
} from './gridLayout.ts';
import { clearSelection, deletedMessage, deletionSurvivor, rangeAnchor, rangeSelection, selectAll, toggleMulti } from './gridSelection.ts';

describe('grid metrics', () => {
  it.each([
    // [width, scale, columns, tile width, gap, tile height]
    [600, 1, 4, 120, 32, 96],
    [600, 1.8, 2, 216, 576 - 432, 172.8],
    [100, 1, 1, 76, 0, 60.8],
    [30, 1, 1, 6, 0, 4.8],
  ])('width %d at scale %d', (width, scale, columns, tileWidth, gap, tileHeight) => {
    const m = gridMetrics(width, scale, 9);
    expect(m.columns).toBe(columns);
    expect(m.tileWidth).toBeCloseTo(tileWidth, 9);
    expect(m.horizontalGap).toBeCloseTo(gap, 9);
    expect(m.tileHeight).toBeCloseTo(tileHeight, 9);
  });

  it('ends the last column 12 px from the right and stacks rows 10 px apart', () => {
    const m = gridMetrics(600, 1, 9);
    const last = cellRect(m, 3);
    expect(last.x + last.width).toBeCloseTo(588, 9);
    expect(cellRect(m, 4)).toEqual({ x: 12, y: 8 + 96 + 10, width: 120, height: 96 });
    expect(m.rows).toBe(3);
    expect(m.contentHeight).toBeCloseTo(20 + 3 * 96 + 20, 9);
    expect(gridMetrics(600, 1, 0).rows).toBe(1);
  });

  it('paints the rows in view', () => {
    const m = gridMetrics(600, 1, 100);
    expect(visibleRows(m, 0, 300)).toEqual({ first: 0, end: 3 });
    expect(visibleRows(m, 212, 100)).toEqual({ first: 1, end: 3 });
  });

  it('finds tiles with their edges and insertion points by the nearest centre', () => {
    const m = gridMetrics(600, 1, 3);
    const rects = [0, 1, 2].map((k) => cellRect(m, k));
    expect(tileIndexAt(rects, { x: 12, y: 8 })).toBe(0);
    expect(tileIndexAt(rects, { x: 132, y: 104 })).toBe(0);
    expect(tileIndexAt(rects, { x: 140, y: 50 })).toBe(-1);
    // Left half of the next tile: index 1, which changes nothing for tile 0.
    expect(insertionIndex(rects, { x: 170, y: 50 })).toBe(1);
    expect(reorderIndex(0, 1)).toBe(0);
    // Right of the last centre: the end.
    expect(insertionIndex(rects, { x: 500, y: 50 })).toBe(3);
    expect(reorderIndex(0, 3)).toBe(2);
    expect(reorderIndex(2, 0)).toBe(0);
    expect(insertionIndex([], { x: 0, y: 0 })).toBe(0);
    expect(caretRect(rects, 3)).toMatchObject({ x: rects[2].x + 120 + 4, y: 8 });
    expect(caretRect(rects, 1)).toMatchObject({ x: rects[1].x - 6 });
  });
});

describe('grid keyboard moves', () => {
  // 4 columns, 10 tiles: rows 0-3, 4-7, 8-9.
  it.each([
    ['down from the middle of the second-last row to the short last row', verticalMoveTarget(6, 4, 10, 1), 9],
    ['down from the last row', verticalMoveTarget(9, 4, 10, 1), null],
    ['up from the first row', verticalMoveTarget(2, 4, 10, -1), null],
    ['up', verticalMoveTarget(9, 4, 10, -1), 5],
    ['right from the last of a short row goes one row up', horizontalMoveTarget(9, 4, 10, 1), 6],
    ['left from the first column does not wrap', horizontalMoveTarget(4, 4, 10, -1), null],
    ['right from the last column does not wrap', horizontalMoveTarget(3, 4, 10, 1), null],
    ['left', horizontalMoveTarget(9, 4, 10, -1), 8],
  ])('%s', (_name, got, expected) => {
    expect(got).toBe(expected);
  });
});

describe('grid selection rules', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  const state = (ids: string[], anchor: string | null, multi: boolean) => ({ selection: new Set(ids), anchor, multi });

  it('selects all, and back to the current tile when all were selected', () => {
    expect(selectAll(order, state(['b'], 'b', false), 'b')).toEqual(state(order, 'b', true));
    expect(selectAll(order, state(order, 'a', true), 'c')).toEqual(state(['c'], 'c', false));
    expect(selectAll([], state([], null, false), null)).toEqual(state([], null, true));
  });

  it('toggles multiple selection and clears', () => {
    expect(toggleMulti(state([], null, false), 'c')).toEqual(state(['c'], 'c', true));
    expect(toggleMulti(state(['a', 'b'], 'a', false), 'c')).toEqual(state(['a', 'b'], 'c', true));
    expect(toggleMulti(state(['a', 'b'], 'a', true), 'c')).toEqual(state(['c'], 'c', false));
    expect(clearSelection(state(['d', 'a'], 'a', true), null)).toEqual(state([], 'd', false));
  });

  it('selects ranges from the anchor either way', () => {
    expect([...rangeSelection(order, 'd', 'b').selection]).toEqual(['b', 'c', 'd']);
    expect(rangeSelection(order, null, 'b').selection.size).toBe(0);
    expect(rangeAnchor(state(['c'], 'a', true), 'e')).toBe('e');
    expect(rangeAnchor(state(['c', 'a'], 'a', true), 'e')).toBe('a');
    expect(rangeAnchor(state(['c'], null, true), null)).toBe('c');
  });

  it.each([
    [['a', 'b'], 'c'],
    [['e'], 'd'],
    [['b', 'd'], 'a'],
    [order, null],
  ])('deleting %j selects %s', (deleted, survivor) => {
    expect(deletionSurvivor(order, new Set(deleted))).toBe(survivor);
  });

  it('counts the deleted pictures', () => {
    expect(deletedMessage(1)).toBe('Deleted 1 image');
    expect(deletedMessage(2)).toBe('Deleted 2 images');
  });
});

describe('grid scrolling and placement', () => {
  it('scrolls a tile into view with its margin', () => {
    const tile = { x: 12, y: 500, width: 120, height: 96 };
    expect(scrollIntoViewTop(tile, 0, 300, 'vertical')).toBe(500 + 96 + 30 - 300);
    expect(scrollIntoViewTop(tile, 0, 300, 'horizontal')).toBe(500 + 96 - 300);
    expect(scrollIntoViewTop(tile, 700, 300, 'instant')).toBe(500 - 30);
    expect(scrollIntoViewTop(tile, 400, 300, 'instant')).toBeNull();
    expect(scrollIntoViewTop(tile, 0, 0, 'instant')).toBeNull();
  });

  it('ramps autoscroll in and caps its steps', () => {
    expect(edgeDepth(10, 300)).toBe(-22);
    expect(edgeDepth(150, 300)).toBe(0);
    expect(edgeDepth(290, 300)).toBe(22);
    expect(edgeDepth(350, 300)).toBe(82);
    expect(edgeDepth(5, 0)).toBe(0);
    expect(autoscrollSpeed(-22, 0)).toBeCloseTo(0, 12);
    expect(autoscrollSpeed(-22, 75)).toBeCloseTo(-(300 + 880) / 2, 9);
    expect(autoscrollSpeed(100, 500)).toBe(2400);
    // A 200 ms stall moves no more than 50 ms would; the fraction carries on.
    expect(autoscrollStep(1000, 200, 0.5)).toEqual({ scrollBy: 50, remainder: 0.5 });
    const up = autoscrollStep(-30, 16, -0.8);
    expect(up.scrollBy).toBe(-1);
    expect(up.remainder).toBeCloseTo(-0.28, 9);
  });

  it('places the toolbar clear of the floating chrome', () => {
    expect(toolbarLeft(900, 10, 890, false)).toBe(878 - 151);
    expect(toolbarLeft(900, 10, 890, true)).toBe(760 - 151);
    expect(toolbarLeft(900, 0, null, false)).toBe(890 - 151);
    expect(toolbarLeft(100, 0, 100, true)).toBe(12);
  });
});

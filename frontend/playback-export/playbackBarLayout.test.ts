import { describe, expect, it } from 'vitest';
import { barTop, scrollToCell, stripCellWidth, stripSize, stripTop, visibleCellRange } from './playbackBarLayout.ts';

describe('playback bar layout', () => {
  it('limits 60 frames of 40 px cells in a 300 px window to 238 px with a scroll bar, 80 px high', () => {
    expect(stripSize(60, 40, true, 300)).toEqual({ width: 238, height: 80, needsScroller: true });
  });

  it.each([
    // Fits: preferred width 12 + 3 × 46 − 6 = 144.
    [3, 40, true, 900, { width: 144, height: 64, needsScroller: false }],
    [0, 40, true, 900, { width: 1, height: 64, needsScroller: false }],
    [60, 40, false, 900, { width: 0, height: 64, needsScroller: false }],
    // A tiny window still leaves one pixel.
    [5, 40, true, 20, { width: 1, height: 80, needsScroller: true }],
    [100, 40, true, 2000, { width: 420, height: 80, needsScroller: true }],
  ])('sizes %s cells of %s px (open %s) in a %s px window', (cells, width, open, windowWidth, size) => {
    expect(stripSize(cells, width, open, windowWidth)).toEqual(size);
  });

  it.each([
    [{ width: 640, height: 480 }, 51],
    [{ width: 1920, height: 1080 }, 68],
    [{ width: 10, height: 1000 }, 22],
    [{ width: 1000, height: 10 }, 96],
    [{ width: 10, height: 0 }, 44],
    [null, 44],
  ])('gives a %o picture %s px cells', (size, width) => {
    expect(stripCellWidth(size, 38)).toBe(width);
  });

  it.each([
    [600, 212],
    [100, 8],
    [190, 8],
    [200, 12],
    [150, 8],
  ])('places the bar at %s px window height at top %s', (height, top) => {
    expect(barTop(height)).toBe(top);
  });

  it.each([
    [64, 99],
    [80, 91],
    [200, 0],
  ])('centres a %s px strip at %s', (height, top) => {
    expect(stripTop(height)).toBe(top);
  });

  it('paints the visible cells and one beyond each side', () => {
    expect(visibleCellRange(0, 238, 40, 60)).toEqual({ first: 0, end: 7 });
    expect(visibleCellRange(460, 238, 40, 60)).toEqual({ first: 8, end: 17 });
    expect(visibleCellRange(2600, 238, 40, 60)).toEqual({ first: 55, end: 60 });
  });

  it('scrolls a cell into view with 12 px to spare', () => {
    expect(scrollToCell(6, 40, 100, 238)).toBe(0);
    expect(scrollToCell(466, 40, 0, 238)).toBe(280);
    expect(scrollToCell(150, 40, 100, 238)).toBe(100);
  });
});

import { describe, expect, it } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import { contentMoveHandleRect, controlIconSvg, imageControlAt, imageControlsLayout, placeImageControls } from './imageControls.ts';

const view = { width: 900, height: 600 };

describe('imageControlsLayout', () => {
  it('puts a 120 x 36 bar at (390, 12) on a 900 x 600 canvas', () => {
    const layout = imageControlsLayout(view, null);
    expect(layout.bar).toEqual({ x: 390, y: 12, width: 120, height: 36 });
    expect([layout.button, layout.widths]).toEqual([26, [26, 26, 26, 26]]);
  });

  it.each([
    // the bar's centre above the rectangle's: above first, which does not fit here, so below
    ['below a rectangle over the bar', { x: 300, y: 0, width: 300, height: 60 }, 68],
    // touching the grown rectangle is not overlapping: the bar stays
    ['put when only touching', { x: 300, y: 52, width: 300, height: 60 }, 12],
    // no room above: below, 4 px beyond the grown rectangle
    ['below a tall rectangle', { x: 300, y: 30, width: 300, height: 500 }, 538],
    // neither place fits and the clamped one still overlaps: the bar stays
    ['nowhere when the rectangle covers the view', { x: 300, y: 0, width: 300, height: 600 }, 12],
  ])('moves %s', (_name, avoid, y) => {
    expect(imageControlsLayout(view, avoid).bar.y).toBe(y);
  });

  it('shrinks on a narrow canvas but keeps buttons at least 19 x 16', () => {
    const layout = imageControlsLayout({ width: 60, height: 100 }, null);
    expect(layout.widths.every((w) => w >= 19)).toBe(true);
    expect(layout.button).toBeGreaterThanOrEqual(16);
  });
});

describe('contentMoveHandleRect', () => {
  it.each([
    ['a visible part of 200 x 100', { x: 100, y: 100, width: 200, height: 100 }, true, { x: 185, y: 135, width: 30, height: 30 }],
    ['content that cannot pan', { x: 100, y: 100, width: 200, height: 100 }, false, null],
    ['a visible part lower than 75 px', { x: 100, y: 540, width: 200, height: 200 }, true, null],
    ['an item mostly off screen, centred on what shows', { x: -500, y: 100, width: 700, height: 100 }, true, { x: 89, y: 135, width: 30, height: 30 }],
  ])('%s', (_name, rect, pannable, expected) => {
    expect(contentMoveHandleRect(rect, view, pannable)).toEqual(expected);
  });
});

describe('hit testing', () => {
  it('skips the inactive reset button and prefers the move handle', () => {
    const item = new BoardItem('image');
    const plain = placeImageControls(item, { x: 0, y: 0, width: 900, height: 600 }, view, null);
    expect(plain.buttons.map((b) => b.active)).toEqual([true, true, true, false]);
    expect(imageControlAt(plain, { x: 400, y: 30 })).toBe('zoom');
    expect(imageControlAt(plain, { x: 400 + 3 * 28, y: 30 })).toBeNull();
    item.contentZoom = 2;
    const zoomed = placeImageControls(item, { x: 300, y: 200, width: 300, height: 200 }, view, null);
    expect(zoomed.buttons[3].active).toBe(true);
    expect(imageControlAt(zoomed, { x: 450, y: 300 })).toBe('move');
  });
});

describe('controlIconSvg', () => {
  it('writes the icon with its own view box and stroke', () => {
    expect(controlIconSvg('move')).toContain('viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"');
    expect(controlIconSvg('zoom')).toContain('stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"');
  });
});

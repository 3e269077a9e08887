import { describe, expect, it } from 'vitest';
import {
  belowAnchorRect,
  cascadeRootLeft,
  layoutMenuBar,
  placeBelowAnchor,
  placeBesideAnchor,
  placeContextMenu,
  placeContextSubmenu,
  rectsCollide,
  type BarMeasure,
} from './menuPlacement.ts';

const VIEW = { width: 900, height: 600 };
const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height });

describe('placeBelowAnchor', () => {
  it.each([
    ['under its title', rect(100, 4, 40, 26), { width: 200, height: 300 }, VIEW, { left: 100, top: 32, maxHeight: 564 }],
    ['pushed in from the right edge', rect(800, 4, 40, 26), { width: 200, height: 300 }, VIEW, { left: 696, top: 32, maxHeight: 564 }],
    ['pushed in from the left edge', rect(-10, 4, 40, 26), { width: 200, height: 300 }, VIEW, { left: 4, top: 32, maxHeight: 564 }],
    ['wider than the window', rect(100, 4, 40, 26), { width: 950, height: 300 }, VIEW, { left: 4, top: 32, maxHeight: 564 }],
    ['rounded, max height rounded down', rect(10.6, 4.2, 40, 26), { width: 200, height: 300 }, { width: 900, height: 600.9 }, { left: 11, top: 32, maxHeight: 564 }],
    ['in a tiny window', rect(10, 4, 40, 26), { width: 200, height: 300 }, { width: 100, height: 20 }, { left: 4, top: 32, maxHeight: 0 }],
  ])('%s', (_name, anchor, popup, view, expected) => {
    expect(placeBelowAnchor(anchor, popup, view)).toEqual(expected);
  });

  it('hangs from the title right edge while the header floats', () => {
    expect(belowAnchorRect(rect(700, 12, 40, 34), rect(600, 12, 200, 34), 180, true).left).toBe(560);
    expect(belowAnchorRect(rect(700, 12, 40, 34), rect(600, 12, 200, 34), 180, false).left).toBe(700);
  });
});

describe('rectsCollide', () => {
  it.each([
    ['overlapping', rect(0, 0, 10, 10), rect(5, 5, 10, 10), true],
    ['touching by 1 px', rect(0, 0, 10, 10), rect(9, 0, 10, 10), false],
    ['overlapping 1.5 px', rect(0, 0, 10, 10), rect(8.5, 0, 10, 10), true],
    ['apart', rect(0, 0, 10, 10), rect(20, 0, 10, 10), false],
  ])('%s', (_name, a, b, expected) => {
    expect(rectsCollide(a, b)).toBe(expected);
  });
});

describe('placeBesideAnchor', () => {
  const panel = { width: 200, height: 120 };
  const none = { canStack: false, avoid: [] };

  it.each([
    // parent 100..300, row at top 50.
    ['at the right, overlapping 3 px', rect(100, 40, 200, 300), rect(104, 50, 192, 24), none, { left: 297, top: 45 }],
    ['flipped left when the right side is out', rect(680, 40, 200, 300), rect(684, 50, 192, 24), none, { left: 483, top: 45 }],
    ['top limited to the window', rect(100, 40, 200, 300), rect(104, 560, 192, 24), none, { left: 297, top: 476 }],
    ['top at the margin near the top', rect(100, 0, 200, 300), rect(104, 2, 192, 24), none, { left: 297, top: 4 }],
  ])('%s', (_name, parent, row, options, expected) => {
    expect(placeBesideAnchor(parent, row, panel, VIEW, options)).toMatchObject(expected);
  });

  it('avoids the root popup, then stacks below, then above the parent', () => {
    const parent = rect(350, 40, 200, 200);
    const row = rect(354, 60, 192, 24);
    // Both sides covered by avoided rectangles.
    const sides = [rect(560, 0, 400, 600), rect(0, 0, 350, 600)];
    expect(placeBesideAnchor(parent, row, panel, VIEW, { canStack: true, avoid: sides })).toMatchObject({ left: 354, top: 242 });
    const tallParent = rect(350, 160, 200, 400);
    expect(placeBesideAnchor(tallParent, row, panel, VIEW, { canStack: true, avoid: sides })).toMatchObject({ left: 354, top: 38 });
    // Without stacking: the right position, pushed inside the window.
    expect(placeBesideAnchor(parent, row, panel, VIEW, { canStack: false, avoid: sides })).toMatchObject({ left: 547, top: 55 });
  });

  it('a 1 px overlap with an avoided rectangle is no collision', () => {
    const parent = rect(100, 40, 200, 300);
    const row = rect(104, 50, 192, 24);
    const touching = rect(496, 0, 100, 600);
    expect(placeBesideAnchor(parent, row, panel, VIEW, { canStack: false, avoid: [touching] }).left).toBe(297);
  });

  it('gives the height left below the top', () => {
    expect(placeBesideAnchor(rect(100, 40, 200, 300), rect(104, 100, 192, 24), panel, VIEW, none).maxHeight).toBe(501);
  });

  it('keeps the lower bound when the window is narrower than the panel', () => {
    expect(placeBesideAnchor(rect(0, 0, 100, 100), rect(0, 10, 100, 20), panel, { width: 150, height: 100 }, none)).toMatchObject({
      left: 4,
      top: 4,
    });
  });
});

describe('cascadeRootLeft', () => {
  it.each([
    ['moves left so the panel ends 4 px inside', 700, 150, 200, 900, 549],
    ['never moves right', 100, 150, 200, 900, 100],
    ['never past the margin', 700, 600, 400, 900, 4],
  ])('%s', (_name, rootLeft, rootWidth, panelWidth, viewWidth, expected) => {
    expect(cascadeRootLeft(rootLeft, rootWidth, panelWidth, viewWidth)).toBe(expected);
  });
});

describe('context menus', () => {
  it.each([
    ['at the pointer', 100, 80, { left: 100, top: 80 }],
    ['negative points at 0', -5, -9, { left: 0, top: 0 }],
    ['near the bottom-right corner', 880, 590, { left: 746, top: 396 }],
  ])('%s', (_name, x, y, expected) => {
    expect(placeContextMenu(x, y, { width: 150, height: 200 }, VIEW)).toEqual(expected);
  });

  it.each([
    ['right of its menu, overlapping 1 px', rect(100, 100, 160, 200), rect(104, 110, 152, 24), { left: 259, top: 106 }],
    ['left when the right does not fit', rect(700, 100, 160, 200), rect(704, 110, 152, 24), { left: 521, top: 106 }],
    ['raised to end inside the window', rect(100, 400, 160, 200), rect(104, 560, 152, 24), { left: 259, top: 416 }],
    ['lower bound wins in a tiny window', rect(0, 0, 100, 100), rect(0, 10, 100, 20), { left: 4, top: 4 }],
  ])('submenu %s', (_name, parent, row, expected) => {
    const view = parent.left === 0 ? { width: 150, height: 100 } : VIEW;
    expect(placeContextSubmenu(parent, row, { width: 180, height: 180 }, view)).toEqual(expected);
  });
});

describe('layoutMenuBar', () => {
  // Seven titles of 50 px: File, Edit, Images, Board, Playback, Window, Help.
  const widths = [50, 50, 50, 50, 50, 50, 50];
  const measure = (over: Partial<BarMeasure>): BarMeasure => ({
    barLeft: 90,
    barWidth: 350,
    overflowWidth: 30,
    titleWidths: widths,
    headerCentre: 600,
    rightLimit: 1160,
    mustCollapse: false,
    ...over,
  });

  it.each([
    ['all titles fit', {}, { keptCount: 7, showsOverflow: false, isCollapsed: false }],
    ['a narrow bar keeps titles from the left', { barWidth: 300 }, { keptCount: 5, showsOverflow: true, isCollapsed: false }],
    // The full bar ends at 440, past the centre; five titles leave 2 * 30 - 12 = 48 px.
    ['the title room takes more', { headerCentre: 400, rightLimit: 760 }, { keptCount: 4, showsOverflow: true, isCollapsed: false }],
    ['two titles collapse', { barWidth: 140 }, { keptCount: 0, showsOverflow: false, isCollapsed: true }],
    ['compact always collapses', { mustCollapse: true }, { keptCount: 0, showsOverflow: false, isCollapsed: true }],
    ['no width changes nothing', { barWidth: 0 }, { keptCount: 7, showsOverflow: false, isCollapsed: false }],
    ['no room at all collapses', { headerCentre: 100, rightLimit: 120 }, { keptCount: 0, showsOverflow: false, isCollapsed: true }],
  ])('%s', (_name, over, expected) => {
    expect(layoutMenuBar(measure(over))).toEqual(expected);
  });
});

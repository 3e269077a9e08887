import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { defaultExportOptions, type ExportOptions } from './exportOptions.ts';
import { ExportBudgetError, exportPixelSize, planExport } from './planExport.ts';

function item(id: string, x: number, y: number, w: number, h: number, kind: 'image' | 'note' = 'image'): BoardItem {
  const it = new BoardItem(kind);
  it.id = id;
  it.center = { x, y };
  it.size = { width: w, height: h };
  return it;
}

function board(...items: BoardItem[]): BoardDocument {
  const doc = new BoardDocument();
  doc.items = items;
  return doc;
}

const VIEW = { width: 900, height: 600 };

function options(change: Partial<ExportOptions> = {}): ExportOptions {
  return { ...defaultExportOptions(null), format: 'png', ...change };
}

describe('exportPixelSize', () => {
  it.each([
    // Whole-board bounds of a 1000 × 500 picture with its 8-unit margin, at scale 2.
    [{ width: 1016, height: 516 }, 2, 2032, 1032],
    // A 900-pixel view at zoom 1 must stay 900 pixels when float noise creeps in.
    [{ width: 900.0000001, height: 600 }, 1, 900, 600],
    [{ width: 899.5, height: 0 }, 1, 900, 1],
    // Inclusive limits: 10000 × 10000 and 20000 × 5000 pass.
    [{ width: 10000, height: 10000 }, 1, 10000, 10000],
    [{ width: 20000, height: 5000 }, 1, 20000, 5000],
    // A scale below 0.01 counts as 0.01.
    [{ width: 1000, height: 1000 }, 0.001, 10, 10],
  ])('sizes %o at scale %s as %s × %s', (bounds, scale, width, height) => {
    expect(exportPixelSize({ x: 0, y: 0, ...bounds }, scale)).toEqual({ width, height });
  });

  it.each([
    [{ width: 6016, height: 6016 }, 4, 'The export would be 24064 × 24064 pixels. Reduce the scale or choose a smaller area.'],
    [{ width: 10001, height: 10000 }, 1, 'The export would be 10001 × 10000 pixels. Reduce the scale or choose a smaller area.'],
    [{ width: 20001, height: 10 }, 1, 'The export would be 20001 × 10 pixels. Reduce the scale or choose a smaller area.'],
  ])('refuses %o at scale %s', (bounds, scale, message) => {
    expect(() => exportPixelSize({ x: 0, y: 0, ...bounds }, scale)).toThrow(ExportBudgetError);
    expect(() => exportPixelSize({ x: 0, y: 0, ...bounds }, scale)).toThrow(message);
  });
});

describe('planExport', () => {
  it('plans the whole board with an 8-unit margin at the option scale', () => {
    const doc = board(item('a', 500, 250, 1000, 500));
    const plan = planExport(doc, [], options({ scale: 2 }), VIEW);
    expect(plan.bounds).toEqual({ x: -8, y: -8, width: 1016, height: 516 });
    expect(exportPixelSize(plan.bounds, plan.scale)).toEqual({ width: 2032, height: 1032 });
    expect(plan.mirrored).toBe(false);
  });

  it.each([
    ['an empty board', board(), [], options(), 'Nothing to export'],
    ['selection only without active items', board(item('a', 0, 0, 10, 10)), [], options({ selectionOnly: true }), 'Nothing selected'],
  ])('refuses %s', (_, doc, active, opts, message) => {
    expect(() => planExport(doc, active, opts, VIEW)).toThrow(message);
  });

  it('refuses a current view of at most one unit', () => {
    const doc = board(item('a', 0, 0, 10, 10));
    expect(() => planExport(doc, [], options({ scope: 'currentView' }), { width: 1, height: 600 })).toThrow(
      'The board view is too small to export',
    );
  });

  it('draws selected items in board order whatever order they were picked in', () => {
    const a = item('a', 0, 0, 10, 10);
    const b = item('b', 5, 5, 10, 10, 'note');
    const c = item('c', 50, 50, 10, 10);
    const plan = planExport(board(a, b, c), [c, a], options({ selectionOnly: true }), VIEW);
    expect(plan.items.map((it) => it.id)).toEqual(['a', 'c']);
  });

  it('takes the items touching the view, scales by the zoom and mirrors a flipped board', () => {
    const inside = item('in', 0, 0, 10, 10);
    const edge = item('edge', 230, 0, 10, 10);
    const outside = item('out', 1000, 0, 10, 10);
    const doc = board(inside, edge, outside);
    doc.camera = { center: { x: 0, y: 0 }, zoom: 2 };
    const plan = planExport(doc, [], options({ scope: 'currentView', scale: 3 }), VIEW);
    expect(plan.bounds).toEqual({ x: -225, y: -150, width: 450, height: 300 });
    expect(plan.scale).toBe(6);
    expect(plan.items.map((it) => it.id)).toEqual(['in', 'edge']);
    expect(plan.mirrored).toBe(false);
    doc.boardFlipped = true;
    doc.flipCenterX = 100;
    const flipped = planExport(doc, [], options({ scope: 'currentView' }), VIEW);
    expect(flipped.mirrored).toBe(true);
    expect(flipped.bounds.x).toBeCloseTo(200 - 225, 9);
  });

  it.each([
    ['board', 'png', 'rgba(10, 20, 30, 1)'],
    ['transparent', 'png', null],
    ['transparent', 'jpeg', 'rgba(10, 20, 30, 1)'],
    ['white', 'jpeg', '#ffffff'],
    ['black', 'png', '#000000'],
  ] as const)('fills the %s background for %s with %s', (background, format, fill) => {
    const doc = board(item('a', 0, 0, 10, 10));
    doc.background = { r: 10 / 255, g: 20 / 255, b: 30 / 255, a: 1 };
    expect(planExport(doc, [], options({ background, format }), VIEW).background).toBe(fill);
  });
});

import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import type { MarqueeInteraction } from './Interaction.ts';
import { applyMarqueeDrag, marqueeRect, marqueeSelect } from './marqueeSelect.ts';

// Three 100 x 100 cards a, b, c at x = 0, 200, 400.
function board(): BoardDocument {
  const doc = new BoardDocument();
  doc.items = [0, 200, 400].map((x, i) => {
    const item = new BoardItem('image');
    item.id = 'abc'[i];
    item.center = { x, y: 0 };
    item.size = { width: 100, height: 100 };
    return item;
  });
  return doc;
}

const sorted = (set: Set<string>): string[] => [...set].sort();

describe('marqueeSelect', () => {
  it.each([
    ['two of three', { x: -60, y: -10, width: 270, height: 20 }, [], false, ['a', 'b']],
    ['touching an edge counts', { x: 50, y: 0, width: 0, height: 0 }, [], false, ['a']],
    ['a gap selects nothing', { x: 51, y: 0, width: 98, height: 1 }, [], false, []],
    ['additive keeps the base', { x: 390, y: 0, width: 1, height: 1 }, ['a'], true, ['a', 'c']],
    ['not additive ignores the base', { x: 390, y: 0, width: 1, height: 1 }, ['a'], false, ['c']],
  ])('%s', (_name, rect, base, additive, expected) => {
    const doc = board();
    const result = marqueeSelect(doc, rect, new Set(base), additive);
    expect(sorted(doc.selection)).toEqual(expected);
    result.add('x');
    expect(doc.selection.has('x')).toBe(false);
  });

  it('spans the rectangle from either corner', () => {
    expect(marqueeRect({ x: 10, y: 50 }, { x: -5, y: 20 })).toEqual({ x: -5, y: 20, width: 15, height: 30 });
  });

  it('follows the pointer and reports only real changes of the selection', () => {
    const doc = board();
    const marquee: MarqueeInteraction = { kind: 'marquee', start: { x: -200, y: -200 }, base: new Set(), additive: false, moved: false };
    expect(applyMarqueeDrag(doc, marquee, { x: -200, y: -200 })).toMatchObject({ selectionChanged: false });
    expect(marquee.moved).toBe(false);
    expect(applyMarqueeDrag(doc, marquee, { x: 260, y: 0 }).selectionChanged).toBe(true);
    expect(marquee.moved).toBe(true);
    expect(applyMarqueeDrag(doc, marquee, { x: 270, y: 0 }).selectionChanged).toBe(false);
    expect(applyMarqueeDrag(doc, marquee, { x: 0, y: 0 }).selectionChanged).toBe(true);
    expect(sorted(doc.selection)).toEqual(['a']);
  });
});

import { describe, expect, it } from 'vitest';
import type { LastClick } from './Interaction.ts';
import { isDoubleClick, type ClickPress } from './isDoubleClick.ts';

const last: LastClick = { time: 1000, x: 100, y: 100, key: 'card:a' };
const press = (over: Partial<ClickPress>): ClickPress => ({
  clickCount: 1,
  timeMs: 1200,
  point: { x: 102, y: 101 },
  key: 'card:a',
  ...over,
});

describe('isDoubleClick', () => {
  it.each([
    // A second press soon after, close by, on the same thing.
    ['quick, near, same key', last, press({}), true],
    ['the platform counted two clicks', null, press({ clickCount: 2 }), true],
    ['a count of two wins over a far, late press', last, press({ clickCount: 2, timeMs: 9000, point: { x: 500, y: 500 } }), true],
    // Edges: the limits are strict.
    ['exactly 400 ms later', last, press({ timeMs: 1400 }), false],
    ['399 ms later', last, press({ timeMs: 1399 }), true],
    ['exactly 6 px away', last, press({ point: { x: 106, y: 100 } }), false],
    ['5.9 px away', last, press({ point: { x: 105.9, y: 100 } }), true],
    // Not double.
    ['no earlier press', null, press({}), false],
    ['another key', last, press({ key: 'card:b' }), false],
    ['a chromium pointer-down count of 0', last, press({ clickCount: 0, timeMs: 1500 }), false],
  ])('%s', (_name, previous, current, expected) => {
    expect(isDoubleClick(previous, current).isDouble).toBe(expected);
  });

  it('records every tested press as the last one, double or not', () => {
    const first = isDoubleClick(null, press({ timeMs: 0, point: { x: 10, y: 20 }, key: 'blank' }));
    expect(first.lastClick).toEqual({ time: 0, x: 10, y: 20, key: 'blank' });
    const second = isDoubleClick(first.lastClick, press({ timeMs: 100, point: { x: 11, y: 20 }, key: 'blank' }));
    expect(second).toEqual({ isDouble: true, lastClick: { time: 100, x: 11, y: 20, key: 'blank' } });
  });
});

import { describe, expect, it } from 'vitest';
import { shrinkPixels } from './shrinkPixels.ts';

// Pixels from [r, g, b, a] quadruples.
const px = (...quads: number[][]) => new Uint8ClampedArray(quads.flat());

describe('shrinkPixels', () => {
  it.each([
    { name: 'a box of one colour keeps it', source: px([10, 20, 30, 255], [10, 20, 30, 255], [10, 20, 30, 255], [10, 20, 30, 255]), w: 2, h: 2, to: [1, 1], want: [10, 20, 30, 255] },
    { name: 'a box averages its pixels', source: px([0, 0, 0, 255], [200, 100, 40, 255], [100, 50, 20, 255], [100, 50, 20, 255]), w: 2, h: 2, to: [1, 1], want: [100, 50, 20, 255] },
    // A clear pixel beside a red one: half covered red, not dark red.
    { name: 'clear pixels do not darken the colour', source: px([0, 0, 0, 0], [255, 0, 0, 255]), w: 2, h: 1, to: [1, 1], want: [255, 0, 0, 128] },
    { name: 'a box of clear pixels stays clear', source: px([9, 9, 9, 0], [9, 9, 9, 0]), w: 2, h: 1, to: [1, 1], want: [0, 0, 0, 0] },
    // 3 columns into 2: boxes of one and two columns, every source column used once.
    { name: 'an uneven ratio covers every source pixel once', source: px([30, 0, 0, 255], [60, 0, 0, 255], [90, 0, 0, 255]), w: 3, h: 1, to: [2, 1], want: [30, 0, 0, 255, 75, 0, 0, 255] },
    { name: 'the same size copies', source: px([1, 2, 3, 4], [5, 6, 7, 8]), w: 2, h: 1, to: [2, 1], want: [1, 2, 3, 4, 5, 6, 7, 8] },
  ])('$name', ({ source, w, h, to, want }) => {
    expect([...shrinkPixels(source, w, h, to[0], to[1])]).toEqual(want);
  });

  it('keeps rows apart: the top half and the bottom half of a tall picture', () => {
    const source = px(...Array.from({ length: 8 }, (_, i) => (i < 4 ? [255, 0, 0, 255] : [0, 0, 255, 255])));
    expect([...shrinkPixels(source, 1, 8, 1, 2)]).toEqual([255, 0, 0, 255, 0, 0, 255, 255]);
  });

  it.each([
    [0, 1],
    [3, 1],
    [1, 2],
  ])('refuses to make %i x %i of 2 x 1', (tw, th) => {
    expect(() => shrinkPixels(px([0, 0, 0, 255], [0, 0, 0, 255]), 2, 1, tw, th)).toThrow(RangeError);
  });
});

import { describe, expect, it } from 'vitest';
import { confirmBarLayout } from './confirmBarLayout.ts';

const VIEW = { width: 900, height: 600 };
function box(x0: number, y0: number, x1: number, y1: number) {
  return [
    { x: x0, y: y0 },
    { x: x1, y: y1 },
    { x: (x0 + x1) / 2, y: y0 },
  ];
}

describe('confirmBarLayout', () => {
  it.each([
    // card screen box, bar left and top
    [box(300, 100, 500, 300), 306, 314], // below, centred
    [box(300, 400, 500, 560), 306, 356], // would leave the view: above
    [box(0, 10, 40, 580), 8, 8], // above would leave too: clamped to the top; left clamped
    [box(850, 100, 950, 200), 704, 214], // clamped to the right inset
  ])('%o puts the bar at (%d, %d)', (points, left, top) => {
    const layout = confirmBarLayout(points, VIEW);
    expect(layout.bar).toEqual({ x: left, y: top, width: 188, height: 30 });
    expect(layout.apply).toEqual({ x: left + 5, y: top + 5, width: 86, height: 20 });
    expect(layout.cancel).toEqual({ x: left + 97, y: top + 5, width: 86, height: 20 });
  });
});

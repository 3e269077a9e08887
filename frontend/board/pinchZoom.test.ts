import { describe, expect, it } from 'vitest';
import { pinchStep } from './pinchZoom.ts';

describe('pinchStep', () => {
  it.each([
    // [recorded, a, b, factor]
    [100, { x: 0, y: 0 }, { x: 200, y: 0 }, 2],
    [100, { x: 10, y: 10 }, { x: 40, y: 50 }, 0.5],
    [0, { x: 0, y: 0 }, { x: 200, y: 0 }, null],
    [100, { x: 5, y: 5 }, { x: 5, y: 5 }, null],
  ])('from %s to %o-%o zooms by %s', (recorded, a, b, factor) => {
    const step = pinchStep(recorded, a, b);
    expect(step.factor).toBe(factor);
    expect(step.center).toEqual({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
    expect(step.distance).toBe(Math.hypot(b.x - a.x, b.y - a.y));
  });
});

import { describe, expect, it } from 'vitest';
import { gridSpacing } from './gridSpacing.ts';
import { colourToCss } from './colourToCss.ts';
import { rectsIntersect } from './rectsIntersect.ts';

describe('gridSpacing', () => {
  it.each([
    // cell, zoom, spacing
    [100, 1, 50], // 100 px halves
    [100, 0.22, 200], // 22 px doubles to 44
    [100, 0.1, 400], // 10 -> 20 -> 40
    [100, 2, 25], // 200 -> 100 -> 50 px
    [192, 0.5, 192], // exactly 96 px stays
    [48, 0.5, 48], // exactly 24 px stays
    [100, 0.97, 50], // 97 px halves
    [0, 1, 32], // cell taken as at least 1
    [-5, 30, 1], // 30 px
    [100, 0, 3200], // zoom taken as 0.01
    [100, 64, 0.78125],
  ])('cell %s at zoom %s spaces %s', (cell, zoom, spacing) => {
    expect(gridSpacing(cell, zoom)).toBe(spacing);
  });

  it('ends for a cell that is not finite', () => {
    expect(gridSpacing(Infinity, 1)).toBe(32);
    expect(gridSpacing(NaN, 1)).toBe(32);
  });
});

describe('colourToCss', () => {
  it.each([
    [{ r: 0.11, g: 0.11, b: 0.12, a: 1 }, 'rgba(28, 28, 31, 1)'],
    [{ r: 0, g: 0.5, b: 1, a: 0.5 }, 'rgba(0, 128, 255, 0.5)'],
    [{ r: -1, g: 2, b: 0.999, a: 1.5 }, 'rgba(0, 255, 255, 1)'],
    [{ r: 1 / 255 / 2, g: 0, b: 0, a: -0.2 }, 'rgba(1, 0, 0, 0)'], // half rounds up
    [{ r: NaN, g: Infinity, b: -Infinity, a: NaN }, 'rgba(0, 0, 0, 0)'],
  ])('%o gives %s', (colour, css) => {
    expect(colourToCss(colour)).toBe(css);
  });
});

describe('rectsIntersect', () => {
  const a = { x: 0, y: 0, width: 10, height: 10 };
  it.each([
    [{ x: 5, y: 5, width: 10, height: 10 }, true],
    [{ x: 10, y: 0, width: 5, height: 5 }, true], // touching edge
    [{ x: 10, y: 10, width: 1, height: 1 }, true], // touching corner
    [{ x: 10.01, y: 0, width: 5, height: 5 }, false],
    [{ x: 0, y: -6, width: 5, height: 5 }, false],
    [{ x: 2, y: 2, width: 1, height: 1 }, true], // inside
  ])('%o against a 10x10 square: %s', (b, hit) => {
    expect(rectsIntersect(a, b)).toBe(hit);
    expect(rectsIntersect(b, a)).toBe(hit);
  });
});

import { describe, expect, it } from 'vitest';
import { copyLostPicture, pixelSamples, samplePoints, SAMPLE_POINTS } from './pictureSamples.ts';

/** Samples of SAMPLE_POINTS points, each [r, g, b, a], from a function of the point's index. */
function samples(pixel: (i: number) => [number, number, number, number]): Uint8ClampedArray {
  return new Uint8ClampedArray(Array.from({ length: SAMPLE_POINTS }, (_, i) => pixel(i)).flat());
}

describe('copyLostPicture', () => {
  const shown = samples((i) => [i * 10, 100, 200, 255]);
  const clear = samples(() => [0, 0, 0, 0]);
  it.each([
    ['an exact copy', shown, shown, false],
    ['a copy off by rounding', shown, samples((i) => [i * 10 + 1, 99, 200, 254]), false],
    ['a picture clear at every point, copied clear', clear, clear, false],
    ['a blank copy of a shown picture', shown, clear, true],
    ['a copy that lost one shown point', shown, samples((i) => (i === 9 ? [0, 0, 0, 0] : [i * 10, 100, 200, 255])), true],
    ['a nearly clear point copied clear (premultiplied rounding)', samples(() => [255, 0, 0, 3]), clear, false],
  ])('%s', (_name, source, copy, lost) => {
    expect(copyLostPicture(source, copy)).toBe(lost);
  });
});

describe('samplePoints', () => {
  it.each([
    [1, 1],
    [3, 2],
    [1600, 1200],
    [7, 4000],
  ])('spreads %i × %i points inside the picture', (width, height) => {
    const points = samplePoints(width, height);
    expect(points).toHaveLength(SAMPLE_POINTS);
    for (const { x, y } of points) {
      expect(x).toBeGreaterThanOrEqual(0);
      expect(x).toBeLessThan(width);
      expect(y).toBeGreaterThanOrEqual(0);
      expect(y).toBeLessThan(height);
    }
    // On a picture wide and tall enough, no two points coincide.
    if (width >= 4 && height >= 4) expect(new Set(points.map(({ x, y }) => `${x},${y}`)).size).toBe(SAMPLE_POINTS);
  });
});

describe('pixelSamples', () => {
  it('reads each sampled point of the rows, in reading order', () => {
    // Each pixel holds its own coordinates, so a point read from the wrong place shows.
    const width = 10;
    const height = 7;
    const data = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) data.set([x, y, 100 + x + y, 255], (y * width + x) * 4);
    const expected = samplePoints(width, height).flatMap(({ x, y }) => [x, y, 100 + x + y, 255]);
    expect(Array.from(pixelSamples(data, width, height))).toEqual(expected);
  });
});

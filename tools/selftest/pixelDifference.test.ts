import { describe, expect, it } from 'vitest';
import { countPixelDifferences, pixelLimit, RENDERING_LIMIT_SHARE } from './pixelDifference.ts';
import { decodePng, encodeRgbaPng, pngColourType, type RgbaPicture } from './rgbaPng.ts';

// A grey 64 × 64 field, with an optional block painted by a function of x, y.
function field(paint: (x: number, y: number) => number | null = () => null, width = 64, height = 64, base = 40): RgbaPicture {
  const data = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const v = paint(x, y) ?? base;
      data.set([v, v, v, 255], (y * width + x) * 4);
    }
  }
  return { width, height, data };
}

const block = (x0: number, y0: number, size = 40) => (x: number, y: number) => (x >= x0 && x < x0 + size && y >= y0 && y < y0 + size ? 220 : null);

describe('countPixelDifferences', () => {
  it.each([
    // name, a, b, counted pixels
    ['identical pictures', field(block(10, 10)), field(block(10, 10)), 0],
    // An edge at x = 10.5: snapped to whole pixels in one, antialiased (half covered) in the other.
    ['a fractional edge snapped against antialiased', field(block(11, 10)), field((x, y) => (x === 10 && y >= 10 && y < 50 ? 130 : block(11, 10)(x, y))), 0],
    // On each side two columns leave the neighbourhood: the outer one looked at
    // from either picture (40 px), the inner one from one picture only, its
    // end pixels still seeing background (38 px).
    ['a 40 × 40 block moved 2 px', field(block(10, 10)), field(block(12, 10)), 156],
    ['every colour shifted by 9 levels', field(), field(() => 49), 64 * 64],
    ['every colour shifted by 8 levels', field(), field(() => 48), 0],
  ])('%s: %d', (_name, a, b, counted) => {
    expect(countPixelDifferences(a, b).differing).toBe(counted);
    expect(countPixelDifferences(b, a).differing).toBe(counted);
  });

  it('refuses pictures of different sizes, naming both', () => {
    expect(() => countPixelDifferences(field(undefined, 64, 64), field(undefined, 64, 63))).toThrow('64×64 against 64×63');
  });

  it('leaves out pixels inside the excluded boxes', () => {
    const moved = countPixelDifferences(field(block(10, 10)), field(block(12, 10)), [{ x: 0, y: 0, width: 11, height: 64 }]);
    expect(moved.differing).toBe(156 - 40);
    expect(moved.marks[10 * 64 + 10]).toBe(0);
    expect(moved.marks[10 * 64 + 51]).toBe(1);
  });

  it('allows 108 pixels in the 900 × 600 window', () => {
    expect(pixelLimit(900, 600, RENDERING_LIMIT_SHARE)).toBe(108);
  });
});

describe('RGBA PNG round trip', () => {
  it('writes colour type 6 and reads back the same pixels', () => {
    const picture = field(block(5, 7, 20), 33, 21);
    const bytes = encodeRgbaPng(picture);
    expect(pngColourType(bytes)).toBe(6);
    expect(decodePng(bytes)).toEqual(picture);
  });

  it('refuses what is no PNG', () => {
    expect(() => decodePng(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]))).toThrow('not a PNG');
  });
});

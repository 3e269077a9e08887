import { describe, expect, it } from 'vitest';
import { tiffPixelTimeLimit } from './decodeTiff.ts';

describe('tiffPixelTimeLimit', () => {
  it.each([
    // The limit follows the declared size while the data can fill it.
    ['a 12 MP photo stored plain (36 MB)', 4000, 3000, 36_000_000, 14_000],
    ['a 1 MP picture packed into 50 KB', 1000, 1000, 50_000, 3_000],
    // A small file declaring a huge picture gets what its bytes can fill.
    ['132 bytes declaring 10000 × 10000', 10000, 10000, 132, 2_000 + (132 * 4096) / 1000],
    ['4 KB declaring 65535 × 65535', 65535, 65535, 4096, 2_000 + (4096 * 4096) / 1000],
    ['an empty picture', 0, 0, 132, 2_000],
  ])('gives %s %i ms at most', (_name, width, height, byteLength, expectedMs) => {
    expect(tiffPixelTimeLimit(width, height, byteLength)).toBeCloseTo(expectedMs, 6);
  });

  it('keeps a tiny file declaring 100 megapixels to a few seconds, not the 102 s its size asks', () => {
    expect(tiffPixelTimeLimit(10000, 10000, 132)).toBeLessThan(3_000);
  });
});

import { describe, expect, it } from 'vitest';
import { bucketDimension, placeholderImage, withSize } from './ImageRecord.ts';

describe('ImageRecord helpers', () => {
  it.each([
    [-5, 1],
    [0, 1],
    [NaN, 1],
    [1, 16],
    [76, 80],
    [240, 240],
    [255.5, 256],
    [256, 256],
    [300, 320],
    [900, 960],
    [1023, 1024],
    [1200, 1280],
    [4096, 4096],
  ])('bucketDimension(%s) = %s', (n, expected) => {
    expect(bucketDimension(n)).toBe(expected);
  });

  it('makes a 0 × 0 record for known bytes, none for unknown ones, and sized copies', () => {
    const png = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
    const record = placeholderImage(png)!;
    expect(record).toEqual({ container: 'png', width: 0, height: 0 });
    expect(placeholderImage(Uint8Array.of(1, 2, 3))).toBeNull();
    expect(withSize(record, 640, 480)).toEqual({ container: 'png', width: 640, height: 480 });
    expect(record.width).toBe(0);
  });
});

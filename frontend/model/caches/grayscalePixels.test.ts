import { describe, expect, it } from 'vitest';
import { grayscalePixels } from './grayscalePixels.ts';

describe('grayscalePixels', () => {
  it.each([
    [[255, 0, 0, 255], [54, 54, 54, 255]],
    [[0, 255, 0, 128], [182, 182, 182, 128]],
    [[0, 0, 255, 0], [18, 18, 18, 0]],
    [[255, 255, 255, 7], [255, 255, 255, 7]],
    [[10, 20, 30, 255], [19, 19, 19, 255]],
  ])('turns %j into %j', (input, expected) => {
    const pixels = Uint8ClampedArray.from(input);
    grayscalePixels(pixels);
    expect(Array.from(pixels)).toEqual(expected);
  });
});

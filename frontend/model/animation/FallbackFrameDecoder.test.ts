import { describe, expect, it } from 'vitest';
import { FallbackFrameDecoder } from './FallbackFrameDecoder.ts';
import { buildGif } from '../../../tools/fixtures/animatedSamples.ts';

// 64 x 48 GIF: frame 0 red on the left half, blue on the right; frame 1 a
// green rectangle over the middle, kept over frame 0; frame 2 all clear
// pixels, which leave what lies under them.
const RED = [255, 0, 0];
const BLUE = [0, 0, 255];
const GREEN = [0, 255, 0];
function sample(): Uint8Array {
  const halves = new Uint8Array(64 * 48).map((_, i) => (i % 64 < 32 ? 0 : 1));
  return buildGif({
    width: 64,
    height: 48,
    palette: [RED, BLUE, GREEN, [0, 0, 0]],
    frames: [
      { width: 64, height: 48, indices: halves, delayCs: 4 },
      { x: 16, y: 12, width: 32, height: 24, indices: new Uint8Array(32 * 24).fill(2), delayCs: 4 },
      { width: 64, height: 48, indices: new Uint8Array(64 * 48).fill(3), transparentIndex: 3, disposal: 2, delayCs: 4 },
    ],
  });
}

// The colour at (x, y) of RGBA pixels `width` wide.
const at = (pixels: Uint8ClampedArray, width: number, x: number, y: number) => [...pixels.subarray((y * width + x) * 4, (y * width + x) * 4 + 4)];

describe('FallbackFrameDecoder fitted GIF frames', () => {
  it('fits each frame from its pixels, composited as the full frame is', async () => {
    const decoder = FallbackFrameDecoder.open(sample(), 'gif')!;
    expect(decoder.decodeFitted).toBeTypeOf('function');
    // 64 x 48 within 32: 32 x 24, every target pixel a box of 2 x 2.
    const first = await decoder.decodeFitted!(0, 32);
    expect([first.width, first.height, first.displayWidth, first.displayHeight]).toEqual([32, 24, 64, 48]);
    expect([at(first.pixels!, 32, 0, 0), at(first.pixels!, 32, 31, 23)]).toEqual([
      [...RED, 255],
      [...BLUE, 255],
    ]);
    // Asked out of order, after a later frame: frame 1 still lies over frame 0.
    await decoder.decodeFitted!(2, 32);
    const second = await decoder.decodeFitted!(1, 32);
    expect([at(second.pixels!, 32, 0, 0), at(second.pixels!, 32, 16, 12), at(second.pixels!, 32, 31, 0)]).toEqual([
      [...RED, 255],
      [...GREEN, 255],
      [...BLUE, 255],
    ]);
    const clear = await decoder.decodeFitted!(2, 32);
    expect([...clear.pixels!]).toEqual([...second.pixels!]);
    decoder.close();
  });

  it('answers a frame not shrunk as a copy the next frame leaves alone', async () => {
    const decoder = FallbackFrameDecoder.open(sample(), 'gif')!;
    const full = await decoder.decodeFitted!(1, 4096);
    expect([full.width, full.height]).toEqual([64, 48]);
    await decoder.decodeFitted!(2, 4096);
    expect(at(full.pixels!, 64, 32, 24)).toEqual([...GREEN, 255]);
    decoder.close();
  });
});

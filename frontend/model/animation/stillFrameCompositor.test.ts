import { describe, expect, it } from 'vitest';
import { StillFrameCompositor, type CompositorSurface, type StillFrame } from './stillFrameCompositor.ts';

// The compositor on canvases that record what is drawn where: each pixel
// of a 2 x 1 canvas holds the number of the frame last drawn over it.
// Which stills get decoded shows the work a frame asked late costs.

function fakeSurface(width: number, height: number): CompositorSurface {
  const pixels = new Array<number>(width * height).fill(-1);
  const fill = (x: number, y: number, w: number, h: number, value: (i: number) => number) => {
    for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) pixels[j * width + i] = value(j * width + i);
  };
  const ctx = {
    clearRect: (x: number, y: number, w: number, h: number) => fill(x, y, w, h, () => -1),
    drawImage: (source: { frame?: number; pixels?: number[] }, x = 0, y = 0, w = width, h = height) =>
      fill(x, y, w, h, (i) => (source.pixels ? source.pixels[i] : source.frame!)),
  };
  const canvas = { width, height, pixels };
  return { canvas: canvas as unknown as OffscreenCanvas, ctx: ctx as unknown as OffscreenCanvasRenderingContext2D };
}

function compositor(frames: Omit<StillFrame, 'still' | 'dispose' | 'blend'>[]) {
  const decoded: number[] = [];
  const stills: StillFrame[] = frames.map((f, k) => ({ ...f, still: () => Uint8Array.of(k), dispose: 'none', blend: 'source' }));
  const c = new StillFrameCompositor(2, 1, stills, {
    makeCanvas: fakeSurface,
    decodeStill: async (bytes) => {
      decoded.push(bytes[0]);
      return { source: { frame: bytes[0] } as unknown as CanvasImageSource, close: () => undefined };
    },
  });
  const pixels = () => [...(c.canvas as unknown as { pixels: number[] }).pixels];
  return { c, decoded, pixels };
}

const whole = { x: 0, y: 0, width: 2, height: 1, replacesAll: true };
const left = { x: 0, y: 0, width: 1, height: 1, replacesAll: false };
const right = { x: 1, y: 0, width: 1, height: 1, replacesAll: false };

describe('StillFrameCompositor', () => {
  it.each([
    ['full frames: a frame asked late is decoded alone', [whole, whole, whole, whole, whole, whole], [0, 5], [5, 5], 3, [3], [3, 3]],
    ['partial frames: every frame in between is drawn', [whole, left, right, left, right, left], [0, 1, 2, 3, 4, 5], [5, 4], 2, [1, 2], [1, 2]],
    ['full frames among partial ones: from the last full one before', [whole, left, right, whole, right, left], [0, 3, 4, 5], [5, 4], 4, [3, 4], [3, 4]],
  ])('%s', async (_name, frames, decodedTo5, pixelsAt5, back, decodedBack, pixelsBack) => {
    const { c, decoded, pixels } = compositor(frames);
    await c.render(0);
    await c.render(5);
    expect(decoded).toEqual(decodedTo5);
    expect(pixels()).toEqual(pixelsAt5);
    // Back to an earlier frame (frame 0 is kept as a checkpoint).
    decoded.length = 0;
    await c.render(back);
    expect(decoded).toEqual(decodedBack);
    expect(pixels()).toEqual(pixelsBack);
  });
});

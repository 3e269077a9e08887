import { describe, expect, it } from 'vitest';
import type { CanvasFactory } from '../canvasFactory.ts';
import { GrayscaleCache } from './GrayscaleCache.ts';

// A canvas whose pixels may not be read, as after drawing a picture from
// another origin: getImageData throws every time it is called.
function taintedCanvases(): { factory: CanvasFactory; reads: () => number } {
  let reads = 0;
  const factory: CanvasFactory = (width, height) => {
    const ctx = {
      clearRect() {},
      drawImage() {},
      getImageData() {
        reads++;
        throw new DOMException('The canvas has been tainted by cross-origin data.', 'SecurityError');
      },
      putImageData() {},
    } as unknown as CanvasRenderingContext2D;
    return { canvas: { width, height } as HTMLCanvasElement, ctx };
  };
  return { factory, reads: () => reads };
}

describe('GrayscaleCache', () => {
  it('tries a tainted picture once, then draws it in colour and reports it once', () => {
    const { factory, reads } = taintedCanvases();
    const errors: [string, string][] = [];
    const cache = new GrayscaleCache({ createCanvas: factory, onError: (id, e) => errors.push([id, (e as DOMException).name]) });
    const source = { width: 4, height: 4 } as unknown as CanvasImageSource;
    const drawn = [1, 2, 3].map(() => cache.get('a', 'thumb', source, 4, 4));
    drawn.push(cache.get('a', 'full', source, 4, 4));
    expect(drawn.every((d) => d === source)).toBe(true);
    expect([reads(), errors]).toEqual([1, [['a', 'SecurityError']]]);
    // Another item is tried on its own; a released item is tried afresh.
    cache.get('b', 'thumb', source, 4, 4);
    cache.releaseItem('a');
    cache.get('a', 'thumb', source, 4, 4);
    expect(reads()).toBe(3);
  });
});

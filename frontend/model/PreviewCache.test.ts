import { describe, expect, it } from 'vitest';
import { PreviewCache } from './PreviewCache.ts';
import { fakeCanvases, fakeContext } from '../test/cacheDoubles.ts';

const source = (w: number, h: number) => ({ width: w, height: h }) as unknown as HTMLCanvasElement;

describe('PreviewCache', () => {
  it('draws a 4000 × 3000 source into 100 × 75 device pixels through a 125 × 94 copy', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory);
    const ctx = fakeContext();
    cache.draw(ctx as unknown as CanvasRenderingContext2D, 'a', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toEqual([{ width: 125, height: 94 }]);
    expect(cache.pixels).toBe(125 * 94);
    // The copy is drawn with low-quality smoothing.
    expect(ctx.draws[0].slice(-2)).toEqual([true, 'low']);
  });

  it('reuses the copy for the same source and rebuilds it for another', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory);
    const ctx = fakeContext() as unknown as CanvasRenderingContext2D;
    const a = source(4000, 3000);
    cache.draw(ctx, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    cache.draw(ctx, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toHaveLength(1);
    cache.draw(ctx, 'a', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toHaveLength(2);
    expect(made[0]).toEqual({ width: 0, height: 0 });
    expect(cache.size).toBe(1);
    expect(cache.pixels).toBe(125 * 94);
  });

  it('draws directly when the screen size is close to the source', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory);
    const ctx = fakeContext();
    cache.draw(ctx as unknown as CanvasRenderingContext2D, 'a', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 1500, 1125, 2, false);
    expect(made).toEqual([]);
    // Smaller on screen than the source: smoothing on, low quality at level 0.
    expect(ctx.draws[0].slice(-2)).toEqual([true, 'low']);
  });

  it('evicts the least recently used copies to stay within its pixel budget', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory);
    const ctx = fakeContext() as unknown as CanvasRenderingContext2D;
    // Each copy is 2048 × 1024 = 2 Mi pixels; the budget holds three.
    const sources = [0, 1, 2, 3].map(() => source(4096, 2048));
    cache.draw(ctx, 'k0', sources[0], 0, 0, 4096, 2048, 0, 0, 2048, 1024, 1, true);
    cache.draw(ctx, 'k1', sources[1], 0, 0, 4096, 2048, 0, 0, 2048, 1024, 1, true);
    cache.draw(ctx, 'k2', sources[2], 0, 0, 4096, 2048, 0, 0, 2048, 1024, 1, true);
    // k0 used again, so k1 is now the least recently used.
    cache.draw(ctx, 'k0', sources[0], 0, 0, 4096, 2048, 0, 0, 2048, 1024, 1, true);
    cache.draw(ctx, 'k3', sources[3], 0, 0, 4096, 2048, 0, 0, 2048, 1024, 1, true);
    expect(made.map((m) => m.width)).toEqual([2048, 0, 2048, 2048]);
    expect(cache.size).toBe(3);
    expect(cache.pixels).toBeLessThanOrEqual(cache.maxPixels);
    cache.clear();
    expect([cache.size, cache.pixels]).toEqual([0, 0]);
  });
});

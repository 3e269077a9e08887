import { describe, expect, it } from 'vitest';
import { PictureMemoryBudget } from './PictureMemoryBudget.ts';
import { PreviewCache } from './PreviewCache.ts';
import { fakeCanvases, fakeContext } from '../../test/cacheDoubles.ts';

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

  it('reuses the copy for the same source and rebuilds it for another in a later drawing', () => {
    const { factory, made } = fakeCanvases();
    const memory = new PictureMemoryBudget(1e9);
    const cache = new PreviewCache(factory, memory);
    const ctx = fakeContext() as unknown as CanvasRenderingContext2D;
    const a = source(4000, 3000);
    cache.draw(ctx, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    cache.draw(ctx, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toHaveLength(1);
    memory.beginFrame();
    cache.draw(ctx, 'a', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toHaveLength(2);
    expect(made[0]).toEqual({ width: 0, height: 0 });
    expect(cache.size).toBe(1);
    expect(cache.pixels).toBe(125 * 94);
    expect(memory.usedBytes).toBe(125 * 94 * 4);
  });

  it('draws from a kept copy only when it is current, and never makes one, through drawKept', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory, new PictureMemoryBudget(1e9));
    const ctx = fakeContext();
    const c = ctx as unknown as CanvasRenderingContext2D;
    const a = source(4000, 3000);
    const kept = (src: HTMLCanvasElement, dw: number) => cache.drawKept(c, 'a', src, 0, 0, 4000, 3000, 0, 0, dw, dw * 0.75, 1);
    expect(kept(a, 100)).toBe(false);
    cache.draw(c, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(kept(a, 100)).toBe(true);
    // Another source, or a size that needs another copy: nothing drawn, nothing made.
    expect([kept(source(4000, 3000), 100), kept(a, 300)]).toEqual([false, false]);
    expect(made).toHaveLength(1);
    expect(ctx.draws).toHaveLength(2);
    expect(ctx.draws[1].slice(-2)).toEqual([true, 'low']);
  });

  it('never rebuilds within one drawing a copy it built in that drawing', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory, new PictureMemoryBudget(1e9));
    const ctx = fakeContext();
    cache.draw(ctx as unknown as CanvasRenderingContext2D, 'a', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    cache.draw(ctx as unknown as CanvasRenderingContext2D, 'a', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toHaveLength(1);
    // The second picture is drawn from its source, smoothed at high quality.
    expect(ctx.draws[1].slice(-2)).toEqual([true, 'high']);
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

  // Each copy is 2048 × 1024 × 4 bytes; the budget holds three. Every row
  // draws the keys of each drawing in turn, a new drawing per inner list.
  it.each([
    {
      name: 'the least recently drawn copy goes first',
      drawings: [['k0'], ['k1'], ['k2'], ['k0'], ['k3']],
      built: ['k0', 'k1', 'k2', 'k3'],
      kept: ['k0', 'k2', 'k3'],
    },
    {
      name: 'copies the current drawing uses stay; the rest are drawn directly',
      drawings: [['k0', 'k1', 'k2', 'k3', 'k4'], ['k0', 'k1', 'k2', 'k3', 'k4']],
      built: ['k0', 'k1', 'k2'],
      kept: ['k0', 'k1', 'k2'],
    },
    {
      name: 'a pan brings new pictures in place of those that left the view',
      drawings: [['k0', 'k1', 'k2'], ['k2', 'k3', 'k4']],
      built: ['k0', 'k1', 'k2', 'k3', 'k4'],
      kept: ['k2', 'k3', 'k4'],
    },
  ])('stays within its byte budget: $name', ({ drawings, built, kept }) => {
    const { factory, made } = fakeCanvases();
    const memory = new PictureMemoryBudget(3 * 2048 * 1024 * 4);
    const cache = new PreviewCache(factory, memory);
    const ctx = fakeContext() as unknown as CanvasRenderingContext2D;
    const sources = new Map<string, HTMLCanvasElement>();
    const builtKeys: string[] = [];
    for (const keys of drawings) {
      memory.beginFrame();
      for (const key of keys) {
        if (!sources.has(key)) sources.set(key, source(4096, 2048));
        const before = made.length;
        cache.draw(ctx, key, sources.get(key)!, 0, 0, 4096, 2048, 0, 0, 2048, 1024, 1, true);
        if (made.length > before) builtKeys.push(key);
      }
    }
    expect(builtKeys).toEqual(built);
    expect(cache.size).toBe(kept.length);
    expect(memory.usedBytes).toBeLessThanOrEqual(memory.maxBytes);
    expect(cache.builds).toBe(built.length);
    cache.clear();
    expect([cache.size, cache.pixels, memory.usedBytes]).toEqual([0, 0, 0]);
  });

  it('draws the source directly, smoothed at high quality, when its copy alone would pass the pixel budget', () => {
    const { factory, made } = fakeCanvases();
    const cache = new PreviewCache(factory);
    const ctx = fakeContext();
    const big = source(20000, 20000);
    // Level 2: a 5000 × 5000 copy, 25 M pixels, above the 6 Mi budget.
    cache.draw(ctx as unknown as CanvasRenderingContext2D, 'a', big, 0, 0, 20000, 20000, 0, 0, 5000, 5000, 1, false);
    expect(made).toEqual([]);
    expect([cache.size, cache.pixels]).toEqual([0, 0]);
    expect(ctx.draws).toEqual([[big, 0, 0, 20000, 20000, 0, 0, 5000, 5000, true, 'high']]);
  });
});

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

  it('reuses the copy for the same source and rebuilds it for another in a later drawing, in the same canvas', () => {
    const { factory, made } = fakeCanvases();
    const memory = new PictureMemoryBudget(1e9);
    const cache = new PreviewCache(factory, memory);
    const ctx = fakeContext() as unknown as CanvasRenderingContext2D;
    const a = source(4000, 3000);
    cache.draw(ctx, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    cache.draw(ctx, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(made).toHaveLength(1);
    expect(cache.builds).toBe(1);
    memory.beginFrame();
    const b = source(4000, 3000);
    cache.draw(ctx, 'a', b, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    // Made anew from the new source, in the canvas of the old copy.
    expect(cache.builds).toBe(2);
    expect(made).toEqual([{ width: 125, height: 94 }]);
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

  // Ten pictures of 4000 × 3000 each want a new copy in one drawing; every
  // copy takes 3 ms on the clock the test turns.
  it.each([
    { name: 'no slice makes every copy', slice: null, built: 10, deferred: 0 },
    { name: 'a 4 ms slice makes the first two', slice: 4, built: 2, deferred: 8 },
    { name: 'a slice of 0 ms still makes one', slice: 0, built: 1, deferred: 9 },
  ])('makes copies within the drawing\'s time slice: $name', ({ slice, built, deferred }) => {
    let clock = 0;
    const { factory, made } = fakeCanvases();
    const memory = new PictureMemoryBudget(1e9);
    const cache = new PreviewCache(factory, memory, { now: () => clock });
    const ctx = fakeContext();
    const sources = Array.from({ length: 10 }, () => source(4000, 3000));
    const drawAll = () =>
      sources.forEach((s, i) => {
        const before = made.length;
        cache.draw(ctx as unknown as CanvasRenderingContext2D, `k${i}`, s, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
        if (made.length > before) clock += 3;
      });
    memory.beginFrame();
    if (slice !== null) cache.beginSlice(slice);
    drawAll();
    expect([made.length, cache.deferred]).toEqual([built, deferred]);
    // What waits is drawn from its source at low quality, never left out.
    const fromSource = ctx.draws.filter((d) => sources.includes(d[0] as HTMLCanvasElement));
    expect([ctx.draws.length, fromSource.length]).toEqual([10, deferred]);
    expect(ctx.draws.every((d) => d.at(-1) === 'low')).toBe(true);
    // The next sliced drawing makes the next ones; a drawing without a slice reports none waiting.
    memory.beginFrame();
    cache.beginSlice(4);
    drawAll();
    expect(made.length).toBe(Math.min(10, built + (slice === null ? 0 : 2)));
    memory.beginFrame();
    expect(cache.deferred).toBe(0);
  });

  it('shows the copy of the level before while the new one waits, and makes tiles unsliced', () => {
    let clock = 0;
    const { factory, made } = fakeCanvases();
    const memory = new PictureMemoryBudget(1e9);
    const cache = new PreviewCache(factory, memory, { now: () => clock });
    const ctx = fakeContext();
    const c = ctx as unknown as CanvasRenderingContext2D;
    const a = source(4000, 3000);
    const b = source(4000, 3000);
    cache.draw(c, 'a', a, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    cache.draw(c, 'b', b, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    const [copyA, copyB] = made;
    // A zoom in by two: both want a copy twice the size; the slice is spent after the first.
    memory.beginFrame();
    cache.beginSlice(4);
    cache.draw(c, 'a', a, 0, 0, 4000, 3000, 0, 0, 200, 150, 1, false);
    clock += 10;
    ctx.draws.length = 0;
    cache.draw(c, 'b', b, 0, 0, 4000, 3000, 0, 0, 200, 150, 1, false);
    expect(ctx.draws).toEqual([[copyB, 0, 0, 200, 150, true, 'low']]);
    expect(cache.deferred).toBe(1);
    // Drawn for a tile, the copy is made whatever the slice says.
    cache.unsliced(() => cache.draw(c, 'b', b, 0, 0, 4000, 3000, 0, 0, 200, 150, 1, false));
    expect(made.at(-1)).toEqual({ width: 250, height: 188 });
    expect(copyA).toEqual({ width: 125, height: 94 });
    // Once the slice has ended, a drawing later in the same frame makes its copies; the count stays for the drawer.
    cache.endSlice();
    cache.draw(c, 'c', source(4000, 3000), 0, 0, 4000, 3000, 0, 0, 400, 300, 1, false);
    expect(made.at(-1)).toEqual({ width: 500, height: 375 });
    expect(cache.deferred).toBe(1);
  });

  it('makes the copies of a level it returns to in the canvases it kept, and gives them back on clear', () => {
    const { factory, made } = fakeCanvases();
    const memory = new PictureMemoryBudget(1e9);
    const cache = new PreviewCache(factory, memory);
    const ctx = fakeContext() as unknown as CanvasRenderingContext2D;
    const sources = Array.from({ length: 3 }, () => source(4000, 3000));
    const drawAt = (dw: number) => {
      memory.beginFrame();
      sources.forEach((s, i) => cache.draw(ctx, `k${i}`, s, 0, 0, 4000, 3000, 0, 0, dw, dw * 0.75, 1, false));
    };
    drawAt(100);
    drawAt(200);
    drawAt(100);
    drawAt(200);
    // Three canvases per level, made once each.
    expect(made).toHaveLength(6);
    expect(cache.builds).toBe(12);
    expect(cache.pixels).toBe(3 * 250 * 188);
    expect(memory.usedBytes).toBe(3 * 250 * 188 * 4);
    cache.clear();
    expect(made.every((m) => m.width === 0 && m.height === 0)).toBe(true);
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

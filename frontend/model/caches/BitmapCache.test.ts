import { describe, expect, it } from 'vitest';
import { BitmapCache, fitSize, type BitmapDecoders, type ViewState } from './BitmapCache.ts';
import { BoardItem } from '../BoardItem.ts';
import { PictureMemoryBudget } from './PictureMemoryBudget.ts';
import { deferred, fakeDecoded, flush, type Deferred, type FakeDecoded } from '../../test/cacheDoubles.ts';

// Decoders whose results the test hands out one by one.
function controlled(budgetBytes = Number.MAX_SAFE_INTEGER) {
  const thumbs: Deferred<FakeDecoded>[] = [];
  const fulls: { size: { width: number; height: number }; d: Deferred<FakeDecoded> }[] = [];
  // Where each decode was told to charge the file's copies it makes.
  const charged: unknown[] = [];
  const decoders: BitmapDecoders = {
    thumbnail: (_bytes, memory) => {
      charged.push(memory);
      const d = deferred<FakeDecoded>();
      thumbs.push(d);
      return d.promise;
    },
    full: (_bytes, size, memory) => {
      charged.push(memory);
      const d = deferred<FakeDecoded>();
      fulls.push({ size, d });
      return d.promise;
    },
  };
  const errors: unknown[] = [];
  const memory = new PictureMemoryBudget(budgetBytes);
  const cache = new BitmapCache(decoders, (_item, error) => errors.push(error), memory);
  return { cache, thumbs, fulls, errors, memory, charged };
}

function picture(): BoardItem {
  const item = new BoardItem('image');
  item.originalData = new Uint8Array([1, 2, 3]);
  item.image = { container: 'png', width: 0, height: 0 };
  item.size = { width: 1200, height: 900 };
  return item;
}

const view = (zoom: number): ViewState => ({ viewport: { width: 900, height: 600 }, camera: { center: { x: 0, y: 0 }, zoom }, mirror: null, devicePixelRatio: 1 });

async function withThumbnail(c: ReturnType<typeof controlled>, item: BoardItem, thumb = fakeDecoded(320, 240, 6000, 4500)) {
  const p = c.cache.ensureThumbnail(item);
  await flush();
  c.thumbs.at(-1)!.resolve(thumb);
  await p;
  return thumb;
}

describe('fitSize', () => {
  it.each([
    [{ width: 6000, height: 4500 }, 320, { width: 320, height: 240 }],
    [{ width: 100, height: 300 }, 320, { width: 100, height: 300 }],
    [{ width: 0, height: 0 }, 320, { width: 1, height: 1 }],
    [{ width: 2048, height: 684 }, 320, { width: 320, height: 107 }],
  ])('fits %j within %s as %j', (size, limit, expected) => {
    expect(fitSize(size, limit)).toEqual(expected);
  });
});

describe('BitmapCache', () => {
  it('shares one thumbnail decode and records the measured size', async () => {
    const c = controlled();
    const item = picture();
    const a = c.cache.ensureThumbnail(item);
    const b = c.cache.ensureThumbnail(item);
    await flush();
    expect(c.thumbs.length).toBe(1);
    c.thumbs[0].resolve(fakeDecoded(320, 240, 6000, 4500));
    expect(await a).toBe(await b);
    expect(item.image).toEqual({ container: 'png', width: 6000, height: 4500 });
    expect(c.cache.bitmapFor(item)).toMatchObject({ width: 320, height: 240, tier: 'thumb' });
  });

  it('keeps the picture record when a decode measures zero', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item, fakeDecoded(1, 1, 0, 0));
    expect(item.image).toEqual({ container: 'png', width: 0, height: 0 });
  });

  it('releases a thumbnail that arrives after its item was released', async () => {
    const c = controlled();
    const item = picture();
    const pending = c.cache.ensureThumbnail(item);
    await flush();
    c.cache.releaseItem(item.id);
    const late = fakeDecoded(320, 240);
    c.thumbs[0].resolve(late);
    await expect(pending).rejects.toThrow('Image removed during thumbnail decode');
    expect(late.closed).toBe(1);
    expect(c.cache.stats().thumbnails).toBe(0);
  });

  it('fails a thumbnail of an item without bytes and reports it', async () => {
    const c = controlled();
    const item = picture();
    item.originalData = null;
    await expect(c.cache.ensureThumbnail(item)).rejects.toThrow('Image has no encoded bytes');
    expect(c.errors).toHaveLength(1);
  });

  it('decodes at full resolution only where the thumbnail no longer suffices', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    // At zoom 0.2 the card needs 240 × 192 device pixels: the thumbnail does.
    expect(c.cache.fullTarget(item, view(0.2))).toBeNull();
    expect(c.cache.wantsFull(item, view(0.2))).toBe(false);
    expect(c.cache.wantsFull(item, view(1))).toBe(true);
    const full = c.cache.ensureFull(item, view(1));
    await flush();
    expect(c.fulls[0].size).toEqual({ width: 1280, height: 960 });
    c.fulls[0].d.resolve(fakeDecoded(1280, 960));
    await full;
    expect(c.cache.bitmapFor(item)).toMatchObject({ width: 1280, tier: 'full' });
    c.cache.releaseFull();
    expect(c.cache.stats()).toEqual({ thumbnails: 1, full: 0, thumbnailPixels: 320 * 240, fullPixels: 0 });
    // Both decodes charge the copies of the file they make to the window's budget.
    expect(c.charged).toEqual([c.memory, c.memory]);
  });

  it('hands drawing one record per decode held, and a new one when the decode changes', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    const thumb = c.cache.bitmapFor(item);
    expect(c.cache.bitmapFor(item)).toBe(thumb);
    const full = c.cache.ensureFull(item, view(1));
    await flush();
    c.fulls[0].d.resolve(fakeDecoded(1280, 960));
    await full;
    const fullBitmap = c.cache.bitmapFor(item);
    expect(fullBitmap).toMatchObject({ width: 1280, tier: 'full' });
    expect(c.cache.bitmapFor(item)).toBe(fullBitmap);
    c.cache.releaseFull();
    expect(c.cache.bitmapFor(item)).toBe(thumb);
    expect(thumb).toMatchObject({ width: 320, height: 240, tier: 'thumb' });
  });

  it('does not want a full decode of a picture out of view', async () => {
    const c = controlled();
    const item = picture();
    item.center = { x: 5000, y: 0 };
    await withThumbnail(c, item);
    expect(c.cache.wantsFull(item, view(1))).toBe(false);
  });

  it('follows the view for whether a picture is in it: moved, resized, flipped, the same record changed', async () => {
    const c = controlled();
    const item = picture();
    item.center = { x: 5000, y: 0 };
    await withThumbnail(c, item);
    const moving = view(1);
    expect(c.cache.wantsFull(item, moving)).toBe(false);
    moving.camera = { center: { x: 5000, y: 0 }, zoom: 1 };
    expect(c.cache.wantsFull(item, moving)).toBe(true);
    moving.camera.center.x = 0;
    expect(c.cache.wantsFull(item, moving)).toBe(false);
    moving.viewport = { width: 12000, height: 600 };
    expect(c.cache.wantsFull(item, moving)).toBe(true);
    moving.viewport = { width: 900, height: 600 };
    // Flipped about x = 2500, the picture at 5000 shows where 0 would.
    moving.mirror = { boardFlipped: true, flipCenterX: 2500 };
    expect(c.cache.wantsFull(item, moving)).toBe(true);
    moving.mirror = { boardFlipped: true, flipCenterX: 0 };
    expect(c.cache.wantsFull(item, moving)).toBe(false);
  });

  it('stores only the later of two full decodes asked in quick succession', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    const first = c.cache.ensureFull(item, view(1));
    const second = c.cache.ensureFull(item, view(2));
    await flush();
    const [a, b] = [fakeDecoded(1280, 960), fakeDecoded(2560, 1920)];
    c.fulls[1].d.resolve(b);
    c.fulls[0].d.resolve(a);
    expect(await first).toBeNull();
    expect(await second).toBe(b);
    expect(a.closed).toBe(1);
    expect(c.cache.bitmapFor(item)?.width).toBe(2560);
  });

  it.each([
    // Held at zoom 2 (2560 × 2048): zoom 1 wants 1280 × 960, about half of it; zoom 0.5 wants 640 × 512.
    { name: 'a zoom out to half the size keeps it', zoom: 1, decodes: 1 },
    { name: 'a zoom out further decodes anew', zoom: 0.5, decodes: 2 },
    { name: 'a zoom in decodes anew', zoom: 3, decodes: 2 },
  ])('keeps a full decode while it is at most twice the size needed: $name', async ({ zoom, decodes }) => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    const first = c.cache.ensureFull(item, view(2));
    await flush();
    expect(c.fulls[0].size).toEqual({ width: 2560, height: 2048 });
    const held = fakeDecoded(2560, 2048);
    c.fulls[0].d.resolve(held);
    await first;
    const next = c.cache.ensureFull(item, view(zoom));
    await flush();
    expect(c.fulls).toHaveLength(decodes);
    if (decodes === 1) expect(await next).toBe(held);
    expect(held.closed).toBe(0);
  });

  it('decodes a picture shared by several items once per size, and closes it when the last lets it go', async () => {
    const c = controlled();
    const [a, b] = [picture(), picture()];
    b.originalData = a.originalData;
    for (const item of [a, b]) await withThumbnail(c, item);
    const full = [c.cache.ensureFull(a, view(1)), c.cache.ensureFull(b, view(1))];
    await flush();
    expect(c.fulls).toHaveLength(1);
    const decoded = fakeDecoded(1280, 960);
    c.fulls[0].d.resolve(decoded);
    const [forA, forB] = await Promise.all(full);
    expect([forA?.source, forB?.source]).toEqual([decoded.source, decoded.source]);
    c.cache.releaseFull([b.id]);
    expect(decoded.closed).toBe(0);
    expect(c.cache.bitmapFor(b)).toMatchObject({ width: 1280, tier: 'full' });
    c.cache.releaseFull([]);
    expect(decoded.closed).toBe(1);
    // Let go by all, it is decoded anew when asked again.
    void c.cache.ensureFull(a, view(1));
    await flush();
    expect(c.fulls).toHaveLength(2);
  });

  it('shares a full decode asked twice for the same size', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    const first = c.cache.ensureFull(item, view(1));
    const again = c.cache.ensureFull(item, view(1));
    expect(again).toBe(first);
  });

  it('records a failed full decode once and never tries that item again', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    const full = c.cache.ensureFull(item, view(1));
    await flush();
    c.fulls[0].d.reject(new Error('broken'));
    expect(await full).toBeNull();
    expect(c.errors).toHaveLength(1);
    expect(c.cache.wantsFull(item, view(2))).toBe(false);
    expect(c.cache.bitmapFor(item)?.tier).toBe('thumb');
  });

  it('discards a full decode that arrives after releaseFull', async () => {
    const c = controlled();
    const item = picture();
    await withThumbnail(c, item);
    const full = c.cache.ensureFull(item, view(1));
    await flush();
    c.cache.releaseFull([]);
    const late = fakeDecoded(1280, 960);
    c.fulls[0].d.resolve(late);
    expect(await full).toBeNull();
    expect(late.closed).toBe(1);
  });

  it('keeps the full decodes of the kept items', async () => {
    const c = controlled();
    const [kept, dropped] = [picture(), picture()];
    for (const item of [kept, dropped]) {
      await withThumbnail(c, item);
      const p = c.cache.ensureFull(item, view(1));
      await flush();
      c.fulls.at(-1)!.d.resolve(fakeDecoded(1280, 960));
      await p;
    }
    c.cache.releaseFull([kept.id]);
    expect(c.cache.bitmapFor(kept)?.tier).toBe('full');
    expect(c.cache.bitmapFor(dropped)?.tier).toBe('thumb');
  });

  it('takes over a staging cache and releases what it held', async () => {
    const c = controlled();
    const old = picture();
    const oldThumb = await withThumbnail(c, old);
    const staging = c.cache.stagingStore();
    const next = picture();
    const p = staging.ensureThumbnail(next);
    await flush();
    c.thumbs.at(-1)!.resolve(fakeDecoded(100, 100));
    await p;
    c.cache.replaceWith(staging);
    expect(oldThumb.closed).toBe(1);
    expect(c.cache.hasThumbnail(old)).toBe(false);
    expect(c.cache.hasThumbnail(next)).toBe(true);
    expect(staging.stats().thumbnails).toBe(0);
  });

  it('charges the window budget: the least recently drawn item gives up both tiers, the one on screen keeps both', async () => {
    // Room for three thumbnails and two full decodes of 1280 × 960.
    const c = controlled(3 * 320 * 240 * 4 + 2 * 1280 * 960 * 4);
    const items = [picture(), picture(), picture()];
    for (const item of items) await withThumbnail(c, item);
    const fulls: FakeDecoded[] = [];
    for (const [i, item] of items.entries()) {
      c.memory.beginFrame();
      // Drawing the first item each time keeps it on screen.
      c.cache.bitmapFor(items[0]);
      const p = c.cache.ensureFull(item, view(1));
      await flush();
      fulls.push(fakeDecoded(1280, 960, 6000, 4500));
      c.fulls[i].d.resolve(fulls[i]);
      await p;
    }
    expect(c.cache.stats()).toMatchObject({ thumbnails: 2, full: 2 });
    expect(fulls.map((f) => f.closed)).toEqual([0, 1, 0]);
    expect([0, 1, 2].map((i) => c.cache.hasThumbnail(items[i]))).toEqual([true, false, true]);
    // The evicted full decode is made again when the view still wants it,
    // once the thumbnail it stands on is back.
    c.cache.bitmapFor(items[1]);
    await flush();
    c.thumbs.at(-1)!.resolve(fakeDecoded(320, 240, 6000, 4500));
    await flush();
    expect(c.cache.wantsFull(items[1], view(1))).toBe(true);
    c.cache.ensureFull(items[1], view(1));
    await flush();
    expect(c.fulls).toHaveLength(4);
    c.cache.clear();
    expect(c.memory.usedBytes).toBe(0);
  });
});

// Thumbnails under the window's budget, in units of one 320 × 240 thumbnail
// (a 1280 × 960 full decode is 16 of them). Steps: "thumb:a" decodes a's
// thumbnail as a pasted picture does (charged as drawn), "open:a" as an
// opening board does (charged ahead of drawing), "full:a" decodes a at
// full resolution, "frame" starts a drawing, "draw:a" draws a, "peek:a"
// looks at it as a check does, "trim" trims after a drawing.
const THUMB = 320 * 240 * 4;

async function runThumbnails(budgetThumbs: number, steps: string[]) {
  const c = controlled(budgetThumbs * THUMB);
  const staging = c.cache.stagingStore();
  const items = new Map<string, BoardItem>();
  const itemOf = (name: string) => {
    if (!items.has(name)) items.set(name, picture());
    return items.get(name)!;
  };
  for (const step of steps) {
    const [verb, name] = step.split(':');
    if (verb === 'frame') c.memory.beginFrame();
    else if (verb === 'trim') c.memory.trim();
    else if (verb === 'draw') c.cache.bitmapFor(itemOf(name));
    else if (verb === 'peek') c.cache.peek(itemOf(name));
    else if (verb === 'open') {
      const p = staging.ensureThumbnail(itemOf(name));
      await flush();
      c.thumbs.at(-1)!.resolve(fakeDecoded(320, 240, 6000, 4500));
      await p;
    } else if (verb === 'thumb') await withThumbnail(c, itemOf(name));
    else if (verb === 'full') {
      const p = c.cache.ensureFull(itemOf(name), view(1));
      await flush();
      c.fulls.at(-1)!.d.resolve(fakeDecoded(1280, 960, 6000, 4500));
      await p;
    }
  }
  const held = [...items].filter(([, item]) => c.cache.hasThumbnail(item) || staging.hasThumbnail(item)).map(([name]) => name);
  return { held, usedThumbs: c.memory.usedBytes / THUMB, c, items };
}

describe('BitmapCache thumbnails under the window budget', () => {
  it.each([
    { name: 'the least recently drawn thumbnail goes first', budget: 2, steps: ['thumb:a', 'thumb:b', 'thumb:c', 'frame', 'draw:c', 'draw:b', 'trim'], held: ['b', 'c'], used: 2 },
    { name: 'thumbnails drawn in this drawing stay over budget', budget: 1, steps: ['thumb:a', 'thumb:b', 'frame', 'draw:a', 'draw:b', 'trim'], held: ['a', 'b'], used: 2 },
    { name: 'a new thumbnail evicts the least recently drawn other', budget: 2, steps: ['thumb:a', 'thumb:b', 'frame', 'draw:a', 'frame', 'draw:b', 'thumb:c'], held: ['b', 'c'], used: 2 },
    { name: 'a peek does not make a thumbnail young again', budget: 2, steps: ['thumb:a', 'thumb:b', 'frame', 'draw:a', 'frame', 'draw:b', 'frame', 'peek:a', 'thumb:c'], held: ['b', 'c'], used: 2 },
    { name: 'a drawing does', budget: 2, steps: ['thumb:a', 'thumb:b', 'frame', 'draw:a', 'frame', 'draw:b', 'frame', 'draw:a', 'thumb:c'], held: ['a', 'c'], used: 2 },
    // Thumbnails and full decodes share one order.
    { name: 'an older thumbnail goes before a full decode', budget: 18, steps: ['thumb:a', 'thumb:b', 'frame', 'draw:b', 'full:a', 'frame', 'draw:a', 'draw:b', 'frame', 'draw:b', 'thumb:c'], held: ['b', 'c'], used: 18 },
    { name: 'a full decode drawn keeps its thumbnail, which stands in when the decode goes', budget: 17, steps: ['thumb:a', 'thumb:b', 'frame', 'draw:a', 'full:a'], held: ['a'], used: 17 },
    // An opening board's thumbnails are not on screen yet: the budget holds during the open.
    { name: 'an opening board keeps only what fits', budget: 2, steps: ['open:a', 'open:b', 'open:c', 'open:d'], held: ['c', 'd'], used: 2 },
    { name: 'an open evicts the old board before its own newer thumbnails', budget: 3, steps: ['thumb:x', 'frame', 'draw:x', 'frame', 'open:a', 'open:b', 'open:c'], held: ['a', 'b', 'c'], used: 3 },
    { name: 'an open keeps what the current drawing drew', budget: 2, steps: ['thumb:x', 'frame', 'draw:x', 'open:a', 'open:b', 'open:c'], held: ['x', 'c'], used: 2 },
  ])('$name', async ({ budget, steps, held, used }) => {
    const r = await runThumbnails(budget, steps);
    expect(r.held).toEqual(held);
    expect(r.usedThumbs).toBe(used);
  });

  it('decodes an evicted thumbnail again once when drawn, and tells the view when it is back', async () => {
    const { c, items } = await runThumbnails(1, ['thumb:a', 'thumb:b', 'frame', 'draw:b', 'trim']);
    const a = items.get('a')!;
    const back: BoardItem[] = [];
    c.cache.addThumbnailBackListener((item) => back.push(item));
    const decodes = c.thumbs.length;
    // Peeks (tile checks, the full-resolution pass) ask for nothing.
    expect(c.cache.peek(a)).toBeNull();
    await flush();
    expect(c.thumbs.length).toBe(decodes);
    // Three drawings while the decode runs ask once; the card stays blank.
    for (let i = 0; i < 3; i++) {
      c.memory.beginFrame();
      expect(c.cache.bitmapFor(a)).toBeNull();
      await flush();
    }
    expect(c.thumbs.length).toBe(decodes + 1);
    expect(back).toEqual([]);
    c.thumbs.at(-1)!.resolve(fakeDecoded(320, 240, 6000, 4500));
    await flush();
    expect(back).toEqual([a]);
    expect(c.cache.bitmapFor(a)).toMatchObject({ width: 320, tier: 'thumb' });
  });

  it('does not decode again after a failed decode, nor after its item was released', async () => {
    const { c, items } = await runThumbnails(1, ['thumb:a', 'thumb:b', 'thumb:c', 'frame', 'draw:c', 'trim']);
    const [a, b] = [items.get('a')!, items.get('b')!];
    const decodes = c.thumbs.length;
    c.cache.bitmapFor(a);
    await flush();
    c.thumbs.at(-1)!.reject(new Error('broken'));
    await flush();
    c.memory.beginFrame();
    c.cache.bitmapFor(a);
    c.cache.bitmapFor(a);
    await flush();
    expect(c.errors).toHaveLength(1);
    // b's decode is under way when b is released: what arrives is dropped.
    c.cache.bitmapFor(b);
    await flush();
    c.cache.releaseItem(b.id);
    const late = fakeDecoded(320, 240);
    c.thumbs.at(-1)!.resolve(late);
    await flush();
    c.cache.bitmapFor(b);
    await flush();
    expect(late.closed).toBe(1);
    expect(c.thumbs.length).toBe(decodes + 2);
  });
});

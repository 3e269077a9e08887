import { describe, expect, it } from 'vitest';
import { BitmapCache, fitSize, type BitmapDecoders, type ViewState } from './BitmapCache.ts';
import { BoardItem } from './BoardItem.ts';
import { PictureMemoryBudget } from './PictureMemoryBudget.ts';
import { deferred, fakeDecoded, flush, type Deferred, type FakeDecoded } from '../test/cacheDoubles.ts';

// Decoders whose results the test hands out one by one.
function controlled(budgetBytes = Number.MAX_SAFE_INTEGER) {
  const thumbs: Deferred<FakeDecoded>[] = [];
  const fulls: { size: { width: number; height: number }; d: Deferred<FakeDecoded> }[] = [];
  const decoders: BitmapDecoders = {
    thumbnail: () => {
      const d = deferred<FakeDecoded>();
      thumbs.push(d);
      return d.promise;
    },
    full: (_bytes, size) => {
      const d = deferred<FakeDecoded>();
      fulls.push({ size, d });
      return d.promise;
    },
  };
  const errors: unknown[] = [];
  const memory = new PictureMemoryBudget(budgetBytes);
  const cache = new BitmapCache(decoders, (_item, error) => errors.push(error), memory);
  return { cache, thumbs, fulls, errors, memory };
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

  it('charges the window budget: thumbnails stay, the least recently drawn full decode goes, the one on screen stays', async () => {
    // Room for two thumbnails and two full decodes of 1280 × 960.
    const c = controlled(2 * 320 * 240 * 4 + 2 * 1280 * 960 * 4);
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
    // Three thumbnails are over the room left, but no thumbnail is evicted.
    expect(c.cache.stats()).toMatchObject({ thumbnails: 3, full: 2 });
    expect(fulls.map((f) => f.closed)).toEqual([0, 1, 0]);
    expect(c.cache.bitmapFor(items[1])!.tier).toBe('thumb');
    // The evicted one is decoded again when the view still wants it.
    expect(c.cache.wantsFull(items[1], view(1))).toBe(true);
    c.cache.ensureFull(items[1], view(1));
    await flush();
    expect(c.fulls).toHaveLength(4);
    c.cache.clear();
    expect(c.memory.usedBytes).toBe(0);
  });
});

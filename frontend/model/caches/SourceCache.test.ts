import { describe, expect, it } from 'vitest';
import { AnimationInfo } from '../animation/AnimationInfo.ts';
import { BoardItem } from '../BoardItem.ts';
import type { FlatSource } from './flattenItemSource.ts';
import { GrayscaleCache } from './GrayscaleCache.ts';
import { PictureMemoryBudget } from './PictureMemoryBudget.ts';
import { SourceCache, sourceLimitFor } from './SourceCache.ts';
import { deferred, fakeDecoded, flush, type Deferred, type FakeDecoded } from '../../test/cacheDoubles.ts';

function world(memory?: PictureMemoryBudget) {
  const stills: Deferred<FakeDecoded>[] = [];
  const limits: number[] = [];
  const frames: { index: number; d: Deferred<FakeDecoded | null> }[] = [];
  const flattened: { item: string; decoded: FakeDecoded }[] = [];
  // Flattening answers a stand-in canvas, or the decode itself (no copy) for
  // an item named "same", as for an untransformed picture.
  const flatten = (item: BoardItem, decoded: FakeDecoded): FlatSource => {
    flattened.push({ item: item.id, decoded });
    if (item.name === 'same') return { canvas: decoded.source, width: decoded.sourceWidth, height: decoded.sourceHeight, isCopy: false };
    return { canvas: { width: 10, height: 10 } as unknown as HTMLCanvasElement, width: 10, height: 10, isCopy: true };
  };
  const cache = new SourceCache(
    new GrayscaleCache({
      createCanvas: () => {
        throw new Error('no grey copies here');
      },
    }),
    3,
    (item) => {
      const d = deferred<FakeDecoded | null>();
      frames.push({ index: item.frameIndex, d });
      return d.promise;
    },
    {
      decodeStill: (_bytes, limit) => {
        limits.push(limit);
        const d = deferred<FakeDecoded>();
        stills.push(d);
        return d.promise;
      },
      flatten: flatten as never,
      memory,
    },
  );
  return { cache, stills, frames, flattened, limits };
}

function still(name = 'pic'): BoardItem {
  const item = new BoardItem('image');
  item.name = name;
  item.originalData = new Uint8Array([1]);
  return item;
}

describe('SourceCache', () => {
  it('stores a decode, serves it while the transform holds and re-flattens without decoding when only the transform changes', async () => {
    const w = world();
    const item = still();
    let ready = 0;
    w.cache.ensure(item, () => ready++);
    w.cache.ensure(item, () => ready++);
    expect(w.stills).toHaveLength(1);
    w.stills[0].resolve(fakeDecoded(4096, 3072));
    await flush();
    expect(ready).toBe(1);
    expect(w.cache.get(item)).not.toBeNull();
    item.rotation = 0.5;
    expect(w.cache.get(item)).toBeNull();
    w.cache.ensure(item, () => ready++);
    expect(w.stills).toHaveLength(1);
    expect(w.flattened).toHaveLength(2);
    expect(ready).toBe(2);
    expect(w.cache.get(item)).not.toBeNull();
  });

  it.each([
    [1, 1024],
    [1024, 1024],
    [1025, 2048],
    [2048, 2048],
    [3000, 4096],
    [9000, 4096],
  ])('asks a copy of %d px shown at a long side of %d px', (shown, limit) => {
    expect(sourceLimitFor(shown)).toBe(limit);
  });

  it('decodes again at a larger size only when the view needs more than the held copy has', async () => {
    const w = world();
    const item = still();
    w.cache.ensure(item, () => {}, 1024);
    expect(w.limits).toEqual([1024]);
    w.stills[0].resolve(fakeDecoded(1024, 768));
    await flush();
    // Served by what is held: the same size or smaller.
    w.cache.ensure(item, () => {}, 1024);
    expect(w.limits).toEqual([1024]);
    // Zoomed in: a larger decode; the small copy is drawn meanwhile.
    let ready = 0;
    w.cache.ensure(item, () => ready++, 4096);
    expect(w.limits).toEqual([1024, 4096]);
    expect(w.cache.sourceFor(item)?.width).toBe(10);
    // A transform change on the large copy re-flattens it without decoding.
    w.stills[1].resolve(fakeDecoded(4096, 3072));
    await flush();
    expect(ready).toBe(1);
    item.rotation = 0.5;
    w.cache.ensure(item, () => ready++, 1024);
    expect(w.limits).toEqual([1024, 4096]);
    expect(ready).toBe(2);
    // A picture smaller than the size asked is whole: no larger decode serves it better.
    const small = still('small');
    w.cache.ensure(small, () => {}, 1024);
    w.stills[2].resolve(fakeDecoded(800, 600));
    await flush();
    w.cache.ensure(small, () => {}, 4096);
    expect(w.limits).toEqual([1024, 4096, 1024]);
    expect(w.cache.size).toBe(2);
  });

  it.each([
    ['the bytes changed', (item: BoardItem) => (item.originalData = new Uint8Array([2]))],
    ['the pending decodes were cancelled', (_item: BoardItem, cache: SourceCache) => cache.cancelPending()],
  ])('releases a decode that arrives after %s', async (_name, change) => {
    const w = world();
    const item = still();
    let ready = 0;
    w.cache.ensure(item, () => ready++);
    change(item, w.cache);
    const late = fakeDecoded(100, 100);
    w.stills[0].resolve(late);
    await flush();
    expect(late.closed).toBe(1);
    expect(ready).toBe(0);
    expect(w.cache.size).toBe(0);
  });

  it('starts one decode at a time, a cancelled one included, and tells the asker turned away when it settles', async () => {
    const w = world();
    const [a, b] = [still('a'), still('b')];
    const asked: string[] = [];
    w.cache.ensure(a, () => asked.push('a'));
    w.cache.cancelPending();
    w.cache.ensure(b, () => asked.push('b'));
    expect(w.stills).toHaveLength(1);
    expect(w.cache.decodesStarted).toBe(1);
    w.stills[0].resolve(fakeDecoded(10, 10));
    await flush();
    // a's decode was cancelled: released, not stored; b's asker may ask again.
    expect(asked).toEqual(['b']);
    expect(w.cache.size).toBe(0);
    w.cache.ensure(b, () => asked.push('b'));
    expect(w.stills).toHaveLength(2);
    w.stills[1].resolve(fakeDecoded(10, 10));
    await flush();
    expect(w.cache.get(b)).not.toBeNull();
  });

  it('releases a frame decoded for a frame no longer shown', async () => {
    const w = world();
    const item = still();
    item.animation = new AnimationInfo(3, 0, { width: 8, height: 8 }, [0.1, 0.1, 0.1]);
    w.cache.ensure(item, () => {});
    item.frameIndex = 1;
    const late = fakeDecoded(8, 8);
    w.frames[0].d.resolve(late);
    await flush();
    expect(w.frames[0].index).toBe(0);
    expect(late.closed).toBe(1);
    expect(w.cache.size).toBe(0);
  });

  it('keeps three pictures, least recently used out first, and frees only what it drew', async () => {
    const w = world();
    const items = [still(), still('same'), still(), still()];
    const decodes: FakeDecoded[] = [];
    for (const [i, item] of items.slice(0, 3).entries()) {
      w.cache.ensure(item, () => {});
      decodes.push(fakeDecoded(100, 100));
      w.stills[i].resolve(decodes[i]);
      await flush();
    }
    w.cache.get(items[0]);
    const flatOfSecond = w.cache.get(items[1]);
    w.cache.get(items[2]);
    w.cache.get(items[0]);
    w.cache.ensure(items[3], () => {});
    w.stills[3].resolve(fakeDecoded(100, 100));
    await flush();
    // items[1] was least recently used; its decode was also its picture.
    expect(w.cache.get(items[1])).toBeNull();
    expect(w.cache.size).toBe(3);
    expect(decodes[1].closed).toBe(1);
    expect(flatOfSecond).toBe(decodes[1].source);
  });

  it('clear cancels decodes and removes every entry', async () => {
    const w = world();
    const item = still();
    w.cache.ensure(item, () => {});
    w.stills[0].resolve(fakeDecoded(10, 10));
    await flush();
    const other = still();
    w.cache.ensure(other, () => {});
    w.cache.clear();
    const late = fakeDecoded(10, 10);
    w.stills[1].resolve(late);
    await flush();
    expect(w.cache.size).toBe(0);
    expect(late.closed).toBe(1);
  });
});

describe('SourceCache on a picture budget', () => {
  const DECODE = 400 * 300 * 4;
  const COPY = 10 * 10 * 4;

  async function stored(w: ReturnType<typeof world>, item: BoardItem, index: number): Promise<FakeDecoded> {
    const decoded = fakeDecoded(400, 300);
    w.cache.ensure(item, () => {});
    w.stills[index].resolve(decoded);
    await flush();
    return decoded;
  }

  it('charges each decode and the copy flattening drew', async () => {
    const memory = new PictureMemoryBudget(1e9);
    const w = world(memory);
    await stored(w, still('cropped'), 0);
    expect(memory.usedBytes).toBe(DECODE + COPY);
    await stored(w, still('same'), 1);
    expect(memory.usedBytes).toBe(2 * DECODE + COPY);
  });

  it('lets the budget evict an entry the drawing no longer uses, the view then falling back', async () => {
    const memory = new PictureMemoryBudget(DECODE + COPY + 1);
    const w = world(memory);
    const a = still('a');
    const b = still('b');
    const first = await stored(w, a, 0);
    memory.beginFrame();
    await stored(w, b, 1);
    expect(w.cache.get(a)).toBeNull();
    expect(w.cache.get(b)).not.toBeNull();
    expect(first.closed).toBe(1);
    expect(memory.usedBytes).toBe(DECODE + COPY);
  });

  it('keeps an entry the current drawing touched', async () => {
    const memory = new PictureMemoryBudget(DECODE + COPY + 1);
    const w = world(memory);
    const a = still('a');
    await stored(w, a, 0);
    memory.beginFrame();
    expect(w.cache.get(a)).not.toBeNull();
    await stored(w, still('b'), 1);
    // Over budget for this drawing only; the next trim lets the older go.
    expect(w.cache.get(a)).not.toBeNull();
    memory.beginFrame();
    memory.trim();
    expect(w.cache.size).toBe(1);
    expect(memory.usedBytes).toBeLessThanOrEqual(memory.maxBytes);
  });

  it('drops the entries of pictures no longer on the board and their charges', async () => {
    const memory = new PictureMemoryBudget(1e9);
    const w = world(memory);
    const a = still('a');
    const b = still('b');
    const decodedA = await stored(w, a, 0);
    await stored(w, b, 1);
    w.cache.retain(new Set([b.id]));
    expect(w.cache.size).toBe(1);
    expect(w.cache.get(a)).toBeNull();
    expect(decodedA.closed).toBe(1);
    expect(memory.usedBytes).toBe(DECODE + COPY);
    // A decode under way for a dropped picture is discarded on arrival.
    const c = still('c');
    w.cache.ensure(c, () => {});
    w.cache.retain(new Set([b.id]));
    const late = fakeDecoded(400, 300);
    w.stills[2].resolve(late);
    await flush();
    expect(late.closed).toBe(1);
    expect(w.cache.size).toBe(1);
  });
});

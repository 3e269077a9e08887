import { describe, expect, it } from 'vitest';
import { DecodePriority, DecodeScheduler, decodeWorkerCount } from './DecodeScheduler.ts';
import { deferred, flush, type Deferred } from '../../test/cacheDoubles.ts';

// A scheduler whose tasks the test ends by hand; `started` lists them in the order they began.
function world(maxRunning: number, maxBytesInFlight: number, small: { smallBytes?: number; smallPerLane?: number } = {}) {
  const scheduler = new DecodeScheduler({ maxRunning, maxBytesInFlight, ...small });
  const started: string[] = [];
  const tasks = new Map<string, Deferred<string>>();
  const ask = (name: string, bytes: number, priority: DecodePriority = DecodePriority.fill) =>
    scheduler.run(bytes, priority, () => {
      started.push(name);
      const d = deferred<string>();
      tasks.set(name, d);
      return d.promise;
    });
  const end = async (name: string) => {
    tasks.get(name)!.resolve(name);
    await flush();
    await flush();
  };
  return { scheduler, started, ask, end };
}

describe('decodeWorkerCount', () => {
  it.each([
    [8, 7],
    [2, 1],
    [1, 1],
    [0, 1],
    [undefined, 1],
    [Number.NaN, 1],
  ])('gives %s cores %i workers', (cores, workers) => {
    expect(decodeWorkerCount(cores)).toBe(workers);
  });
});

describe('DecodeScheduler', () => {
  it('runs as many as it may at once, in the order asked, and starts the next as one ends', async () => {
    const w = world(2, Infinity);
    const answers = ['a', 'b', 'c', 'd'].map((name) => w.ask(name, 10));
    expect(w.started).toEqual(['a', 'b']);
    await w.end('b');
    expect(w.started).toEqual(['a', 'b', 'c']);
    await w.end('a');
    await w.end('c');
    await w.end('d');
    expect(await Promise.all(answers)).toEqual(['a', 'b', 'c', 'd']);
    expect([w.scheduler.active, w.scheduler.waiting]).toEqual([0, 0]);
  });

  it('lets a decode asked now go before a fill already waiting, not before one running', async () => {
    const w = world(1, Infinity);
    void w.ask('fill-1', 1);
    void w.ask('fill-2', 1);
    void w.ask('import', 1, DecodePriority.now);
    void w.ask('fill-3', 1);
    await w.end('fill-1');
    await w.end('import');
    await w.end('fill-2');
    expect(w.started).toEqual(['fill-1', 'import', 'fill-2', 'fill-3']);
  });

  // [bytes of each decode asked, the bound, how many start at once]
  it.each([
    ['small pictures run up to the worker count', [10, 10, 10, 10], 100, 3],
    ['the bytes bound holds back the third', [40, 40, 40], 100, 2],
    ['a picture larger than the bound runs alone', [500, 10], 100, 1],
    ['and one after it waits until it ends', [10, 500, 10], 100, 1],
  ])('%s', async (_name, sizes, bound, atOnce) => {
    const w = world(3, bound);
    sizes.forEach((bytes, i) => void w.ask(`d${i}`, bytes));
    expect(w.started.length).toBe(atOnce);
    // Ending them one by one runs every one in the end.
    for (let i = 0; i < sizes.length; i++) await w.end(`d${i}`);
    expect(w.started).toEqual(sizes.map((_b, i) => `d${i}`));
  });

  // Small decodes (at most 16 bytes here) take a quarter of a lane each:
  // [bytes of each decode asked, lanes, how many start at once]
  it.each([
    ['small ones run four to a lane', Array(12).fill(10), 2, 8],
    ['a large one takes a whole lane, small ones the other', [100, ...Array(6).fill(10)], 2, 5],
    ['a large one waits for a whole lane, and holds back what comes after it', [10, 10, 10, 100, 10], 1, 3],
    ['a large one alone always runs', [100, 100], 1, 1],
    ['at the bound, a small one is small', Array(6).fill(16), 1, 4],
    ['just above it, it is large', Array(6).fill(17), 2, 2],
  ])('%s', async (_name, sizes, lanes, atOnce) => {
    const w = world(lanes, Infinity, { smallBytes: 16, smallPerLane: 4 });
    sizes.forEach((bytes, i) => void w.ask(`d${i}`, bytes));
    expect(w.started.length).toBe(atOnce);
    for (let i = 0; i < sizes.length; i++) await w.end(`d${i}`);
    expect(w.started).toEqual(sizes.map((_b, i) => `d${i}`));
    expect([w.scheduler.active, w.scheduler.waiting]).toEqual([0, 0]);
  });

  it('starts as many small ones as a large one ending frees, in order', async () => {
    const w = world(1, Infinity, { smallBytes: 16, smallPerLane: 4 });
    ['big', 's1', 's2', 's3', 's4', 's5'].forEach((name) => void w.ask(name, name === 'big' ? 100 : 1));
    expect(w.started).toEqual(['big']);
    await w.end('big');
    expect(w.started).toEqual(['big', 's1', 's2', 's3', 's4']);
  });

  it('passes a failure on and still starts the next', async () => {
    const scheduler = new DecodeScheduler({ maxRunning: 1, maxBytesInFlight: Infinity });
    const failing = scheduler.run(1, DecodePriority.fill, () => {
      throw new Error('no decoder');
    });
    const next = scheduler.run(1, DecodePriority.fill, async () => 'next');
    await expect(failing).rejects.toThrow('no decoder');
    await expect(next).resolves.toBe('next');
  });

  it('keeps the order of thousands waiting while it takes them one by one, an urgent one asked late going first', async () => {
    const scheduler = new DecodeScheduler({ maxRunning: 1, maxBytesInFlight: Infinity });
    const started: string[] = [];
    const run = (name: string, priority: DecodePriority) =>
      scheduler.run(1, priority, async () => {
        started.push(name);
      });
    const fills = Array.from({ length: 3000 }, (_, i) => run(`f${i}`, DecodePriority.fill));
    for (let t = 0; t < 100_000 && started.length < 2000; t++) await Promise.resolve();
    expect(started.length).toBeGreaterThanOrEqual(2000);
    const startedBefore = started.length;
    const urgent = run('now', DecodePriority.now);
    await Promise.all([...fills, urgent]);
    expect(started.filter((name) => name !== 'now')).toEqual(Array.from({ length: 3000 }, (_, i) => `f${i}`));
    // It went ahead of every fill still waiting when it was asked.
    expect(started.indexOf('now')).toBe(startedBefore);
    expect(scheduler.waiting).toBe(0);
  });
});

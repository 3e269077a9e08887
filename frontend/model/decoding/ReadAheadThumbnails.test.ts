import { describe, expect, it } from 'vitest';
import { DecodePriority, DecodeScheduler } from './DecodeScheduler.ts';
import { ReadAheadThumbnails } from './ReadAheadThumbnails.ts';
import { deferred, fakeDecoded, flush, type Deferred, type FakeDecoded } from '../../test/cacheDoubles.ts';

// One read-ahead at a time in a pool of three lanes; each picture is named
// by its first byte and its thumbnail costs its length in bytes.
function world(maxBytes = Infinity) {
  const scheduler = new DecodeScheduler({ maxRunning: 3, maxBytesInFlight: Infinity });
  const decodes = new Map<number, Deferred<FakeDecoded>>();
  const readAhead = new ReadAheadThumbnails({
    scheduler,
    decode: (bytes) => {
      const d = deferred<FakeDecoded>();
      decodes.set(bytes[0], d);
      return d.promise;
    },
    holdBytes: () => 1,
    thumbnailBytes: (bytes) => bytes.length,
    maxRunning: 1,
    maxBytes,
  });
  const pictures = [0, 1, 2].map((n) => Uint8Array.of(n, 0, 0, 0));
  for (const picture of pictures) readAhead.add(picture);
  return { scheduler, decodes, readAhead, pictures };
}

describe('ReadAheadThumbnails', () => {
  it('hands over a thumbnail begun, and gives up one not begun so the board asks for it in its own order', async () => {
    const w = world();
    await flush();
    // One at a time, though the pool has lanes to spare.
    expect([...w.decodes.keys()]).toEqual([0]);
    expect(w.scheduler.active + w.scheduler.waiting).toBe(1);
    const taken = w.readAhead.take(w.pictures[0]);
    const notBegun = w.readAhead.take(w.pictures[2]);
    expect(notBegun).toBeUndefined();
    const mine = fakeDecoded(2, 2);
    w.decodes.get(0)!.resolve(mine);
    expect(await taken).toBe(mine);
    // The given-up one passes its turn without decoding; picture 1 decodes.
    await flush();
    await flush();
    expect([...w.decodes.keys()]).toEqual([0, 1]);
    expect(mine.closed).toBe(0);
    // Asked for again, as the board does in its own turn: nothing ahead.
    expect(w.readAhead.take(w.pictures[2])).toBeUndefined();
    expect(w.readAhead.pending).toBe(1);
  });

  it('asks for no more thumbnails than its bytes allow', async () => {
    const w = world(9);
    expect(w.readAhead.pending).toBe(2);
    expect(w.readAhead.take(w.pictures[2])).toBeUndefined();
    await flush();
    w.decodes.get(0)!.resolve(fakeDecoded(2, 2));
    await flush();
    await flush();
    expect([...w.decodes.keys()]).toEqual([0, 1]);
  });

  it('when dropped, closes the thumbnails under way as they come, never begins the rest, and takes no more', async () => {
    const w = world();
    await flush();
    w.readAhead.drop();
    const late = fakeDecoded(2, 2);
    w.decodes.get(0)!.resolve(late);
    for (let t = 0; t < 5; t++) await flush();
    expect(late.closed).toBe(1);
    expect([...w.decodes.keys()]).toEqual([0]);
    w.readAhead.add(Uint8Array.of(7));
    expect(w.readAhead.pending).toBe(0);
    expect(w.readAhead.take(w.pictures[1])).toBeUndefined();
    expect(w.scheduler.active + w.scheduler.waiting).toBe(0);
  });

  it('waits behind what is more urgent, as a board\'s own thumbnails do', async () => {
    const scheduler = new DecodeScheduler({ maxRunning: 1, maxBytesInFlight: Infinity });
    const order: string[] = [];
    const hold = deferred<void>();
    void scheduler.run(1, DecodePriority.now, () => hold.promise);
    const readAhead = new ReadAheadThumbnails({
      scheduler,
      decode: async () => {
        order.push('read ahead');
        return fakeDecoded(1, 1);
      },
      holdBytes: () => 1,
      thumbnailBytes: () => 1,
      maxRunning: 1,
      maxBytes: Infinity,
    });
    readAhead.add(Uint8Array.of(1));
    void scheduler.run(1, DecodePriority.now, async () => void order.push('drawn'));
    hold.resolve();
    for (let t = 0; t < 5; t++) await flush();
    expect(order).toEqual(['drawn', 'read ahead']);
  });
});

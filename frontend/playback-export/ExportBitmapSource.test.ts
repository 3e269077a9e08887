import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import type { DecodedImage } from '../model/decoding/DecodedImage.ts';
import { OffThreadDecoderPool } from '../model/decoding/decodeOffThread.ts';
import { ExportBitmapSource, type ExportSession } from './ExportBitmapSource.ts';

// Decodes that answer when the test says, to see what is in flight.
const decodes: { width: number; resolve(): void; closed: boolean; decoder: unknown }[] = [];

vi.mock('../model/decoding/decodeImageBytes.ts', () => ({
  decodeImageBytes: (_bytes: Uint8Array, options: { targetWidth: number; targetHeight: number; offThreadDecoder?: unknown }) =>
    new Promise<DecodedImage>((resolve) => {
      const entry: (typeof decodes)[number] = { width: options.targetWidth, resolve: () => undefined, closed: false, decoder: options.offThreadDecoder };
      const image = { source: {} as ImageBitmap, sourceWidth: options.targetWidth, sourceHeight: options.targetHeight, imageWidth: 1, imageHeight: 1, container: 'png', close: () => (entry.closed = true) } as DecodedImage;
      entry.resolve = () => resolve(image);
      decodes.push(entry);
    }),
}));

const session: ExportSession = {
  bitmapFor: () => null,
  peek: () => null,
  bitmaps: { ensureThumbnail: async () => null },
  frames: { decodeFrame: async () => null },
};

/** A picture drawn at `side` × `side` pixels at scale 1. */
function picture(side: number): BoardItem {
  const item = new BoardItem('image');
  item.originalData = new Uint8Array([1]);
  item.image = { container: 'png', width: side, height: side };
  item.size = { width: side, height: side };
  return item;
}

beforeEach(() => {
  decodes.length = 0;
});

describe('ExportBitmapSource.inOrder', () => {
  it.each([
    // name, picture sides, decodes started before the first is taken
    ['small pictures: four ahead', [100, 101, 102, 103, 104, 105], 4],
    ['large pictures: one at a time', [2000, 2001, 2002], 1],
    ['a large one after small ones waits its turn', [100, 101, 2000, 102], 2],
  ] as const)('keeps decodes in flight within its limits and hands them over in order: %s', async (_name, sides, startedFirst) => {
    const items = sides.map(picture);
    const source = new ExportBitmapSource({ session, scale: 1 });
    const taking = source.inOrder(items);
    // The decodes start as the first picture is asked for.
    let asked = taking.next();
    expect(decodes.map((d) => d.width)).toEqual(sides.slice(0, startedFirst));
    // Later decodes finishing first change nothing of the order.
    const seen: number[] = [];
    for (;;) {
      for (const d of [...decodes].reverse()) d.resolve();
      const step = await asked;
      if (step.done) break;
      seen.push(step.value.picture.bitmap!.width);
      step.value.picture.release();
      asked = taking.next();
    }
    expect(seen).toEqual([...sides]);
    expect(decodes.every((d) => d.closed)).toBe(true);
  });

  it('releases the pictures decoded ahead when the export stops early', async () => {
    const source = new ExportBitmapSource({ session, scale: 1 });
    const items = [100, 101, 102, 103, 104].map(picture);
    const taking = source.inOrder(items);
    const first = taking.next();
    for (const d of decodes) d.resolve();
    (await first).value!.picture.release();
    await taking.return(undefined);
    expect(decodes).toHaveLength(4);
    await vi.waitFor(() => expect(decodes.every((d) => d.closed)).toBe(true), { timeout: 2000 });
  });

  describe('in the engine that hands bitmaps between threads', () => {
    beforeEach(() => {
      vi.stubGlobal('ImageDecoder', class {});
      return () => vi.unstubAllGlobals();
    });

    it('decodes on workers of its own and ends them once the last picture is taken, not before', async () => {
      const stop = vi.spyOn(OffThreadDecoderPool.prototype, 'stop');
      try {
        const source = new ExportBitmapSource({ session, scale: 1, bitmapOffThread: true });
        const taking = source.inOrder([100, 101].map(picture));
        const first = taking.next();
        expect(decodes[0].decoder).toBeInstanceOf(OffThreadDecoderPool);
        expect(new Set(decodes.map((d) => d.decoder)).size).toBe(1);
        decodes[0].resolve();
        (await first).value!.picture.release();
        const second = taking.next();
        decodes[1].resolve();
        (await second).value!.picture.release();
        expect(stop).not.toHaveBeenCalled();
        expect((await taking.next()).done).toBe(true);
        await vi.waitFor(() => expect(stop).toHaveBeenCalledTimes(1), { timeout: 2000 });
      } finally {
        stop.mockRestore();
      }
    });

    it('ends its workers after an early stop only once the decodes left behind have answered', async () => {
      const stop = vi.spyOn(OffThreadDecoderPool.prototype, 'stop');
      try {
        const source = new ExportBitmapSource({ session, scale: 1, bitmapOffThread: true });
        const taking = source.inOrder([100, 101, 102].map(picture));
        const first = taking.next();
        decodes[0].resolve();
        (await first).value!.picture.release();
        await taking.return(undefined);
        // Ended now, the two decodes still out would fall back to the page.
        await new Promise((resolve) => setTimeout(resolve, 10));
        expect(stop).not.toHaveBeenCalled();
        for (const d of decodes) d.resolve();
        await vi.waitFor(() => expect(stop).toHaveBeenCalledTimes(1), { timeout: 2000 });
        expect(decodes.every((d) => d.closed)).toBe(true);
      } finally {
        stop.mockRestore();
      }
    });
  });
});

import { describe, expect, it, vi } from 'vitest';
import type { BitmapDecoders } from './caches/BitmapCache.ts';
import { BoardDocument } from './BoardDocument.ts';
import { BoardItem } from './BoardItem.ts';
import { BoardSession, machineMemoryGiB } from './BoardSession.ts';
import { ImageDecodeError, UnsupportedFormatError } from './decoding/ImageDecodeError.ts';
import { buildPng, solidRgba } from '../../tools/fixtures/animatedSamples.ts';
import { deferred, fakeCanvases, fakeDecoded, flush, type Deferred, type FakeDecoded } from '../test/cacheDoubles.ts';

const PNG = buildPng(2, 2, solidRgba(2, 2, [255, 0, 0, 255]));
const BROKEN_PNG = PNG.slice(0, 20);
const HEIC = Uint8Array.from([0, 0, 0, 24, ...new TextEncoder().encode('ftypheic'), 0, 0, 0, 0, ...new TextEncoder().encode('mif1heic')]);

// Thumbnail decodes the test finishes by hand; bytes of length 20 fail.
function session() {
  const thumbs: { bytes: Uint8Array; d: Deferred<FakeDecoded> }[] = [];
  const decoders: BitmapDecoders = {
    thumbnail: (bytes) => {
      const d = deferred<FakeDecoded>();
      thumbs.push({ bytes, d });
      return d.promise;
    },
    full: async (_bytes, size) => fakeDecoded(size.width, size.height),
  };
  const decodeErrors: unknown[] = [];
  const s = new BoardSession((_item, error) => decodeErrors.push(error), undefined, { decoders, canvasFactory: fakeCanvases().factory });
  return { s, thumbs, decodeErrors };
}

function boardRecord(pictures: { name: string; bytes: Uint8Array }[]) {
  const doc = new BoardDocument();
  for (const p of pictures) {
    const item = new BoardItem('image');
    item.name = p.name;
    item.originalData = p.bytes;
    doc.items.push(item);
  }
  doc.items.push(new BoardItem('note'));
  return doc.document();
}

// Answers each thumbnail decode as it is asked, in turn: thumbnails of a load run one after another.
async function answerThumbnails(thumbs: ReturnType<typeof session>['thumbs'], answers: (FakeDecoded | Error)[]): Promise<void> {
  for (const [i, answer] of answers.entries()) {
    for (let t = 0; t < 50 && thumbs.length <= i; t++) await flush();
    expect(thumbs.length).toBe(i + 1);
    if (answer instanceof Error) thumbs[i].d.reject(answer);
    else thumbs[i].d.resolve(answer);
  }
}

describe('BoardSession.loadDocument', () => {
  it('opens a board with a thumbnail per picture and an error per undecodable one, keeping its bytes', async () => {
    const { s, thumbs, decodeErrors } = session();
    const loading = s.loadDocument(boardRecord([{ name: 'a.png', bytes: PNG }, { name: 'b.heic', bytes: HEIC }, { name: 'c.png', bytes: BROKEN_PNG }, { name: 'd.png', bytes: PNG }]));
    await answerThumbnails(thumbs, [fakeDecoded(2, 2), new UnsupportedFormatError('Kolvex can’t open HEIC'), new ImageDecodeError(''), fakeDecoded(2, 2)]);
    const { scene, errors } = await loading;
    expect(s.scene).toBe(scene);
    expect(errors).toEqual([
      { itemName: 'b.heic', code: 'unsupported-format', message: '“b.heic”: Kolvex can’t open HEIC' },
      { itemName: 'c.png', code: 'decode-failed', message: '“c.png”: could not decode image' },
    ]);
    expect(s.errors).toBe(errors);
    const [a, b, c] = scene.items;
    expect(b.image).toBeNull();
    expect(b.originalData).toEqual(HEIC);
    expect(c.originalData).toEqual(BROKEN_PNG);
    expect(s.bitmaps.hasThumbnail(a)).toBe(true);
    expect(s.bitmaps.stats().thumbnails).toBe(2);
    // Load failures reach the caller through the list only.
    expect(decodeErrors).toEqual([]);
  });

  it('leaves the open board, its thumbnails and errors alone when the board changed meanwhile', async () => {
    const { s, thumbs } = session();
    const first = s.loadDocument(boardRecord([{ name: 'a.png', bytes: PNG }]));
    await answerThumbnails(thumbs, [fakeDecoded(2, 2)]);
    const { scene } = await first;
    const errorsBefore = s.errors;
    await expect(s.loadDocument(boardRecord([{ name: 'b.png', bytes: PNG }]), () => false)).rejects.toThrow(
      'The board changed while opening the file. Open it again to continue.',
    );
    expect(s.scene).toBe(scene);
    expect(s.errors).toBe(errorsBefore);
    expect(s.bitmaps.hasThumbnail(scene.items[0])).toBe(true);
    // Nothing of the refused board was decoded.
    expect(thumbs.length).toBe(1);
  });
});

describe('BoardSession.loadDocument fill', () => {
  // Pictures in a row 1,000 units apart, each with bytes of its own (the
  // PNG with its width set to its index + 1), the view on the third.
  function rowBoard(count: number) {
    const doc = new BoardDocument();
    for (let i = 0; i < count; i++) {
      const item = new BoardItem('image');
      item.name = `p${i}`;
      item.originalData = PNG.slice();
      new DataView(item.originalData.buffer).setUint32(16, i + 1);
      item.center = { x: i * 1000, y: 0 };
      item.size = { width: 100, height: 100 };
      doc.items.push(item);
    }
    doc.camera = { center: { x: 2000, y: 0 }, zoom: 1 };
    return doc.document();
  }

  function fillSession(workers: number, smallDecodesPerLane?: number) {
    const asked: { name: string; d: Deferred<FakeDecoded> }[] = [];
    const s = new BoardSession(undefined, undefined, {
      decoders: {
        thumbnail: (bytes) => {
          const d = deferred<FakeDecoded>();
          asked.push({ name: `p${new DataView(bytes.buffer, bytes.byteOffset).getUint32(16) - 1}`, d });
          return d.promise;
        },
        full: async (_bytes, size) => fakeDecoded(size.width, size.height),
      },
      canvasFactory: fakeCanvases().factory,
      decodeWorkers: workers,
      smallDecodesPerLane,
      fillRedrawMs: 0,
    });
    const waitAsked = async (n: number) => {
      for (let t = 0; t < 100 && asked.length < n; t++) await flush();
      return asked.map((a) => a.name);
    };
    return { s, asked, waitAsked };
  }

  it('replaces the board at once, then decodes as many side by side as it has workers, the view first, nearest its centre first', async () => {
    const { s, asked, waitAsked } = fillSession(2);
    const replaced: unknown[] = [];
    const heard: string[] = [];
    s.bitmaps.addThumbnailBackListener((item) => heard.push(item.name));
    const loading = s.loadDocument(rowBoard(5), undefined, undefined, { onReplaced: (scene) => replaced.push(scene), viewport: { width: 900, height: 600 } });
    expect(await waitAsked(2)).toEqual(['p2', 'p1']);
    expect(replaced).toEqual([s.scene]);
    expect(s.scene.items.map((item) => s.bitmaps.bitmapFor(item))).toEqual([null, null, null, null, null]);
    // Answered out of order: each is shown as it comes, and the next starts.
    asked[1].d.resolve(fakeDecoded(2, 2));
    expect(await waitAsked(3)).toEqual(['p2', 'p1', 'p3']);
    expect(heard).toEqual(['p1']);
    for (let i = 0; i < 5; i++) {
      await waitAsked(Math.min(5, i + 3));
      if (i !== 1) asked[i].d.resolve(fakeDecoded(2, 2));
    }
    const { errors } = await loading;
    expect(asked.map((a) => a.name)).toEqual(['p2', 'p1', 'p3', 'p0', 'p4']);
    expect(errors).toEqual([]);
    expect(heard).toEqual(['p1', 'p2', 'p3', 'p0', 'p4']);
    expect(s.bitmaps.stats().thumbnails).toBe(5);
  });

  it('runs small pictures many to a worker, as the page\'s own decoders batch them, and starts one as one ends', async () => {
    const { s, asked, waitAsked } = fillSession(2, 3);
    const loading = s.loadDocument(rowBoard(8));
    await waitAsked(6);
    for (let t = 0; t < 20; t++) await flush();
    expect(asked).toHaveLength(6);
    asked[0].d.resolve(fakeDecoded(2, 2));
    expect(await waitAsked(7)).toHaveLength(7);
    for (let i = 1; i < 8; i++) {
      await waitAsked(Math.min(8, i + 6));
      asked[i].d.resolve(fakeDecoded(2, 2));
    }
    expect((await loading).errors).toEqual([]);
    expect(s.bitmaps.stats().thumbnails).toBe(8);
  });

  it('shows a failed picture as unavailable at once and lists the failures, in drawing order, only when all are done', async () => {
    const { s, asked, waitAsked } = fillSession(1);
    let settled = false;
    const loading = s.loadDocument(rowBoard(3)).then((result) => {
      settled = true;
      return result;
    });
    await waitAsked(1);
    asked[0].d.reject(new ImageDecodeError('too slow'));
    await waitAsked(2);
    const failedItem = s.scene.items.find((item) => item.name === asked[0].name)!;
    expect(failedItem.image).toBeNull();
    expect(failedItem.originalData).not.toBeNull();
    expect(settled).toBe(false);
    asked[1].d.reject(new ImageDecodeError(''));
    await waitAsked(3);
    asked[2].d.resolve(fakeDecoded(2, 2));
    const { errors } = await loading;
    expect(errors.map((e) => e.itemName)).toEqual(['p1', 'p2']);
    expect(errors[1].message).toBe('“p2”: too slow');
    expect(s.errors).toBe(errors);
  });

  it('drops the thumbnails of a board replaced meanwhile and never decodes the rest', async () => {
    const { s, asked, waitAsked } = fillSession(1);
    const first = s.loadDocument(rowBoard(3));
    await waitAsked(1);
    const firstScene = s.scene;
    const second = s.loadDocument(boardRecord([{ name: 'b.png', bytes: PNG }]));
    const late = fakeDecoded(2, 2);
    asked[0].d.resolve(late);
    expect(await first).toEqual({ scene: firstScene, errors: [], isReplaced: true });
    await waitAsked(2);
    asked[1].d.resolve(fakeDecoded(2, 2));
    await second;
    expect(late.closed).toBe(1);
    // The first board's other two pictures never reached the decoder.
    expect(asked.length).toBe(2);
    expect(s.scene.items.filter((item) => s.bitmaps.hasThumbnail(item)).map((item) => item.name)).toEqual(['b.png']);
    expect(s.errors).toEqual([]);
  });

  it('takes the thumbnails begun while its file was read, asks the others the view first, and decodes each picture once', async () => {
    // Four lanes: half of them run ahead while the file is read.
    const { s, asked, waitAsked } = fillSession(4);
    const record = rowBoard(7);
    record.camera = { ...record.camera, cx: 5000 };
    const readAhead = s.prepareToOpen();
    for (const item of record.items) if (item.imageData) readAhead.add(item.imageData);
    expect(await waitAsked(2)).toEqual(['p0', 'p1']);
    for (let t = 0; t < 5; t++) await flush();
    expect(asked).toHaveLength(2);
    asked[0].d.resolve(fakeDecoded(2, 2));
    expect(await waitAsked(3)).toEqual(['p0', 'p1', 'p2']);
    const loading = s.loadDocument(record, undefined, undefined, { readAhead, viewport: { width: 900, height: 600 } });
    // The board takes what has begun before any lane frees.
    for (let t = 0; t < 10; t++) await flush();
    for (let i = 1; i < 7; i++) {
      await waitAsked(Math.min(7, i + 2));
      asked[i].d.resolve(fakeDecoded(2, 2));
    }
    const { errors } = await loading;
    expect(errors).toEqual([]);
    // p3 to p6 had not begun: they come in the view's order (p5 at its centre).
    expect(asked.map((a) => a.name)).toEqual(['p0', 'p1', 'p2', 'p5', 'p4', 'p6', 'p3']);
    expect(s.scene.items.every((item) => s.bitmaps.hasThumbnail(item))).toBe(true);
    expect(readAhead.pending).toBe(0);
  });

  it('leaves nothing of a read-ahead whose board never opened', async () => {
    const { s, asked, waitAsked } = fillSession(1);
    const readAhead = s.prepareToOpen();
    for (const item of rowBoard(3).items) if (item.imageData) readAhead.add(item.imageData);
    await waitAsked(1);
    readAhead.drop();
    const late = fakeDecoded(2, 2);
    asked[0].d.resolve(late);
    // Another board opens; only its own picture is decoded.
    const opening = s.loadDocument(boardRecord([{ name: 'c.png', bytes: PNG.slice() }]));
    await waitAsked(2);
    asked[1].d.resolve(fakeDecoded(2, 2));
    await opening;
    for (let t = 0; t < 5; t++) await flush();
    expect(late.closed).toBe(1);
    expect(asked).toHaveLength(2);
    expect(s.scene.items.filter((item) => s.bitmaps.hasThumbnail(item)).map((item) => item.name)).toEqual(['c.png']);
  });

  it('tells the views of the first thumbnail at once and of later ones at most every fillRedrawMs, the last when all are in', async () => {
    const asked: Deferred<FakeDecoded>[] = [];
    const s = new BoardSession(undefined, undefined, {
      decoders: {
        thumbnail: () => {
          const d = deferred<FakeDecoded>();
          asked.push(d);
          return d.promise;
        },
        full: async (_bytes, size) => fakeDecoded(size.width, size.height),
      },
      canvasFactory: fakeCanvases().factory,
      decodeWorkers: 4,
      fillRedrawMs: 60_000,
    });
    const heard: string[] = [];
    s.bitmaps.addThumbnailBackListener((item) => heard.push(item.name));
    const loading = s.loadDocument(rowBoard(4));
    for (let t = 0; t < 50 && asked.length < 4; t++) await flush();
    asked[0].resolve(fakeDecoded(2, 2));
    await flush();
    asked[1].resolve(fakeDecoded(2, 2));
    asked[2].resolve(fakeDecoded(2, 2));
    await flush();
    expect(heard.length).toBe(1);
    asked[3].resolve(fakeDecoded(2, 2));
    await loading;
    // The last came with the end of the fill, not a minute later.
    expect(heard.length).toBe(2);
  });

  it('tells the views of thumbnails off the view less often than of those on it, and waits longer on a large board', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    // The fake clock leaves setImmediate alone: decodes settle without it.
    const settle = async () => {
      for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
    };
    try {
      const pending = new Map<string, Deferred<FakeDecoded>>();
      const s = new BoardSession(undefined, undefined, {
        decoders: {
          thumbnail: (bytes) => {
            const d = deferred<FakeDecoded>();
            pending.set(`p${new DataView(bytes.buffer, bytes.byteOffset).getUint32(16) - 1}`, d);
            return d.promise;
          },
          full: async (_bytes, size) => fakeDecoded(size.width, size.height),
        },
        canvasFactory: fakeCanvases().factory,
        decodeWorkers: 4,
        fillRedrawMs: 100,
        fillOffViewRedrawMs: 1000,
      });
      const heard: string[] = [];
      s.bitmaps.addThumbnailBackListener((item) => heard.push(item.name));
      // p2 is on the view (centred on it, 900 x 600), the others 1000 apart off it.
      const loading = s.loadDocument(rowBoard(4));
      for (let t = 0; t < 50 && pending.size < 4; t++) await settle();
      const arrive = async (name: string) => {
        pending.get(name)!.resolve(fakeDecoded(2, 2));
        await settle();
      };
      await arrive('p1');
      expect(heard).toEqual(['p1']);
      vi.advanceTimersByTime(100);
      await arrive('p3');
      vi.advanceTimersByTime(899);
      expect(heard).toEqual(['p1']);
      vi.advanceTimersByTime(1);
      expect(heard).toEqual(['p1', 'p3']);
      // On the view, 100 ms after the last is enough.
      vi.advanceTimersByTime(100);
      await arrive('p2');
      expect(heard).toEqual(['p1', 'p3', 'p2']);
      await arrive('p0');
      await loading;
      expect(heard).toEqual(['p1', 'p3', 'p2', 'p0']);

      // 10,000 pictures: half a second on the view, two seconds off it.
      heard.length = 0;
      pending.clear();
      const large = new BoardDocument();
      for (let i = 0; i < 10_000; i++) {
        const item = new BoardItem('image');
        item.name = `q${i}`;
        item.originalData = new Uint8Array(PNG.length);
        item.originalData.set(PNG);
        new DataView(item.originalData.buffer).setUint32(16, i + 1);
        item.center = { x: i < 2 ? 0 : 100_000 + i, y: 0 };
        item.size = { width: 10, height: 10 };
        large.items.push(item);
      }
      const filling = s.loadDocument(large.document());
      for (let t = 0; t < 50 && pending.size < 4; t++) await settle();
      await arrive('p0');
      await arrive('p1');
      vi.advanceTimersByTime(499);
      expect(heard).toEqual(['q0']);
      vi.advanceTimersByTime(1);
      expect(heard).toEqual(['q0', 'q1']);
      await arrive('p2');
      vi.advanceTimersByTime(1999);
      expect(heard).toEqual(['q0', 'q1']);
      vi.advanceTimersByTime(1);
      expect(heard).toEqual(['q0', 'q1', 'q2']);
      s.dispose();
      void filling;
    } finally {
      vi.useRealTimers();
    }
  });

  it('builds a board that takes longer than a slice over several turns, shows it whole in one step, then asks its decodes in later turns', async () => {
    const { s, asked, waitAsked } = fillSession(2);
    const old = s.scene;
    // Every reading of the clock is 5 ms later: each slice builds the least, eight items.
    let clock = 0;
    const now = vi.spyOn(performance, 'now').mockImplementation(() => (clock += 5));
    try {
      const seen: number[] = [];
      let replacedWith = -1;
      const loading = s.loadDocument(rowBoard(20), undefined, undefined, {
        onReplaced: (scene) => {
          replacedWith = scene.items.length;
          // The swap's own task asks no decode: the first lane's worker starts later.
          seen.push(asked.length);
        },
      });
      // The first slice ran in the call; the rest wait for turns of the
      // page, and the board is not swapped in until built.
      for (let i = 0; i < 20; i++) await Promise.resolve();
      expect(s.scene).toBe(old);
      for (let t = 0; t < 100 && asked.length < 2; t++) await flush();
      expect(replacedWith).toBe(20);
      expect(seen).toEqual([0]);
      for (let i = 0; i < 20; i++) {
        await waitAsked(i + 1);
        asked[i].d.resolve(fakeDecoded(2, 2));
      }
      const { errors } = await loading;
      expect(errors).toEqual([]);
      expect(s.bitmaps.stats().thumbnails).toBe(20);
    } finally {
      now.mockRestore();
    }
  });

  it('answers whenFilled once the last thumbnail of the open board is in', async () => {
    const { s, asked, waitAsked } = fillSession(1);
    void s.loadDocument(rowBoard(2));
    let filled = false;
    void s.whenFilled().then(() => (filled = true));
    await waitAsked(1);
    asked[0].d.resolve(fakeDecoded(2, 2));
    await waitAsked(2);
    expect(filled).toBe(false);
    asked[1].d.resolve(fakeDecoded(2, 2));
    for (let t = 0; t < 20 && !filled; t++) await flush();
    expect(filled).toBe(true);
  });
});

describe('BoardSession.loadDocument progress', () => {
  it('tells how many pictures are done, failures included, and gives the page a turn between decodes', async () => {
    const { s, thumbs } = session();
    const heard: string[] = [];
    let turns = 0;
    const channel = new MessageChannel();
    // A message sent before each decode is answered; it arrives before the
    // next decode only when the load waits for a later task in between.
    channel.port1.onmessage = () => turns++;
    const loading = s.loadDocument(boardRecord([{ name: 'a.png', bytes: PNG }, { name: 'b.png', bytes: BROKEN_PNG }, { name: 'c.png', bytes: PNG }]), undefined, (done, total) => {
      heard.push(`${done}/${total}`);
      channel.port2.postMessage(null);
    });
    const answers = [fakeDecoded(2, 2), new ImageDecodeError(''), fakeDecoded(2, 2)];
    const turnsAtDecode: number[] = [];
    for (const [i, answer] of answers.entries()) {
      for (let t = 0; t < 50 && thumbs.length <= i; t++) await Promise.resolve().then(() => new Promise((r) => setImmediate(r)));
      turnsAtDecode.push(turns);
      if (answer instanceof Error) thumbs[i].d.reject(answer);
      else thumbs[i].d.resolve(answer);
    }
    await loading;
    channel.port1.close();
    expect(heard).toEqual(['0/3', '1/3', '2/3', '3/3']);
    expect(turnsAtDecode.slice(1).every((n, i) => n > turnsAtDecode[i])).toBe(true);
  });
});

describe('BoardSession.loadDocument and the drawing caches', () => {
  it.each([
    ['empties the preview, grey and frame caches when the new board opens', true, [0, 1, 1, 1]],
    ['keeps them when the board changed meanwhile', false, [1, 0, 0, 0]],
  ] as const)('%s', async (_name, current, [previews, previewClears, greyClears, frameClears]) => {
    const { s, thumbs } = session();
    const previewClear = vi.spyOn(s.previews, 'clear');
    const greyClear = vi.spyOn(s.grayscale, 'clear');
    const frameClear = vi.spyOn(s.frames, 'clear');
    // One reduced copy held: a 4000 × 3000 source drawn at 100 × 75.
    const ctx = fakeCanvases().factory(1, 1).ctx;
    s.previews.draw(ctx, 'old', { width: 4000, height: 3000 } as unknown as HTMLCanvasElement, 0, 0, 4000, 3000, 0, 0, 100, 75, 1, false);
    expect(s.previews.size).toBe(1);
    const loading = s.loadDocument(boardRecord([{ name: 'a.png', bytes: PNG }]), () => current).catch(() => undefined);
    if (current) await answerThumbnails(thumbs, [fakeDecoded(2, 2)]);
    await loading;
    expect([s.previews.size, previewClear.mock.calls.length, greyClear.mock.calls.length, frameClear.mock.calls.length]).toEqual([
      previews,
      previewClears,
      greyClears,
      frameClears,
    ]);
  });
});

describe('BoardSession.addImageBytes', () => {
  it.each([
    [2048, 684, 'bmp', { width: 640, height: 213.75 }, 'public.bmp'],
    [100, 300, 'png', { width: 100, height: 300 }, 'public.png'],
    [300, 2000, 'gif', { width: 96, height: 640 }, 'public.gif'],
  ] as const)('sizes a %s × %s %s card within 640', async (w, h, container, size, uti) => {
    const { s, thumbs } = session();
    const adding = s.addImageBytes(PNG, 'pic', { x: 5, y: 6 });
    await answerThumbnails(thumbs, [fakeDecoded(10, 10, w, h, container)]);
    const item = await adding;
    expect(item.size).toEqual(size);
    expect(item.originalUTI).toBe(uti);
    expect(item.bilinear).toBe(true);
    expect(item.center).toEqual({ x: 5, y: 6 });
    expect(s.scene.items.at(-1)).toBe(item);
  });

  it('never gives a card a zero or NaN size when the decode measures zero', async () => {
    const { s, thumbs } = session();
    const adding = s.addImageBytes(PNG, 'pic');
    await answerThumbnails(thumbs, [fakeDecoded(0, 0, 0, 0)]);
    const item = await adding;
    expect(item.size.width).toBeGreaterThan(0);
    expect(item.size.height).toBeGreaterThan(0);
    expect(Number.isFinite(item.size.width) && Number.isFinite(item.size.height)).toBe(true);
  });

  it('drops a picture whose board was replaced during its decode and releases the thumbnail', async () => {
    const { s, thumbs } = session();
    const adding = s.addImageBytes(PNG, 'pic');
    await flush();
    s.scene = new BoardDocument();
    const thumb = fakeDecoded(2, 2);
    await answerThumbnails(thumbs, [thumb]);
    await expect(adding).rejects.toThrow('Board changed during import');
    expect(thumb.closed).toBe(1);
    expect(s.scene.items).toEqual([]);
    expect(s.bitmaps.stats().thumbnails).toBe(0);
  });

  it.each([
    ['HEIC bytes', HEIC, /HEIC or HEIF/],
    ['bytes of no picture', new Uint8Array([1, 2, 3]), /^“x”: unsupported or corrupt image data$/],
  ])('refuses %s before decoding', async (_name, bytes, message) => {
    const { s, thumbs } = session();
    await expect(s.addImageBytes(bytes, 'x')).rejects.toThrow(message);
    expect(thumbs).toHaveLength(0);
  });

  it('reports a failed decode and adds nothing', async () => {
    const { s, thumbs, decodeErrors } = session();
    const adding = s.addImageBytes(BROKEN_PNG, 'x');
    await answerThumbnails(thumbs, [new ImageDecodeError('Could not decode PNG image')]);
    await expect(adding).rejects.toThrow('Could not decode PNG image');
    expect(decodeErrors).toHaveLength(1);
    expect(s.scene.items).toEqual([]);
    expect(s.bitmaps.stats().thumbnails).toBe(0);
  });
});

describe('BoardSession.loadText', () => {
  it('rejects malformed text and keeps the open board', async () => {
    const { s } = session();
    const before = s.scene;
    await expect(s.loadText('{"format":"kolvex"}')).rejects.toThrow('$.background: missing required key');
    expect(s.scene).toBe(before);
  });
});

describe('machineMemoryGiB', () => {
  it.each([
    ['the host tells', { __kolvexMachineMemoryGiB: 23.5, navigator: { deviceMemory: 8 } }, 23.5],
    ['the engine tells', { navigator: { deviceMemory: 4 } }, 4],
    ['a value from the host that is no memory is passed over', { __kolvexMachineMemoryGiB: 'lots', navigator: { deviceMemory: 2 } }, 2],
    ['no one tells', { navigator: {} }, undefined],
  ])('reads the machine memory: %s', (_, scope, gib) => {
    expect(machineMemoryGiB(scope)).toBe(gib);
  });
});

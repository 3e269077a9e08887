import { describe, expect, it, vi } from 'vitest';
import { PHOTO_COPY_SLICE_BYTES, OffThreadDecoder, OffThreadDecoderPool, SMALL_PICTURE_PIXELS, type PictureDecodeWorker } from './decodeOffThread.ts';
import type { PictureDecodeAnswer, PictureDecodeBatch, PictureDecodeMessage, PictureDecodeRequest } from './pictureDecode.worker.ts';
import { PictureBlobs } from './pictureBlob.ts';
import { PhotoBuffers } from './photoBuffers.ts';
import { PictureMemoryBudget } from '../caches/PictureMemoryBudget.ts';

// What the page does with each way its decoding worker answers or fails;
// the worker's decoding itself is checked in WebKitGTK (the browser test).

type Answer = 'pixels' | 'error' | 'never';

class FakeWorker implements PictureDecodeWorker {
  onmessage: ((event: MessageEvent<PictureDecodeMessage>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  readonly requests: PictureDecodeRequest[] = [];
  constructor(
    private readonly answer: Answer,
    loads = true,
  ) {
    queueMicrotask(() => (loads ? this.send({ type: 'ready' }) : this.onerror?.({ preventDefault() {}, message: '' } as ErrorEvent)));
  }
  send(message: PictureDecodeMessage): void {
    this.onmessage?.({ data: message } as MessageEvent<PictureDecodeMessage>);
  }
  /** How many messages came, a batch counting once. */
  messages = 0;
  postMessage(message: PictureDecodeRequest | PictureDecodeBatch): void {
    this.messages++;
    const requests = 'batch' in message ? message.batch : [message];
    this.requests.push(...requests);
    // As the worker does, a Blob made of moved bytes goes back where asked.
    const answers = requests.map((request): PictureDecodeAnswer =>
      this.answer === 'pixels'
        ? { ...pixelsOf(request.id, request.width, request.height), ...(request.wantsBlob ? { blob: new Blob([request.bytes!], { type: request.type }) } : {}) }
        : { type: 'error', id: request.id, message: 'bad data' },
    );
    requests.forEach((request, i) => {
      if (request.givesBack) answers[i].spare = request.bytes!.buffer;
    });
    if (this.answer === 'never') return;
    queueMicrotask(() => this.send('batch' in message ? { type: 'batch', answers } : answers[0]));
  }
  terminate(): void {
    this.terminated = true;
  }
}

function pixelsOf(id: number, width: number, height: number): PictureDecodeAnswer {
  return { type: 'pixels', id, width, height, pixels: new Uint8ClampedArray(width * height * 4) };
}

function decoderWith(make: () => PictureDecodeWorker | null) {
  const workers: (PictureDecodeWorker | null)[] = [];
  const decoder = new OffThreadDecoder({
    blobs: new PictureBlobs(),
    createWorker: () => {
      const at = workers.push(null) - 1;
      workers[at] = make();
      return workers[at];
    },
    baseMs: 1000,
    perMegapixelMs: 100,
    idleMs: 1000,
  });
  return { decoder, workers };
}

const BYTES = Uint8Array.of(1, 2, 3);

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('OffThreadDecoder', () => {
  it('answers the pixels the worker drew, from a moved copy of the bytes, with one worker for every decode', async () => {
    const { decoder, workers } = decoderWith(() => new FakeWorker('pixels'));
    const [a, b] = await Promise.all([decoder.decode(BYTES, 'image/jpeg', 32, 24, 1e6), decoder.decode(BYTES, 'image/png', 16, 12, 1e6)]);
    expect([a?.width, b?.width]).toEqual([32, 16]);
    expect(workers).toHaveLength(1);
    const requests = (workers[0] as FakeWorker).requests;
    expect(requests.map((r) => [r.type, r.width, r.height])).toEqual([['image/jpeg', 32, 24], ['image/png', 16, 12]]);
    expect(requests.map((r) => [r.blob, [...r.bytes!], r.bytes === BYTES])).toEqual([[undefined, [1, 2, 3], false], [undefined, [1, 2, 3], false]]);
    expect([...BYTES]).toEqual([1, 2, 3]);
  });

  it("keeps the Blob the worker made of a picture's bytes and sends it, with no copy, for the picture's next decode", async () => {
    const blobs = new PictureBlobs();
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs, createWorker: () => workers[workers.push(new FakeWorker('pixels')) - 1] });
    const photo = Uint8Array.of(7, 7, 7, 7);
    expect((await decoder.decode(photo, 'image/png', 320, 240, 4000 * 3000))?.width).toBe(320);
    expect(blobs.has(photo)).toBe(true);
    expect((await decoder.decode(photo, 'image/png', 640, 480, 4000 * 3000))?.width).toBe(640);
    // Another type of the same bytes is another Blob: a copy goes again.
    expect((await decoder.decode(photo, 'image/webp', 640, 480, 4000 * 3000))?.width).toBe(640);
    const requests = workers[0].requests;
    expect(requests.map((r) => [!!r.bytes, r.blob?.size ?? null, !!r.wantsBlob])).toEqual([[true, null, true], [false, 4, false], [true, null, true]]);
    expect(blobs.made).toBe(0);
  });

  it('without Blobs, sends every photo as a moved copy of its bytes, even one with a kept Blob, into the buffer given back', async () => {
    const blobs = new PictureBlobs();
    const photo = Uint8Array.of(5, 5, 5, 5);
    blobs.keep(photo, new Blob([photo], { type: 'image/png' }));
    const buffers = new PhotoBuffers({ minBytes: 0 });
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs, buffers, usesBlobs: false, createWorker: () => workers[workers.push(new FakeWorker('pixels')) - 1] });
    for (const width of [320, 640]) expect((await decoder.decode(photo, 'image/png', width, 240, 4000 * 3000))?.width).toBe(width);
    const requests = workers[0].requests;
    expect(requests.map((r) => [r.bytes ? [...r.bytes] : null, r.blob ?? null, !!r.wantsBlob, !!r.givesBack])).toEqual([
      [[5, 5, 5, 5], null, false, true],
      [[5, 5, 5, 5], null, false, true],
    ]);
    // The second copy went into the buffer the first came back in.
    expect(buffers.keptBytes).toBe(4);
    expect(blobs.made).toBe(0);
  });

  it.each([
    ['a small picture, copied with others', 'small'],
    ['a photo, copied into a buffer given back', 'copy'],
    ['a photo sent as its kept Blob, read by the worker', 'blob'],
  ] as const)("charges the window's budget with the file's copy for %s from the ask until the answer", async (_name, road) => {
    const memory = new PictureMemoryBudget(1 << 30);
    const buffers = new PhotoBuffers({ minBytes: 0 });
    const blobs = new PictureBlobs();
    const bytes = new Uint8Array(road === 'small' ? 300 : 5000).fill(7);
    if (road === 'blob') blobs.keep(bytes, new Blob([bytes], { type: 'image/png' }));
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs, buffers, createWorker: () => workers[workers.push(new FakeWorker('never')) - 1] });
    const pixels = road === 'small' ? 64 : 4000 * 3000;
    const decoded = decoder.decode(bytes, 'image/png', 8, 8, pixels, undefined, memory);
    await vi.waitFor(() => expect(workers[0]?.requests).toHaveLength(1));
    const [request] = workers[0].requests;
    expect([!!request.blob, !!request.givesBack]).toEqual([road === 'blob', road === 'copy']);
    expect(memory.usedBytes).toBe(bytes.length);
    workers[0].send({ ...pixelsOf(request.id, 8, 8), ...(request.givesBack ? { spare: request.bytes!.buffer } : {}) });
    expect((await decoded)?.width).toBe(8);
    // A buffer given back stays charged while it is kept for the next copy.
    expect(memory.usedBytes).toBe(road === 'copy' ? bytes.length : 0);
    buffers.clear();
    expect(memory.usedBytes).toBe(0);
    // A decode waiting when its worker ends is uncharged with it.
    const waiting = decoder.decode(bytes, 'image/png', 8, 8, pixels, undefined, memory);
    await vi.waitFor(() => expect(workers[0].requests).toHaveLength(2));
    expect(memory.usedBytes).toBe(bytes.length);
    decoder.stop();
    expect(await waiting).toBeNull();
    expect(memory.usedBytes).toBe(0);
  });

  it('sends small pictures asked in one turn as copies of their bytes in one message, and a large one alone', async () => {
    const blobs = new PictureBlobs();
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs, createWorker: () => workers[workers.push(new FakeWorker('pixels')) - 1] });
    const small = [Uint8Array.of(1), Uint8Array.of(2), Uint8Array.of(3)];
    const large = Uint8Array.of(9, 9);
    const answers = await Promise.all([
      ...small.map((bytes, i) => decoder.decode(bytes, 'image/jpeg', 8 + i, 8, 64)),
      decoder.decode(large, 'image/png', 320, 240, 4000 * 3000),
      decoder.decode(Uint8Array.of(4), 'image/png', 256, 256, SMALL_PICTURE_PIXELS + 1),
    ]);
    expect(answers.map((one) => one?.width)).toEqual([8, 9, 10, 320, 256]);
    const worker = workers[0];
    expect(workers).toHaveLength(1);
    // One message for the three small ones, one each for the others.
    expect(worker.messages).toBe(3);
    const requests = worker.requests;
    expect(requests.filter((r) => !r.wantsBlob).map((r) => [...r.bytes!])).toEqual([[1], [2], [3]]);
    expect(requests.filter((r) => r.wantsBlob).map((r) => [...r.bytes!])).toEqual([[9, 9], [4]]);
    expect(blobs.made).toBe(0);
    // The caller's bytes stay its own.
    expect(small.map((bytes) => [...bytes])).toEqual([[1], [2], [3]]);
  });

  it('answers null for every small picture of a batch that was waiting when the worker ended', async () => {
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs: new PictureBlobs(), createWorker: () => workers[workers.push(new FakeWorker('never')) - 1] });
    const answers = Promise.all([decoder.decode(BYTES, 'image/png', 8, 8, 64), decoder.decode(BYTES, 'image/png', 8, 8, 64)]);
    for (let t = 0; t < 200 && (workers[0]?.messages ?? 0) === 0; t++) await nextTask();
    expect(workers[0].messages).toBe(1);
    decoder.stop();
    expect(await answers).toEqual([null, null]);
  });

  it('sends a small picture asked after the worker ended to the next worker', async () => {
    const { decoder, workers } = decoderWith(() => new FakeWorker('pixels'));
    const first = decoder.decode(BYTES, 'image/png', 8, 8, 64);
    for (let t = 0; t < 20; t++) await Promise.resolve();
    decoder.stop();
    expect(await first).toBeNull();
    expect((await decoder.decode(BYTES, 'image/png', 8, 8, 64))?.width).toBe(8);
    expect(workers).toHaveLength(2);
  });

  // Frame header of a 4 × 3 JPEG, after what comes before it.
  const jpegWith = (...before: number[]) => Uint8Array.of(0xff, 0xd8, ...before, 0xff, 0xc0, 0, 11, 8, 0, 3, 0, 4, 1, 1, 0x11, 0, 0xff, 0xd9);
  // EXIF APP1 with orientation 6, little-endian.
  const turned = [0xff, 0xe1, 0, 34, ...[...'Exif\0\0II'].map((c) => c.charCodeAt(0)), 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0];
  it.each([
    ['a JPEG shown as stored', jpegWith(), 'image/jpeg', true],
    ['a JPEG turned by its EXIF orientation', jpegWith(...turned), 'image/jpeg', false],
    ['a PNG', BYTES, 'image/png', false],
  ])('lets the worker decode at a reduced scale only %s', async (_, bytes, type, mayScale) => {
    const { decoder, workers } = decoderWith(() => new FakeWorker('pixels'));
    await decoder.decode(bytes, type, 2, 2, 12);
    expect((workers[0] as FakeWorker).requests[0].mayScale).toBe(mayScale);
  });

  it.each([
    ['no worker can be made', () => null, 1],
    ['the worker cannot be made', () => {
      throw new Error('blocked');
    }, 1],
    ['the worker script does not load', () => new FakeWorker('pixels', false), 1],
  ])('answers null, and never tries again, when %s', async (_, make, made) => {
    const { decoder, workers } = decoderWith(make);
    expect(await decoder.decode(BYTES, 'image/png', 8, 8, 64)).toBeNull();
    expect(await decoder.decode(BYTES, 'image/png', 8, 8, 64)).toBeNull();
    expect(workers).toHaveLength(made);
  });

  it('answers null for a picture the worker cannot read and keeps the worker', async () => {
    const { decoder, workers } = decoderWith(() => new FakeWorker('error'));
    expect(await decoder.decode(BYTES, 'image/png', 8, 8, 64)).toBeNull();
    expect(await decoder.decode(BYTES, 'image/png', 8, 8, 64)).toBeNull();
    expect(workers).toHaveLength(1);
    expect((workers[0] as FakeWorker).terminated).toBe(false);
  });

  it('ends a worker that runs past the time limit, drops its late answer and starts a new one for the next decode', async () => {
    vi.useFakeTimers();
    try {
      let made = 0;
      const { decoder, workers } = decoderWith(() => new FakeWorker(made++ === 0 ? 'never' : 'pixels'));
      const slow = decoder.decode(BYTES, 'image/jpeg', 8, 8, 2e6);
      await vi.advanceTimersByTimeAsync(1000 + 200 - 1);
      const first = workers[0] as FakeWorker;
      expect(first.terminated).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await slow).toBeNull();
      expect(first.terminated).toBe(true);
      // A late answer is dropped.
      first.send(pixelsOf(first.requests[0].id, 8, 8));
      expect((await decoder.decode(BYTES, 'image/jpeg', 8, 8, 64))?.width).toBe(8);
      expect(workers).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends the worker after a while without work and starts a new one for the next decode', async () => {
    vi.useFakeTimers();
    try {
      const { decoder, workers } = decoderWith(() => new FakeWorker('pixels'));
      await decoder.decode(BYTES, 'image/png', 8, 8, 64);
      await vi.advanceTimersByTimeAsync(999);
      await decoder.decode(BYTES, 'image/png', 8, 8, 64);
      await vi.advanceTimersByTimeAsync(999);
      expect(workers.map((w) => (w as FakeWorker).terminated)).toEqual([false]);
      await vi.advanceTimersByTimeAsync(1);
      expect(workers.map((w) => (w as FakeWorker).terminated)).toEqual([true]);
      expect(await decoder.decode(BYTES, 'image/png', 8, 8, 64)).not.toBeNull();
      expect(workers).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

// A JPEG's head: an optional EXIF orientation, then its frame's size.
const be16 = (n: number) => [(n >> 8) & 255, n & 255];
function jpegHead(width: number, height: number, orientation = 1, frame = 0xc0): Uint8Array {
  const tiff = [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, ...be16(orientation), 0, 0, 0, 0, 0, 0];
  const exif = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
  const app1 = orientation === 1 ? [] : [0xff, 0xe1, ...be16(exif.length + 2), ...exif];
  const sof = [0xff, frame, ...be16(17), 8, ...be16(height), ...be16(width), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1];
  return Uint8Array.from([0xff, 0xd8, ...app1, ...sof, 0xff, 0xda, 0, 12, ...new Array(64).fill(0), 0xff, 0xd9]);
}

describe('OffThreadDecoder: a photo the worker reduces itself', () => {
  // readWhole: the worker's own decoder reads it, so no Blob of it comes
  // back; else the engine decodes it from a Blob the worker makes and
  // hands back to be kept. Either way the page makes none.
  const cases: { name: string; bytes: Uint8Array; type: string; imageDecoder: boolean; readWhole: boolean }[] = [
    { name: 'an upright 6000 x 4500 JPEG where the engine has no ImageDecoder', bytes: jpegHead(6000, 4500), type: 'image/jpeg', imageDecoder: false, readWhole: true },
    { name: 'a turned 6000 x 4500 JPEG where the engine has ImageDecoder', bytes: jpegHead(6000, 4500, 6), type: 'image/jpeg', imageDecoder: true, readWhole: true },
    { name: 'a progressive 6000 x 4500 JPEG (reduced at 1/8)', bytes: jpegHead(6000, 4500, 1, 0xc2), type: 'image/jpeg', imageDecoder: false, readWhole: true },
    { name: 'an upright 6000 x 4500 JPEG where ImageDecoder reduces it', bytes: jpegHead(6000, 4500), type: 'image/jpeg', imageDecoder: true, readWhole: false },
    { name: 'a JPEG under 6 megapixels (the engine decodes it)', bytes: jpegHead(2000, 1500), type: 'image/jpeg', imageDecoder: false, readWhole: false },
    { name: 'an arithmetic-coded JPEG (left to the engine)', bytes: jpegHead(6000, 4500, 1, 0xc9), type: 'image/jpeg', imageDecoder: false, readWhole: false },
  ];
  for (const one of cases) {
    it(`sends ${one.name} as a moved copy of its bytes, with no Blob made on the page${one.readWhole ? ' or kept' : ', and keeps the Blob made for it'}`, async () => {
      const scope = globalThis as { ImageDecoder?: unknown };
      const had = scope.ImageDecoder;
      if (one.imageDecoder) scope.ImageDecoder = function ImageDecoder() {};
      try {
        const blobs = new PictureBlobs();
        const workers: FakeWorker[] = [];
        const decoder = new OffThreadDecoder({ blobs, createWorker: () => workers[workers.push(new FakeWorker('pixels')) - 1] });
        const kept = [...one.bytes];
        const answer = await decoder.decode(one.bytes, one.type, 320, 240, 6000 * 4500);
        expect(answer?.width).toBe(320);
        const [request] = workers[0].requests;
        expect([!!request.bytes, !!request.blob, !!request.wantsBlob, blobs.made, blobs.has(one.bytes)]).toEqual([true, false, !one.readWhole, 0, !one.readWhole]);
        expect([...request.bytes!]).toEqual(kept);
        expect(request.bytes).not.toBe(one.bytes);
        expect([...one.bytes]).toEqual(kept);
      } finally {
        scope.ImageDecoder = had;
        if (had === undefined) delete scope.ImageDecoder;
      }
    });
  }

  it("copies the next photo into the buffer a worker gave back, and never a small picture's", async () => {
    const buffers = new PhotoBuffers();
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs: new PictureBlobs(), buffers, createWorker: () => workers[workers.push(new FakeWorker('pixels')) - 1] });
    const photo = (length: number, fill: number) => {
      const bytes = new Uint8Array(length).fill(fill);
      bytes.set(jpegHead(6000, 4500));
      return bytes;
    };
    const first = photo(PHOTO_COPY_SLICE_BYTES + 1000, 1);
    const second = photo(PHOTO_COPY_SLICE_BYTES + 500, 2);
    await decoder.decode(first, 'image/jpeg', 320, 240, 6000 * 4500);
    await decoder.decode(second, 'image/jpeg', 320, 240, 6000 * 4500);
    await decoder.decode(Uint8Array.of(5), 'image/jpeg', 8, 8, 64);
    const requests = workers[0].requests;
    expect(requests.map((r) => [r.bytes!.length, !!r.givesBack])).toEqual([[first.length, true], [second.length, true], [1, false]]);
    expect(requests[1].bytes!.buffer).toBe(requests[0].bytes!.buffer);
    expect(requests[1].bytes!.every((value, i) => value === second[i])).toBe(true);
    expect(buffers.keptBytes).toBe(first.length);
    buffers.clear();
  });

  it('sends a photo larger than a copy slice whole and unchanged, and the caller keeps its bytes', async () => {
    const head = jpegHead(6000, 4500);
    const bytes = new Uint8Array(2 * PHOTO_COPY_SLICE_BYTES + 12345);
    for (let i = head.length; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 11)) & 255;
    bytes.set(head);
    const workers: FakeWorker[] = [];
    const decoder = new OffThreadDecoder({ blobs: new PictureBlobs(), createWorker: () => workers[workers.push(new FakeWorker('pixels')) - 1] });
    expect((await decoder.decode(bytes, 'image/jpeg', 320, 240, 6000 * 4500))?.width).toBe(320);
    const sent = workers[0].requests[0].bytes!;
    expect(sent.length).toBe(bytes.length);
    expect(sent.every((value, i) => value === bytes[i])).toBe(true);
    expect(bytes.buffer.byteLength).toBe(bytes.length);
  });
});

describe('OffThreadDecoderPool', () => {
  it('starts every worker on prestart, decodes on them, and ends those no decode came to', async () => {
    vi.useFakeTimers();
    try {
      const made: FakeWorker[] = [];
      const pool = new OffThreadDecoderPool(3, { createWorker: () => made[made.push(new FakeWorker('pixels')) - 1], idleMs: 1000 });
      pool.prestart(8000);
      pool.prestart(8000);
      expect(made).toHaveLength(3);
      await vi.advanceTimersByTimeAsync(4000);
      expect(made.map((w) => w.terminated)).toEqual([false, false, false]);
      expect((await pool.decode(Uint8Array.of(9, 9), 'image/png', 320, 240, 4000 * 3000))?.width).toBe(320);
      expect(made).toHaveLength(3);
      // The one that decoded ends as idle workers do; the others at their hold's end.
      await vi.advanceTimersByTimeAsync(1000);
      expect(made.map((w) => w.terminated)).toEqual([true, false, false]);
      await vi.advanceTimersByTimeAsync(2999);
      expect(made.map((w) => w.terminated)).toEqual([true, false, false]);
      await vi.advanceTimersByTimeAsync(1);
      expect(made.map((w) => w.terminated)).toEqual([true, true, true]);
      expect(made.map((w) => w.requests.length)).toEqual([1, 0, 0]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends every worker on stop, answering the decodes waiting on them null', async () => {
    const made: FakeWorker[] = [];
    const pool = new OffThreadDecoderPool(2, { createWorker: () => made[made.push(new FakeWorker('never')) - 1], baseMs: 60_000, idleMs: 60_000 });
    const waiting = [0, 1].map(() => pool.decode(Uint8Array.of(9, 9), 'image/png', 320, 240, 4000 * 3000));
    await vi.waitFor(() => expect(made.reduce((n, w) => n + w.requests.length, 0)).toBe(2), { timeout: 2000 });
    pool.stop();
    expect(await Promise.all(waiting)).toEqual([null, null]);
    expect(made.map((w) => w.terminated)).toEqual([true, true]);
  });

  it('gives a decode to a warm worker before a fresh one, and starts only so many fresh ones at once while warm ones can take it', async () => {
    // Answers only when told, so each worker's queue stays as the pool left it.
    class HeldWorker extends FakeWorker {
      held: PictureDecodeRequest[] = [];
      constructor() {
        super('never');
      }
      override postMessage(message: PictureDecodeRequest | PictureDecodeBatch): void {
        super.postMessage(message);
        this.held.push(...('batch' in message ? message.batch : [message]));
      }
      fail(): void {
        const answers = this.held.map((request): PictureDecodeAnswer => ({ type: 'error', id: request.id, message: 'bad data' }));
        this.held = [];
        for (const one of answers) this.send(one);
      }
      release(): void {
        const answers = this.held.map((request) => pixelsOf(request.id, request.width, request.height));
        this.held = [];
        for (const one of answers) this.send(one);
      }
    }
    const made: HeldWorker[] = [];
    const pool = new OffThreadDecoderPool(5, { createWorker: () => made[made.push(new HeldWorker()) - 1], baseMs: 60_000, idleMs: 60_000, coldAtOnce: 2 });
    const asked = () => made.map((worker) => worker.requests.length);
    const settle = async (total: number) => {
      for (let t = 0; t < 200 && made.reduce((n, w) => n + w.requests.length, 0) < total; t++) await nextTask();
    };
    const ask = (count: number) => Array.from({ length: count }, () => pool.decode(BYTES, 'image/jpeg', 8, 8, 64));
    // No worker is warm yet: the first decodes each start a fresh one. The
    // first worker's picture fails, so only the second has decoded one.
    const first = ask(2);
    await settle(2);
    expect(asked()).toEqual([1, 1]);
    made[0].fail();
    made[1].release();
    await Promise.all(first);
    // Both idle: the warm one takes the next.
    const second = ask(1);
    await settle(3);
    expect(asked()).toEqual([1, 2]);
    // Two fresh ones may decode their first at once; the next waits behind
    // the warm worker's one decode, and only the one after that starts a
    // third fresh one: the fifth worker is never made.
    const third = ask(4);
    await settle(7);
    expect(asked()).toEqual([2, 3, 1, 1]);
    pool.stop();
    expect(await Promise.all([...second, ...third])).toEqual([null, null, null, null, null]);
  });

  it('gives each decode to the worker with the fewest waiting, starting workers only as needed', async () => {
    const made: FakeWorker[] = [];
    const pool = new OffThreadDecoderPool(3, {
      createWorker: () => {
        const worker = new FakeWorker('never');
        made.push(worker);
        return worker;
      },
      baseMs: 60_000,
      idleMs: 60_000,
    });
    expect(pool.size).toBe(3);
    for (let i = 0; i < 5; i++) void pool.decode(BYTES, 'image/jpeg', 8, 8, 64);
    // Small pictures go out in a later task, together.
    for (let t = 0; t < 200 && made.reduce((n, w) => n + w.requests.length, 0) < 5; t++) await nextTask();
    expect(made.map((worker) => worker.requests.length)).toEqual([2, 2, 1]);
    for (const worker of made) worker.terminate();
  });
});

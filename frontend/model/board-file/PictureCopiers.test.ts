import { describe, expect, it } from 'vitest';
import { BUFFERS_PER_COPIER, PictureCopiers, pictureCopierCount, type PictureCopyAnswer, type PictureCopyRequest, type PictureCopyWorker } from './PictureCopiers.ts';

// The copiers' real work (a copy into new memory) is checked in the engines
// by the reader's browser test; here, what the reader does around them.

/** A copier double: it starts when told, and copies each request when told. */
class FakeCopier implements PictureCopyWorker {
  onmessage: ((event: MessageEvent<PictureCopyAnswer>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  readonly requests: PictureCopyRequest[] = [];
  isEnded = false;

  postMessage(message: PictureCopyRequest, transfer: Transferable[]): void {
    // Moved, as a worker takes it: the reader's view of it is emptied.
    this.requests.push(structuredClone(message, { transfer }));
  }

  terminate(): void {
    this.isEnded = true;
  }

  start(): void {
    this.send({ type: 'ready' });
  }

  /** Answers the oldest request; `hasMemory` false answers as a copier out of memory does. */
  copyNext(hasMemory = true): ArrayBuffer {
    const { id, buffer, length } = this.requests.shift()!;
    const picture = hasMemory ? new Uint8Array(buffer, 0, length).slice() : null;
    this.send({ type: 'copied', id, picture, buffer });
    return buffer;
  }

  fail(): void {
    this.onerror?.(Object.assign(new Event('error'), { message: 'crashed' }) as ErrorEvent);
  }

  private send(answer: PictureCopyAnswer): void {
    this.onmessage?.({ data: answer } as MessageEvent<PictureCopyAnswer>);
  }
}

function setUp(count = 2, minBytes = 4) {
  const workers: FakeCopier[] = [];
  const heard: { given: Uint8Array; bytes: number[]; ownBuffer: boolean }[] = [];
  const failures: string[] = [];
  const copiers = new PictureCopiers({
    createWorker: () => {
      const worker = new FakeCopier();
      workers.push(worker);
      return worker;
    },
    count,
    minBytes,
    onPicture: (given, bytes) => heard.push({ given, bytes: [...bytes], ownBuffer: bytes.byteOffset === 0 && bytes.buffer.byteLength === bytes.length }),
    onFailure: (error) => failures.push(error.message),
  });
  /** A picture decoded as the reader decodes one: into the buffer offered, or a new one. */
  const read = (...values: number[]) => {
    const into = copiers.pictureBuffer(values.length);
    const bytes = into ?? new Uint8Array(values.length);
    bytes.set(values);
    copiers.give(bytes);
    return { bytes, wasOffered: into !== null };
  };
  return { copiers, workers, heard, failures, read };
}

describe('PictureCopiers', () => {
  it.each([
    // cores, copiers
    [undefined, 0],
    [1, 0],
    [2, 0],
    [4, 1],
    [6, 2],
    [8, 3],
    [32, 3],
  ])('starts copiers by the cores: %s cores give %s', (cores, count) => {
    expect(pictureCopierCount(cores)).toBe(count);
  });

  it('offers no buffer until a copier runs, nor for a small picture, and passes those pictures straight on', () => {
    const { copiers, workers, heard, read } = setUp();
    expect(read(1, 2, 3, 4).wasOffered).toBe(false);
    workers[0].start();
    expect(read(9, 9).wasOffered).toBe(false);
    expect(copiers.pictureBuffer(4)).not.toBeNull();
    expect(heard.map((one) => one.bytes)).toEqual([[1, 2, 3, 4], [9, 9]]);
    expect(workers[0].requests).toEqual([]);
  });

  it('hears every picture in the order given, whichever copier ends first, each in a buffer of its own', () => {
    const { copiers, workers, heard, read } = setUp();
    workers.forEach((worker) => worker.start());
    const first = read(1, 1, 1, 1);
    const second = read(2, 2, 2, 2, 2);
    read(3, 3);
    expect([first.wasOffered, second.wasOffered]).toEqual([true, true]);
    // One each, to the least busy.
    expect(workers.map((worker) => worker.requests.length)).toEqual([1, 1]);
    workers[1].copyNext();
    expect(heard).toEqual([]);
    let done = false;
    copiers.whenIdle(() => (done = true));
    workers[0].copyNext();
    expect(heard.map((one) => one.bytes)).toEqual([[1, 1, 1, 1], [2, 2, 2, 2, 2], [3, 3]]);
    // Each heard with the array given, which the record holds.
    expect(heard.map((one) => one.given === first.bytes || one.given === second.bytes)).toEqual([true, true, false]);
    expect(heard[0].given).toBe(first.bytes);
    expect(heard.every((one) => one.ownBuffer)).toBe(true);
    expect(done).toBe(true);
    expect(copiers.copied).toBe(2);
    expect(copiers.pending).toBe(0);
  });

  it('reuses the buffers copied back, never holding more than two a copier, and decodes into new memory when all are out', () => {
    const { copiers, workers, heard, read } = setUp(1);
    workers[0].start();
    const offered = Array.from({ length: BUFFERS_PER_COPIER + 1 }, (_, i) => read(i, i, i, i, i, i, i, i).wasOffered);
    expect(offered).toEqual([true, true, false]);
    const back = workers[0].copyNext();
    // The buffer back serves the next picture that fits in it.
    const again = copiers.pictureBuffer(8)!;
    expect(again.buffer).toBe(back);
    again.set([7, 7, 7, 7, 7, 7, 7, 7]);
    copiers.give(again);
    expect(workers[0].requests.length).toBe(2);
    workers[0].copyNext();
    workers[0].copyNext();
    expect(heard.map((one) => one.bytes[0])).toEqual([0, 1, 2, 7]);
  });

  it('offers a refused picture\'s buffer again: only a picture given goes to a copier', () => {
    const { copiers, workers, heard, read } = setUp(1);
    workers[0].start();
    const unused = copiers.pictureBuffer(6)!;
    const next = copiers.pictureBuffer(6)!;
    expect(next.buffer).toBe(unused.buffer);
    read(5, 5, 5, 5, 5);
    workers[0].copyNext();
    expect(heard.map((one) => one.bytes)).toEqual([[5, 5, 5, 5, 5]]);
  });

  it('keeps the reader\'s buffer as the picture when a copier has no memory for it', () => {
    const { workers, heard, read } = setUp(1);
    workers[0].start();
    read(4, 3, 2, 1);
    workers[0].copyNext(false);
    expect(heard.map((one) => one.bytes)).toEqual([[4, 3, 2, 1]]);
  });

  it('fails the read when a copier stops holding pictures, and ends them all; one that stops idle is only left out', () => {
    const { copiers, workers, heard, failures, read } = setUp();
    workers.forEach((worker) => worker.start());
    workers[1].fail();
    expect(failures).toEqual([]);
    expect(read(1, 2, 3, 4).wasOffered).toBe(true);
    expect(workers[0].requests.length).toBe(1);
    workers[0].fail();
    expect(failures).toEqual(['a picture copier stopped: crashed']);
    expect(workers.every((worker) => worker.isEnded)).toBe(true);
    expect(heard).toEqual([]);
    expect(copiers.pictureBuffer(8)).toBeNull();
  });
});

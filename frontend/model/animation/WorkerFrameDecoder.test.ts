import { describe, expect, it } from 'vitest';
import { FrameDecodeChannel, FrameWorkerGone, type FrameDecodeWorker } from './WorkerFrameDecoder.ts';
import type { FrameDecodeAnswer, FrameDecodeRequest } from './frameDecode.worker.ts';

// A worker the test answers by hand.
class FakeWorker implements FrameDecodeWorker {
  onmessage: ((event: MessageEvent<FrameDecodeAnswer>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  readonly received: FrameDecodeRequest[] = [];
  isTerminated = false;

  postMessage(message: FrameDecodeRequest): void {
    this.received.push(message);
  }

  terminate(): void {
    this.isTerminated = true;
  }

  answer(message: FrameDecodeAnswer): void {
    this.onmessage?.({ data: message } as MessageEvent<FrameDecodeAnswer>);
  }

  last<T extends FrameDecodeRequest['type']>(type: T): Extract<FrameDecodeRequest, { type: T }> {
    return this.received.filter((m) => m.type === type).at(-1) as Extract<FrameDecodeRequest, { type: T }>;
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function channelWorld() {
  const workers: FakeWorker[] = [];
  const timers = new Map<number, () => void>();
  let nextTimer = 1;
  const blobs: Uint8Array[] = [];
  const channel = new FrameDecodeChannel({
    createWorker: () => {
      const worker = new FakeWorker();
      workers.push(worker);
      return worker;
    },
    asBitmap: true,
    setTimer: (callback) => {
      const id = nextTimer++;
      timers.set(id, callback);
      return id;
    },
    clearTimer: (handle) => void timers.delete(handle as number),
    blobOf: (bytes, type) => {
      blobs.push(bytes);
      return { size: bytes.length, type } as Blob;
    },
  });
  const fire = () => {
    const due = [...timers.values()];
    timers.clear();
    for (const run of due) run();
  };
  return { channel, workers, blobs, fire, timers };
}

function fakeBitmap(): ImageBitmap & { isClosed: boolean } {
  const bitmap = {
    width: 32,
    height: 24,
    isClosed: false,
    close() {
      bitmap.isClosed = true;
    },
  };
  return bitmap as unknown as ImageBitmap & { isClosed: boolean };
}

describe('FrameDecodeChannel', () => {
  it('opens a decoder on the picture’s Blob, answers frames at the asked size and ends the worker once idle', async () => {
    const { channel, workers, blobs, fire } = channelWorld();
    const bytes = new Uint8Array([71, 73, 70]);
    const opening = channel.openDecoder(bytes, 'image/gif', true);
    const worker = workers[0];
    const open = worker.last('open');
    // The stored bytes themselves go to the Blob maker: no copy on the page.
    expect(blobs[0]).toBe(bytes);
    expect(open).toMatchObject({ isGif: true, asBitmap: true });
    worker.answer({ type: 'opened', id: open.id });
    const decoder = (await opening)!;
    expect(decoder.decodesOnPage).toBe(false);
    const decoding = decoder.decodeFitted(5, 32);
    expect(worker.last('decode')).toMatchObject({ id: open.id, frameIndex: 5, maxDimension: 32 });
    const bitmap = fakeBitmap();
    worker.answer({ type: 'frame', request: worker.last('decode').request, width: 32, height: 24, displayWidth: 64, displayHeight: 48, bitmap });
    expect(await decoding).toEqual({ width: 32, height: 24, displayWidth: 64, displayHeight: 48, bitmap });
    // A failed frame rejects that decode only.
    const failing = decoder.decodeFitted(6, 32);
    worker.answer({ type: 'failed', request: worker.last('decode').request, message: 'GIF: no frame 6' });
    await expect(failing).rejects.toThrow('GIF: no frame 6');
    expect(decoder.isBroken).toBe(false);
    decoder.close();
    expect(worker.last('close')).toEqual({ type: 'close', id: open.id });
    expect(worker.isTerminated).toBe(false);
    fire();
    expect(worker.isTerminated).toBe(true);
    // The next opening starts a new worker.
    void channel.openDecoder(bytes, 'image/gif', true);
    expect(workers).toHaveLength(2);
  });

  it('answers null for a file the worker refuses, and closes a frame answered after its caller gave up', async () => {
    const { channel, workers } = channelWorld();
    const opening = channel.openDecoder(new Uint8Array(4), 'image/webp', false);
    workers[0].answer({ type: 'refused', id: workers[0].last('open').id });
    expect(await opening).toBeNull();
    const late = fakeBitmap();
    workers[0].answer({ type: 'frame', request: 99, width: 1, height: 1, displayWidth: 1, displayHeight: 1, bitmap: late });
    expect(late.isClosed).toBe(true);
  });

  it.each([
    { failure: 'the worker fails', fail: (w: FakeWorker) => w.onerror?.({ preventDefault() {} } as ErrorEvent) },
    { failure: 'a frame takes too long', fail: (_w: FakeWorker, fire: () => void) => fire() },
  ])('breaks every decoder and opens no more when $failure', async ({ fail }) => {
    const { channel, workers, fire } = channelWorld();
    const opening = channel.openDecoder(new Uint8Array(4), 'image/gif', true);
    workers[0].answer({ type: 'opened', id: workers[0].last('open').id });
    const decoder = (await opening)!;
    const decoding = decoder.decodeFitted(0, 32);
    const secondOpening = channel.openDecoder(new Uint8Array(4), 'image/gif', true);
    fail(workers[0], fire);
    await expect(decoding).rejects.toBeInstanceOf(FrameWorkerGone);
    expect(await secondOpening).toBeNull();
    expect(decoder.isBroken).toBe(true);
    expect(workers[0].isTerminated).toBe(true);
    await expect(decoder.decodeFitted(1, 32)).rejects.toBeInstanceOf(FrameWorkerGone);
    expect(await channel.openDecoder(new Uint8Array(4), 'image/gif', true)).toBeNull();
    expect(workers).toHaveLength(1);
    await tick();
  });

  it('answers null and breaks when an opening is never answered', async () => {
    const { channel, workers, fire } = channelWorld();
    const opening = channel.openDecoder(new Uint8Array(4), 'image/gif', true);
    fire();
    expect(await opening).toBeNull();
    expect(channel.isBroken).toBe(true);
    expect(workers[0].isTerminated).toBe(true);
  });

  it('answers null where no worker can run', async () => {
    const channel = new FrameDecodeChannel({ createWorker: () => null, blobOf: () => ({}) as Blob });
    expect(await channel.openDecoder(new Uint8Array(4), 'image/gif', true)).toBeNull();
    expect(channel.isBroken).toBe(true);
  });
});

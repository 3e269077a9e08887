// A big board's pictures are memory the board keeps, fresh at every open,
// and fresh memory is slow to touch the first time (a page fault per 4 KiB:
// 1.5-2.4 s per 256 MB on a busy machine, where the same bytes written again
// take 20 ms). The board file's reader spent two thirds of its time there.
// So it decodes each big picture into one of a few buffers it reuses, and
// copier workers copy them side by side into the pictures' own buffers:
// that first touch is spread over several threads. Pictures come out in
// the order they went in. Where no copier can take one (none started yet,
// none in the engine, all busy), a picture is decoded into a buffer of its
// own on the reader, as before.

/** What the reader asks of a copier. */
export interface PictureCopyRequest {
  id: number;
  /** The reader's buffer, whose first `length` bytes are the picture. */
  buffer: ArrayBuffer;
  length: number;
}

/** A copier's answers: it runs, or a picture copied (null: no memory for it) with the reader's buffer back. */
export type PictureCopyAnswer =
  | { type: 'ready' }
  | { type: 'copied'; id: number; picture: Uint8Array<ArrayBuffer> | null; buffer: ArrayBuffer };

/** What the copiers need of a worker. */
export interface PictureCopyWorker {
  onmessage: ((event: MessageEvent<PictureCopyAnswer>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: PictureCopyRequest, transfer: Transferable[]): void;
  terminate(): void;
}

export interface PictureCopiersOptions {
  /** Makes a copier; null where the engine cannot run one. */
  createWorker(): PictureCopyWorker | null;
  /** Copiers to start. */
  count: number;
  /** Pictures smaller than this are not copied (the messages cost more than the faults saved). */
  minBytes?: number;
  /** Hears each picture in the order given: the array given, and the picture in a buffer of its own. */
  onPicture(given: Uint8Array, bytes: Uint8Array): void;
  /** A copier stopped while it held pictures, which are lost with it. */
  onFailure(error: Error): void;
}

/** Bytes of a picture worth a copier's work. */
export const COPY_MIN_BYTES = 256 * 1024;

/** The reader's reused buffers per copier: one being copied and one being filled. */
export const BUFFERS_PER_COPIER = 2;

/** Copiers for a machine of this many cores: none on two, where they would take the page's core. */
export function pictureCopierCount(cores: number | undefined): number {
  return Math.max(0, Math.min(3, Math.floor((cores ?? 2) / 2) - 1));
}

interface Copier {
  worker: PictureCopyWorker;
  isReady: boolean;
  isGone: boolean;
  copying: number;
}

interface Waiting {
  given: Uint8Array;
  bytes: Uint8Array | null;
}

/** The copier workers of one read, and the reader's reused buffers. */
export class PictureCopiers {
  private readonly copiers: Copier[] = [];
  // Buffers free to decode into, and how many there are in all (free or copied).
  private spare: ArrayBuffer[] = [];
  private buffers = 0;
  // The array pictureBuffer answered last: a picture given as it goes to a copier.
  private handed: { view: Uint8Array; buffer: ArrayBuffer } | null = null;
  // Pictures in the order given, those still being copied without bytes yet.
  private readonly waiting: Waiting[] = [];
  private readonly copying = new Map<number, { waiting: Waiting; length: number }>();
  private nextId = 1;
  private whenDone: (() => void) | null = null;
  private isStopped = false;
  private readonly minBytes: number;

  constructor(private readonly options: PictureCopiersOptions) {
    this.minBytes = options.minBytes ?? COPY_MIN_BYTES;
    for (let i = 0; i < options.count; i++) {
      let worker: PictureCopyWorker | null;
      try {
        worker = options.createWorker();
      } catch {
        worker = null;
      }
      if (!worker) break;
      this.listen({ worker, isReady: false, isGone: false, copying: 0 });
    }
  }

  /** Pictures copied by a copier so far. */
  copied = 0;

  /** Pictures given and not yet heard. */
  get pending(): number {
    return this.waiting.length;
  }

  /**
   * An array of `size` bytes in a reused buffer, for a picture a copier
   * will copy; null when none can (too small, no copier running, every
   * buffer in use).
   */
  pictureBuffer(size: number): Uint8Array | null {
    this.handed = null;
    if (this.isStopped || size < this.minBytes) return null;
    const running = this.copiers.filter((copier) => copier.isReady && !copier.isGone).length;
    if (running === 0) return null;
    let buffer = this.smallestSpare(size);
    if (!buffer) {
      if (this.buffers < running * BUFFERS_PER_COPIER) this.buffers++;
      // Every buffer made and the free ones too small: the largest goes.
      else if (this.spare.length > 0) this.spare.splice(this.spare.indexOf(this.largestSpare()!), 1);
      else return null;
      // Some room over the size, so the next picture fits too.
      buffer = new ArrayBuffer(size + Math.ceil(size / 8));
      this.spare.push(buffer);
    }
    this.handed = { view: new Uint8Array(buffer, 0, size), buffer };
    return this.handed.view;
  }

  /** A picture read, heard through onPicture once it is in a buffer of its own and those before it were heard. */
  give(bytes: Uint8Array): void {
    const handed = this.handed;
    this.handed = null;
    const waiting: Waiting = { given: bytes, bytes };
    this.waiting.push(waiting);
    if (handed?.view === bytes && !this.isStopped) {
      this.spare.splice(this.spare.indexOf(handed.buffer), 1);
      const copier = this.leastBusy();
      if (copier) {
        const id = this.nextId++;
        waiting.bytes = null;
        copier.copying++;
        this.copying.set(id, { waiting, length: bytes.length });
        copier.worker.postMessage({ id, buffer: handed.buffer, length: bytes.length }, [handed.buffer]);
      } else {
        // Its buffer becomes the picture's own.
        this.buffers--;
      }
    }
    this.hand();
  }

  /** Calls back once every picture given has been heard (at once if they have). */
  whenIdle(callback: () => void): void {
    if (this.waiting.length === 0) callback();
    else this.whenDone = callback;
  }

  /** Ends the copiers; pictures still being copied are never heard. */
  stop(): void {
    this.isStopped = true;
    for (const copier of this.copiers) copier.worker.terminate();
    this.copiers.length = 0;
    this.copying.clear();
    this.waiting.length = 0;
    this.spare = [];
    this.whenDone = null;
  }

  private listen(copier: Copier): void {
    this.copiers.push(copier);
    copier.worker.onmessage = (event) => {
      const answer = event.data;
      if (answer.type === 'ready') {
        copier.isReady = true;
        return;
      }
      const copy = this.copying.get(answer.id);
      if (!copy) return;
      this.copying.delete(answer.id);
      copier.copying--;
      if (answer.picture) {
        this.copied++;
        copy.waiting.bytes = answer.picture;
        this.spare.push(answer.buffer);
      } else {
        // No memory for a copy: the reader's buffer becomes the picture's own.
        copy.waiting.bytes = new Uint8Array(answer.buffer, 0, copy.length);
        this.buffers--;
      }
      this.hand();
    };
    copier.worker.onerror = (event) => {
      event.preventDefault();
      copier.isGone = true;
      copier.worker.terminate();
      if (copier.copying > 0 && !this.isStopped) {
        this.stop();
        this.options.onFailure(new Error(`a picture copier stopped: ${event.message || 'it failed'}`));
      }
    };
  }

  private hand(): void {
    while (this.waiting.length > 0 && this.waiting[0].bytes) {
      const next = this.waiting.shift()!;
      this.options.onPicture(next.given, next.bytes!);
    }
    if (this.waiting.length === 0 && this.whenDone) {
      const done = this.whenDone;
      this.whenDone = null;
      done();
    }
  }

  private leastBusy(): Copier | null {
    let best: Copier | null = null;
    for (const copier of this.copiers) {
      if (copier.isReady && !copier.isGone && (!best || copier.copying < best.copying)) best = copier;
    }
    return best;
  }

  private smallestSpare(size: number): ArrayBuffer | null {
    let best: ArrayBuffer | null = null;
    for (const buffer of this.spare) if (buffer.byteLength >= size && (!best || buffer.byteLength < best.byteLength)) best = buffer;
    return best;
  }

  private largestSpare(): ArrayBuffer | null {
    let best: ArrayBuffer | null = null;
    for (const buffer of this.spare) if (!best || buffer.byteLength > best.byteLength) best = buffer;
    return best;
  }
}

import { decodeWorkerCount } from './DecodeScheduler.ts';
import { engineHasImageDecoder } from './engineHasImageDecoder.ts';
import { reducedJpegDecodeSize } from './decodeJpeg.ts';
import { pictureBlobs, type PictureBlobs } from './pictureBlob.ts';
import { photoBuffers, type FileCopyCharges, type PhotoBuffers } from './photoBuffers.ts';
import { jpegOrientation } from './probeImageSize.ts';
import { concatBytesInTurns } from '../concatBytes.ts';
import { yieldToPage } from '../yieldToPage.ts';
import type { OffThreadAnswer, OffThreadPixels } from './DecodedImage.ts';
import type { PictureDecodeAnswer, PictureDecodeBatch, PictureDecodeMessage, PictureDecodeRequest } from './pictureDecode.worker.ts';

/**
 * Whether a bitmap made in one thread may be handed to another (a worker's
 * bitmap moved to the page, or on to another worker): only where the engine
 * has ImageDecoder (Chromium). WebKitGTK 2.50's web process crashed (a
 * worker thread trapped) six minutes into an export of 2,000 pictures
 * handed on so, where the same export with pixels ran on.
 */
export function bitmapsCrossThreads(): boolean {
  return engineHasImageDecoder();
}

// One worker for the page decodes pictures to pixels of a given size. It
// is an aid, never the only way: where it cannot run (no worker, no
// OffscreenCanvas, a script that does not load, a picture it cannot read
// or that takes too long) the answer is null and the caller decodes on the
// page as before, with the errors it reports there.
//
// A small picture goes as a copy of its bytes, not as a Blob, and the
// small pictures asked of a worker in one task of the page go in one
// message, answered in one: a board of 10,000 tiny pictures spent more on
// making a Blob and a message each way per picture than on decoding.

export type { FileCopyCharges };

/** Pixels of a picture small enough to go to a worker with others, as bytes. */
export const SMALL_PICTURE_PIXELS = 256 * 256;

/**
 * Bytes of a small picture's file at most (a 256 × 256 PNG unpacked): a
 * tiny picture in a huge file goes as a Blob, and the copies of the small
 * decodes in flight, hundreds at once, stay within tens of MiB.
 */
export const SMALL_PICTURE_FILE_BYTES = 256 * 1024;

/** What the decoder needs of a worker. */
export interface PictureDecodeWorker {
  onmessage: ((event: MessageEvent<PictureDecodeMessage>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: PictureDecodeRequest | PictureDecodeBatch, transfer: Transferable[]): void;
  terminate(): void;
}

export interface OffThreadDecoderOptions {
  /** Makes the worker; null where the engine cannot run one. */
  createWorker?: () => PictureDecodeWorker | null;
  /** Milliseconds a decode may take: this much ... */
  baseMs?: number;
  /** ... plus this much per million pixels of the picture. */
  perMegapixelMs?: number;
  /** Milliseconds without work after which the worker ends, giving back its memory. */
  idleMs?: number;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  /** Where the pictures' Blobs come from: the page's kept ones by default. */
  blobs?: PictureBlobs;
  /**
   * False: every picture goes as a copy of its bytes, and no Blob is made
   * or kept (pictures decoded once, as an export's). In Chromium a worker
   * reading photos from Blobs grew to about twice the memory of one given
   * their bytes.
   */
  usesBlobs?: boolean;
  /** Where the photos' copies go and the workers' given-back buffers wait: the page's by default. */
  buffers?: PhotoBuffers;
}

function pageWorker(): PictureDecodeWorker | null {
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  return new Worker(new URL('./pictureDecode.worker.ts', import.meta.url), { type: 'module' }) as unknown as PictureDecodeWorker;
}

/**
 * Whether the worker's own JPEG decoder takes these bytes at a reduced
 * scale (it reads them whole): then a copy of the bytes goes, moved, and
 * no Blob is made. As a Blob, WebKitGTK copied an 11 MiB photo into its
 * blob store and streamed it back to the worker: 1-4 s a photo at load
 * 18-24, against 0.2-0.8 s for the decode; and the page kept the Blobs
 * (up to 96 MiB) beside the board's own bytes.
 */
function isReducedByWorker(bytes: Uint8Array, type: string, width: number, height: number, mayScale: boolean): boolean {
  if (type !== 'image/jpeg') return false;
  // An upright JPEG goes to the engine's ImageDecoder where there is one.
  if (mayScale && engineHasImageDecoder()) return false;
  return reducedJpegDecodeSize(bytes, width, height) !== null;
}

/**
 * Bytes of a photo copied for its worker in one task of the page. Fresh
 * memory costs the page 150-250 MB/s to touch on a busy machine: the
 * first seven photos of an open, copied whole in one task, held the page
 * 377 ms (29-61 ms a photo of 6.5-10.7 MB at load 17).
 */
export const PHOTO_COPY_SLICE_BYTES = 1024 * 1024;

/**
 * A copy of the bytes for a worker, from the next turn of the page on:
 * into a buffer a worker gave back where one fits, in one go; else a
 * slice per turn. (Copies made one after another rather than side by
 * side starved the workers of an open of 64 photos on a busy page: a turn
 * of the page a slice, for one photo at a time.)
 */
async function copyInSlices(bytes: Uint8Array, buffers: PhotoBuffers): Promise<Uint8Array<ArrayBuffer>> {
  await yieldToPage();
  const { into, isUsed } = buffers.take(bytes.length);
  // Into memory touched before, a photo's copy takes a few milliseconds.
  return concatBytesInTurns([bytes], yieldToPage, isUsed ? Infinity : PHOTO_COPY_SLICE_BYTES, into);
}

/** A picture's pixels (RGBA, not premultiplied), row by row; or, for one at its own size, its bitmap. */
export type DecodedPixels = OffThreadPixels;

interface Pending {
  resolve(pixels: DecodedPixels | null): void;
  timer: unknown;
  /** Where the file's copy for this decode is charged, and its token there. */
  charges?: FileCopyCharges;
  charge: object;
  /** The caller's bytes, whose Blob the worker makes and hands back to be kept. */
  blobFor?: Uint8Array;
}

/** Decodes pictures in a worker that lives as long as it serves. */
export class OffThreadDecoder {
  private worker: PictureDecodeWorker | null = null;
  private ready: Promise<boolean> | null = null;
  private unavailable = false;
  private nextId = 1;
  private starting = 0;
  // Pictures the running worker has answered: one that has run the
  // decoder's code has had it compiled (the engine does so on first use).
  private answered = 0;
  private idleTimer: unknown = null;
  // Small pictures' requests waiting for a later task, to go in one message.
  private outbox: { request: PictureDecodeRequest; transfer: Transferable[] }[] = [];
  private readonly pending = new Map<number, Pending>();
  private readonly options: Required<OffThreadDecoderOptions>;

  constructor(options: OffThreadDecoderOptions = {}) {
    this.options = {
      createWorker: pageWorker,
      // Generous for a cold, busy machine; a photo takes about a second.
      baseMs: 15_000,
      perMegapixelMs: 1_000,
      // A worker keeps what its decodes left for a while; a board's
      // thumbnails come in a row, so one second idle ends it.
      idleMs: 1_000,
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      blobs: pictureBlobs,
      usesBlobs: true,
      buffers: photoBuffers,
      ...options,
    };
  }

  /** Whether the running worker has decoded a picture already (its engine has compiled the decoder). */
  get isWarm(): boolean {
    return this.answered > 0;
  }

  /** Decodes asked of this worker and not yet answered. */
  get waiting(): number {
    return this.pending.size + this.starting;
  }

  /**
   * The picture drawn at width × height, as pixels when reduced and as a
   * bitmap at its own size; `answer` asks for one of them at every size
   * ('bitmap' where the worker can make one). Null when the worker cannot
   * give it. `pixels` (the picture's own size) sets the time
   * limit. A picture that is not small goes as its kept Blob, else as a
   * copy of its bytes made a slice per turn and moved: a Blob of a photo
   * made on the page held it 100-150 ms (Chromium, 6000 × 4500), so the
   * worker makes it and hands it back to be kept for the next decodes.
   * The caller keeps its bytes. The file's copy the worker reads (the
   * bytes moved to it, or its own read of the Blob) is charged to
   * `charges` from the ask until the worker answers; a buffer it gives
   * back stays charged while it is kept for the next copy.
   */
  async decode(bytes: Uint8Array, type: string, width: number, height: number, pixels: number, answer?: OffThreadAnswer, charges?: FileCopyCharges): Promise<DecodedPixels | null> {
    this.clearIdle();
    this.starting++;
    let worker: PictureDecodeWorker | null;
    try {
      worker = await this.start();
    } finally {
      this.starting--;
    }
    if (!worker) return null;
    this.clearIdle();
    const id = this.nextId++;
    const mayScale = type === 'image/jpeg' && jpegOrientation(bytes) === 1;
    const isSmall = pixels <= SMALL_PICTURE_PIXELS && bytes.byteLength <= SMALL_PICTURE_FILE_BYTES;
    const isReadWhole = !isSmall && isReducedByWorker(bytes, type, width, height, mayScale);
    const viaBlob = !isSmall && !isReadWhole && this.options.usesBlobs;
    const kept = viaBlob ? this.options.blobs.kept(bytes, type) : null;
    const asBitmap = answer === 'bitmap';
    const asPixels = answer === 'pixels';
    const charge = {};
    charges?.add(charge, bytes.byteLength, null);
    return new Promise((resolve) => {
      const timer = this.options.setTimer(() => {
        // A decode that runs past its limit may never end: the worker goes,
        // and every decode still waiting on it falls back to the page.
        this.stop();
      }, this.options.baseMs + (pixels * this.options.perMegapixelMs) / 1_000_000);
      // The worker's own decoder reads a photo it reduces itself whole:
      // no Blob of it is wanted there.
      const wantsBlob = viaBlob;
      this.pending.set(id, { resolve, timer, blobFor: wantsBlob ? bytes : undefined, charges, charge });
      if (kept) {
        worker.postMessage({ id, blob: kept, type, width, height, asBitmap, asPixels, mayScale }, []);
        return;
      }
      if (!isSmall) {
        copyInSlices(bytes, this.options.buffers).then(
          (copy) => {
            // A worker stopped meanwhile has answered this decode already.
            if (this.worker === worker && this.pending.has(id)) {
              worker.postMessage({ id, bytes: copy, type, width, height, asBitmap, asPixels, mayScale, wantsBlob, givesBack: true }, [copy.buffer]);
            } else this.options.buffers.give(copy.buffer);
          },
          // No memory for the copy: the page decodes it, as when the worker fails.
          () => this.settle({ type: 'error', id, message: 'no copy' }),
        );
        return;
      }
      const copy = bytes.slice();
      this.outbox.push({ request: { id, bytes: copy, type, width, height, asBitmap, asPixels, mayScale }, transfer: [copy.buffer] });
      if (this.outbox.length === 1) void yieldToPage().then(() => this.sendOutbox(worker));
    });
  }

  // The small pictures asked in one task, sent together in a later one: a
  // fill asks hundreds in one task, and a worker's answer to a batch starts
  // as many more in the task that takes it. A worker stopped meanwhile
  // answered them already (null); what waits now is for the next worker.
  private sendOutbox(worker: PictureDecodeWorker): void {
    if (this.worker !== worker) return;
    const box = this.outbox;
    this.outbox = [];
    if (box.length === 0) return;
    if (box.length === 1) worker.postMessage(box[0].request, box[0].transfer);
    else worker.postMessage({ batch: box.map((one) => one.request) }, box.flatMap((one) => one.transfer));
  }

  private settle(message: PictureDecodeAnswer): void {
    const pending = this.pending.get(message.id);
    if (!pending) return;
    this.pending.delete(message.id);
    this.options.clearTimer(pending.timer);
    pending.charges?.remove(pending.charge);
    if (pending.blobFor && message.type !== 'error' && message.blob) this.options.blobs.keep(pending.blobFor, message.blob);
    if (message.spare) this.options.buffers.give(message.spare, pending.charges);
    if (message.type !== 'error') this.answered++;
    if (message.type === 'pixels') pending.resolve({ width: message.width, height: message.height, pixels: message.pixels });
    else if (message.type === 'bitmap') pending.resolve({ width: message.width, height: message.height, bitmap: message.bitmap });
    else pending.resolve(null);
  }

  private clearIdle(): void {
    if (this.idleTimer !== null) this.options.clearTimer(this.idleTimer);
    this.idleTimer = null;
  }

  /**
   * Starts the worker before its first decode: a board's pictures are known
   * only once its file is read, and seven workers started then took
   * 0.2-1.9 s (load 20) before the first could decode. It ends when no
   * decode has come within holdMs of its start.
   */
  prestart(holdMs: number): void {
    if (this.ready || this.unavailable) return;
    void this.start().then((worker) => {
      if (!worker || this.worker !== worker || this.pending.size > 0 || this.starting > 0 || this.idleTimer !== null) return;
      this.idleTimer = this.options.setTimer(() => this.stop(), holdMs);
    });
  }

  /** Ends the worker; waiting decodes answer null. The next decode starts a new one. */
  stop(): void {
    this.clearIdle();
    this.worker?.terminate();
    this.worker = null;
    this.ready = null;
    this.answered = 0;
    this.outbox = [];
    for (const [id, pending] of this.pending) {
      this.options.clearTimer(pending.timer);
      pending.charges?.remove(pending.charge);
      pending.resolve(null);
      this.pending.delete(id);
    }
  }

  private start(): Promise<PictureDecodeWorker | null> {
    if (this.unavailable) return Promise.resolve(null);
    if (!this.ready) {
      let worker: PictureDecodeWorker | null;
      try {
        worker = this.options.createWorker();
      } catch {
        worker = null;
      }
      if (!worker) {
        this.unavailable = true;
        return Promise.resolve(null);
      }
      const running = worker;
      this.worker = running;
      this.ready = new Promise<boolean>((resolve) => {
        running.onmessage = (event) => {
          const message = event.data;
          if (message.type === 'ready') return resolve(true);
          if (message.type === 'batch') for (const one of message.answers) this.settle(one);
          else this.settle(message);
          if (this.pending.size === 0) {
            this.clearIdle();
            this.idleTimer = this.options.setTimer(() => this.stop(), this.options.idleMs);
          }
        };
        running.onerror = (event) => {
          event.preventDefault();
          // A script that never loads will not load later either.
          this.unavailable = true;
          resolve(false);
          this.stop();
        };
      });
    }
    const worker = this.worker;
    return this.ready.then((ok) => (ok && this.worker === worker ? worker : null));
  }
}

/**
 * Fresh workers that may decode their first picture at once while a warm
 * one could take it. WebKitGTK's web process compiles every worker's
 * decoder on the same three compiler threads: four fresh workers given
 * photos at once, as an open's fill met them, took 3.5-4.4 times a warm
 * photo each for their first.
 */
export const COLD_WORKERS_AT_ONCE = 2;

export interface OffThreadDecoderPoolOptions extends OffThreadDecoderOptions {
  /** Fresh workers decoding their first picture at once while warm ones are there; COLD_WORKERS_AT_ONCE by default. */
  coldAtOnce?: number;
}

/**
 * Several decode workers side by side, each decode given to the one with
 * the fewest waiting, a warm one before a fresh one. Each worker starts on
 * its first decode (or prestart) and ends when idle, as a single one does.
 */
export class OffThreadDecoderPool {
  private readonly decoders: OffThreadDecoder[];
  private readonly coldAtOnce: number;

  constructor(size: number, options: OffThreadDecoderPoolOptions = {}) {
    const { coldAtOnce = COLD_WORKERS_AT_ONCE, ...decoderOptions } = options;
    this.decoders = Array.from({ length: Math.max(1, Math.floor(size)) }, () => new OffThreadDecoder(decoderOptions));
    this.coldAtOnce = Math.max(1, Math.floor(coldAtOnce));
  }

  get size(): number {
    return this.decoders.length;
  }

  /** As OffThreadDecoder.prestart, for every worker. */
  prestart(holdMs: number): void {
    for (const decoder of this.decoders) decoder.prestart(holdMs);
  }

  /** Ends every worker, as OffThreadDecoder.stop. */
  stop(): void {
    for (const decoder of this.decoders) decoder.stop();
  }

  /** As OffThreadDecoder.decode, on the worker pick() gives. */
  decode(bytes: Uint8Array, type: string, width: number, height: number, pixels: number, answer?: OffThreadAnswer, charges?: FileCopyCharges): Promise<DecodedPixels | null> {
    return this.pick().decode(bytes, type, width, height, pixels, answer, charges);
  }

  // The least busy worker, a warm one on a tie. An idle fresh one takes
  // the decode only while fewer than coldAtOnce fresh ones decode their
  // first; else it waits behind the one decode of a warm worker, which
  // ends sooner than a fresh worker's first, and the fresh ones start one
  // after another as the earlier warm up.
  private pick(): OffThreadDecoder {
    let best = this.decoders[0];
    for (const decoder of this.decoders) {
      if (decoder.waiting < best.waiting || (decoder.waiting === best.waiting && decoder.isWarm && !best.isWarm)) best = decoder;
    }
    if (best.isWarm || best.waiting > 0) return best;
    let warming = 0;
    let warm: OffThreadDecoder | null = null;
    for (const decoder of this.decoders) {
      if (!decoder.isWarm && decoder.waiting > 0) warming++;
      if (decoder.isWarm && decoder.waiting <= 1 && (!warm || decoder.waiting < warm.waiting)) warm = decoder;
    }
    return warming >= this.coldAtOnce && warm ? warm : best;
  }
}

let pageDecoder: OffThreadDecoderPool | null = null;

/** The page's decode workers, made on first use: as many as decodes run side by side. */
export function offThreadDecoder(): OffThreadDecoderPool {
  pageDecoder ??= new OffThreadDecoderPool(decodeWorkerCount((globalThis as { navigator?: { hardwareConcurrency?: number } }).navigator?.hardwareConcurrency));
  return pageDecoder;
}

// The page's side of the frame decoding worker (frameDecode.worker.ts):
// frame decoders opened and run off the page, frames coming back at the
// size asked. It is an aid, never the only road: where no worker can run,
// the worker refuses a file, or it fails or stops answering, the caller
// opens a decoder on the page as before.
import { createCanvas2d, type CanvasFactory } from '../canvasFactory.ts';
import { pictureBlobs } from '../decoding/pictureBlob.ts';
import { bitmapsCrossThreads } from '../decoding/decodeOffThread.ts';
import type { DecodedFrame, FittedFrame, FrameDecoder } from './FallbackFrameDecoder.ts';
import type { FrameDecodeAnswer, FrameDecodeRequest } from './frameDecode.worker.ts';

/** What the decoders need of a worker. */
export interface FrameDecodeWorker {
  onmessage: ((event: MessageEvent<FrameDecodeAnswer>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: FrameDecodeRequest, transfer: Transferable[]): void;
  terminate(): void;
}

/** Milliseconds an opening or a frame decode may take before the worker is taken for stuck. */
export const WORKER_FRAME_TIMEOUT_MS = 10_000;
/** Milliseconds a worker with no open decoder lives on, before it ends and gives back its memory. */
export const WORKER_IDLE_MS = 10_000;

export interface FrameDecodeChannelOptions {
  /** Makes the worker; null where the engine cannot run one. */
  createWorker?: () => FrameDecodeWorker | null;
  /** Frames come back as bitmaps rather than pixels; where bitmaps may cross threads by default. */
  asBitmap?: boolean;
  timeoutMs?: number;
  idleMs?: number;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
  createCanvas?: CanvasFactory;
  /** The Blob of a picture's bytes: the page's kept one by default. */
  blobOf?: (bytes: Uint8Array, mediaType: string) => Blob;
}

/** Thrown by a decode when the worker failed or stopped answering; the decoder is then broken. */
export class FrameWorkerGone extends Error {}

function pageWorker(): FrameDecodeWorker | null {
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function') return null;
  return new Worker(new URL('./frameDecode.worker.ts', import.meta.url), { type: 'module' }) as unknown as FrameDecodeWorker;
}

/** One worker and the decoders open in it. */
export class FrameDecodeChannel {
  private readonly createWorker: () => FrameDecodeWorker | null;
  readonly asBitmap: boolean;
  private readonly timeoutMs: number;
  private readonly idleMs: number;
  private readonly setTimer: (callback: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;
  readonly createCanvas: CanvasFactory;
  private readonly blobOf: (bytes: Uint8Array, mediaType: string) => Blob;
  private worker: FrameDecodeWorker | null = null;
  private nextId = 1;
  private nextRequest = 1;
  private readonly opening = new Map<number, (isOpen: boolean) => void>();
  private readonly decoding = new Map<number, { resolve: (frame: FittedFrame) => void; reject: (error: Error) => void; timer: unknown }>();
  private readonly open = new Set<number>();
  private idleTimer: unknown = null;
  /** Set once a worker failed: no further decoder opens here. */
  isBroken = false;

  constructor(options: FrameDecodeChannelOptions = {}) {
    this.createWorker = options.createWorker ?? pageWorker;
    this.asBitmap = options.asBitmap ?? (bitmapsCrossThreads() && typeof createImageBitmap === 'function');
    this.timeoutMs = options.timeoutMs ?? WORKER_FRAME_TIMEOUT_MS;
    this.idleMs = options.idleMs ?? WORKER_IDLE_MS;
    this.setTimer = options.setTimer ?? ((callback, ms) => setTimeout(callback, ms));
    this.clearTimer = options.clearTimer ?? ((handle) => clearTimeout(handle as ReturnType<typeof setTimeout>));
    this.createCanvas = options.createCanvas ?? createCanvas2d;
    this.blobOf = options.blobOf ?? ((bytes, mediaType) => pictureBlobs.blobOf(bytes, mediaType));
  }

  /** Decoders open in this worker. */
  get openCount(): number {
    return this.open.size;
  }

  /**
   * Opens a decoder of the bytes in the worker, or null where the worker
   * cannot run or refuses them. They go as the picture's kept Blob, read
   * in the worker: a copy of a 2.8 MB GIF made on the page held it about
   * 30 ms (more than ImageDecoder's own opening).
   */
  async openDecoder(bytes: Uint8Array, mediaType: string, isGif: boolean): Promise<WorkerFrameDecoder | null> {
    const worker = this.ensureWorker();
    if (!worker) return null;
    const id = this.nextId++;
    const blob = this.blobOf(bytes, mediaType);
    const isOpen = await new Promise<boolean>((resolve) => {
      const timer = this.setTimer(() => this.fail(), this.timeoutMs);
      this.opening.set(id, (isOpen) => {
        this.clearTimer(timer);
        resolve(isOpen);
      });
      this.open.add(id);
      this.stopIdleTimer();
      try {
        worker.postMessage({ type: 'open', id, blob, isGif, asBitmap: this.asBitmap }, []);
      } catch {
        this.fail();
      }
    });
    if (!isOpen) {
      this.closeDecoder(id);
      return null;
    }
    return new WorkerFrameDecoder(this, id);
  }

  /** @internal One frame of an open decoder at the size asked. */
  decode(id: number, frameIndex: number, maxDimension: number): Promise<FittedFrame> {
    const worker = this.worker;
    if (!worker || this.isBroken || !this.open.has(id)) return Promise.reject(new FrameWorkerGone('The frame worker is gone'));
    const request = this.nextRequest++;
    return new Promise((resolve, reject) => {
      const timer = this.setTimer(() => this.fail(), this.timeoutMs);
      this.decoding.set(request, { resolve, reject, timer });
      worker.postMessage({ type: 'decode', id, request, frameIndex, maxDimension }, []);
    });
  }

  /** @internal Closes a decoder; the worker ends once none is open for a while. */
  closeDecoder(id: number): void {
    if (!this.open.delete(id)) return;
    this.worker?.postMessage({ type: 'close', id }, []);
    if (this.open.size === 0 && this.worker) {
      this.stopIdleTimer();
      this.idleTimer = this.setTimer(() => {
        this.idleTimer = null;
        if (this.open.size > 0) return;
        this.worker?.terminate();
        this.worker = null;
      }, this.idleMs);
    }
  }

  private stopIdleTimer(): void {
    if (this.idleTimer !== null) this.clearTimer(this.idleTimer);
    this.idleTimer = null;
  }

  private ensureWorker(): FrameDecodeWorker | null {
    if (this.isBroken) return null;
    if (this.worker) return this.worker;
    let worker: FrameDecodeWorker | null = null;
    try {
      worker = this.createWorker();
    } catch {
      worker = null;
    }
    if (!worker) {
      this.isBroken = true;
      return null;
    }
    worker.onmessage = (event) => this.answer(event.data);
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail();
    };
    this.worker = worker;
    return worker;
  }

  private answer(message: FrameDecodeAnswer): void {
    switch (message.type) {
      case 'opened':
      case 'refused': {
        const resolve = this.opening.get(message.id);
        this.opening.delete(message.id);
        resolve?.(message.type === 'opened');
        break;
      }
      case 'frame':
      case 'failed': {
        const waiting = this.decoding.get(message.request);
        if (!waiting) {
          // Answered after its caller gave up: nobody draws it.
          if (message.type === 'frame') message.bitmap?.close();
          return;
        }
        this.decoding.delete(message.request);
        this.clearTimer(waiting.timer);
        if (message.type === 'failed') {
          waiting.reject(new Error(message.message));
        } else {
          const { type: _type, request: _request, ...frame } = message;
          waiting.resolve(frame);
        }
        break;
      }
      default:
        message satisfies never;
    }
  }

  // A worker that failed or stopped answering is ended; every decoder open
  // in it is broken, and later ones open on the page.
  private fail(): void {
    if (this.isBroken) return;
    this.isBroken = true;
    this.stopIdleTimer();
    this.worker?.terminate();
    this.worker = null;
    for (const resolve of this.opening.values()) resolve(false);
    this.opening.clear();
    for (const { reject, timer } of this.decoding.values()) {
      this.clearTimer(timer);
      reject(new FrameWorkerGone('The frame worker failed'));
    }
    this.decoding.clear();
  }
}

/** A frame decoder running in the frame worker. */
export class WorkerFrameDecoder implements FrameDecoder {
  readonly decodesOnPage = false;
  private isClosed = false;

  constructor(
    private readonly channel: FrameDecodeChannel,
    private readonly id: number,
  ) {}

  /** True once its worker failed: a new decoder must be opened. */
  get isBroken(): boolean {
    return this.channel.isBroken;
  }

  /** One frame fitted within `maxDimension`, made in the worker. */
  decodeFitted(frameIndex: number, maxDimension: number): Promise<FittedFrame> {
    if (this.isClosed) return Promise.reject(new Error('frame decoder is closed'));
    return this.channel.decode(this.id, frameIndex, maxDimension);
  }

  async decode(frameIndex: number): Promise<DecodedFrame> {
    const frame = await this.decodeFitted(frameIndex, Infinity);
    if (frame.bitmap) {
      const bitmap = frame.bitmap;
      return { image: bitmap, displayWidth: frame.displayWidth, displayHeight: frame.displayHeight, close: () => bitmap.close() };
    }
    const { canvas, ctx } = this.channel.createCanvas(frame.width, frame.height);
    ctx.putImageData(new ImageData(frame.pixels!, frame.width, frame.height), 0, 0);
    return {
      image: canvas,
      displayWidth: frame.displayWidth,
      displayHeight: frame.displayHeight,
      close: () => {
        canvas.width = canvas.height = 0;
      },
    };
  }

  close(): void {
    if (this.isClosed) return;
    this.isClosed = true;
    this.channel.closeDecoder(this.id);
  }
}

/** Worker threads the page's frame decoders are spread over. */
export const FRAME_WORKER_COUNT = 2;

let pageChannels: FrameDecodeChannel[] | null = null;

/**
 * A frame decoder of the bytes opened in one of the page's frame workers
 * (the one with the fewest open), or null where none can open it.
 */
export function openWorkerFrameDecoder(bytes: Uint8Array, mediaType: string, isGif: boolean): Promise<WorkerFrameDecoder | null> {
  pageChannels ??= Array.from({ length: FRAME_WORKER_COUNT }, () => new FrameDecodeChannel());
  const usable = pageChannels.filter((c) => !c.isBroken);
  if (usable.length === 0) return Promise.resolve(null);
  const channel = usable.reduce((a, b) => (b.openCount < a.openCount ? b : a));
  return channel.openDecoder(bytes, mediaType, isGif);
}

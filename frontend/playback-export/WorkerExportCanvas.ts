// The page's side of the export drawing worker: opens a canvas of the
// export's size there, sends each picture's recorded drawing with its
// pictures, and asks for the encoded file.
import { engineHasImageDecoder } from '../model/decoding/engineHasImageDecoder.ts';
import type { DrawOp } from './RecordingContext.ts';

/** Who wrote an export's file: the engine's canvas encoder, or our strip encoders fed by read-back strips. */
export type ExportEncoder = 'engine' | 'strips';

/**
 * Whether the drawing worker reads a pixel after each picture, so the
 * engine draws what it recorded at once (see the worker). Told apart as
 * the PNG road is: no script can see whether an engine defers a canvas's
 * drawing, short of timing it.
 */
export function settleEachDrawInWorker(): boolean {
  return engineHasImageDecoder();
}

/**
 * A picture decoded off the page as pixels (RGBA rows, not premultiplied),
 * drawn by the drawing worker from those pixels: where bitmaps may not pass
 * between threads (WebKitGTK), the decoding worker's buffer goes on as it
 * is, instead of a page canvas, its putImageData and a bitmap copy of it
 * made on the page for every picture. It stands in for the picture while
 * the page records the drawing; its buffer is moved with the drawing.
 * `whole`: the picture at its own size, which the worker draws as the
 * page draws a decoded picture (see the worker); a reduced one it draws
 * from a canvas, as the page draws a reduced decode.
 */
export class PicturePixels {
  constructor(
    readonly width: number,
    readonly height: number,
    readonly data: Uint8ClampedArray<ArrayBuffer>,
    readonly whole = false,
  ) {}
}

/** A picture sent with a drawing: a bitmap, or pixels (as structured clone makes them of a PicturePixels). */
export type SentPicture = ImageBitmap | { width: number; height: number; data: Uint8ClampedArray<ArrayBuffer>; whole: boolean };

/** What the page asks the drawing worker. */
export type DrawRequest =
  | { kind: 'open'; width: number; height: number; alpha: boolean; background: string | null; settle: boolean }
  | { kind: 'draw'; ops: DrawOp[]; images: SentPicture[]; samples: (Uint8ClampedArray | null)[] }
  | { kind: 'encode'; type: string; quality: number; keep: boolean; byEngine: boolean }
  | { kind: 'close' };

/** What the drawing worker answers, one reply per request. */
export type DrawReply =
  | { opened: true; filter: boolean }
  | { unavailable: string }
  | { refused: string }
  | { drawn: true }
  | { blank: number }
  | { bytes: ArrayBuffer; type: string; encoder: ExportEncoder; bitmap: ImageBitmap | null }
  | { closed: true }
  | { error: string };

let worker: Worker | null | undefined;

function drawWorker(): Worker | null {
  if (worker !== undefined) return worker;
  const capable = typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && typeof createImageBitmap === 'function';
  try {
    worker = capable ? new Worker(new URL('./exportDraw.worker.ts', import.meta.url), { type: 'module' }) : null;
  } catch {
    worker = null;
  }
  return worker;
}

/** Ends the drawing worker; the next export asks the engine afresh (tests). */
export function forgetDrawWorker(): void {
  worker?.terminate();
  worker = undefined;
}

/** The worker failed or answered out of turn; the export is drawn on the page instead. */
export class WorkerDrawFailed extends Error {}

/** An export canvas open in the drawing worker. */
export class WorkerExportCanvas {
  readonly #worker: Worker;
  /** Whether the worker's canvas has a filter (grey pictures drawn with it). */
  readonly filter: boolean;
  #closed = false;

  private constructor(w: Worker, filter: boolean) {
    this.#worker = w;
    this.filter = filter;
  }

  /**
   * Opens a canvas of the size in the worker, probed and filled with the
   * background; null where the engine has no worker canvas, refuses this
   * size there, or the worker fails (the page's own road then decides).
   */
  static async open(o: { width: number; height: number; alpha: boolean; background: string | null; settle?: boolean }): Promise<WorkerExportCanvas | null> {
    const w = drawWorker();
    if (!w) return null;
    try {
      const answer = await ask(w, { kind: 'open', settle: settleEachDrawInWorker(), ...o });
      if ('opened' in answer) return new WorkerExportCanvas(w, answer.filter);
    } catch {
      // Falls through to the page's road.
    }
    return null;
  }

  /**
   * Plays one picture's drawing there; the pictures are handed over (a
   * PicturePixels' buffer moved) and closed by the worker. `samples`
   * holds, for each picture that is a page copy or pixels, its source's
   * pixels at the sampled points (null for a picture not to be checked).
   * Answers -1 once drawn, or the index of a copy that lost its picture,
   * in which case nothing was drawn.
   */
  async draw(ops: DrawOp[], images: (ImageBitmap | PicturePixels)[], samples: (Uint8ClampedArray | null)[]): Promise<number> {
    const moved = images.map((image) => (image instanceof PicturePixels ? image.data.buffer : image));
    const answer = await ask(this.#worker, { kind: 'draw', ops, images, samples }, moved);
    if ('blank' in answer) return answer.blank;
    if (!('drawn' in answer)) throw new WorkerDrawFailed('error' in answer ? answer.error : 'The drawing worker answered out of turn');
    return -1;
  }

  /**
   * Encodes the drawn canvas and closes it: the file's bytes, their
   * media type and who wrote them; `keep` also hands the pixels back.
   * `byEngine` asks the engine's encoder for the file (the strips
   * otherwise, and where it fails or answers another file). It does by
   * default in both engines: Chromium encoded a 9000² board's PNG in 1-4 s
   * that way against 20-23 s through the strips, its file larger (13 MiB
   * against 2.5, the engine deflating for speed); WebKitGTK's worker canvas
   * (9008 × 8960) in 2.6 s with nothing over the drawn canvas, against
   * 7.5 s and about 190 MiB more through the strips, whose read-back pixels
   * (a new buffer for each strip) wait for the collector. A JPEG is
   * written by the engine band by band (see `jpegByEngine`).
   */
  async encode(type: string, quality: number, keep: boolean, byEngine = true): Promise<{ bytes: ArrayBuffer; type: string; encoder: ExportEncoder; bitmap: ImageBitmap | null }> {
    this.#closed = true;
    const answer = await ask(this.#worker, { kind: 'encode', type, quality, keep, byEngine });
    if ('bytes' in answer) return answer;
    throw new WorkerDrawFailed('error' in answer ? answer.error : 'The drawing worker answered out of turn');
  }

  /** Frees the worker's canvas when the export ends early. */
  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    ask(this.#worker, { kind: 'close' }).catch(() => undefined);
  }
}

// One request at a time is outstanding; the worker answers each once.
let queue: Promise<unknown> = Promise.resolve();

function ask(w: Worker, request: DrawRequest, transfer: Transferable[] = []): Promise<DrawReply> {
  const task = queue.then(
    () =>
      new Promise<DrawReply>((resolve, reject) => {
        w.onmessage = (event: MessageEvent<DrawReply>) => resolve(event.data);
        w.onerror = (event) => {
          event.preventDefault();
          // A worker that failed is made afresh next time.
          if (worker === w) worker = undefined;
          w.terminate();
          reject(new WorkerDrawFailed(event.message || 'The drawing worker failed'));
        };
        w.postMessage(request, transfer);
      }),
  );
  queue = task.catch(() => undefined);
  return task;
}

// Encodes a canvas as PNG or JPEG, off the page thread where the engine
// allows it, else with the canvas's own toBlob.
import type { ExportFormat } from './exportOptions.ts';
import { JPEG_QUALITY } from './planExport.ts';

const MEDIA_TYPES: Readonly<Record<ExportFormat, string>> = { png: 'image/png', jpeg: 'image/jpeg' };

/** What the page sends the encode worker: a picture's size, its pixel strips, then its end. */
export type EncodeMessage =
  | { kind: 'start'; width: number; height: number; alpha: boolean; type: string; quality: number }
  | { kind: 'strip'; y: number; width: number; rows: number; pixels: ArrayBuffer }
  | { kind: 'end' };

/** How a picture was encoded: strip by strip in the worker as the strips come, through the worker's canvas, or by the page's own toBlob. */
export type EncodeRoad = 'stream' | 'canvas' | 'page';

/** What the worker answers: a strip taken, or the picture's file or failure. */
export type EncodeReply = { taken: true } | { blob: Blob; road: Exclude<EncodeRoad, 'page'> } | { error: string };

/**
 * Pixels read back per page task. Measured on a 1608 x 1360 export under
 * load: a bitmap of the whole canvas held WebKitGTK's page 195-291 ms to
 * make and 121-131 ms more to post, and its worker cannot encode a bitmap
 * that came from the page through a bitmap renderer; a whole-canvas read
 * took 71-140 ms. Strips of a quarter megapixel keep each read to tens of
 * milliseconds, whatever the export's size.
 */
export const STRIP_PIXELS = 1 << 18;

let worker: Worker | null | undefined;

function encodeWorker(): Worker | null {
  if (worker !== undefined) return worker;
  const capable = typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && typeof ImageData === 'function';
  try {
    worker = capable ? new Worker(new URL('./exportEncode.worker.ts', import.meta.url), { type: 'module' }) : null;
  } catch {
    worker = null;
  }
  return worker;
}

// One encode at a time goes to the worker; a failure there falls back to the page.
let queue: Promise<unknown> = Promise.resolve();

async function inWorker(w: Worker, canvas: HTMLCanvasElement, type: string): Promise<{ blob: Blob; road: EncodeRoad } | null> {
  const context = canvas.getContext('2d');
  if (!context) return null;
  const { width, height } = canvas;
  let finish: (answer: { blob: Blob; road: EncodeRoad } | null) => void = () => undefined;
  let stripTaken: (() => void) | null = null;
  let failed = false;
  const answer = new Promise<{ blob: Blob; road: EncodeRoad } | null>((resolve) => (finish = resolve));
  w.onmessage = (event: MessageEvent<EncodeReply>) => {
    const data = event.data;
    if ('taken' in data) {
      stripTaken?.();
      return;
    }
    finish('blob' in data ? data : null);
  };
  w.onerror = () => {
    failed = true;
    stripTaken?.();
    finish(null);
  };
  const alpha = context.getContextAttributes?.().alpha ?? true;
  const start: EncodeMessage = { kind: 'start', width, height, alpha, type, quality: JPEG_QUALITY };
  w.postMessage(start);
  const rowsPerStrip = Math.max(1, Math.floor(STRIP_PIXELS / Math.max(1, width)));
  for (let y = 0; y < height && !failed; y += rowsPerStrip) {
    const rows = Math.min(rowsPerStrip, height - y);
    const pixels = context.getImageData(0, y, width, rows).data.buffer;
    const strip: EncodeMessage = { kind: 'strip', y, width, rows, pixels };
    // The next strip is read once the worker has taken this one: strips
    // never pile up in memory, and the page gets a turn between reads.
    const taken = new Promise<void>((resolve) => (stripTaken = resolve));
    w.postMessage(strip, [pixels]);
    await taken;
    stripTaken = null;
  }
  const end: EncodeMessage = { kind: 'end' };
  w.postMessage(end);
  return answer;
}

function onPage(canvas: HTMLCanvasElement, type: string): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), type, JPEG_QUALITY);
    } catch {
      resolve(null);
    }
  });
}

/**
 * The canvas encoded in the format (JPEG at quality 0.9); null when encoding
 * failed. `onEncoded` hears which road the file took.
 */
export async function encodeCanvas(
  canvas: HTMLCanvasElement,
  format: ExportFormat,
  options: { offThread?: boolean; onEncoded?: (road: EncodeRoad) => void } = {},
): Promise<Blob | null> {
  const type = MEDIA_TYPES[format];
  const w = options.offThread === false ? null : encodeWorker();
  if (w) {
    const task = queue.then(() => inWorker(w, canvas, type));
    queue = task.catch(() => undefined);
    const answer = await task.catch(() => null);
    if (answer && answer.blob.type === type) {
      options.onEncoded?.(answer.road);
      return answer.blob;
    }
  }
  const blob = await onPage(canvas, type);
  if (blob) options.onEncoded?.('page');
  return blob;
}

// Encodes a canvas as PNG or JPEG, off the page thread where the engine
// allows it, else with the canvas's own toBlob.
import type { ExportFormat } from './exportOptions.ts';
import { JPEG_QUALITY } from './planExport.ts';

const MEDIA_TYPES: Readonly<Record<ExportFormat, string>> = { png: 'image/png', jpeg: 'image/jpeg' };

let worker: Worker | null | undefined;

function encodeWorker(): Worker | null {
  if (worker !== undefined) return worker;
  const capable = typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && typeof createImageBitmap === 'function';
  try {
    worker = capable ? new Worker(new URL('./exportEncode.worker.ts', import.meta.url), { type: 'module' }) : null;
  } catch {
    worker = null;
  }
  return worker;
}

// One encode at a time goes to the worker; a failure there falls back to the page.
let queue: Promise<unknown> = Promise.resolve();

function inWorker(w: Worker, bitmap: ImageBitmap, type: string): Promise<Blob | null> {
  return new Promise((resolve) => {
    w.onmessage = (event: MessageEvent<{ blob?: Blob; error?: string }>) => resolve(event.data.blob ?? null);
    w.onerror = () => resolve(null);
    w.postMessage({ bitmap, type, quality: JPEG_QUALITY }, [bitmap]);
  });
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

/** The canvas encoded in the format (JPEG at quality 0.9); null when encoding failed. */
export async function encodeCanvas(canvas: HTMLCanvasElement, format: ExportFormat, options: { offThread?: boolean } = {}): Promise<Blob | null> {
  const type = MEDIA_TYPES[format];
  const w = options.offThread === false ? null : encodeWorker();
  if (w) {
    const task = queue.then(async () => {
      const bitmap = await createImageBitmap(canvas);
      return inWorker(w, bitmap, type);
    });
    queue = task.catch(() => undefined);
    const blob = await task.catch(() => null);
    if (blob && blob.type === type) return blob;
  }
  return onPage(canvas, type);
}

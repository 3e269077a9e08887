import { createCanvas2d } from '../canvasFactory.ts';
import { canvasResult, drawToCanvas, outputSize, type DecodedImage, type DecodeOptions } from './DecodedImage.ts';
import { ImageDecodeError } from './ImageDecodeError.ts';
import type { TiffWorkerMessage } from './tiffDecode.worker.ts';

// No engine decodes TIFF, so a library does, in a worker of its own per
// picture: a crafted file can make its decompressors loop for good, and a
// picture inside a board file must never freeze the page. A worker that runs
// past its time limit is ended and the picture fails like any unreadable one.

/** Time limits of one TIFF decode, in milliseconds. */
export interface TiffTimeLimits {
  /** Starting the worker, loading the library and reading the directory. */
  start: number;
  /** Decoding the pixels: this much for any picture ... */
  base: number;
  /** ... plus this much per million pixels its data can fill. */
  perMegapixel: number;
}

// Generous for a cold, busy machine; a healthy decode takes a fraction.
export const TIFF_TIME_LIMITS: TiffTimeLimits = { start: 15_000, base: 2_000, perMegapixel: 1_000 };

/**
 * The most pixels one byte of a TIFF's data fills. LZW (TIFF 6.0, section
 * 13), the most packing of its usual compressions, reads 9 to 12 bits per
 * code and writes at most 4,096 bytes for one: about 2,730 bytes per byte
 * read, a pixel each at 8 bits per sample. Bilevel pictures pack more
 * pixels in a byte but take a fraction of the time per pixel.
 */
export const TIFF_MAX_PIXELS_PER_BYTE = 4_096;

/**
 * The pixel decode's time limit for a picture of width × height stored in
 * `byteLength` bytes: the pixels counted are those the data can fill, so a
 * tiny file declaring a huge picture gets the short limit its bytes allow.
 */
export function tiffPixelTimeLimit(width: number, height: number, byteLength: number, limits: TiffTimeLimits = TIFF_TIME_LIMITS): number {
  const pixels = Math.min(width * height, byteLength * TIFF_MAX_PIXELS_PER_BYTE);
  return limits.base + (pixels * limits.perMegapixel) / 1_000_000;
}

function decodeInWorker(bytes: Uint8Array, limits: TiffTimeLimits): Promise<{ width: number; height: number; rgba: Uint8Array }> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./tiffDecode.worker.ts', import.meta.url), { type: 'module' });
    let timer = 0;
    const finish = (outcome: () => void) => {
      clearTimeout(timer);
      worker.terminate();
      outcome();
    };
    const limit = (ms: number, phase: string) => {
      clearTimeout(timer);
      timer = window.setTimeout(() => finish(() => reject(new Error(`TIFF decoding ran past its ${Math.round(ms)} ms limit (${phase})`))), ms);
    };
    limit(limits.start, 'reading the directory');
    worker.onmessage = (event: MessageEvent<TiffWorkerMessage>) => {
      const message = event.data;
      if (message.type === 'size') limit(tiffPixelTimeLimit(message.width, message.height, bytes.length, limits), 'decoding the pixels');
      else if (message.type === 'pixels') finish(() => resolve(message));
      else finish(() => reject(new Error(message.message)));
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish(() => reject(new Error(`the TIFF worker failed: ${event.message || 'it could not be loaded'}`)));
    };
    // The worker gets its own copy; the stored bytes stay ours.
    const copy = bytes.slice();
    worker.postMessage(copy, [copy.buffer]);
  });
}

/** Decodes the first directory of a TIFF into a canvas. */
export async function decodeTiff(bytes: Uint8Array, options: DecodeOptions = {}, limits: TiffTimeLimits = TIFF_TIME_LIMITS): Promise<DecodedImage> {
  try {
    const { width, height, rgba } = await decodeInWorker(bytes, limits);
    const { canvas: full, ctx } = createCanvas2d(width, height);
    const pixels = new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, width * height * 4);
    ctx.putImageData(new ImageData(pixels, width, height), 0, 0);
    const out = outputSize(width, height, options);
    const canvas = out.width === width && out.height === height ? full : drawToCanvas(full, out.width, out.height);
    return canvasResult(canvas, width, height, 'tiff');
  } catch (cause) {
    throw new ImageDecodeError('Could not decode TIFF image', cause);
  }
}

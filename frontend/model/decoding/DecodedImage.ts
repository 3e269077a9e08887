import { setSmoothing } from '../setSmoothing.ts';
import type { ImageContainer } from './sniffContainer.ts';
import type { FileCopyCharges } from './photoBuffers.ts';

/**
 * A decoded picture: source is sourceWidth × sourceHeight pixels, made from
 * a picture of imageWidth × imageHeight. Its receiver owns it and calls
 * close() when done.
 */
export interface DecodedImage {
  source: ImageBitmap | HTMLCanvasElement;
  sourceWidth: number;
  sourceHeight: number;
  imageWidth: number;
  imageHeight: number;
  container: ImageContainer;
  close(): void;
}

/** Options of a decode; every one may be left out. */
export interface DecodeOptions {
  /** The picture's pixel size, when already known from its header. */
  intrinsicWidth?: number;
  intrinsicHeight?: number;
  /** The exact output size. */
  targetWidth?: number;
  targetHeight?: number;
  /** The largest output side when no target is given. */
  maxDimension?: number;
  /** The output must be a canvas, not a platform bitmap. */
  forceCanvas?: boolean;
  /**
   * Decode in the page's decoding worker where it can run (needs an exact
   * target and the picture's size), so the page never waits on the
   * picture's pixels.
   */
  offThread?: boolean;
  /**
   * Off the page, the worker hands back the reduced picture as a bitmap,
   * not pixels: the page then puts nothing into a canvas (up to 200 ms for
   * a screen-sized picture).
   */
  bitmapOffThread?: boolean;
  /** The workers that decode off the page: the page's own by default. */
  offThreadDecoder?: {
    decode(bytes: Uint8Array, type: string, width: number, height: number, pixels: number, answer?: OffThreadAnswer, charges?: FileCopyCharges): Promise<OffThreadPixels | null>;
  };
  /** Where the file's copies for a decode off the page are charged while they live: the window's picture budget. */
  memory?: FileCopyCharges;
}

/**
 * What a decoding worker is asked to answer at every size: a bitmap (where
 * the page may hand it on or draw it as it is), or pixels, a picture at its
 * own size too (for pixels handed on to a thread that may not take a
 * bitmap made in another, as in WebKitGTK). Left out, a reduced picture
 * comes as pixels and one at its own size as its bitmap.
 */
export type OffThreadAnswer = 'bitmap' | 'pixels';

/** A picture decoded off the page: its pixels (RGBA, not premultiplied), or its bitmap. */
export type OffThreadPixels =
  | { width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer>; bitmap?: undefined }
  | { width: number; height: number; bitmap: ImageBitmap; pixels?: undefined };

/** The output size for a picture of width × height under these options. */
export function outputSize(width: number, height: number, options: DecodeOptions = {}): { width: number; height: number } {
  const { targetWidth, targetHeight, maxDimension } = options;
  if (targetWidth !== undefined && targetHeight !== undefined) {
    return { width: Math.max(1, Math.round(targetWidth)), height: Math.max(1, Math.round(targetHeight)) };
  }
  const longer = Math.max(width, height);
  if (maxDimension !== undefined && longer > maxDimension) {
    const scale = maxDimension / longer;
    return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
  }
  return { width, height };
}

/** @internal A canvas result; a canvas needs no release. */
export function canvasResult(
  canvas: HTMLCanvasElement,
  imageWidth: number,
  imageHeight: number,
  container: ImageContainer,
): DecodedImage {
  return {
    source: canvas,
    sourceWidth: canvas.width,
    sourceHeight: canvas.height,
    imageWidth,
    imageHeight,
    container,
    close: () => {},
  };
}

/** @internal A bitmap result, released by closing the bitmap. */
export function bitmapResult(
  bitmap: ImageBitmap,
  imageWidth: number,
  imageHeight: number,
  container: ImageContainer,
): DecodedImage {
  return {
    source: bitmap,
    sourceWidth: bitmap.width,
    sourceHeight: bitmap.height,
    imageWidth,
    imageHeight,
    container,
    close: () => bitmap.close(),
  };
}

/**
 * @internal A new canvas of width × height with the source drawn smoothly
 * into it. It is the engine's default canvas, not the in-memory one of
 * createCanvas2d: in WebKitGTK reducing full decodes into in-memory canvases
 * kept about 100 MiB more for 24 photo thumbnails and opened the board 1.7
 * times slower.
 */
export function drawToCanvas(source: CanvasImageSource, width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Canvas 2D is unavailable');
  setSmoothing(ctx, true);
  ctx.drawImage(source, 0, 0, width, height);
  return canvas;
}

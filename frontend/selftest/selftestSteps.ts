import type { CheckContext } from './runChecks.ts';
import { findExport } from './findExport.ts';
import { encodeTiff } from '../model/decoding/tiffPixels.ts';

// Steps the checks share: fetching samples, sampling decoded pictures,
// colour assertions, synthetic pictures, and view canvases and input events
// that are removed again when the check ends.

export type Rgb = readonly [number, number, number];

/** The shape of a decoded picture as the decoder hands it out. */
export interface DecodedImageLike {
  source: CanvasImageSource;
  sourceWidth: number;
  sourceHeight: number;
  imageWidth: number;
  imageHeight: number;
  close(): void;
}

export type DecodeImageBytes = (bytes: Uint8Array, options?: Record<string, unknown>) => Promise<DecodedImageLike>;

/** The page's picture decoder. */
export function decoder(): Promise<DecodeImageBytes> {
  return findExport<DecodeImageBytes>('decodeImageBytes', ['model']);
}

/** The sample's bytes, fetched past the cache; a failed request names the path and status. */
export async function fetchSample(ctx: CheckContext, path: string): Promise<Uint8Array> {
  const response = await fetch(path, { cache: 'no-cache' });
  ctx.throwIfAbandoned();
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  ctx.throwIfAbandoned();
  return bytes;
}

/** The sample's text (UTF-8). */
export async function fetchSampleText(ctx: CheckContext, path: string): Promise<string> {
  return new TextDecoder().decode(await fetchSample(ctx, path));
}

export interface Sampler {
  /** [r, g, b, a] at the rounded point, clamped into the picture. */
  at(x: number, y: number): [number, number, number, number];
  sourceWidth: number;
  sourceHeight: number;
  imageWidth: number;
  imageHeight: number;
}

/** Reads every pixel of a drawable of the given size back through a canvas. */
export function readPixels(source: CanvasImageSource, width: number, height: number): Sampler['at'] {
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, width);
  canvas.height = Math.max(1, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('Canvas 2D is unavailable');
  context.drawImage(source, 0, 0, canvas.width, canvas.height);
  const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
  canvas.width = 0;
  canvas.height = 0;
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  return (x, y) => {
    const px = Math.min(w - 1, Math.max(0, Math.round(x)));
    const py = Math.min(h - 1, Math.max(0, Math.round(y)));
    const i = (py * w + px) * 4;
    return [data[i], data[i + 1], data[i + 2], data[i + 3]];
  };
}

/** Decodes the bytes without options, reads them back and releases the decode. */
export async function sampleDecoded(ctx: CheckContext, bytes: Uint8Array): Promise<Sampler> {
  const decode = await decoder();
  const decoded = await decode(bytes);
  try {
    ctx.throwIfAbandoned();
    return {
      at: readPixels(decoded.source, decoded.sourceWidth, decoded.sourceHeight),
      sourceWidth: decoded.sourceWidth,
      sourceHeight: decoded.sourceHeight,
      imageWidth: decoded.imageWidth,
      imageHeight: decoded.imageHeight,
    };
  } finally {
    decoded.close();
  }
}

/** The largest absolute difference of red, green and blue. */
export function colourDistance(a: readonly number[], b: Rgb): number {
  return Math.max(Math.abs(a[0] - b[0]), Math.abs(a[1] - b[1]), Math.abs(a[2] - b[2]));
}

/** Fails with the sampled and expected colours when they differ by more than the tolerance. */
export function assertColour(label: string, sampler: Sampler, point: readonly [number, number], expected: Rgb, tolerance: number): void {
  const got = sampler.at(point[0], point[1]);
  const distance = colourDistance(got, expected);
  if (distance > tolerance) {
    throw new Error(
      `${label} at (${point[0]},${point[1]}): got [${got.slice(0, 3).join(',')}], expected ≈[${expected.join(',')}] (Δ${distance})`,
    );
  }
}

/** Reference points and colours of the orientation pictures. */
export const ORIENTATION_REFERENCE: readonly { label: string; point: readonly [number, number]; colour: Rgb }[] = [
  { label: 'top', point: [128, 6], colour: [0, 190, 80] },
  { label: 'left', point: [6, 96], colour: [220, 30, 30] },
  { label: 'dark', point: [224, 164], colour: [20, 20, 30] },
  { label: 'blue', point: [128, 96], colour: [60, 110, 220] },
];

/**
 * A 24-bit bottom-up BMP header (BITMAPINFOHEADER, fields little-endian):
 * "BM", file size, pixel offset 54, header size 40, width, height, 1 plane,
 * 24 bits, image size; everything else 0.
 */
export function bmpHeader(fileSize: number, width: number, height: number): Uint8Array {
  const header = new Uint8Array(54);
  const view = new DataView(header.buffer);
  header[0] = 0x42;
  header[1] = 0x4d;
  view.setUint32(2, fileSize, true);
  view.setUint32(10, 54, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, width, true);
  view.setInt32(22, height, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 24, true);
  view.setUint32(34, fileSize - 54, true);
  return header;
}

/** The synthetic 2 × 2 BMP: bottom row red, green; top row blue, white. */
export function syntheticBmp(): Uint8Array {
  const bytes = new Uint8Array(70);
  bytes.set(bmpHeader(70, 2, 2));
  // Rows of three B, G, R triples padded to 8 bytes; the bottom row first.
  bytes.set([0, 0, 255, 0, 255, 0, 0, 0], 54);
  bytes.set([255, 0, 0, 255, 255, 255, 0, 0], 62);
  return bytes;
}

/** The 4,202,550-byte BMP: 2048 × 684, black but for the last byte. */
export function largeBmp(): Uint8Array {
  const length = 54 + 2048 * 3 * 684;
  const bytes = new Uint8Array(length);
  bytes.set(bmpHeader(length, 2048, 684));
  bytes[length - 1] = 255;
  return bytes;
}

/** The synthetic 2 × 2 TIFF: red, green over blue, white, all opaque. */
export async function syntheticTiff(): Promise<Uint8Array> {
  const rgba = Uint8Array.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255]);
  return encodeTiff(rgba, 2, 2);
}

/**
 * A 900 × 600 canvas at a fixed position: the window's top-left when the
 * pointer must reach it, else outside the window. Removed when the check ends.
 */
export function viewCanvas(ctx: CheckContext, onScreen: boolean): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.dataset.selftestCanvas = 'true';
  Object.assign(canvas.style, {
    position: 'fixed',
    left: onScreen ? '0px' : '-2000px',
    top: '0px',
    width: '900px',
    height: '600px',
  });
  document.body.appendChild(canvas);
  ctx.defer(() => canvas.remove());
  return canvas;
}

export interface Modifiers {
  shiftKey?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
}

/** A mouse pointer event at a view point of the target (pointer id 1, button 0 unless named). */
export function pointer(
  target: Element,
  type: 'pointerdown' | 'pointermove' | 'pointerup' | 'pointerleave',
  x: number,
  y: number,
  extra: Modifiers & { button?: number; buttons?: number; pointerId?: number; detail?: number } = {},
): PointerEvent {
  const rect = target.getBoundingClientRect();
  const event = new PointerEvent(type, {
    pointerType: 'mouse',
    pointerId: extra.pointerId ?? 1,
    isPrimary: true,
    button: extra.button ?? 0,
    buttons: extra.buttons ?? (type === 'pointerup' ? 0 : 1),
    clientX: rect.left + x,
    clientY: rect.top + y,
    bubbles: true,
    cancelable: true,
    shiftKey: extra.shiftKey ?? false,
    altKey: extra.altKey ?? false,
    ctrlKey: extra.ctrlKey ?? false,
    metaKey: extra.metaKey ?? false,
    detail: extra.detail ?? 0,
  });
  target.dispatchEvent(event);
  return event;
}

/** A key event sent to the window. */
export function key(type: 'keydown' | 'keyup', name: string, modifiers: Modifiers = {}): KeyboardEvent {
  const event = new KeyboardEvent(type, {
    key: name,
    bubbles: true,
    cancelable: true,
    shiftKey: modifiers.shiftKey ?? false,
    altKey: modifiers.altKey ?? false,
    ctrlKey: modifiers.ctrlKey ?? false,
    metaKey: modifiers.metaKey ?? false,
  });
  window.dispatchEvent(event);
  return event;
}

/** A wheel event at a view point of the target. */
export function wheel(target: Element, x: number, y: number, deltaY: number, deltaMode = 0): WheelEvent {
  const rect = target.getBoundingClientRect();
  const event = new WheelEvent('wheel', {
    clientX: rect.left + x,
    clientY: rect.top + y,
    deltaY,
    deltaMode,
    bubbles: true,
    cancelable: true,
  });
  target.dispatchEvent(event);
  return event;
}

/** Fails with the message unless the condition holds. */
export function expect(condition: unknown, message: string): asserts condition {
  if (!condition) throw new Error(message);
}

/** Whether a and b differ by at most the tolerance. */
export function near(a: number, b: number, tolerance: number): boolean {
  return Math.abs(a - b) <= tolerance;
}

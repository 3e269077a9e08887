import { canvasResult, drawToCanvas, outputSize, type DecodedImage, type DecodeOptions } from './DecodedImage.ts';
import { ImageDecodeError } from './ImageDecodeError.ts';

// No engine decodes TIFF, so a library does. It is loaded on first use as its
// own chunk; concurrent first uses share one load, and a failed load is
// tried again on the next use.

/** Largest pixel count of a TIFF we agree to decode (RGBA needs 4 bytes each). */
export const MAX_TIFF_PIXELS = 100_000_000;

type Utif = typeof import('utif2');
let utifLoad: Promise<Utif> | null = null;

/** @internal The TIFF library, loaded once. */
export function loadTiffDecoder(): Promise<Utif> {
  if (!utifLoad) {
    utifLoad = import('utif2').then(
      (mod) => ((mod as { default?: Utif }).default ?? mod) as Utif,
      (error: unknown) => {
        utifLoad = null;
        throw error;
      },
    );
  }
  return utifLoad;
}

/**
 * The bytes cut down to their first image file directory (TIFF 6.0,
 * section 2): the copy's next-directory offset is zeroed, so the library
 * never follows a chain of directories, which a crafted file can make
 * endless. Throws when the header or the directory lies outside the data.
 * @internal
 */
export function firstDirectoryOnly(bytes: Uint8Array): Uint8Array {
  if (bytes.length < 8) throw new Error('TIFF header is truncated');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // Byte order is named by the first two bytes: "II" little-endian, "MM" big-endian.
  const little = bytes[0] === 0x49;
  const offset = view.getUint32(4, little);
  if (offset < 8 || offset + 2 > bytes.length) throw new Error(`TIFF directory offset ${offset} is outside the data`);
  const count = view.getUint16(offset, little);
  const nextAt = offset + 2 + count * 12;
  if (count === 0 || nextAt + 4 > bytes.length) throw new Error('TIFF directory is empty or truncated');
  const copy = bytes.slice();
  new DataView(copy.buffer).setUint32(nextAt, 0, little);
  return copy;
}

function firstNumber(value: unknown): number {
  return Array.isArray(value) && typeof value[0] === 'number' ? value[0] : 0;
}

/** Decodes the first directory of a TIFF into a canvas. */
export async function decodeTiff(bytes: Uint8Array, options: DecodeOptions = {}): Promise<DecodedImage> {
  try {
    const UTIF = await loadTiffDecoder();
    const data = firstDirectoryOnly(bytes);
    const ifds = UTIF.decode(data.buffer as ArrayBuffer);
    if (ifds.length === 0) throw new Error('TIFF has no image directories');
    const ifd = ifds[0];
    const declaredWidth = firstNumber(ifd.t256);
    const declaredHeight = firstNumber(ifd.t257);
    if (!(declaredWidth > 0 && declaredHeight > 0)) throw new Error('TIFF image has no size');
    if (declaredWidth * declaredHeight > MAX_TIFF_PIXELS) {
      throw new Error(`TIFF image of ${declaredWidth} × ${declaredHeight} pixels is too large`);
    }
    UTIF.decodeImage(data.buffer as ArrayBuffer, ifd);
    const width = ifd.width;
    const height = ifd.height;
    if (!(width > 0 && height > 0)) throw new Error('TIFF image has no size');
    const rgba = UTIF.toRGBA8(ifd);
    if (rgba.length < width * height * 4) throw new Error('TIFF pixel data is truncated');
    const full = document.createElement('canvas');
    full.width = width;
    full.height = height;
    const ctx = full.getContext('2d');
    if (!ctx) throw new Error('Canvas 2D is unavailable');
    const pixels = new Uint8ClampedArray(rgba.buffer as ArrayBuffer, rgba.byteOffset, width * height * 4);
    ctx.putImageData(new ImageData(pixels, width, height), 0, 0);
    const out = outputSize(width, height, options);
    const canvas = out.width === width && out.height === height ? full : drawToCanvas(full, out.width, out.height);
    return canvasResult(canvas, width, height, 'tiff');
  } catch (cause) {
    throw new ImageDecodeError('Could not decode TIFF image', cause);
  }
}

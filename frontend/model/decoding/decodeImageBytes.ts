import { HEIC_MESSAGE, ImageDecodeError, UnsupportedFormatError } from './ImageDecodeError.ts';
import { bitmapResult, canvasResult, drawToCanvas, outputSize, type DecodedImage, type DecodeOptions, type OffThreadAnswer, type OffThreadPixels } from './DecodedImage.ts';
import { decodeTiff } from './decodeTiff.ts';
import { offThreadDecoder } from './decodeOffThread.ts';
import { engineHasImageDecoder } from './engineHasImageDecoder.ts';
import { pictureBlobs } from './pictureBlob.ts';
import { createCanvas2d } from '../canvasFactory.ts';
import { svgWithRootSize } from './probeImageSize.ts';
import { CONTAINER_MEDIA_TYPES, sniffContainer, sniffHeic, type ImageContainer } from './sniffContainer.ts';

// Turns picture bytes into something drawable through a fixed chain: the
// WebCodecs frame decoder when the size is known (Chromium), the platform
// bitmap decoder, then an <img> element (the only one that reads SVG in
// both Chromium and WebKitGTK). TIFF has its own decoder.

export type { DecodedImage, DecodeOptions };

/**
 * Decodes picture bytes. Fails with UnsupportedFormatError for HEIC/HEIF
 * and ImageDecodeError for anything else that cannot be read.
 */
export async function decodeImageBytes(bytes: Uint8Array, options: DecodeOptions = {}): Promise<DecodedImage> {
  if (sniffHeic(bytes)) throw new UnsupportedFormatError(HEIC_MESSAGE);
  const container = sniffContainer(bytes);
  if (!container) {
    throw new ImageDecodeError('Unsupported or corrupt image data — expected PNG, JPEG, WebP, GIF, BMP, TIFF or SVG.');
  }
  if (container === 'tiff') return decodeTiff(bytes, options);
  return decodeGeneral(container === 'svg' ? svgWithRootSize(bytes) : bytes, container, options);
}

/**
 * The picture decoded in a decoding worker at exactly the target size,
 * its answer as it came (pixels, or a bitmap where `answer` allows), never
 * put into a page canvas. Null where no worker takes it (HEIC, SVG, TIFF,
 * bytes of no known format, no target or picture size) or the worker
 * failed: the caller then decodes it on the page, with the errors
 * reported there.
 */
export function decodeImageOffThread(bytes: Uint8Array, options: DecodeOptions & { answer?: OffThreadAnswer }): Promise<OffThreadPixels | null> {
  const container = sniffHeic(bytes) ? null : sniffContainer(bytes);
  if (!container || container === 'tiff') return Promise.resolve(null);
  return decodeInWorker(bytes, container, options, options.answer);
}

/**
 * On the page a photo holds the page up to a second: WebKitGTK decodes it
 * whole and draws it smaller there, and Chromium's ImageDecoder spends its
 * time on the page too. The worker does both, where it takes the picture.
 */
async function decodeInWorker(bytes: Uint8Array, container: ImageContainer, options: DecodeOptions, answer: OffThreadAnswer | undefined): Promise<OffThreadPixels | null> {
  const target = explicitTarget(options);
  if (!target || !hasIntrinsic(options) || options.forceCanvas || container === 'svg') return null;
  const pixels = options.intrinsicWidth! * options.intrinsicHeight!;
  return (options.offThreadDecoder ?? offThreadDecoder()).decode(bytes, CONTAINER_MEDIA_TYPES[container], target.width, target.height, pixels, answer, options.memory);
}

function hasIntrinsic(options: DecodeOptions): boolean {
  return (options.intrinsicWidth ?? 0) > 0 && (options.intrinsicHeight ?? 0) > 0;
}

function explicitTarget(options: DecodeOptions): { width: number; height: number } | null {
  if (options.targetWidth === undefined || options.targetHeight === undefined) return null;
  return { width: Math.max(1, Math.round(options.targetWidth)), height: Math.max(1, Math.round(options.targetHeight)) };
}

async function decodeGeneral(bytes: Uint8Array, container: ImageContainer, options: DecodeOptions): Promise<DecodedImage> {
  const target = explicitTarget(options);
  let wanted = target;
  if (!wanted && options.maxDimension !== undefined && hasIntrinsic(options)) {
    const w = options.intrinsicWidth!;
    const h = options.intrinsicHeight!;
    if (Math.max(w, h) > options.maxDimension) wanted = outputSize(w, h, { maxDimension: options.maxDimension });
  }
  // Where the worker cannot, the page decodes, with the errors it reports.
  const decoded = options.offThread ? await decodeInWorker(bytes, container, options, options.bitmapOffThread ? 'bitmap' : undefined) : null;
  if (decoded) {
    if (decoded.bitmap) return bitmapResult(decoded.bitmap, options.intrinsicWidth!, options.intrinsicHeight!, container);
    const { canvas, ctx } = createCanvas2d(decoded.width, decoded.height);
    ctx.putImageData(new ImageData(decoded.pixels, decoded.width, decoded.height), 0, 0);
    releaseBuffer(decoded.pixels.buffer);
    return canvasResult(canvas, options.intrinsicWidth!, options.intrinsicHeight!, container);
  }
  if (wanted && hasIntrinsic(options)) {
    const viaDecoder = await decodeWithImageDecoder(bytes, container, wanted, options);
    if (viaDecoder) return viaDecoder;
  }
  let bitmap: ImageBitmap;
  try {
    // WebKitGTK (the engine without ImageDecoder) keeps the whole decoded
    // picture behind a bitmap it was asked to resize: about 100 MiB behind a
    // 320-pixel thumbnail of a 6000 × 4500 photo. There the picture is
    // decoded at its own size, drawn into a canvas of the target size below
    // and the full decode closed at once, so what is kept holds only its own
    // pixels.
    bitmap = await decodeWithBitmap(bytes, container, engineHasImageDecoder() ? target : null);
  } catch (cause) {
    return decodeWithImageElement(bytes, container, options, cause);
  }
  const imageWidth = hasIntrinsic(options) ? options.intrinsicWidth! : bitmap.width;
  const imageHeight = hasIntrinsic(options) ? options.intrinsicHeight! : bitmap.height;
  const out = outputSize(bitmap.width, bitmap.height, options);
  if (options.forceCanvas || out.width !== bitmap.width || out.height !== bitmap.height) {
    try {
      const canvas = drawToCanvas(bitmap, out.width, out.height);
      return canvasResult(canvas, imageWidth, imageHeight, container);
    } finally {
      bitmap.close();
    }
  }
  return bitmapResult(bitmap, imageWidth, imageHeight, container);
}

/**
 * Gives a buffer's memory back at once rather than when the collector
 * finds it: the canvas holds a copy of the pixels, and a board's thumbnails
 * come many in a row, so each kept thumbnail would otherwise hold twice its
 * pixels until a collection (measured in both engines). Moving the buffer
 * into an empty one detaches it; engines without ArrayBuffer.transfer wait
 * for the collector.
 */
function releaseBuffer(buffer: ArrayBuffer): void {
  (buffer as { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

async function decodeWithImageDecoder(
  bytes: Uint8Array,
  container: ImageContainer,
  wanted: { width: number; height: number },
  options: DecodeOptions,
): Promise<DecodedImage | null> {
  const Decoder = (globalThis as { ImageDecoder?: typeof ImageDecoder }).ImageDecoder;
  if (!Decoder || container === 'svg' || container === 'tiff') return null;
  const width = Math.max(1, Math.round(wanted.width));
  const height = Math.max(1, Math.round(wanted.height));
  let decoder: ImageDecoder | null = null;
  let frame: VideoFrame | null = null;
  try {
    decoder = new Decoder({
      data: bytes.slice(),
      type: CONTAINER_MEDIA_TYPES[container],
      preferAnimation: false,
      desiredWidth: width,
      desiredHeight: height,
    });
    await decoder.tracks.ready;
    frame = (await decoder.decode({ frameIndex: 0, completeFramesOnly: true })).image;
    const imageWidth = hasIntrinsic(options) ? options.intrinsicWidth! : frame.displayWidth;
    const imageHeight = hasIntrinsic(options) ? options.intrinsicHeight! : frame.displayHeight;
    if (options.forceCanvas) return canvasResult(drawToCanvas(frame, width, height), imageWidth, imageHeight, container);
    const bitmap = await createImageBitmap(frame, { resizeWidth: width, resizeHeight: height, resizeQuality: 'high' });
    return bitmapResult(bitmap, imageWidth, imageHeight, container);
  } catch {
    // The frame decoder is only a faster road; the bitmap decoder follows.
    return null;
  } finally {
    frame?.close();
    decoder?.close();
  }
}

async function decodeWithBitmap(
  bytes: Uint8Array,
  container: ImageContainer,
  target: { width: number; height: number } | null,
): Promise<ImageBitmap> {
  const blob = pictureBlobs.blobOf(bytes, CONTAINER_MEDIA_TYPES[container]);
  if (!target) return createImageBitmap(blob);
  return createImageBitmap(blob, { resizeWidth: target.width, resizeHeight: target.height, resizeQuality: 'high' });
}

async function decodeWithImageElement(
  bytes: Uint8Array,
  container: ImageContainer,
  options: DecodeOptions,
  earlierCause: unknown,
): Promise<DecodedImage> {
  const blob = pictureBlobs.blobOf(bytes, CONTAINER_MEDIA_TYPES[container]);
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.decoding = 'async';
    img.src = url;
    await img.decode();
    const naturalWidth = img.naturalWidth || img.width;
    const naturalHeight = img.naturalHeight || img.height;
    if (!(naturalWidth > 0 && naturalHeight > 0)) throw new ImageDecodeError('The image has no intrinsic size');
    const out = outputSize(naturalWidth, naturalHeight, options);
    return canvasResult(drawToCanvas(img, out.width, out.height), naturalWidth, naturalHeight, container);
  } catch (cause) {
    if (cause instanceof ImageDecodeError) throw cause;
    throw new ImageDecodeError(`Could not decode ${container.toUpperCase()} image`, cause ?? earlierCause);
  } finally {
    URL.revokeObjectURL(url);
  }
}

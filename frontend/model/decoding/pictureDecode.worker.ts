import { decodeJpeg, OWN_JPEG_DECODE_MIN_PIXELS } from './decodeJpeg.ts';
import { decodeReducedPng, OWN_PNG_DECODE_MIN_PIXELS, pngFactorFor } from './decodePng.ts';
import { jpegOrientation, probeImageSize } from './probeImageSize.ts';

// Decodes pictures to small pixel buffers off the page: in an engine
// without ImageDecoder, a photo decoded and drawn smaller on the page holds
// it for up to a second. Pixels, not a bitmap, come back for a reduced
// picture: the page puts them into a canvas that holds only them (a bitmap
// made here can keep far more memory behind it). A picture wanted at its
// own size comes back as its bitmap. Messages in: {id, blob, type, width,
// height} (a Blob crosses without a copy of its bytes) or {id, bytes, ...}
// (moved: the page makes no Blob of a photo, which held it 100-150 ms),
// or {batch} of several; out: "ready" once loaded, then {id, pixels} or
// {id, bitmap} (moved) or {id, error}, a batch's in one {answers}. The
// Blob made here of bytes goes back with the answer where asked, for the
// page to keep for the picture's next decodes.

export interface PictureDecodeRequest {
  id: number;
  /** The picture's bytes as a Blob, or ... */
  blob?: Blob;
  /** ... the bytes themselves (moved). */
  bytes?: Uint8Array<ArrayBuffer>;
  /** The Blob made here of the bytes, if any, comes back with the answer. */
  wantsBlob?: boolean;
  /** The bytes' buffer comes back (moved) with the answer, for the page's next copy. */
  givesBack?: boolean;
  type: string;
  width: number;
  height: number;
  /** The reduced picture comes back as a bitmap, where the worker can make one, rather than pixels. */
  asBitmap?: boolean;
  /** Every picture comes back as pixels, one at its own size too: the page hands them on to a thread that may not take a bitmap made here. */
  asPixels?: boolean;
  /** A JPEG that may be decoded at a reduced scale: one whose EXIF orientation leaves it as stored. */
  mayScale?: boolean;
}

/** Several small pictures in one message, answered in one. */
export interface PictureDecodeBatch {
  batch: PictureDecodeRequest[];
}

/** What may come back with any answer: the bytes' buffer, once read. */
interface GivenBack {
  spare?: ArrayBuffer;
}

export type PictureDecodeAnswer = GivenBack &
  (
    | { type: 'pixels'; id: number; width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer>; blob?: Blob }
    | { type: 'bitmap'; id: number; width: number; height: number; bitmap: ImageBitmap; blob?: Blob }
    | { type: 'error'; id: number; message: string }
  );

export type PictureDecodeMessage = { type: 'ready' } | PictureDecodeAnswer | { type: 'batch'; answers: PictureDecodeAnswer[] };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PictureDecodeRequest | PictureDecodeBatch>) => void) | null;
  postMessage(message: PictureDecodeMessage, transfer?: Transferable[]): void;
};

function context2d(canvas: OffscreenCanvas): OffscreenCanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context in the worker');
  return ctx;
}

/**
 * In Chromium (the engine with ImageDecoder), the picture halved while it
 * stays at least four times the target's size, each halving a bilinear
 * draw (at exactly half, an average of 2 x 2 pixels); else null. There a
 * smooth reduction of the whole picture at once makes the engine build and
 * keep its reduced levels, about 37 MiB after a 6000 x 4500 photo, held on
 * after the worker ends; from the halved picture they are a few hundred
 * KiB. WebKitGTK keeps no such levels but more after the halvings (about
 * 0.4 MiB a thumbnail), so it reduces the whole picture at once.
 */
function halve(full: ImageBitmap, width: number, height: number): OffscreenCanvas | null {
  if (!('ImageDecoder' in self)) return null;
  let source: ImageBitmap | OffscreenCanvas = full;
  let w = full.width;
  let h = full.height;
  let result: OffscreenCanvas | null = null;
  while (w >= 4 * width && h >= 4 * height) {
    const next = new OffscreenCanvas(Math.ceil(w / 2), Math.ceil(h / 2));
    const ctx = context2d(next);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(source, 0, 0, w, h, 0, 0, next.width, next.height);
    if (result) result.width = result.height = 0;
    result = next;
    source = next;
    w = next.width;
    h = next.height;
  }
  return result;
}

/**
 * The picture at its own size. A GIF's first frame comes from our own
 * decoder, which decodes only what falls inside the canvas: the engines'
 * decoders go through a frame's whole declared area, and a 514 KB file
 * whose frames declare 20000 x 20000 on a 100 x 100 canvas held
 * WebKitGTK's worker for 15 s and then the page for another 20. One our
 * decoder cannot read goes to the engine's. The decoder is loaded on the
 * first GIF: each worker starts with an open, and most boards hold none.
 */
async function decodeWhole(blob: Blob, type: string): Promise<ImageBitmap> {
  if (type === 'image/gif') {
    let first: ImageData | null = null;
    try {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const { GifFrameRenderer } = await import('../animation/GifFrameRenderer.ts');
      const gif = new GifFrameRenderer(bytes);
      first = new ImageData(gif.render(0) as Uint8ClampedArray<ArrayBuffer>, gif.width, gif.height);
    } catch {
      first = null;
    }
    if (first) return createImageBitmap(first);
  }
  return createImageBitmap(blob);
}

type WorkerImageDecoder = {
  new (init: { data: ReadableStream<Uint8Array> | Uint8Array; type: string; desiredWidth: number; desiredHeight: number; preferAnimation: boolean }): {
    decode(options: { frameIndex: number; completeFramesOnly: boolean }): Promise<{ image: VideoFrame }>;
    close(): void;
  };
};

/**
 * A JPEG decoded at a reduced scale, no smaller than width × height, where
 * the engine's ImageDecoder offers it (Chromium): measured on a 6000 × 4500
 * photo to a 320-pixel thumbnail, 5-7 times faster than the whole decode
 * and without its 90 MiB, the thumbnail within 1.3 of 255 of it on
 * average. Null where it cannot; the whole decode follows.
 */
async function decodeScaled(source: Blob | Uint8Array, type: string, width: number, height: number): Promise<ImageBitmap | null> {
  const Decoder = (self as unknown as { ImageDecoder?: WorkerImageDecoder }).ImageDecoder;
  if (!Decoder) return null;
  let decoder: InstanceType<WorkerImageDecoder> | null = null;
  let frame: VideoFrame | null = null;
  try {
    const data = source instanceof Blob ? source.stream() : source;
    decoder = new Decoder({ data, type, desiredWidth: width, desiredHeight: height, preferAnimation: false });
    frame = (await decoder.decode({ frameIndex: 0, completeFramesOnly: true })).image;
    return await createImageBitmap(frame);
  } catch {
    return null;
  } finally {
    frame?.close();
    decoder?.close();
  }
}

/**
 * Draws the stored picture onto a width × height canvas turned as its EXIF
 * orientation (1-8, EXIF 2.3 section 4.6.4) says, as the engines' own
 * decoders show it. For 5-8 the stored picture is height × width.
 */
function drawOriented(ctx: OffscreenCanvasRenderingContext2D, source: ImageBitmap, orientation: number, width: number, height: number): void {
  switch (orientation) {
    case 2: ctx.setTransform(-1, 0, 0, 1, width, 0); break;
    case 3: ctx.setTransform(-1, 0, 0, -1, width, height); break;
    case 4: ctx.setTransform(1, 0, 0, -1, 0, height); break;
    case 5: ctx.setTransform(0, 1, 1, 0, 0, 0); break;
    case 6: ctx.setTransform(0, 1, -1, 0, width, 0); break;
    case 7: ctx.setTransform(0, -1, -1, 0, width, height); break;
    case 8: ctx.setTransform(0, -1, 1, 0, 0, height); break;
    default: break;
  }
  const turned = orientation >= 5 && orientation <= 8;
  ctx.drawImage(source, 0, 0, turned ? height : width, turned ? width : height);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}

/**
 * A JPEG decoded by our own decoder at the smallest of 1/8, 1/4 or 1/2
 * that still covers width × height, with its EXIF orientation; null when
 * no reduction helps, the picture is small enough for the engine's whole
 * decode (OWN_JPEG_DECODE_MIN_PIXELS) or the decoder leaves the stream to
 * the engine. Used
 * where the engine cannot decode at a reduced size (WebKitGTK decodes all
 * of a 6000 x 4500 photo, 108 MB, for a thumbnail) and, in both engines,
 * for a turned JPEG, which ImageDecoder would hand over unturned.
 */
async function decodeReducedJpeg(bytes: Uint8Array, width: number, height: number): Promise<{ bitmap: ImageBitmap; orientation: number } | null> {
  const orientation = jpegOrientation(bytes) ?? 1;
  if (orientation === 1 && 'ImageDecoder' in self) return null;
  const size = probeImageSize(bytes);
  if (!size || size.width * size.height < OWN_JPEG_DECODE_MIN_PIXELS) return null;
  const turned = orientation >= 5 && orientation <= 8;
  const result = decodeJpeg(bytes, turned ? height : width, turned ? width : height);
  if (!result.handled || result.scale === 1) return null;
  const bitmap = await createImageBitmap(new ImageData(result.pixels, result.width, result.height));
  return { bitmap, orientation };
}

/** Bytes of a Blob read to learn a JPEG's size: its header segments, EXIF included. */
const JPEG_HEAD_BYTES = 256 * 1024;

/**
 * The JPEG's bytes for our decoder; null, read from its head alone, when
 * it is too small for our decoder, so the engine's decode is the only
 * whole read of the file here.
 */
async function bytesForOwnJpegDecode(request: PictureDecodeRequest, blobOf: () => Blob): Promise<Uint8Array | null> {
  if (request.bytes) return request.bytes;
  const whole = blobOf();
  const size = whole.size > JPEG_HEAD_BYTES ? probeImageSize(new Uint8Array(await whole.slice(0, JPEG_HEAD_BYTES).arrayBuffer())) : null;
  if (size && size.width * size.height < OWN_JPEG_DECODE_MIN_PIXELS) return null;
  return new Uint8Array(await whole.arrayBuffer());
}

/**
 * A small upright JPEG (one whose bytes came instead of a Blob) decoded
 * whole by our own decoder, which decodes it sample for sample as the
 * engines' decoder does; null where that decoder leaves it to the engine
 * or the file asks for colour management (an ICC profile other than
 * sRGB, which WebKitGTK's own encoder puts in every JPEG). WebKitGTK's
 * decode of a Blob cost 4-6 ms of a worker a tiny picture, ours and its
 * bitmap well under 1 ms once the decoder is compiled.
 */
async function decodeSmallJpeg(request: PictureDecodeRequest): Promise<ImageBitmap | null> {
  if (!request.bytes || request.type !== 'image/jpeg' || !request.mayScale) return null;
  // A photo's bytes come too when it is to be reduced here: that is the
  // reduced road's work, never a decode at full scale.
  const size = probeImageSize(request.bytes);
  if (!size || size.width !== request.width || size.height !== request.height) return null;
  // Asked for more than any frame holds: always the full scale.
  const result = decodeJpeg(request.bytes, 0xffff, 0xffff);
  if (!result.handled || result.scale !== 1 || result.colourProfile === 'other') return null;
  // Put into a canvas of its own and taken as its bitmap: in WebKitGTK's
  // workers a third to a tenth of createImageBitmap's time on ImageData.
  const canvas = new OffscreenCanvas(result.width, result.height);
  if (typeof canvas.transferToImageBitmap !== 'function') return createImageBitmap(new ImageData(result.pixels, result.width, result.height));
  context2d(canvas).putImageData(new ImageData(result.pixels, result.width, result.height), 0, 0);
  return canvas.transferToImageBitmap();
}

/** Bytes of a PNG's head that hold its IHDR (signature 8, chunk head 8, data 13, CRC 4). */
const PNG_HEAD_BYTES = 33;

/**
 * A large PNG decoded by our own decoder straight to a whole reduction
 * that covers width × height, its rows averaged as they are inflated, so
 * the whole picture never exists here; null when it is too small for our
 * decoder (told from its head alone), no reduction helps or the decoder
 * leaves it to the engine (colour management, interlacing, damage).
 * WebKitGTK only (the engine without ImageDecoder): there, on the stress
 * board's 6000 x 4500 PNG at load 19-40, the decode worker took 1.2-5.6 s
 * and 50-60 MiB this way against 2.5-15.7 s and 329 MiB decoding it
 * whole. Chromium's DecompressionStream alone took 2.0-5.1 s to inflate
 * that picture, against 1.2-3.0 s for its whole native decode, so
 * Chromium decodes it whole.
 */
async function decodeReducedPngHere(request: PictureDecodeRequest, blobOf: () => Blob): Promise<ImageData | null> {
  if (typeof DecompressionStream !== 'function' || 'ImageDecoder' in self) return null;
  const { width, height } = request;
  const head = request.bytes ?? new Uint8Array(await blobOf().slice(0, PNG_HEAD_BYTES).arrayBuffer());
  const size = probeImageSize(head);
  if (!size || size.width * size.height < OWN_PNG_DECODE_MIN_PIXELS || pngFactorFor(size.width, size.height, width, height) < 2) return null;
  const result = await decodeReducedPng(request.bytes ?? blobOf().stream(), width, height, OWN_PNG_DECODE_MIN_PIXELS);
  return result.handled ? new ImageData(result.pixels, result.width, result.height) : null;
}

/** A bitmap answer as the bitmap's pixels; the bitmap is closed. */
function pixelsAnswer(answer: Extract<PictureDecodeAnswer, { type: 'bitmap' }>): [PictureDecodeAnswer, Transferable[]] {
  const { id, bitmap } = answer;
  try {
    const { width, height } = bitmap;
    const ctx = context2d(new OffscreenCanvas(width, height));
    ctx.drawImage(bitmap, 0, 0);
    const pixels = ctx.getImageData(0, 0, width, height).data as Uint8ClampedArray<ArrayBuffer>;
    ctx.canvas.width = ctx.canvas.height = 0;
    return [{ type: 'pixels', id, width, height, pixels }, [pixels.buffer]];
  } catch (error) {
    return [{ type: 'error', id, message: error instanceof Error ? error.message : String(error) }, []];
  } finally {
    bitmap.close();
  }
}

async function answer(request: PictureDecodeRequest): Promise<[PictureDecodeAnswer, Transferable[]]> {
  let made: Blob | null = null;
  let [result, moved] = await decodeRequest(request, (blob) => (made = blob));
  if (request.asPixels && result.type === 'bitmap') [result, moved] = pixelsAnswer(result);
  if (request.wantsBlob && result.type !== 'error') {
    // Made after the decode where the decode needed none: the page keeps it
    // for the picture's next decodes.
    if (!made && request.bytes) made = new Blob([request.bytes], { type: request.type });
    if (made) result.blob = made;
  }
  // Every read of the bytes is over (a Blob holds a copy of its own).
  if (request.givesBack && request.bytes && request.bytes.buffer.byteLength > 0) {
    result.spare = request.bytes.buffer;
    moved.push(request.bytes.buffer);
  }
  return [result, moved];
}

async function decodeRequest(request: PictureDecodeRequest, onBlobMade: (blob: Blob) => void): Promise<[PictureDecodeAnswer, Transferable[]]> {
  const { id, type, width, height, asBitmap, mayScale } = request;
  try {
    // Decoded only when asked at its own size: it goes as it is.
    const small = await decodeSmallJpeg(request);
    if (small) return [{ type: 'bitmap', id, width, height, bitmap: small }, [small]];
    // Made only when the engine decodes: a photo's bytes our decoder takes
    // never become a Blob here.
    let made: Blob | null = null;
    const blobOf = (): Blob => {
      if (made) return made;
      made = request.blob ?? new Blob([request.bytes!], { type });
      if (!request.blob) onBlobMade(made);
      return made;
    };
    // An upright JPEG goes to ImageDecoder where there is one, unread here.
    const jpeg = type === 'image/jpeg' && !(mayScale && 'ImageDecoder' in self) ? await bytesForOwnJpegDecode(request, blobOf) : null;
    const ours = jpeg ? await decodeReducedJpeg(jpeg, width, height) : null;
    if (ours) {
      const reduced = shrinkOriented(ours.bitmap, ours.orientation, width, height, asBitmap);
      if (reduced instanceof ImageBitmap) return [{ type: 'bitmap', id, width, height, bitmap: reduced }, [reduced]];
      return [{ type: 'pixels', id, width, height, pixels: reduced }, [reduced.buffer]];
    }
    const png = type === 'image/png' ? await decodeReducedPngHere(request, blobOf) : null;
    if (png) {
      const reduced = shrinkOriented(await createImageBitmap(png), 1, width, height, asBitmap);
      if (reduced instanceof ImageBitmap) return [{ type: 'bitmap', id, width, height, bitmap: reduced }, [reduced]];
      return [{ type: 'pixels', id, width, height, pixels: reduced }, [reduced.buffer]];
    }
    // Moved bytes go to ImageDecoder as they are: a Blob made here is read
    // back through the engine's blob store before the decode can start.
    const full = (mayScale ? await decodeScaled(request.bytes ?? blobOf(), type, width, height) : null) ?? (await decodeWhole(blobOf(), type));
    if (full.width === width && full.height === height) {
      // Wanted at its own size (a small picture): the bitmap itself goes,
      // holding only its own pixels, and the page draws nothing for it.
      return [{ type: 'bitmap', id, width, height, bitmap: full }, [full]];
    }
    let pixels: Uint8ClampedArray<ArrayBuffer> | null = null;
    let reduced: ImageBitmap | null = null;
    try {
      const halved = halve(full, width, height);
      const canvas = new OffscreenCanvas(width, height);
      const ctx = context2d(canvas);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(halved ?? full, 0, 0, width, height);
      // The canvas's own pixels become the bitmap: it holds nothing more.
      if (asBitmap && typeof canvas.transferToImageBitmap === 'function') reduced = canvas.transferToImageBitmap();
      else pixels = ctx.getImageData(0, 0, width, height).data as Uint8ClampedArray<ArrayBuffer>;
      if (halved) halved.width = halved.height = 0;
    } finally {
      full.close();
    }
    if (reduced) return [{ type: 'bitmap', id, width, height, bitmap: reduced }, [reduced]];
    return [{ type: 'pixels', id, width, height, pixels: pixels! }, [pixels!.buffer]];
  } catch (error) {
    return [{ type: 'error', id, message: error instanceof Error ? error.message : String(error) }, []];
  }
}

scope.onmessage = async (event) => {
  const message = event.data;
  if ('batch' in message) {
    const answers = await Promise.all(message.batch.map(answer));
    scope.postMessage({ type: 'batch', answers: answers.map(([one]) => one) }, answers.flatMap(([, moved]) => moved));
    return;
  }
  scope.postMessage(...(await answer(message)));
};

/** Our reduced decode drawn to exactly width × height at high quality, turned; the source is closed. */
function shrinkOriented(source: ImageBitmap, orientation: number, width: number, height: number, asBitmap: boolean | undefined): ImageBitmap | Uint8ClampedArray<ArrayBuffer> {
  try {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = context2d(canvas);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    drawOriented(ctx, source, orientation, width, height);
    if (asBitmap && typeof canvas.transferToImageBitmap === 'function') return canvas.transferToImageBitmap();
    return ctx.getImageData(0, 0, width, height).data as Uint8ClampedArray<ArrayBuffer>;
  } finally {
    source.close();
  }
}

scope.postMessage({ type: 'ready' });

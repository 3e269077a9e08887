// Draws a board export on a canvas of its own thread and encodes it: the
// page records each picture's drawing calls and sends them with the
// picture, so the full-size canvas is never touched on the page thread.
// One export at a time; each message is answered once.
import type { DrawReply, DrawRequest, ExportEncoder, SentPicture } from './WorkerExportCanvas.ts';
import { JpegStripEncoder } from './JpegStripEncoder.ts';
import { PngStripEncoder, canStreamPng, freeBuffer } from './PngStripEncoder.ts';
import { playDrawOps } from './RecordingContext.ts';
import { copyLostPicture, readSamples } from './pictureSamples.ts';
import { STRIP_PIXELS } from './encodeCanvas.ts';
import { JpegBandJoiner, jpegBandRows } from './jpegBands.ts';

let canvas: OffscreenCanvas | null = null;
let context: OffscreenCanvasRenderingContext2D | null = null;
let alpha = true;
let settle = true;

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function reply(message: DrawReply, transfer: Transferable[] = []): void {
  self.postMessage(message, { transfer });
}

/** Canvases pictures sent as pixels are put into for drawing, one per picture of a drawing, kept for the next. */
const pixelCanvases: OffscreenCanvas[] = [];

function drop(): void {
  if (canvas) canvas.width = canvas.height = 0;
  canvas = null;
  context = null;
  for (const spare of pixelCanvases.splice(0)) spare.width = spare.height = 0;
}

/**
 * The drawable of each picture of a drawing: a bitmap as it came; pixels
 * of a reduced picture put into a canvas of the worker, as the page puts a
 * reduced decode; pixels of a whole one made a bitmap of this worker, not
 * premultiplied, as the engine keeps a decoded picture: drawn with an
 * opacity from a canvas, a whole picture's half-clear pixels came out a
 * few levels off the page's drawing of the decoded picture. Each goes
 * into `made` as it is made, for its release.
 */
async function drawables(images: readonly SentPicture[], made: CanvasImageSource[]): Promise<CanvasImageSource[]> {
  let used = 0;
  for (const image of images) {
    if (image instanceof ImageBitmap) {
      made.push(image);
      continue;
    }
    const { width, height, data } = image;
    if (image.whole) {
      made.push(await createImageBitmap(new ImageData(data, width, height), { premultiplyAlpha: 'none' }));
      continue;
    }
    const into = (pixelCanvases[used++] ??= new OffscreenCanvas(width, height));
    if (into.width !== width || into.height !== height) {
      into.width = width;
      into.height = height;
    }
    const g = into.getContext('2d', { willReadFrequently: true });
    if (!g) throw new Error('Canvas 2D is unavailable in workers');
    g.putImageData(new ImageData(data, width, height), 0, 0);
    made.push(into);
  }
  return made;
}

/** Lets a drawing's pictures go: bitmaps closed (those made here too), pixel buffers given back at once rather than at a collection. */
function releasePictures(images: readonly SentPicture[], made: readonly CanvasImageSource[]): void {
  for (const image of made) if (image instanceof ImageBitmap) image.close();
  for (const image of images) {
    if (image instanceof ImageBitmap) image.close();
    else freeBuffer(image.data.buffer);
  }
}

function open(message: Extract<DrawRequest, { kind: 'open' }>): void {
  drop();
  const { width, height } = message;
  if (typeof OffscreenCanvas !== 'function') {
    reply({ unavailable: 'No canvas in workers' });
    return;
  }
  const made = new OffscreenCanvas(width, height);
  const made2d = made.getContext('2d', { alpha: message.alpha, willReadFrequently: true });
  if (!made2d) {
    reply({ unavailable: 'Canvas 2D is unavailable in workers' });
    return;
  }
  // The same check as the page's: a canvas past the engine's limits can
  // read back blank at its far corner and would be written cut.
  made2d.fillStyle = '#01fe02';
  made2d.fillRect(width - 1, height - 1, 1, 1);
  const pixel = made2d.getImageData(width - 1, height - 1, 1, 1).data;
  if (made.width !== width || made.height !== height || pixel[0] !== 1 || pixel[1] !== 254 || pixel[2] !== 2) {
    made.width = made.height = 0;
    reply({ refused: `This window cannot make a picture of ${width} × ${height} pixels.` });
    return;
  }
  made2d.clearRect(width - 1, height - 1, 1, 1);
  if (message.background !== null) {
    made2d.fillStyle = message.background;
    made2d.fillRect(0, 0, width, height);
  }
  canvas = made;
  context = made2d;
  alpha = message.alpha;
  settle = message.settle;
  reply({ opened: true, filter: typeof (made2d as { filter?: unknown }).filter === 'string' });
}

async function draw(message: Extract<DrawRequest, { kind: 'draw' }>): Promise<void> {
  const images: CanvasImageSource[] = [];
  try {
    if (!context) throw new Error('No export is open');
    await drawables(message.images, images);
    // A copy that came without its pixels is refused before anything of
    // this picture is drawn, so the page can send it again.
    const blank = images.findIndex((image, i) => {
      const expected = message.samples[i];
      const got = expected ? readSamples(image) : null;
      return expected !== null && got !== null && copyLostPicture(expected, got);
    });
    if (blank >= 0) {
      reply({ blank });
      return;
    }
    playDrawOps(context, message.ops, images);
    // A one-pixel read makes the engine draw what it recorded now. Chromium
    // records a canvas's drawing and keeps every picture in it alive until
    // then: closing them freed nothing, and each drawing on that growing
    // record cost more (2,000 pictures on a 9008 x 8960 canvas: 9-11 s and
    // 330-350 MiB against 0.5-0.8 s and 294-302 MiB with the read).
    if (settle) context.getImageData(0, 0, 1, 1);
    reply({ drawn: true });
  } catch (error) {
    reply({ error: failureText(error) });
  } finally {
    releasePictures(message.images, images);
  }
}

/** Reads the canvas back in strips into an encoder that takes them as they come. */
async function encodeStrips(c: OffscreenCanvas, g: OffscreenCanvasRenderingContext2D, type: string, quality: number): Promise<Blob> {
  const { width, height } = c;
  const encoder = type === 'image/png' ? new PngStripEncoder({ width, height, hasAlpha: alpha }) : new JpegStripEncoder({ width, height, quality });
  try {
    const rowsPerStrip = Math.max(1, Math.floor(STRIP_PIXELS / Math.max(1, width)));
    for (let y = 0; y < height; y += rowsPerStrip) {
      const rows = Math.min(rowsPerStrip, height - y);
      // The engine's read-back strip is left to the collector: WebKitGTK's
      // web process once died of heap corruption with it moved away here.
      await encoder.addRows(g.getImageData(0, y, width, rows).data, rows);
    }
    return await encoder.finish();
  } catch (error) {
    if (encoder instanceof PngStripEncoder) encoder.abort();
    throw error;
  }
}

/**
 * Pixels of each band the engine encodes as a JPEG. Asked for the whole
 * canvas, the engine's encoder copied it: over a drawn 9008 × 8960
 * canvas WebKitGTK grew 540 MiB (an opaque copy and its colours), Chromium
 * 230 MiB, against about 400 and 80 MiB by our strip encoder. By bands,
 * about 240 and 40 MiB, in half the strips' time; what WebKitGTK still
 * grows is its copy of the canvas drawn from (band canvases filled by
 * hand: 83 MiB).
 */
const JPEG_BAND_PIXELS = 1 << 22;

/**
 * The opaque canvas as a JPEG by the engine's encoder, band by band, the
 * bands' files joined into one; null where the engine gives no JPEG or
 * bands that cannot be joined (then the strips write it).
 */
async function jpegByEngine(c: OffscreenCanvas, quality: number): Promise<Blob | null> {
  const { width, height } = c;
  const bandRows = jpegBandRows(width, JPEG_BAND_PIXELS);
  const band = new OffscreenCanvas(width, Math.min(bandRows, height));
  try {
    const g = band.getContext('2d', { alpha: false });
    if (!g) return null;
    const joiner = new JpegBandJoiner({ width, height, bandRows });
    for (let y = 0; y < height; y += bandRows) {
      const rows = Math.min(bandRows, height - y);
      if (band.height !== rows) band.height = rows;
      g.drawImage(c, 0, y, width, rows, 0, 0, width, rows);
      const blob = await band.convertToBlob({ type: 'image/jpeg', quality }).catch(() => null);
      if (!blob || blob.type !== 'image/jpeg' || !joiner.add(new Uint8Array(await blob.arrayBuffer()))) return null;
    }
    const parts = joiner.finish();
    return parts && new Blob(parts as Uint8Array<ArrayBuffer>[], { type: 'image/jpeg' });
  } finally {
    band.width = band.height = 0;
  }
}

/** The canvas's file, by the engine's own encoder where asked and able, else by the strip encoders. */
async function encodeCanvas(c: OffscreenCanvas, g: OffscreenCanvasRenderingContext2D, message: Extract<DrawRequest, { kind: 'encode' }>): Promise<{ blob: Blob; encoder: ExportEncoder }> {
  const { type, quality } = message;
  if (message.byEngine && type === 'image/png') {
    // A failed or refused encode (a canvas too large for the engine's
    // encoder) leaves the canvas as it was, for the strips to write.
    const blob = await c.convertToBlob({ type }).catch(() => null);
    if (blob && blob.type === type && blob.size > 0) return { blob, encoder: 'engine' };
  }
  // A JPEG by the engine only from an opaque canvas (as Export Board's
  // always is, with its background): the engine lays see-through pixels
  // on black, where the strips drop their alpha.
  if (message.byEngine && type === 'image/jpeg' && !alpha) {
    const blob = await jpegByEngine(c, quality).catch(() => null);
    if (blob) return { blob, encoder: 'engine' };
  }
  if (type === 'image/jpeg' || (type === 'image/png' && canStreamPng())) return { blob: await encodeStrips(c, g, type, quality), encoder: 'strips' };
  return { blob: await c.convertToBlob({ type, quality }), encoder: 'engine' };
}

async function encode(message: Extract<DrawRequest, { kind: 'encode' }>): Promise<void> {
  const c = canvas;
  const g = context;
  try {
    if (!c || !g) throw new Error('No export is open');
    g.setTransform(1, 0, 0, 1, 0, 0);
    const { blob, encoder } = await encodeCanvas(c, g, message);
    // The file is read here and its bytes handed over: a blob read on the
    // page held it up to 160 ms (Chromium, 9000² export).
    const bytes = await blob.arrayBuffer();
    // Automation reads the drawn picture back; the canvas goes with it.
    if (message.keep) {
      const bitmap = c.transferToImageBitmap();
      reply({ bytes, type: blob.type, encoder, bitmap }, [bytes, bitmap]);
    } else {
      reply({ bytes, type: blob.type, encoder, bitmap: null }, [bytes]);
    }
  } catch (error) {
    reply({ error: failureText(error) });
  } finally {
    drop();
  }
}

// Messages are handled one after another: an encode may wait for the
// deflate stream, and nothing may overtake it.
let queue: Promise<void> = Promise.resolve();

self.onmessage = (event: MessageEvent<DrawRequest>) => {
  const message = event.data;
  queue = queue.then(() => {
    if (message.kind === 'open') return open(message);
    if (message.kind === 'draw') return draw(message);
    if (message.kind === 'encode') return encode(message);
    drop();
    reply({ closed: true });
  });
};

// Renders a board export into one PNG or JPEG picture.
import { drawItem, lumaGrayscale, type GrayscaleSource } from '../board/drawBoard.ts';
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { Rect, Size } from '../model/geometry.ts';
import { yieldToPage } from '../model/yieldToPage.ts';
import { bitmapsCrossThreads } from '../model/decoding/decodeOffThread.ts';
import { PicturePixels, WorkerDrawFailed, WorkerExportCanvas, type ExportEncoder } from './WorkerExportCanvas.ts';
import { encodeCanvas } from './encodeCanvas.ts';
import { ExportBitmapSource, type ExportSession } from './ExportBitmapSource.ts';
import { FORMAT_EXTENSIONS, type ExportFormat, type ExportOptions } from './exportOptions.ts';
import { exportPixelSize, JPEG_QUALITY, planExport } from './planExport.ts';
import { RecordingContext } from './RecordingContext.ts';
import { pictureSize, pixelSamples, readSamples } from './pictureSamples.ts';

export interface RenderBoardExportOptions {
  board: BoardDocument;
  activeItems: readonly BoardItem[];
  view: Size;
  session: ExportSession;
  options: ExportOptions;
  baseName: string;
  /** Keep the rendered canvas in the result (automation reads it); else it is freed once encoded. */
  keepCanvas?: boolean;
  document?: Document;
  /** 'page' draws on the page's own canvas; by default a worker draws where the engine allows. */
  road?: ExportRoad;
}

export interface RenderResult {
  data: Uint8Array;
  canvas: HTMLCanvasElement | null;
  width: number;
  height: number;
  bounds: Rect;
  scale: number;
  format: ExportFormat;
  suggestedName: string;
  /** Where it was drawn. */
  road: ExportRoad;
  /** Who wrote the file. */
  encoder: ExportEncoder;
}

/** Pixels filled per page task (measured in WebKitGTK under load: 2.2 million took 141 ms). */
const FILL_BAND_PIXELS = 1 << 19;

function supportsFilter(context: CanvasRenderingContext2D): boolean {
  return typeof (context as { filter?: unknown }).filter === 'string';
}

/**
 * Makes the export canvas and checks the engine really gave it: a canvas
 * past the engine's own limits can come without a context or read back
 * blank at its far corner, which would be written as a blank or cut file.
 */
function probedCanvas(doc: Document, width: number, height: number, hasAlpha: boolean): { canvas: HTMLCanvasElement; context: CanvasRenderingContext2D } {
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  // Kept in main memory: its pixels are read back once for the encode, and a
  // drawing-card canvas of this size gains nothing but readback stalls.
  const context = canvas.getContext('2d', { alpha: hasAlpha, willReadFrequently: true });
  if (!context) {
    canvas.width = canvas.height = 0;
    throw new Error('Canvas 2D is unavailable');
  }
  context.fillStyle = '#01fe02';
  context.fillRect(width - 1, height - 1, 1, 1);
  const pixel = context.getImageData(width - 1, height - 1, 1, 1).data;
  if (canvas.width !== width || canvas.height !== height || pixel[0] !== 1 || pixel[1] !== 254 || pixel[2] !== 2) {
    canvas.width = canvas.height = 0;
    throw new Error(`This window cannot make a picture of ${width} × ${height} pixels.`);
  }
  context.clearRect(width - 1, height - 1, 1, 1);
  return { canvas, context };
}

/** Where an export was drawn: on a canvas in a worker, or on the page's own. */
export type ExportRoad = 'worker' | 'page';

/** Plans, draws and encodes a board export; throws the planning, budget, canvas and encoding errors. */
export async function renderBoardExport(o: RenderBoardExportOptions): Promise<RenderResult> {
  const plan = planExport(o.board, o.activeItems, o.options, o.view);
  const size = exportPixelSize(plan.bounds, plan.scale);
  if (o.road !== 'page') {
    const remote = await WorkerExportCanvas.open({ ...size, alpha: plan.background === null, background: plan.background });
    if (remote) {
      try {
        return await drawInWorker(o, plan, size, remote);
      } catch (error) {
        // A worker that failed mid-way leaves the export to the page.
        if (!(error instanceof WorkerDrawFailed)) throw error;
      } finally {
        remote.close();
      }
    }
  }
  return drawOnPage(o, plan, size);
}

type Plan = ReturnType<typeof planExport>;

function resultOf(o: RenderBoardExportOptions, plan: Plan, size: Size, data: Uint8Array, canvas: HTMLCanvasElement | null, road: ExportRoad, encoder: ExportEncoder): RenderResult {
  return {
    data,
    canvas,
    width: size.width,
    height: size.height,
    bounds: plan.bounds,
    scale: plan.scale,
    format: o.options.format,
    suggestedName: `${o.baseName || 'Untitled'} Board.${FORMAT_EXTENSIONS[o.options.format]}`,
    road,
    encoder,
  };
}

function encodeFailure(format: ExportFormat): Error {
  return new Error(`Could not encode the image as ${format === 'png' ? 'PNG' : 'JPEG'}.`);
}

/** Board units to export pixels; mirrored while drawing, so no second canvas of the same size is needed. */
function setExportTransform(context: CanvasRenderingContext2D, plan: Plan, width: number): void {
  const s = plan.scale;
  if (plan.mirrored) context.setTransform(-s, 0, 0, s, width + plan.bounds.x * s, -plan.bounds.y * s);
  else context.setTransform(s, 0, 0, s, -plan.bounds.x * s, -plan.bounds.y * s);
}

/** A page canvas holding a picture's pixels; the caller frees it. */
function pixelCanvas(doc: Document, picture: PicturePixels): HTMLCanvasElement {
  const canvas = doc.createElement('canvas');
  canvas.width = picture.width;
  canvas.height = picture.height;
  const context = canvas.getContext('2d');
  if (!context) throw new WorkerDrawFailed('Canvas 2D is unavailable');
  context.putImageData(new ImageData(picture.data, picture.width, picture.height), 0, 0);
  return canvas;
}

/**
 * Grey pictures for a canvas without `filter`: luma copies gathered in
 * greyCopies, for the caller to free after each picture; none with one.
 * A picture that came as pixels is put into a page canvas for its copy.
 */
function greyCopiesFor(hasFilter: boolean, doc: Document): { grayscale: GrayscaleSource | null; greyCopies: HTMLCanvasElement[] } {
  const greyCopies: HTMLCanvasElement[] = [];
  if (hasFilter) return { grayscale: null, greyCopies };
  const grayscale: GrayscaleSource = {
    get: (_id, _tier, picture, w, h) => {
      let source = picture;
      if (picture instanceof PicturePixels) {
        source = pixelCanvas(doc, picture);
        greyCopies.push(source);
      }
      const copy = lumaGrayscale(source, w, h);
      if (copy instanceof HTMLCanvasElement) greyCopies.push(copy);
      return copy;
    },
  };
  return { grayscale, greyCopies };
}

/**
 * The pictures of one drawing as sent to the worker, with the samples it
 * checks each page copy against: a picture handed over goes as it is,
 * a bitmap unchecked, pixels checked against their own samples. A picture
 * that cannot be copied leaves the export to the page's road, which draws
 * it as it always has.
 */
async function copiesFor(
  images: readonly CanvasImageSource[],
  handedOver: readonly boolean[],
  copy: (image: CanvasImageSource) => Promise<ImageBitmap>,
): Promise<[(ImageBitmap | PicturePixels)[], (Uint8ClampedArray | null)[]]> {
  const sent: (ImageBitmap | PicturePixels)[] = [];
  const samples: (Uint8ClampedArray | null)[] = [];
  try {
    for (const [i, image] of images.entries()) {
      if (image instanceof PicturePixels) {
        sent.push(image);
        samples.push(pixelSamples(image.data, image.width, image.height));
      } else if (handedOver[i]) {
        sent.push(image as ImageBitmap);
        samples.push(null);
      } else {
        samples.push(readSamples(image));
        sent.push(await copy(image));
      }
    }
  } catch (error) {
    sent.forEach((image, i) => handedOver[i] || (image instanceof ImageBitmap && image.close()));
    throw new WorkerDrawFailed(error instanceof Error ? error.message : String(error));
  }
  return [sent, samples];
}

/** A picture's pixels read back on the page, for a copy made from them. */
function pixelsOf(doc: Document, image: CanvasImageSource): ImageData {
  const { width, height } = pictureSize(image);
  if (image instanceof HTMLCanvasElement) {
    const own = image.getContext('2d', { willReadFrequently: true });
    if (own) return own.getImageData(0, 0, width, height);
  }
  const canvas = doc.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  try {
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new Error('Canvas 2D is unavailable');
    context.drawImage(image, 0, 0, width, height);
    return context.getImageData(0, 0, width, height);
  } finally {
    canvas.width = canvas.height = 0;
  }
}

/**
 * Draws the export on the worker's canvas: each picture's drawing is
 * recorded on the page and played there with its picture, one at a time.
 */
async function drawInWorker(o: RenderBoardExportOptions, plan: Plan, size: Size, remote: WorkerExportCanvas): Promise<RenderResult> {
  const doc = o.document ?? document;
  const shadowCanvas = doc.createElement('canvas');
  shadowCanvas.width = shadowCanvas.height = 1;
  const shadow = shadowCanvas.getContext('2d');
  if (!shadow) throw new WorkerDrawFailed('Canvas 2D is unavailable');
  const recorder = new RecordingContext({ shadow, filter: remote.filter });
  const context = recorder as unknown as CanvasRenderingContext2D;
  const s = plan.scale;
  setExportTransform(context, plan, size.width);
  // Where the worker's canvas has no filter (WebKitGTK), grey pictures come
  // from a luma copy made for this drawing and freed once sent.
  const { grayscale, greyCopies } = greyCopiesFor(remote.filter, doc);
  // What the decoding worker made goes on to the drawing worker as it is:
  // a bitmap where the engine lets bitmaps cross threads, else its pixels'
  // buffer, which spares the page a canvas, its putImageData and a bitmap
  // copy for every picture.
  const crosses = bitmapsCrossThreads();
  const source = new ExportBitmapSource({ session: o.session, scale: s, bitmapOffThread: crosses, pixelsOffThread: !crosses });
  for await (const { item, picture } of source.inOrder(plan.items)) {
    const { bitmap, release, owned } = picture;
    try {
      drawItem(context, item, { zoom: s, bitmaps: { bitmapFor: () => bitmap }, grayscale, drawSelection: false });
      const { ops, images } = recorder.take();
      // A picture decoded for this export alone is handed over; the
      // board's own pictures and the grey copies are copied.
      const handedOver = images.map((image) => owned && image === bitmap?.source && (image instanceof ImageBitmap || image instanceof PicturePixels));
      let blank = await remote.draw(ops, ...(await copiesFor(images, handedOver, (image) => createImageBitmap(image))));
      // A copy that came without its pixels is made again from the
      // picture's pixels (a road the engine kept sound when its copies of
      // canvases came blank); where that fails too, or the picture was
      // handed over and is gone, the page draws the export itself.
      if (blank >= 0 && !handedOver.some(Boolean)) {
        blank = await remote.draw(ops, ...(await copiesFor(images, handedOver, (image) => createImageBitmap(pixelsOf(doc, image)))));
      }
      if (blank >= 0) throw new WorkerDrawFailed('A picture could not be copied for drawing: the copy came out blank.');
    } finally {
      release();
      for (const copy of greyCopies.splice(0)) copy.width = copy.height = 0;
    }
  }
  const type = o.options.format === 'png' ? 'image/png' : 'image/jpeg';
  const { bytes, type: written, encoder, bitmap } = await remote.encode(type, JPEG_QUALITY, o.keepCanvas === true);
  if (written !== type) {
    bitmap?.close();
    throw encodeFailure(o.options.format);
  }
  let canvas: HTMLCanvasElement | null = null;
  if (bitmap) {
    canvas = doc.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
    bitmap.close();
  }
  return resultOf(o, plan, size, new Uint8Array(bytes), canvas, 'worker', encoder);
}

/** Draws the export on a canvas of the page, where no worker can. */
async function drawOnPage(o: RenderBoardExportOptions, plan: Plan, size: Size): Promise<RenderResult> {
  const doc = o.document ?? document;
  const { options } = o;
  const { width, height } = size;
  const { canvas, context } = probedCanvas(doc, width, height, plan.background === null);
  try {
    // A new canvas is already clear and the probe cleared its pixel. The
    // background is filled in bands, a turn between them: one fill of a
    // canvas up to 10^8 pixels would hold the page for seconds.
    await yieldToPage();
    if (plan.background !== null) {
      context.fillStyle = plan.background;
      const rows = Math.max(1, Math.floor(FILL_BAND_PIXELS / width));
      for (let y = 0; y < height; y += rows) {
        context.fillRect(0, y, width, Math.min(rows, height - y));
        await yieldToPage();
      }
    }
    const s = plan.scale;
    setExportTransform(context, plan, width);
    // Where the canvas has no filter (WebKitGTK), grey pictures come from a
    // luma copy made for this drawing and freed right after it.
    const { grayscale, greyCopies } = greyCopiesFor(supportsFilter(context), doc);
    const source = new ExportBitmapSource({ session: o.session, scale: s });
    let drawn = 0;
    for await (const { item, picture } of source.inOrder(plan.items)) {
      const { bitmap, release } = picture;
      try {
        drawItem(context, item, { zoom: s, bitmaps: { bitmapFor: () => bitmap }, grayscale, drawSelection: false });
      } finally {
        release();
        for (const copy of greyCopies.splice(0)) copy.width = copy.height = 0;
      }
      // A turn between pictures keeps the page answering during a large export.
      if (++drawn < plan.items.length) await yieldToPage();
    }
    context.setTransform(1, 0, 0, 1, 0, 0);
    let encoder: ExportEncoder = 'engine';
    const blob = await encodeCanvas(canvas, options.format, { onEncoded: (road) => (encoder = road === 'stream' ? 'strips' : 'engine') });
    if (!blob) throw encodeFailure(options.format);
    return resultOf(o, plan, size, new Uint8Array(await blob.arrayBuffer()), o.keepCanvas ? canvas : null, 'page', encoder);
  } finally {
    if (!o.keepCanvas) canvas.width = canvas.height = 0;
  }
}

/** A data URL of the canvas in the format, JPEG at quality 0.9. */
export function exportDataUrl(canvas: HTMLCanvasElement, format: ExportFormat): string {
  return format === 'png' ? canvas.toDataURL('image/png') : canvas.toDataURL('image/jpeg', JPEG_QUALITY);
}

import { fitFrameSize } from './fitFrameSize.ts';
import { GifFrameRenderer } from './GifFrameRenderer.ts';
import type { FittedFrame } from './FallbackFrameDecoder.ts';
import { parseApngFrames } from './parseApngFrames.ts';
import { parseWebpFrames } from './parseWebpFrames.ts';
import { StillFrameCompositor, apngStillFrames, webpStillFrames, type StillFrame } from './stillFrameCompositor.ts';

// Decodes frames of animated pictures off the page. Opening a frame decoder
// held the page 25-60 ms a picture (ImageDecoder's constructor in Chromium,
// our GIF parser in WebKitGTK), and with a hundred small animations on
// screen those openings took every display frame's decode time for seconds.
// Here each picture has a decoder of its own: the engine's ImageDecoder
// where this worker has one, else our GIF renderer, or for APNG and WebP
// each frame's still picture decoded here and composited on a canvas of
// this worker (WebKitGTK decoded and composited a 1920 x 1080 WebP frame
// on the page); a frame comes back at
// the size asked, as a bitmap (moved) or, where the page asked for pixels,
// as pixels (moved). Messages in: {open}, {decode}, {close}; out: {opened}
// or {refused} per open, {frame} or {failed} per decode.

export type FrameDecodeRequest =
  | { type: 'open'; id: number; blob: Blob; isGif: boolean; asBitmap: boolean }
  | { type: 'decode'; id: number; request: number; frameIndex: number; maxDimension: number }
  | { type: 'close'; id: number };

export type FrameDecodeAnswer =
  | { type: 'opened'; id: number }
  | { type: 'refused'; id: number }
  | ({ type: 'frame'; request: number } & FittedFrame)
  | { type: 'failed'; request: number; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<FrameDecodeRequest>) => void) | null;
  postMessage(message: FrameDecodeAnswer, transfer?: Transferable[]): void;
};

interface WorkerFrameSource {
  decode(frameIndex: number, maxDimension: number): Promise<FittedFrame>;
  close(): void;
}

/** Draws full-size RGBA into a canvas of the asked size and answers what the page asked for. */
class Scaler {
  private full: { canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D } | null = null;

  constructor(private readonly asBitmap: boolean) {}

  fit(rgba: Uint8ClampedArray, width: number, height: number, maxDimension: number): FittedFrame {
    const size = fitFrameSize(width, height, maxDimension);
    const base = { width: size.width, height: size.height, displayWidth: width, displayHeight: height };
    if (!this.asBitmap && size.width === width && size.height === height) return { ...base, pixels: new Uint8ClampedArray(rgba) };
    this.full ??= context(width, height);
    this.full.ctx.putImageData(new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, width, height), 0, 0);
    const target = context(size.width, size.height);
    target.ctx.imageSmoothingEnabled = true;
    target.ctx.imageSmoothingQuality = 'high';
    target.ctx.drawImage(this.full.canvas, 0, 0, size.width, size.height);
    if (this.asBitmap) return { ...base, bitmap: target.canvas.transferToImageBitmap() };
    return { ...base, pixels: target.ctx.getImageData(0, 0, size.width, size.height).data };
  }

  close(): void {
    if (this.full) this.full.canvas.width = this.full.canvas.height = 0;
    this.full = null;
  }
}

function context(width: number, height: number): { canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D } {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Canvas 2D is unavailable in the frame worker');
  return { canvas, ctx };
}

/** Our GIF renderer: frames composited to RGBA, then scaled here. */
class GifSource implements WorkerFrameSource {
  private readonly renderer: GifFrameRenderer;
  private readonly scaler: Scaler;

  constructor(bytes: Uint8Array, asBitmap: boolean) {
    this.renderer = new GifFrameRenderer(bytes);
    this.scaler = new Scaler(asBitmap);
  }

  decode(frameIndex: number, maxDimension: number): Promise<FittedFrame> {
    return Promise.resolve(this.scaler.fit(this.renderer.render(frameIndex), this.renderer.width, this.renderer.height, maxDimension));
  }

  close(): void {
    this.scaler.close();
  }
}

/**
 * APNG and WebP without ImageDecoder: each frame's still decoded here,
 * composited on a canvas of this worker, then scaled. One frame at a time:
 * every frame is drawn on the same canvas.
 */
class StillSource implements WorkerFrameSource {
  private readonly compositor: StillFrameCompositor;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    file: { width: number; height: number; frames: StillFrame[] },
    mediaType: string,
    private readonly asBitmap: boolean,
  ) {
    this.compositor = new StillFrameCompositor(file.width, file.height, file.frames, {
      makeCanvas: context,
      decodeStill: async (bytes) => {
        const bitmap = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mediaType }));
        return { source: bitmap, close: () => bitmap.close() };
      },
    });
  }

  decode(frameIndex: number, maxDimension: number): Promise<FittedFrame> {
    const task = this.queue.then(() => this.decodeNow(frameIndex, maxDimension));
    this.queue = task.catch(() => undefined);
    return task;
  }

  private async decodeNow(frameIndex: number, maxDimension: number): Promise<FittedFrame> {
    const { compositor } = this;
    await compositor.render(frameIndex);
    const size = fitFrameSize(compositor.width, compositor.height, maxDimension);
    const base = { width: size.width, height: size.height, displayWidth: compositor.width, displayHeight: compositor.height };
    const target = context(size.width, size.height);
    target.ctx.imageSmoothingEnabled = true;
    target.ctx.imageSmoothingQuality = 'high';
    target.ctx.drawImage(compositor.canvas, 0, 0, size.width, size.height);
    if (this.asBitmap) return { ...base, bitmap: target.canvas.transferToImageBitmap() };
    return { ...base, pixels: target.ctx.getImageData(0, 0, size.width, size.height).data };
  }

  close(): void {
    void this.queue.then(() => this.compositor.dispose());
  }
}

/** Our still frames of an APNG or WebP, or null for another file or one we cannot cut into frames. */
function stillSource(bytes: Uint8Array, mediaType: string, asBitmap: boolean): StillSource | null {
  try {
    if (mediaType === 'image/webp') {
      const file = parseWebpFrames(bytes);
      return new StillSource({ width: file.width, height: file.height, frames: webpStillFrames(file) }, mediaType, asBitmap);
    }
    if (mediaType === 'image/png') {
      const file = parseApngFrames(bytes);
      return new StillSource({ width: file.width, height: file.height, frames: apngStillFrames(file) }, mediaType, asBitmap);
    }
  } catch {
    // Not frames we can cut out: the page's decoder answers for it.
  }
  return null;
}

/** The engine's ImageDecoder; a GIF it cannot read goes on with our renderer. */
class EngineSource implements WorkerFrameSource {
  private gif: GifSource | null = null;

  private constructor(
    private readonly decoder: ImageDecoder,
    private readonly bytes: Uint8Array,
    private readonly isGif: boolean,
    private readonly asBitmap: boolean,
  ) {}

  static async open(bytes: Uint8Array, mediaType: string, isGif: boolean, asBitmap: boolean): Promise<EngineSource | null> {
    let decoder: ImageDecoder | null = null;
    try {
      decoder = new ImageDecoder({ data: bytes, type: mediaType, preferAnimation: true });
      await decoder.tracks.ready;
      return new EngineSource(decoder, bytes, isGif, asBitmap);
    } catch {
      decoder?.close();
      return null;
    }
  }

  async decode(frameIndex: number, maxDimension: number): Promise<FittedFrame> {
    if (!this.gif) {
      try {
        const { image } = await this.decoder.decode({ frameIndex, completeFramesOnly: true });
        try {
          const size = fitFrameSize(image.displayWidth, image.displayHeight, maxDimension);
          const base = { width: size.width, height: size.height, displayWidth: image.displayWidth, displayHeight: image.displayHeight };
          const bitmap = await createImageBitmap(image, { resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'medium' });
          if (this.asBitmap) return { ...base, bitmap };
          const { ctx } = context(size.width, size.height);
          ctx.drawImage(bitmap, 0, 0);
          bitmap.close();
          return { ...base, pixels: ctx.getImageData(0, 0, size.width, size.height).data };
        } finally {
          image.close();
        }
      } catch (error) {
        if (!this.isGif) throw error;
        this.gif = new GifSource(this.bytes, this.asBitmap);
      }
    }
    return this.gif.decode(frameIndex, maxDimension);
  }

  close(): void {
    this.decoder.close();
    this.gif?.close();
  }
}

async function openSource(message: Extract<FrameDecodeRequest, { type: 'open' }>): Promise<WorkerFrameSource | null> {
  if (typeof OffscreenCanvas !== 'function') return null;
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await message.blob.arrayBuffer());
  } catch {
    return null;
  }
  if (typeof ImageDecoder === 'function') {
    const engine = await EngineSource.open(bytes, message.blob.type, message.isGif, message.asBitmap);
    if (engine) return engine;
  }
  if (!message.isGif) return stillSource(bytes, message.blob.type, message.asBitmap);
  try {
    return new GifSource(bytes, message.asBitmap);
  } catch {
    return null;
  }
}

const sources = new Map<number, Promise<WorkerFrameSource | null>>();

scope.onmessage = (event) => {
  const message = event.data;
  switch (message.type) {
    case 'open': {
      const opening = openSource(message);
      sources.set(message.id, opening);
      void opening.then((source) => {
        // Closed while it opened: the close ends it.
        if (!sources.has(message.id)) return;
        if (!source) {
          sources.delete(message.id);
          scope.postMessage({ type: 'refused', id: message.id });
        } else {
          scope.postMessage({ type: 'opened', id: message.id });
        }
      });
      break;
    }
    case 'decode': {
      const opening = sources.get(message.id);
      void (async () => {
        try {
          const source = await opening;
          if (!source) throw new Error(`frame decoder ${message.id} is not open`);
          const fitted = await source.decode(message.frameIndex, message.maxDimension);
          const transfer: Transferable[] = fitted.bitmap ? [fitted.bitmap] : fitted.pixels ? [fitted.pixels.buffer] : [];
          scope.postMessage({ type: 'frame', request: message.request, ...fitted }, transfer);
        } catch (error) {
          scope.postMessage({ type: 'failed', request: message.request, message: error instanceof Error ? error.message : String(error) });
        }
      })();
      break;
    }
    case 'close': {
      const opening = sources.get(message.id);
      sources.delete(message.id);
      void opening?.then((source) => source?.close());
      break;
    }
    default:
      return message satisfies never;
  }
};

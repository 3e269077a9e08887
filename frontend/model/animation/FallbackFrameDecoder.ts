// Frames of animated GIF, PNG and WebP pictures for engines that have no
// WebCodecs ImageDecoder (WebKitGTK) or whose ImageDecoder fails on a file.
// GIF frames come from our own LZW decoder; APNG and WebP frames are cut
// out as still pictures, decoded like any picture and composited here with
// their dispose and blend ops, in the order the browsers use.
import { resumeCheckpoint } from './animationRules.ts';
import { createCanvas2d } from '../canvasFactory.ts';
import { decodeImageBytes } from '../decoding/decodeImageBytes.ts';
import { fitFrameSize } from './fitFrameSize.ts';
import { GifFrameRenderer } from './GifFrameRenderer.ts';
import { shrinkPixels } from './shrinkPixels.ts';
import { apngFrameStill, parseApngFrames } from './parseApngFrames.ts';
import { parseWebpFrames, webpFrameStill } from './parseWebpFrames.ts';
import type { ImageContainer } from '../decoding/sniffContainer.ts';

/** One decoded frame: its picture at display size; close() releases it. */
export interface DecodedFrame {
  image: CanvasImageSource;
  displayWidth: number;
  displayHeight: number;
  close(): void;
}

/** What the frame cache needs of a frame decoder: WebCodecs' ImageDecoder or ours. */
export interface FrameDecoder {
  /** Decodes one whole frame; the picture stays valid until the next decode or close(). */
  decode(frameIndex: number): Promise<DecodedFrame>;
  close(): void;
  /** Whether decoding runs on the page thread (our decoder) rather than beside it. */
  readonly decodesOnPage?: boolean;
  /** One frame already fitted within `maxDimension`, where the decoder can scale it off the page. */
  decodeFitted?(frameIndex: number, maxDimension: number): Promise<FittedFrame>;
  /** True once the decoder can decode nothing more (its worker failed): a new one must be opened. */
  readonly isBroken?: boolean;
}

/** A frame at the size asked: a bitmap, or pixels (width × height RGBA). */
export interface FittedFrame {
  width: number;
  height: number;
  displayWidth: number;
  displayHeight: number;
  bitmap?: ImageBitmap;
  pixels?: Uint8ClampedArray<ArrayBuffer>;
}

type CanvasWithContext = { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D };

interface StillFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /**
   * The frame's still picture, built when the frame is drawn and dropped
   * after: the frame table holds only views into the file, so all frames of
   * a picture together take no more than the file plus one frame's still.
   */
  still(): Uint8Array;
  dispose: 'none' | 'background' | 'previous';
  blend: 'source' | 'over';
}

interface Checkpoint {
  canvas: HTMLCanvasElement;
  previous: HTMLCanvasElement | null;
}

// Composited states kept every few frames so that jumping back does not
// replay the animation from its first frame.
const CHECKPOINT_EVERY = 8;
const CHECKPOINT_BUDGET_PIXELS = 8 * 1024 * 1024;

/** @internal Composites still frames (APNG or WebP) onto one canvas. */
class StillFrameCompositor {
  private readonly main: CanvasWithContext;
  private previous: CanvasWithContext | null = null;
  private current = -1;
  private readonly checkpoints = new Map<number, Checkpoint>();
  private checkpointPixels = 0;

  constructor(
    readonly width: number,
    readonly height: number,
    private readonly frames: StillFrame[],
  ) {
    this.main = createCanvas2d(width, height);
  }

  get frameCount(): number {
    return this.frames.length;
  }

  get canvas(): HTMLCanvasElement {
    return this.main.canvas;
  }

  async render(index: number): Promise<void> {
    if (!Number.isInteger(index) || index < 0 || index >= this.frames.length) throw new Error(`no frame ${index}`);
    const best = resumeCheckpoint(this.checkpoints.keys(), this.current, index);
    if (best >= 0 || index < this.current || this.current < 0) this.restart(best);
    while (this.current < index) await this.step();
  }

  // Resumes from checkpoint `best`, or from the start when it is −1.
  private restart(best: number): void {
    const ctx = this.main.ctx;
    ctx.clearRect(0, 0, this.width, this.height);
    this.current = -1;
    if (best < 0) return;
    const checkpoint = this.checkpoints.get(best)!;
    ctx.drawImage(checkpoint.canvas, 0, 0);
    if (checkpoint.previous) {
      const prev = this.previousCanvas();
      prev.ctx.clearRect(0, 0, this.width, this.height);
      prev.ctx.drawImage(checkpoint.previous, 0, 0);
    }
    this.current = best;
  }

  private previousCanvas(): CanvasWithContext {
    this.previous ??= createCanvas2d(this.width, this.height);
    return this.previous;
  }

  private async step(): Promise<void> {
    const ctx = this.main.ctx;
    if (this.current >= 0) {
      const done = this.frames[this.current];
      if (done.dispose === 'background') {
        ctx.clearRect(done.x, done.y, done.width, done.height);
      } else if (done.dispose === 'previous' && this.previous) {
        ctx.clearRect(0, 0, this.width, this.height);
        ctx.drawImage(this.previous.canvas, 0, 0);
      }
    }
    const k = this.current + 1;
    const frame = this.frames[k];
    // Decode before touching the canvas so a failed frame leaves it intact.
    const still = await decodeImageBytes(frame.still());
    try {
      if (frame.dispose === 'previous') {
        const prev = this.previousCanvas();
        prev.ctx.clearRect(0, 0, this.width, this.height);
        prev.ctx.drawImage(this.main.canvas, 0, 0);
      }
      if (frame.blend === 'source') ctx.clearRect(frame.x, frame.y, frame.width, frame.height);
      ctx.drawImage(still.source, frame.x, frame.y, frame.width, frame.height);
    } finally {
      still.close();
    }
    this.current = k;
    if (k % CHECKPOINT_EVERY === 0 && !this.checkpoints.has(k)) this.checkpoint(k, frame.dispose === 'previous');
  }

  private checkpoint(k: number, needsPrevious: boolean): void {
    const pixels = this.width * this.height * (needsPrevious ? 2 : 1);
    if (this.checkpointPixels + pixels > CHECKPOINT_BUDGET_PIXELS) return;
    const copy = (source: HTMLCanvasElement) => {
      const c = createCanvas2d(this.width, this.height);
      c.ctx.drawImage(source, 0, 0);
      return c.canvas;
    };
    this.checkpoints.set(k, { canvas: copy(this.main.canvas), previous: needsPrevious && this.previous ? copy(this.previous.canvas) : null });
    this.checkpointPixels += pixels;
  }

  dispose(): void {
    for (const c of [this.main.canvas, this.previous?.canvas, ...[...this.checkpoints.values()].flatMap((p) => [p.canvas, p.previous])]) {
      if (c) c.width = c.height = 0;
    }
    this.checkpoints.clear();
  }
}

/** Our own frame decoder behind the same interface as the WebCodecs one. */
export class FallbackFrameDecoder implements FrameDecoder {
  readonly decodesOnPage = true;
  readonly frameCount: number;
  readonly width: number;
  readonly height: number;
  private readonly gif: GifFrameRenderer | null = null;
  private readonly stills: StillFrameCompositor | null = null;
  private gifCanvas: CanvasWithContext | null = null;
  // One decode at a time: every decode draws on the same canvas.
  private queue: Promise<unknown> = Promise.resolve();
  private isClosed = false;
  /**
   * GIF frames fitted from their pixels: no whole-frame canvas and no
   * scaled draw of it on the page. Composited stills have no such road.
   */
  readonly decodeFitted?: (frameIndex: number, maxDimension: number) => Promise<FittedFrame>;

  private constructor(gif: GifFrameRenderer | null, stills: StillFrameCompositor | null) {
    this.gif = gif;
    this.stills = stills;
    if (gif) this.decodeFitted = (frameIndex, maxDimension) => this.enqueue(() => this.fitGifFrame(gif, frameIndex, maxDimension));
    const source = gif ?? stills!;
    this.frameCount = source.frameCount;
    this.width = source.width;
    this.height = source.height;
  }

  /** A decoder for the bytes, or null when the container has no frames we can cut out. */
  static open(bytes: Uint8Array, container: ImageContainer): FallbackFrameDecoder | null {
    try {
      switch (container) {
        case 'gif':
          return new FallbackFrameDecoder(new GifFrameRenderer(bytes), null);
        case 'png': {
          const file = parseApngFrames(bytes);
          const frames: StillFrame[] = file.frames.map((f) => ({
            x: f.x,
            y: f.y,
            width: f.width,
            height: f.height,
            still: () => apngFrameStill(file, f),
            dispose: f.disposeOp === 1 ? 'background' : f.disposeOp === 2 ? 'previous' : 'none',
            blend: f.blendOp === 1 ? 'over' : 'source',
          }));
          return new FallbackFrameDecoder(null, new StillFrameCompositor(file.width, file.height, frames));
        }
        case 'webp': {
          const file = parseWebpFrames(bytes);
          const frames: StillFrame[] = file.frames.map((f) => ({
            x: f.x,
            y: f.y,
            width: f.width,
            height: f.height,
            still: () => webpFrameStill(file, f),
            dispose: f.disposeToBackground ? 'background' : 'none',
            blend: f.isBlended ? 'over' : 'source',
          }));
          return new FallbackFrameDecoder(null, new StillFrameCompositor(file.width, file.height, frames));
        }
        default:
          return null;
      }
    } catch {
      return null;
    }
  }

  decode(frameIndex: number): Promise<DecodedFrame> {
    return this.enqueue(() => this.decodeNow(frameIndex));
  }

  private enqueue<T>(work: () => T | Promise<T>): Promise<T> {
    const task = this.queue.then(work);
    this.queue = task.catch(() => undefined);
    return task;
  }

  private fitGifFrame(gif: GifFrameRenderer, frameIndex: number, maxDimension: number): FittedFrame {
    if (this.isClosed) throw new Error('frame decoder is closed');
    const rgba = gif.render(frameIndex);
    const { width, height } = fitFrameSize(this.width, this.height, maxDimension);
    // The renderer's pixels change with its next frame: the answer is a copy.
    const pixels = width === this.width && height === this.height ? (rgba.slice() as Uint8ClampedArray<ArrayBuffer>) : shrinkPixels(rgba, this.width, this.height, width, height);
    return { width, height, displayWidth: this.width, displayHeight: this.height, pixels };
  }

  private async decodeNow(frameIndex: number): Promise<DecodedFrame> {
    if (this.isClosed) throw new Error('frame decoder is closed');
    if (this.gif) {
      const rgba = this.gif.render(frameIndex);
      this.gifCanvas ??= createCanvas2d(this.width, this.height);
      this.gifCanvas.ctx.putImageData(new ImageData(rgba as Uint8ClampedArray<ArrayBuffer>, this.width, this.height), 0, 0);
      return { image: this.gifCanvas.canvas, displayWidth: this.width, displayHeight: this.height, close: () => {} };
    }
    const stills = this.stills!;
    await stills.render(frameIndex);
    if (this.isClosed) throw new Error('frame decoder is closed');
    return { image: stills.canvas, displayWidth: this.width, displayHeight: this.height, close: () => {} };
  }

  close(): void {
    if (this.isClosed) return;
    this.isClosed = true;
    // Wait for a decode in flight before giving the canvases back.
    void this.queue.then(() => {
      this.stills?.dispose();
      if (this.gifCanvas) this.gifCanvas.canvas.width = this.gifCanvas.canvas.height = 0;
    });
  }
}

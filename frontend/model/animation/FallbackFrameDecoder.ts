// Frames of animated GIF, PNG and WebP pictures for engines that have no
// WebCodecs ImageDecoder (WebKitGTK) or whose ImageDecoder fails on a file.
// GIF frames come from our own LZW decoder; APNG and WebP frames are cut
// out as still pictures, decoded like any picture and composited here with
// their dispose and blend ops, in the order the browsers use.
import { createCanvas2d } from '../canvasFactory.ts';
import { decodeImageBytes } from '../decoding/decodeImageBytes.ts';
import { fitFrameSize } from './fitFrameSize.ts';
import { GifFrameRenderer } from './GifFrameRenderer.ts';
import { shrinkPixels } from './shrinkPixels.ts';
import { parseApngFrames } from './parseApngFrames.ts';
import { parseWebpFrames } from './parseWebpFrames.ts';
import { StillFrameCompositor, apngStillFrames, webpStillFrames, type StillFrameCompositorOptions } from './stillFrameCompositor.ts';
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

/** Stills composited on the page: its canvases, its picture decoder. */
const PAGE_STILLS: StillFrameCompositorOptions = { makeCanvas: createCanvas2d, decodeStill: (bytes) => decodeImageBytes(bytes) };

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
          return new FallbackFrameDecoder(null, new StillFrameCompositor(file.width, file.height, apngStillFrames(file), PAGE_STILLS));
        }
        case 'webp': {
          const file = parseWebpFrames(bytes);
          return new FallbackFrameDecoder(null, new StillFrameCompositor(file.width, file.height, webpStillFrames(file), PAGE_STILLS));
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

// Composites the still frames of an APNG or WebP animation (each frame cut
// out of the file as a still picture of its own) onto one canvas, with
// their dispose and blend ops, in the order the browsers use. The canvases
// and the still decoder are given: the page's canvases and decoder, or a
// worker's.

import { resumeCheckpoint } from './animationRules.ts';
import { apngFrameStill, type ApngFile } from './parseApngFrames.ts';
import { webpFrameStill, type WebpFile } from './parseWebpFrames.ts';

/** A canvas and its 2D context: the page's or a worker's. */
export interface CompositorSurface {
  canvas: HTMLCanvasElement | OffscreenCanvas;
  ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
}

export interface StillFrameCompositorOptions {
  makeCanvas(width: number, height: number): CompositorSurface;
  /** Decodes a frame's still picture at its own size. */
  decodeStill(bytes: Uint8Array): Promise<{ source: CanvasImageSource; close(): void }>;
}

export interface StillFrame {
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
  /** Whether the frame sets every pixel of the canvas (the whole canvas, not blended or opaque): what came before it does not show. */
  replacesAll: boolean;
}

/** The still frames of a parsed APNG. */
export function apngStillFrames(file: ApngFile): StillFrame[] {
  return file.frames.map((f) => ({
    replacesAll: f.x === 0 && f.y === 0 && f.width === file.width && f.height === file.height && f.blendOp !== 1,
    x: f.x,
    y: f.y,
    width: f.width,
    height: f.height,
    still: () => apngFrameStill(file, f),
    dispose: f.disposeOp === 1 ? 'background' : f.disposeOp === 2 ? 'previous' : 'none',
    blend: f.blendOp === 1 ? 'over' : 'source',
  }));
}

/** The still frames of a parsed animated WebP. */
export function webpStillFrames(file: WebpFile): StillFrame[] {
  return file.frames.map((f) => ({
    // A lossy frame without an alpha chunk is opaque: blended or not, it covers what is under it.
    replacesAll: f.x === 0 && f.y === 0 && f.width === file.width && f.height === file.height && (!f.isBlended || (f.image.name === 'VP8 ' && f.alpha === null)),
    x: f.x,
    y: f.y,
    width: f.width,
    height: f.height,
    still: () => webpFrameStill(file, f),
    dispose: f.disposeToBackground ? 'background' : 'none',
    blend: f.isBlended ? 'over' : 'source',
  }));
}

interface Checkpoint {
  canvas: HTMLCanvasElement | OffscreenCanvas;
  previous: HTMLCanvasElement | OffscreenCanvas | null;
}

// Composited states kept every few frames so that jumping back does not
// replay the animation from its first frame.
const CHECKPOINT_EVERY = 8;
const CHECKPOINT_BUDGET_PIXELS = 8 * 1024 * 1024;

/** Composites still frames (APNG or WebP) onto one canvas. */
export class StillFrameCompositor {
  private readonly main: CompositorSurface;
  private previous: CompositorSurface | null = null;
  private current = -1;
  private readonly checkpoints = new Map<number, Checkpoint>();
  private checkpointPixels = 0;

  constructor(
    readonly width: number,
    readonly height: number,
    private readonly frames: StillFrame[],
    private readonly options: StillFrameCompositorOptions,
  ) {
    this.main = options.makeCanvas(width, height);
  }

  get frameCount(): number {
    return this.frames.length;
  }

  get canvas(): HTMLCanvasElement | OffscreenCanvas {
    return this.main.canvas;
  }

  async render(index: number): Promise<void> {
    if (!Number.isInteger(index) || index < 0 || index >= this.frames.length) throw new Error(`no frame ${index}`);
    const best = resumeCheckpoint(this.checkpoints.keys(), this.current, index);
    // A later frame that sets every pixel starts the work there: a frame
    // asked late skips the frames it passed over, each a still decode (a
    // 1920 x 1080 WebP of full frames decoded every frame in between).
    const key = this.lastFrameReplacingAll(index);
    const from = this.current >= 0 && this.current <= index ? this.current : -1;
    if (key > Math.max(best, from)) this.current = key - 1;
    else if (best >= 0 || index < this.current || this.current < 0) this.restart(best);
    while (this.current < index) await this.step();
  }

  // The last frame up to `index` that sets every pixel and leaves no state
  // for a later one to go back to, or −1.
  private lastFrameReplacingAll(index: number): number {
    for (let k = index; k >= 0; k--) if (this.frames[k].replacesAll && this.frames[k].dispose !== 'previous') return k;
    return -1;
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

  private previousCanvas(): CompositorSurface {
    this.previous ??= this.options.makeCanvas(this.width, this.height);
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
    const still = await this.options.decodeStill(frame.still());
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
    const copy = (source: HTMLCanvasElement | OffscreenCanvas) => {
      const c = this.options.makeCanvas(this.width, this.height);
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


// The board's background and grid, kept as one picture while the view stays
// still. Stroking the grid costs 0.3-0.7 ms a drawing in both engines (the
// whole view is rasterised for a few dozen faint lines), about as much as
// drawing a large board's tiles; copying a kept picture costs 0.1 ms. A view
// that moves draws the grid as before: the picture is made only once a
// drawing finds the view as the one before it (hover, selection, edits,
// playing animations, a board that settles after a pan).
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { CanvasFactory } from '../model/canvasFactory.ts';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** What the backdrop looks like depends on exactly these. */
export interface BackdropView {
  scene: BoardDocument;
  viewport: { width: number; height: number };
  devicePixelRatio: number;
}

/** Options of a BoardBackdrop. */
export interface BoardBackdropOptions {
  createCanvas?: CanvasFactory;
}

// Opaque, as the board: WebKitGTK blends the faint grid into a canvas with
// alpha a level apart from one without.
const createOpaqueCanvas: CanvasFactory = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  if (!ctx) throw new Error('Canvas 2D is unavailable');
  return { canvas, ctx };
};

const GRID_STYLES = { none: 0, lines: 1, dots: 2 } as const;

/** The background and grid of the last view, kept once the view stays still. */
export class BoardBackdrop {
  private readonly createCanvas: CanvasFactory;
  // Everything the picture depends on, as numbers, from the last drawing.
  private readonly key: number[] = [];
  private kept: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } | null = null;
  private isKept = false;
  /** Pictures made so far, for tests. */
  builds = 0;

  constructor(options: BoardBackdropOptions = {}) {
    this.createCanvas = options.createCanvas ?? createOpaqueCanvas;
  }

  /**
   * Draws the backdrop into the context, whose transform is the device
   * pixel ratio's scale: from the kept picture when the view is the one of
   * the last drawing, else through paint (and keeps it when the view stayed
   * still since the drawing before). paint draws it at the context's
   * transform.
   */
  draw(context: Context, view: BackdropView, paint: (context: Context) => void): void {
    const { width, height } = context.canvas;
    const same = this.sameView(view, width, height);
    const grid = view.scene.grid;
    if (!same || !grid.visible || grid.style === 'none') {
      // A moving view (or one with nothing but a fill) draws directly.
      this.isKept = false;
      paint(context);
      return;
    }
    if (!this.isKept) {
      let kept = this.kept;
      if (!kept || kept.canvas.width !== width || kept.canvas.height !== height) {
        this.clear();
        kept = this.kept = this.createCanvas(width, height);
      }
      const dpr = view.devicePixelRatio;
      kept.ctx.setTransform(1, 0, 0, 1, 0, 0);
      kept.ctx.clearRect(0, 0, width, height);
      kept.ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
      paint(kept.ctx);
      this.isKept = true;
      this.builds++;
    }
    context.save();
    try {
      context.setTransform(1, 0, 0, 1, 0, 0);
      context.globalAlpha = 1;
      context.globalCompositeOperation = 'source-over';
      context.drawImage(this.kept!.canvas, 0, 0);
    } finally {
      context.restore();
    }
  }

  /** Gives the kept picture's memory back. */
  clear(): void {
    if (this.kept) {
      this.kept.canvas.width = 0;
      this.kept.canvas.height = 0;
    }
    this.kept = null;
    this.isKept = false;
  }

  // Compares the view with the last one and remembers it; no allocation.
  private sameView(view: BackdropView, width: number, height: number): boolean {
    const { scene, viewport } = view;
    const { camera, grid, background } = scene;
    const key = this.key;
    let same = key.length > 0;
    let i = 0;
    const put = (value: number): void => {
      if (key[i] !== value) {
        same = false;
        key[i] = value;
      }
      i++;
    };
    put(width);
    put(height);
    put(view.devicePixelRatio);
    put(viewport.width);
    put(viewport.height);
    put(camera.center.x);
    put(camera.center.y);
    put(camera.zoom);
    put(scene.boardFlipped ? 1 : 0);
    put(scene.flipCenterX);
    put(grid.visible ? 1 : 0);
    put(GRID_STYLES[grid.style] ?? -1);
    put(grid.cell);
    put(background.r);
    put(background.g);
    put(background.b);
    put(background.a);
    return same;
  }
}

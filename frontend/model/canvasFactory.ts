/** A new canvas with its 2D context. */
export type CanvasFactory = (width: number, height: number) => { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D };

/**
 * The page's canvas factory: a detached canvas element of the given size,
 * kept in memory rather than on the GPU, as the board it is drawn into:
 * in WebKitGTK tiles and reduced copies on the GPU took about twice as long
 * to draw into the board.
 */
export const createCanvas2d: CanvasFactory = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) throw new Error('Canvas 2D is unavailable');
  return { canvas, ctx };
};

/** Switches image smoothing of a 2D context on (at high quality) or off. */
export function setSmoothing(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, on: boolean): void {
  ctx.imageSmoothingEnabled = on;
  if (on) ctx.imageSmoothingQuality = 'high';
}

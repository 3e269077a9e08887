// How the board canvas is drawn into, in one place: the board view draws
// with it, and a board window's start readies the same canvas (and the empty
// board's font) with it while the board's code is still arriving.

/**
 * The board canvas's 2D context settings. Opaque, so the compositor skips
 * blending the board; drawn in memory rather than on the GPU: WebKitGTK's
 * accelerated canvas took 0.2-0.5 ms for each picture drawn into it (Mesa's
 * GL; 700 small pictures 280-380 ms a frame against 4-9 ms in memory), and
 * Chromium draws it as fast either way.
 */
export const BOARD_CANVAS_SETTINGS: CanvasRenderingContext2DSettings = { alpha: false, willReadFrequently: true };

/** The empty-board hint. */
export const EMPTY_HINT_TEXT = 'Drop images here';
/** The empty-board hint's font. */
export const EMPTY_HINT_FONT = '500 22px "Segoe UI", system-ui, sans-serif';

/** The board canvas's 2D context: the same object for every caller, or null where the engine has none. */
export function boardCanvasContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  return canvas.getContext('2d', BOARD_CANVAS_SETTINGS);
}

/** The backing store's side in device pixels for a side of `cssSide` CSS pixels at `ratio`. */
export function backingSide(cssSide: number, ratio: number): number {
  return Math.max(1, Math.round(cssSide * ratio));
}

import type { Point, Rect } from '../model/geometry.ts';

/** The Apply/Cancel bar of a frame resize, in canvas CSS pixels. */
export interface ConfirmBarLayout {
  bar: Rect;
  apply: Rect;
  cancel: Rect;
}

export const CONFIRM_BAR_WIDTH = 188;
export const CONFIRM_BAR_HEIGHT = 30;
const BAR_GAP = 14;
const VIEW_INSET = 8;
const BUTTON_INSET = 5;
const BUTTON_GAP = 6;
const BUTTON_WIDTH = 86;
const BUTTON_HEIGHT = 20;

function clampInto(value: number, low: number, high: number): number {
  // A view too small for the bar keeps it at the low edge.
  return Math.max(low, Math.min(value, high));
}

/** Places the bar 14 px below the card's screen bounds, or above when it would leave the view. */
export function confirmBarLayout(handlePoints: readonly Point[], viewport: { width: number; height: number }): ConfirmBarLayout {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of handlePoints) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  const allowedBottom = viewport.height - VIEW_INSET;
  const allowedRight = viewport.width - VIEW_INSET;
  let top = maxY + BAR_GAP;
  if (top + CONFIRM_BAR_HEIGHT > allowedBottom) top = minY - BAR_GAP - CONFIRM_BAR_HEIGHT;
  top = clampInto(top, VIEW_INSET, allowedBottom - CONFIRM_BAR_HEIGHT);
  const left = clampInto((minX + maxX) / 2 - CONFIRM_BAR_WIDTH / 2, VIEW_INSET, allowedRight - CONFIRM_BAR_WIDTH);
  const buttonTop = top + BUTTON_INSET;
  return {
    bar: { x: left, y: top, width: CONFIRM_BAR_WIDTH, height: CONFIRM_BAR_HEIGHT },
    apply: { x: left + BUTTON_INSET, y: buttonTop, width: BUTTON_WIDTH, height: BUTTON_HEIGHT },
    cancel: { x: left + BUTTON_INSET + BUTTON_WIDTH + BUTTON_GAP, y: buttonTop, width: BUTTON_WIDTH, height: BUTTON_HEIGHT },
  };
}

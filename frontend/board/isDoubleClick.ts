import type { CanvasPoint } from './BoardInputState.ts';
import type { LastClick } from './Interaction.ts';

/** Longest gap between the two presses of a double click. */
export const DOUBLE_CLICK_MS = 400;
/** Farthest the second press of a double click may land from the first, canvas pixels. */
export const DOUBLE_CLICK_DISTANCE_PX = 6;

/** One press as the double-click test sees it. */
export interface ClickPress {
  /** The platform's click count (the mouse-down's `detail`); 0 when unknown. */
  clickCount: number;
  /** Milliseconds on a monotonic clock. */
  timeMs: number;
  point: CanvasPoint;
  /** What was pressed: "card:" + id, "green", "knob-" + n, "handle-" + n, "blank", "frame-handle-" + n. */
  key: string;
}

/**
 * Whether the press completes a double click: a click count of at least 2,
 * or the last tested press less than 400 ms earlier, less than 6 px away,
 * on the same key. The press becomes the last tested one either way, so
 * only presses that are tested may come here.
 */
export function isDoubleClick(last: LastClick | null, press: ClickPress): { isDouble: boolean; lastClick: LastClick } {
  const byCount = press.clickCount >= 2;
  const byTiming =
    last !== null &&
    last.key === press.key &&
    press.timeMs - last.time < DOUBLE_CLICK_MS &&
    Math.hypot(press.point.x - last.x, press.point.y - last.y) < DOUBLE_CLICK_DISTANCE_PX;
  return {
    isDouble: byCount || byTiming,
    lastClick: { time: press.timeMs, x: press.point.x, y: press.point.y, key: press.key },
  };
}

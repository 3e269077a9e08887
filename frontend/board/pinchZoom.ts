import type { CanvasPoint } from './BoardInputState.ts';

/**
 * One step of a two-finger pinch: the new distance between the pointers,
 * their midpoint, and the zoom factor from the recorded distance (null
 * unless both distances are positive).
 */
export function pinchStep(
  recordedDistance: number,
  a: CanvasPoint,
  b: CanvasPoint,
): { distance: number; center: CanvasPoint; factor: number | null } {
  const distance = Math.hypot(b.x - a.x, b.y - a.y);
  const center = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  const factor = recordedDistance > 0 && distance > 0 ? distance / recordedDistance : null;
  return { distance, center, factor };
}

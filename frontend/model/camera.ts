import { clamp, type Point, type Rect, type Size } from './geometry.ts';

// Pure camera maths shared by the board view, the focus viewer and export.
// Board points are board units; screen points are CSS pixels of the view.

/** Camera: centre in board units, zoom in CSS pixels per board unit. */
export interface Camera {
  center: Point;
  zoom: number;
}

/** The board's mirror state; a BoardDocument carries both fields itself. */
export interface FlipState {
  boardFlipped: boolean;
  flipCenterX: number;
}

/** Zoom limits for zooming and loading. */
export const MIN_ZOOM = 0.01;
export const MAX_ZOOM = 64;
/** Zoom limits for fitting content into the view. */
export const MIN_FIT_ZOOM = 0.02;
export const MAX_FIT_ZOOM = 8;

/** The fields of a wheel event that zooming reads. */
export interface WheelLike {
  deltaY: number;
  deltaMode: number;
  ctrlKey: boolean;
}

const DOM_DELTA_PIXEL = 0;
const DOM_DELTA_LINE = 1;

function mirrorX(x: number, flip: FlipState | null | undefined): number {
  return flip?.boardFlipped ? 2 * flip.flipCenterX - x : x;
}

/** Maps a board point to a view point. */
export function boardToScreen(p: Point, view: Size, camera: Camera, flip?: FlipState | null): Point {
  const x = mirrorX(p.x, flip);
  return {
    x: (x - camera.center.x) * camera.zoom + view.width / 2,
    y: (p.y - camera.center.y) * camera.zoom + view.height / 2,
  };
}

/** Maps a view point to a board point; the exact inverse of boardToScreen. */
export function screenToBoard(s: Point, view: Size, camera: Camera, flip?: FlipState | null): Point {
  const x = (s.x - view.width / 2) / camera.zoom + camera.center.x;
  const y = (s.y - view.height / 2) / camera.zoom + camera.center.y;
  return { x: mirrorX(x, flip), y };
}

/** The camera centre that shows board point b at view point s at this zoom. */
export function cameraCenterFor(b: Point, s: Point, view: Size, zoom: number, flip?: FlipState | null): Point {
  return {
    x: mirrorX(b.x, flip) - (s.x - view.width / 2) / zoom,
    y: b.y - (s.y - view.height / 2) / zoom,
  };
}

/**
 * The zoom factor of one wheel event. With Ctrl (a trackpad pinch) the zoom
 * follows the delta smoothly and without limit; a plain wheel zooms by 1.1
 * per notch and at most 1.21 per event.
 */
export function wheelZoomFactor(event: WheelLike): number {
  const { deltaY, deltaMode } = event;
  if (!(Math.abs(deltaY) >= 0.001)) return 1;
  if (event.ctrlKey) {
    const k = deltaMode === DOM_DELTA_PIXEL ? 0.012 : 0.06;
    return Math.exp(-deltaY * k);
  }
  const unit = deltaMode === DOM_DELTA_PIXEL ? 100 : deltaMode === DOM_DELTA_LINE ? 3 : 1;
  return Math.pow(1.1, clamp(-deltaY / unit, -2, 2));
}

/** Zooms by factor about view point s, keeping the board point under s. */
export function zoomAtPoint(
  camera: Camera,
  flip: FlipState | null | undefined,
  view: Size,
  factor: number,
  s: Point,
): { center: Point; zoom: number; anchor: Point } {
  const anchor = screenToBoard(s, view, camera, flip);
  const zoom = clamp(camera.zoom * factor, MIN_ZOOM, MAX_ZOOM);
  return { center: cameraCenterFor(anchor, s, view, zoom, flip), zoom, anchor };
}

/** The board rectangle seen in the view, grown by margin pixels on every side. */
export function viewportBoardBounds(view: Size, camera: Camera, flip?: FlipState | null, margin = 40): Rect {
  const m = margin;
  const corners = [
    { x: -m, y: -m },
    { x: view.width + m, y: -m },
    { x: view.width + m, y: view.height + m },
    { x: -m, y: view.height + m },
  ].map((s) => screenToBoard(s, view, camera, flip));
  const xs = corners.map((p) => p.x);
  const ys = corners.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

/**
 * The camera that fits bounds into the view with 8 pixels to spare on
 * every side, or null for empty bounds. On a flipped board the centre is
 * mirrored too, since the camera looks at mirrored coordinates; without it
 * the content would land beside the view.
 */
export function fitCamera(bounds: Rect, view: Size, flip?: FlipState | null): Camera | null {
  if (!(bounds.width > 0 && bounds.height > 0)) return null;
  const zoom = clamp(Math.min((view.width - 16) / bounds.width, (view.height - 16) / bounds.height), MIN_FIT_ZOOM, MAX_FIT_ZOOM);
  const cx = bounds.x + bounds.width / 2;
  return { center: { x: mirrorX(cx, flip), y: bounds.y + bounds.height / 2 }, zoom };
}

/** The power of ten of a zoom: floor(log10(max(zoom, 0.01))). */
export function zoomDecade(zoom: number): number {
  return Math.floor(Math.log10(Math.max(zoom, 0.01)));
}

// The focus view's geometry: how one picture sits in the view with its own
// zoom, pan, rotation and mirror, and how view and picture points map onto
// each other. Lengths are view CSS pixels unless named picture pixels.
import { clamp, type Point, type Size } from '../model/geometry.ts';

/** Margin around a fitted picture on its tighter axis. */
export const FOCUS_MARGIN_PX = 8;
/** Picture length that always stays in view when the picture is larger than twice it. */
export const FOCUS_VISIBLE_REST_PX = 48;
export const FOCUS_MIN_ZOOM = 0.1;
export const FOCUS_MAX_ZOOM = 8;
const AXIS_EPSILON = 0.001;
const EIGHTH_TURN = Math.PI / 4;

/** The per-picture state the geometry reads: a picture item's focus fields. */
export interface FocusTransform {
  focusZoom: number;
  focusRotation: number;
  focusPan: Point;
  focusFlipX: boolean;
  focusFlipAxis: number;
}

/** A picture in a view: the picture's and the view's size, and the picture's focus state. */
export interface FocusFrame {
  view: Size;
  picture: Size;
  transform: FocusTransform;
}

/** The zoom clamped to the focus range. */
export function clampFocusZoom(zoom: number): number {
  return clamp(zoom, FOCUS_MIN_ZOOM, FOCUS_MAX_ZOOM);
}

/** Scale at which the picture fits the view with 8 px margins on its tighter axis. */
export function fitScale(view: Size, picture: Size): number {
  const w = Math.max(picture.width, 1);
  const h = Math.max(picture.height, 1);
  return Math.min(Math.max(view.width - 2 * FOCUS_MARGIN_PX, 1) / w, Math.max(view.height - 2 * FOCUS_MARGIN_PX, 1) / h);
}

/** View pixels per picture pixel: the fit scale times the picture's zoom. */
export function displayScale(frame: FocusFrame): number {
  return fitScale(frame.view, frame.picture) * frame.transform.focusZoom;
}

/** The axis-aligned size of the rotated picture at the display scale. */
export function drawnExtent(frame: FocusFrame): Size {
  const scale = displayScale(frame);
  const w = Math.max(frame.picture.width, 1) * scale;
  const h = Math.max(frame.picture.height, 1) * scale;
  const c = Math.abs(Math.cos(frame.transform.focusRotation));
  const s = Math.abs(Math.sin(frame.transform.focusRotation));
  return { width: w * c + h * s, height: w * s + h * c };
}

function axisLimit(extent: number, view: number): number {
  if (extent > 2 * FOCUS_VISIBLE_REST_PX) return Math.max(extent / 2 + view / 2 - FOCUS_VISIBLE_REST_PX, 0);
  return Math.max(view / 2 - extent / 2, 0);
}

/** How far the visible centre may move from the view centre on each axis. */
export function panLimits(frame: FocusFrame): Point {
  const extent = drawnExtent(frame);
  return { x: axisLimit(extent.width, frame.view.width), y: axisLimit(extent.height, frame.view.height) };
}

/** Rotates a vector by angleRad (clockwise on screen, y pointing down). */
export function rotateVector(v: Point, angleRad: number): Point {
  const c = Math.cos(angleRad);
  const s = Math.sin(angleRad);
  return { x: v.x * c - v.y * s, y: v.x * s + v.y * c };
}

/** Where the mirror moves the picture's centre, as a view offset. */
export function mirrorShift(frame: FocusFrame): Point {
  const t = frame.transform;
  const w = frame.picture.width;
  if (!t.focusFlipX || !(Math.abs(t.focusFlipAxis) > AXIS_EPSILON) || !(w > 0)) return { x: 0, y: 0 };
  return rotateVector({ x: t.focusFlipAxis * w * displayScale(frame), y: 0 }, t.focusRotation);
}

/** The pan that keeps the visible centre within the pan limits. */
export function clampedPan(frame: FocusFrame): Point {
  const limits = panLimits(frame);
  const shift = mirrorShift(frame);
  const pan = frame.transform.focusPan;
  return {
    x: clamp(pan.x + shift.x, -limits.x, limits.x) - shift.x,
    y: clamp(pan.y + shift.y, -limits.y, limits.y) - shift.y,
  };
}

// The mirror axis in view pixels of the unrotated, unmirrored picture.
function mirrorAxisPx(frame: FocusFrame): number {
  return frame.transform.focusFlipAxis * (frame.picture.width / 2) * displayScale(frame);
}

/** The picture point (picture pixels from its centre, unmirrored) under a view point. */
export function viewToPicture(frame: FocusFrame, point: Point): Point {
  const t = frame.transform;
  const relative = { x: point.x - (frame.view.width / 2 + t.focusPan.x), y: point.y - (frame.view.height / 2 + t.focusPan.y) };
  const turned = rotateVector(relative, -t.focusRotation);
  const x = t.focusFlipX ? 2 * mirrorAxisPx(frame) - turned.x : turned.x;
  const scale = displayScale(frame);
  return { x: x / scale, y: turned.y / scale };
}

/** The view offset from the view centre plus pan of a picture vector. */
export function pictureToView(frame: FocusFrame, vector: Point): Point {
  const t = frame.transform;
  const scale = displayScale(frame);
  const x = vector.x * scale;
  const mirrored = { x: t.focusFlipX ? 2 * mirrorAxisPx(frame) - x : x, y: vector.y * scale };
  return rotateVector(mirrored, t.focusRotation);
}

/** Zoom and clamped pan that zoom the picture to zoom about a view point, keeping the picture point under it. */
export function zoomAtPoint(frame: FocusFrame, zoom: number, point: Point): { zoom: number; pan: Point } {
  const anchor = viewToPicture(frame, point);
  const zoomed: FocusFrame = { ...frame, transform: { ...frame.transform, focusZoom: clampFocusZoom(zoom) } };
  const offset = pictureToView(zoomed, anchor);
  const pan = { x: point.x - offset.x - frame.view.width / 2, y: point.y - offset.y - frame.view.height / 2 };
  const placed: FocusFrame = { ...zoomed, transform: { ...zoomed.transform, focusPan: pan } };
  return { zoom: zoomed.transform.focusZoom, pan: clampedPan(placed) };
}

/** The nearest multiple of an eighth turn; an exact half goes to the larger multiple. */
export function snapToEighthTurn(angleRad: number): number {
  return Math.floor(angleRad / EIGHTH_TURN + 0.5) * EIGHTH_TURN;
}

/** The mirror axis for a mirror about the picture point under a view point, clamped to the edges. */
export function mirrorAxisAt(frame: FocusFrame, point: Point): number {
  const w = frame.picture.width;
  if (!(w > 0)) return 0;
  return clamp(viewToPicture(frame, point).x / (w / 2), -1, 1);
}

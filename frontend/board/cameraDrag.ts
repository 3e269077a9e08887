// The camera drags: panning the board and zooming by a horizontal drag.
import { cameraCenterFor, MAX_ZOOM, MIN_ZOOM, type Camera, type FlipState } from '../model/camera.ts';
import { clamp, dragDelta, type Size } from '../model/geometry.ts';
import type { BoardPoint, CanvasPoint } from './BoardInputState.ts';
import type { PanInteraction, ZoomDragInteraction } from './Interaction.ts';

/** Zoom change per canvas pixel of a zoom drag: the zoom is multiplied by e^(rate · dx). */
export const ZOOM_DRAG_RATE = 0.004;

/** Starts a pan at a canvas point and the board point under it. */
export function startPan(startView: CanvasPoint, anchorBoard: BoardPoint): PanInteraction {
  return { kind: 'pan', startView: { ...startView }, anchorBoard: { ...anchorBoard } };
}

/** The camera centre of a pan: the anchor follows the pointer (one axis with Shift). */
export function panCameraCenter(
  pan: PanInteraction,
  current: CanvasPoint,
  shift: boolean,
  view: Size,
  zoom: number,
  flip: FlipState | null,
): BoardPoint {
  const d = dragDelta(pan.startView, current, shift);
  return cameraCenterFor(pan.anchorBoard, { x: pan.startView.x + d.x, y: pan.startView.y + d.y }, view, zoom, flip);
}

/** Starts a zoom drag at a canvas point. */
export function startZoomDrag(startView: CanvasPoint, startZoom: number, anchorBoard: BoardPoint): ZoomDragInteraction {
  return { kind: 'zoomDrag', startView: { ...startView }, startZoom, anchorBoard: { ...anchorBoard } };
}

/** The camera of a zoom drag at canvas x; the board point under the press stays put. */
export function zoomDragCamera(zoomDrag: ZoomDragInteraction, currentX: number, view: Size, flip: FlipState | null): Camera {
  const zoom = clamp(zoomDrag.startZoom * Math.exp(ZOOM_DRAG_RATE * (currentX - zoomDrag.startView.x)), MIN_ZOOM, MAX_ZOOM);
  return { center: cameraCenterFor(zoomDrag.anchorBoard, zoomDrag.startView, view, zoom, flip), zoom };
}

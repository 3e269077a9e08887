// Zoom to one item and back: the cameras of the board view's double click
// on a picture and of the focus-item command. Pure.
import type { Camera, FlipState } from '../model/camera.ts';
import { clamp, type Rect, type Size } from '../model/geometry.ts';

/** Zoom limits when framing one item. */
export const FRAME_MIN_ZOOM = 0.05;
export const FRAME_MAX_ZOOM = 8;
const FRAME_MARGIN = 8;

/** The zoom-to-item state: the framed item and the camera to go back to. */
export interface ItemFocusState {
  itemId: string;
  returnCamera: Camera;
}

/**
 * The camera that frames the bounds with 8 px margins. On a flipped board
 * the camera looks at mirrored coordinates, so the centre is mirrored too;
 * without it the item would land beside the view.
 */
export function frameCamera(bounds: Rect, viewport: Size, flip?: FlipState | null): Camera {
  const zoom = clamp(
    Math.min(
      Math.max(viewport.width - 2 * FRAME_MARGIN, 1) / Math.max(bounds.width, 1),
      Math.max(viewport.height - 2 * FRAME_MARGIN, 1) / Math.max(bounds.height, 1),
    ),
    FRAME_MIN_ZOOM,
    FRAME_MAX_ZOOM,
  );
  const cx = bounds.x + bounds.width / 2;
  return {
    center: { x: flip?.boardFlipped ? 2 * flip.flipCenterX - cx : cx, y: bounds.y + bounds.height / 2 },
    zoom,
  };
}

function copyCamera(camera: Camera): Camera {
  return { center: { x: camera.center.x, y: camera.center.y }, zoom: camera.zoom };
}

/**
 * Toggles zoom-to-item for an item: the same item again returns to the
 * return camera and clears the state; another item is framed, keeping the
 * first return camera, so the last toggle goes back to where it all began.
 */
export function toggleItemFocusCamera(
  state: ItemFocusState | null,
  itemId: string,
  itemBounds: Rect,
  camera: Camera,
  viewport: Size,
  flip?: FlipState | null,
): { state: ItemFocusState | null; camera: Camera; restored: boolean } {
  if (state && state.itemId === itemId) {
    return { state: null, camera: copyCamera(state.returnCamera), restored: true };
  }
  const returnCamera = state ? state.returnCamera : copyCamera(camera);
  return { state: { itemId, returnCamera }, camera: frameCamera(itemBounds, viewport, flip), restored: false };
}

// Starting and updating the drags that scale or turn the selection.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { Point } from '../model/geometry.ts';
import type { BoardPoint } from './BoardInputState.ts';
import type { RotateCardsInteraction, ScaleInteraction } from './Interaction.ts';
import {
  anchorHandle,
  applyCardRotation,
  applySelectionScale,
  handlePoint,
  rotationStartValues,
  scaleStartValues,
  selectionFrame,
  type OrientedBox,
} from './selectionGeometry.ts';

/** A scale or rotation counts as a change once the pointer is this far from its press, board units. */
export const TRANSFORM_CHANGE_LIMIT = 0.01;
/** Snap step of a rotation knob with Shift. */
export const KNOB_SNAP_STEP_RAD = Math.PI / 4;
/** Snap step of an R-key rotation with Shift. */
export const R_KEY_SNAP_STEP_RAD = Math.PI / 2;

function movedFrom(start: Point, current: Point): boolean {
  return Math.hypot(current.x - start.x, current.y - start.y) > TRANSFORM_CHANGE_LIMIT;
}

/** Starts scaling the selection from handle k of its frame; the opposite handle stays put. */
export function startScaleDrag(
  document: BoardDocument,
  frame: OrientedBox,
  handle: number,
  startBoard: BoardPoint,
  beginUndo: () => void,
): ScaleInteraction {
  beginUndo();
  return {
    kind: 'scale',
    handle,
    anchor: handlePoint(frame, anchorHandle(handle)) ?? { ...frame.center },
    rotation: frame.rotation,
    startBoard: { ...startBoard },
    originals: scaleStartValues(document),
    didChange: false,
  };
}

/** Re-applies a scale drag; Shift inverts the keep-aspect-ratio setting. */
export function applyScaleDrag(
  document: BoardDocument,
  scale: ScaleInteraction,
  current: BoardPoint,
  shift: boolean,
  keepAspectRatio: boolean,
): void {
  const keep = keepAspectRatio !== shift;
  applySelectionScale(document, scale.handle, scale.anchor, scale.rotation, scale.startBoard, scale.originals, current, keep);
  if (movedFrom(scale.startBoard, current)) scale.didChange = true;
}

/** Starts turning the selected cards about a pivot, snapping to the step with Shift. */
export function startCardRotation(
  document: BoardDocument,
  pivot: BoardPoint,
  startBoard: BoardPoint,
  snapStepRad: number,
  beginUndo: () => void,
): RotateCardsInteraction {
  beginUndo();
  return {
    kind: 'rotateCards',
    center: { ...pivot },
    startAngle: Math.atan2(startBoard.y - pivot.y, startBoard.x - pivot.x),
    startBoard: { ...startBoard },
    originals: rotationStartValues(document),
    snapStep: snapStepRad,
    didChange: false,
  };
}

/** Re-applies a card rotation to the current point. */
export function applyRotationDrag(document: BoardDocument, rotation: RotateCardsInteraction, current: BoardPoint, shift: boolean): void {
  applyCardRotation(document, rotation.center, rotation.startAngle, current, rotation.originals, rotation.snapStep, shift);
  if (movedFrom(rotation.startBoard, current)) rotation.didChange = true;
}

/**
 * The R-key rotation at a board point: an unselected item there becomes
 * the only selection (selectionChanged), then the selection turns about
 * its frame's centre in quarter turns. Null without a selection.
 */
export function startRKeyRotation(
  document: BoardDocument,
  at: BoardPoint,
  hooks: { beginUndo(): void; selectionChanged(): void },
): RotateCardsInteraction | null {
  const hit = document.hitTest(at);
  if (hit && !document.selection.has(hit.id)) {
    document.selection = new Set([hit.id]);
    hooks.selectionChanged();
  }
  const frame = selectionFrame(document);
  if (!frame) return null;
  return startCardRotation(document, frame.center, at, R_KEY_SNAP_STEP_RAD, hooks.beginUndo);
}

// The board view's input state: pointers, held keys, the running drag and
// the pending effects of a click. Pure data, so gesture rules can be tested
// without a canvas.
import type { Point, Rect } from '../model/geometry.ts';
import type { RotationStartValues, ScaleStartValues } from './selectionGeometry.ts';

/** A canvas point: CSS pixels from the canvas's top-left corner. */
export type CanvasPoint = Point;
/** A board point: board units. */
export type BoardPoint = Point;

/** The modifier keys as last known. */
export interface Modifiers {
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
}

/** The press last tested for a double click. */
export interface LastClick {
  /** Milliseconds on a monotonic clock. */
  time: number;
  x: number;
  y: number;
  key: string;
}

/** Dragging the board with the pan key, the middle button or on a locked board. */
export interface PanInteraction {
  kind: 'pan';
  startView: CanvasPoint;
  anchorBoard: BoardPoint;
}

/** Zooming by a horizontal drag with Z held. */
export interface ZoomDragInteraction {
  kind: 'zoomDrag';
  startView: CanvasPoint;
  startZoom: number;
  anchorBoard: BoardPoint;
}

/** Selecting by a rectangle from the blank board. */
export interface MarqueeInteraction {
  kind: 'marquee';
  start: BoardPoint;
  base: ReadonlySet<string>;
  additive: boolean;
  moved: boolean;
}

/** Moving the selection (or a Shift-pressed item) by its centres. */
export interface MoveInteraction {
  kind: 'move';
  startBoard: BoardPoint;
  /** Centre of each moving item at the press, by id. */
  origins: Map<string, Point>;
  didChange: boolean;
  /** The press brought items to the front, so even a cancelled move is an edit. */
  reordered: boolean;
}

/** Scaling the selection from one of its frame's handles. */
export interface ScaleInteraction {
  kind: 'scale';
  handle: number;
  anchor: BoardPoint;
  rotation: number;
  startBoard: BoardPoint;
  originals: ScaleStartValues;
  didChange: boolean;
}

/** Turning the selected cards about a pivot. */
export interface RotateCardsInteraction {
  kind: 'rotateCards';
  center: BoardPoint;
  startAngle: number;
  startBoard: BoardPoint;
  originals: RotationStartValues;
  snapStep: number | null;
  didChange: boolean;
}

/** The drags whose rules live with the gestures here. */
export type GestureInteraction =
  | PanInteraction
  | ZoomDragInteraction
  | MarqueeInteraction
  | MoveInteraction
  | ScaleInteraction
  | RotateCardsInteraction;

/** Zoom-to-item armed by a double click on a picture, run on release. */
export interface PendingItemFocus {
  itemId: string;
  start: CanvasPoint;
}

/**
 * Everything input keeps between events. The interaction type is left open
 * so the edit tools' own drags (content pan, controls, frame resize) share
 * the one field.
 */
export interface BoardInputState<I extends { kind: string } = GestureInteraction> {
  pointers: Map<number, CanvasPoint>;
  pinchDistance: number;
  lastPointer: CanvasPoint | null;
  lastClick: LastClick | null;
  modifiers: Modifiers;
  pressedKeys: Set<string>;
  panHeld: boolean;
  rotateGesture: boolean;
  zoomGesture: boolean;
  dragKeyboardShift: boolean | null;
  shiftKeyRevision: number;
  nudging: boolean;
  nudgeChanged: boolean;
  interaction: I | null;
  marquee: Rect | null;
  pendingDeselect: string | null;
  pendingAdd: string | null;
  selectionBeforeMarquee: Set<string> | null;
  pendingItemFocus: PendingItemFocus | null;
}

/** No modifier held. */
export function noModifiers(): Modifiers {
  return { shift: false, alt: false, ctrl: false, meta: false };
}

/** A fresh input state: nothing down, nothing held. */
export function createBoardInputState<I extends { kind: string } = GestureInteraction>(): BoardInputState<I> {
  return {
    pointers: new Map(),
    pinchDistance: 0,
    lastPointer: null,
    lastClick: null,
    modifiers: noModifiers(),
    pressedKeys: new Set(),
    panHeld: false,
    rotateGesture: false,
    zoomGesture: false,
    dragKeyboardShift: null,
    shiftKeyRevision: 0,
    nudging: false,
    nudgeChanged: false,
    interaction: null,
    marquee: null,
    pendingDeselect: null,
    pendingAdd: null,
    selectionBeforeMarquee: null,
    pendingItemFocus: null,
  };
}

/** The modifiers a drag update uses: a keyboard Shift override wins over the event's flag. */
export function effectiveModifiers(event: Modifiers, keyboardShift: boolean | null): Modifiers {
  if (keyboardShift === null || keyboardShift === event.shift) return event;
  return { ...event, shift: keyboardShift };
}

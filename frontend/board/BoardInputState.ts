// The board view's input state as the gesture rules read it: pointers,
// held keys, the running drag and the pending effects of a click. The view
// holds these as its own fields; the rules take the parts they need.
import type { Point, Rect } from '../model/geometry.ts';
import type { Interaction, LastClick, ModifierState } from './Interaction.ts';

/** A canvas point: CSS pixels from the canvas's top-left corner. */
export type CanvasPoint = Point;
/** A board point: board units. */
export type BoardPoint = Point;

/** Zoom-to-item armed by a double click on a picture, run on release. */
export interface PendingItemFocus {
  itemId: string;
  start: CanvasPoint;
}

/** Everything input keeps between events. */
export interface BoardInputState {
  pointers: Map<number, CanvasPoint>;
  pinchDistance: number;
  lastPointer: CanvasPoint | null;
  lastClick: LastClick | null;
  modifiers: ModifierState;
  pressedKeys: Set<string>;
  modifierCodes: Map<string, keyof ModifierState>;
  panHeld: boolean;
  rotateGesture: boolean;
  zoomGesture: boolean;
  dragKeyboardShift: boolean | null;
  shiftKeyRevision: number;
  nudging: boolean;
  nudgeChanged: boolean;
  interaction: Interaction | null;
  marquee: Rect | null;
  pendingDeselect: string | null;
  pendingAdd: string | null;
  selectionBeforeMarquee: Set<string> | null;
  pendingItemFocus: PendingItemFocus | null;
}

/** No modifier held. */
export function noModifiers(): ModifierState {
  return { shift: false, alt: false, ctrl: false, meta: false };
}

/** A fresh input state: nothing down, nothing held. */
export function createBoardInputState(): BoardInputState {
  return {
    pointers: new Map(),
    pinchDistance: 0,
    lastPointer: null,
    lastClick: null,
    modifiers: noModifiers(),
    pressedKeys: new Set(),
    modifierCodes: new Map(),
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

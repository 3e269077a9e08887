// The board view's drag records, one per kind of drag. Board points are
// board units; view points are canvas CSS pixels.
import type { Point } from '../model/geometry.ts';
import type { FrameRestorePoint, RotationStartValues, ScaleStartValues } from './selectionGeometry.ts';

/** The drag under way. */
export type Interaction =
  | { kind: 'pan'; startView: Point; anchorBoard: Point }
  | { kind: 'zoomDrag'; startView: Point; startZoom: number; anchorBoard: Point }
  | { kind: 'marquee'; start: Point; base: Set<string>; additive: boolean; moved: boolean }
  | {
      kind: 'move';
      startBoard: Point;
      origins: Map<string, Point>;
      didChange: boolean;
      /** The press brought items to the front, so even a cancelled move is an edit. */
      reordered: boolean;
    }
  | { kind: 'scale'; handle: number; anchor: Point; rotation: number; startBoard: Point; originals: ScaleStartValues; didChange: boolean }
  | {
      kind: 'rotateCards';
      center: Point;
      startAngle: number;
      startBoard: Point;
      originals: RotationStartValues;
      snapStep: number | null;
      didChange: boolean;
    }
  | { kind: 'contentPan'; itemId: string; startOffset: Point; startBoard: Point; didChange: boolean }
  | { kind: 'controlZoom'; itemId: string; startZoom: number; startView: Point; moved: boolean; didChange: boolean }
  | {
      kind: 'controlRotate';
      itemId: string;
      startAngle: number;
      startRotation: number;
      startView: Point;
      moved: boolean;
      didChange: boolean;
    }
  | { kind: 'frameScale'; handle: number; anchor: Point; rotation: number; startBoard: Point; original: FrameRestorePoint; didChange: boolean };

/** The kinds of drag. */
export type InteractionKind = Interaction['kind'];

/** The drag record of one kind. */
export type InteractionOf<K extends InteractionKind> = Extract<Interaction, { kind: K }>;
export type PanInteraction = InteractionOf<'pan'>;
export type ZoomDragInteraction = InteractionOf<'zoomDrag'>;
export type MarqueeInteraction = InteractionOf<'marquee'>;
export type MoveInteraction = InteractionOf<'move'>;
export type ScaleInteraction = InteractionOf<'scale'>;
export type RotateCardsInteraction = InteractionOf<'rotateCards'>;

/** The modifier keys as last known. */
export interface ModifierState {
  shift: boolean;
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
}

/** The last press tested for a double click. */
export interface LastClick {
  /** Milliseconds on a monotonic clock. */
  time: number;
  x: number;
  y: number;
  key: string;
}

/** Fails to compile when a switch over a kind misses one. */
export function assertNever(value: never): never {
  throw new Error(`Unhandled value: ${JSON.stringify(value)}`);
}

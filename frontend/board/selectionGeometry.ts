// The selection frame, its handles and knobs, and the pure transforms that
// scaling, rotating and frame resizing apply to items. Board units
// throughout unless a name says screen.
import type { BoardItem } from '../model/BoardItem.ts';
import type { Point, Rect, Size } from '../model/geometry.ts';
import { rectsIntersect } from './rectsIntersect.ts';

/** A rotated rectangle: a selection frame or one item's card. */
export interface OrientedBox {
  center: Point;
  size: Size;
  /** Radians. */
  rotation: number;
}

/** What the geometry needs of a board document. */
export interface SelectionDocument {
  readonly items: readonly BoardItem[];
  readonly selection: ReadonlySet<string>;
  sortedSelection(): BoardItem[];
  item(id: string): BoardItem | undefined;
}

/** Maps a board point to a screen point (canvas CSS pixels). */
export type BoardToScreen = (boardPoint: Point) => Point;

/** Screen distance, in pixels, within which a handle is hit (strictly closer). */
export const HANDLE_HIT_RADIUS = 8;
/** Screen distance within which the green size handle is hit. */
export const GREEN_HANDLE_HIT_RADIUS = 9;
/** Half width of the band along the frame's outline that moves the selection, screen pixels. */
export const FRAME_BAND_HALF_WIDTH = 6;
/** Smallest on-screen span of a frame that shows handles. */
export const LARGE_FRAME_PX = 36;
/** The same for a selection of exactly one note. */
export const LARGE_LONE_NOTE_PX = 24;
/** Screen offsets of the rotation knobs beyond the edges and the corners. */
export const KNOB_EDGE_OFFSET_PX = 26;
export const KNOB_CORNER_OFFSET_PX = 18;
/** Hit radii of the knobs 0 to 5, screen pixels. */
export const KNOB_HIT_RADII = [10, 10, 12, 12, 12, 12] as const;
/** No card shrinks below this many board units on either side. */
export const MIN_CARD_SIDE = 4;
/** No scale factor drops below this magnitude. */
export const MIN_SCALE_FACTOR = 0.02;

/** Rotates a vector by an angle (clockwise on screen for positive angles). */
export function rotateVector(v: Point, angleRad: number): Point {
  const cos = Math.cos(angleRad);
  const sin = Math.sin(angleRad);
  return { x: v.x * cos - v.y * sin, y: v.x * sin + v.y * cos };
}

/** The board point of a box-local point. */
export function boxToBoard(box: OrientedBox, local: Point): Point {
  const r = rotateVector(local, box.rotation);
  return { x: box.center.x + r.x, y: box.center.y + r.y };
}

/** The box-local point of a board point. */
export function boardToBox(box: OrientedBox, boardPoint: Point): Point {
  return rotateVector({ x: boardPoint.x - box.center.x, y: boardPoint.y - box.center.y }, -box.rotation);
}

// Handle k's local position as multiples of the half-size, 0 top-left going clockwise.
const HANDLE_SIGNS: readonly (readonly [number, number])[] = [
  [-1, -1],
  [0, -1],
  [1, -1],
  [1, 0],
  [1, 1],
  [0, 1],
  [-1, 1],
  [-1, 0],
];

/** Handle k (0..7) of a box, on the board; null for any other k. */
export function handlePoint(box: OrientedBox, k: number): Point | null {
  const signs = HANDLE_SIGNS[k];
  if (!Number.isInteger(k) || !signs) return null;
  return boxToBoard(box, { x: (signs[0] * box.size.width) / 2, y: (signs[1] * box.size.height) / 2 });
}

/** The handle opposite handle k, which stays put while k is dragged. */
export function anchorHandle(k: number): number {
  return (k + 4) % 8;
}

/** Knob k (0..5) of a box at a camera zoom, on the board; null for any other k. */
export function knobPoint(box: OrientedBox, k: number, zoom: number): Point | null {
  if (!Number.isInteger(k) || k < 0 || k > 5) return null;
  const z = Math.max(zoom, 0.01);
  const d1 = KNOB_EDGE_OFFSET_PX / z;
  const d2 = KNOB_CORNER_OFFSET_PX / z;
  const hw = box.size.width / 2;
  const hh = box.size.height / 2;
  const local: Point[] = [
    { x: 0, y: -hh - d1 },
    { x: 0, y: hh + d1 },
    { x: -(hw + d2), y: -(hh + d2) },
    { x: hw + d2, y: -(hh + d2) },
    { x: -(hw + d2), y: hh + d2 },
    { x: hw + d2, y: hh + d2 },
  ];
  return boxToBoard(box, local[k]);
}

function itemBox(item: BoardItem): OrientedBox {
  return {
    center: { x: item.center.x, y: item.center.y },
    size: { width: item.size.width, height: item.size.height },
    rotation: item.kind === 'note' ? 0 : item.cardRotation,
  };
}

/** The first selected picture in document order, else the first selected item. */
export function referenceItem(selected: readonly BoardItem[]): BoardItem | undefined {
  return selected.find((item) => item.kind !== 'note') ?? selected[0];
}

/** The frame around the selection, or null when nothing is selected. */
export function selectionFrame(document: SelectionDocument): OrientedBox | null {
  const selected = document.sortedSelection();
  if (selected.length === 0) return null;
  if (selected.length === 1) return itemBox(selected[0]);
  const theta = referenceItem(selected)?.cardRotation ?? 0;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const item of selected) {
    // Each card turned as it is drawn, a note included.
    for (const [sx, sy] of [HANDLE_SIGNS[0], HANDLE_SIGNS[2], HANDLE_SIGNS[4], HANDLE_SIGNS[6]]) {
      const corner = rotateVector({ x: (sx * item.size.width) / 2, y: (sy * item.size.height) / 2 }, item.cardRotation);
      const p = rotateVector({ x: item.center.x + corner.x, y: item.center.y + corner.y }, -theta);
      minX = Math.min(minX, p.x);
      minY = Math.min(minY, p.y);
      maxX = Math.max(maxX, p.x);
      maxY = Math.max(maxY, p.y);
    }
  }
  return {
    center: rotateVector({ x: (minX + maxX) / 2, y: (minY + maxY) / 2 }, theta),
    size: { width: maxX - minX, height: maxY - minY },
    rotation: theta,
  };
}

/** True when the selection is exactly one note. */
export function isLoneNote(selected: readonly BoardItem[]): boolean {
  return selected.length === 1 && selected[0].kind === 'note';
}

/** True when the box's corners span at least 36 (24 for a lone note) screen pixels both ways. */
export function frameIsLarge(box: OrientedBox, toScreen: BoardToScreen, loneNote = false): boolean {
  const limit = loneNote ? LARGE_LONE_NOTE_PX : LARGE_FRAME_PX;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const k of [0, 2, 4, 6]) {
    const s = toScreen(handlePoint(box, k) as Point);
    minX = Math.min(minX, s.x);
    minY = Math.min(minY, s.y);
    maxX = Math.max(maxX, s.x);
    maxY = Math.max(maxY, s.y);
  }
  return maxX - minX >= limit && maxY - minY >= limit;
}

function screenDistance(a: Point, b: Point): number {
  return Math.hypot(a.x - b.x, a.y - b.y);
}

/** True when the green size handle shows: every selected item a picture and the frame large. */
export function greenHandleShown(selected: readonly BoardItem[], box: OrientedBox, toScreen: BoardToScreen): boolean {
  return selected.length > 0 && selected.every((item) => item.kind === 'image') && frameIsLarge(box, toScreen);
}

/** True when the pointer (screen) is on the green size handle. */
export function greenHandleHit(
  selected: readonly BoardItem[],
  box: OrientedBox,
  toScreen: BoardToScreen,
  pointer: Point,
): boolean {
  if (!greenHandleShown(selected, box, toScreen)) return false;
  return screenDistance(toScreen(handlePoint(box, 4) as Point), pointer) < GREEN_HANDLE_HIT_RADIUS;
}

/** The knob under the pointer (screen), or null; knobs react only on large frames without notes. */
export function knobHit(
  selected: readonly BoardItem[],
  box: OrientedBox,
  toScreen: BoardToScreen,
  zoom: number,
  pointer: Point,
): number | null {
  if (selected.some((item) => item.kind === 'note') || !frameIsLarge(box, toScreen)) return null;
  for (let k = 0; k < 6; k++) {
    if (screenDistance(toScreen(knobPoint(box, k, zoom) as Point), pointer) < KNOB_HIT_RADII[k]) return k;
  }
  return null;
}

/** The handle under the pointer (screen), or null; handles react only on large frames without notes. */
export function handleHit(
  selected: readonly BoardItem[],
  box: OrientedBox,
  toScreen: BoardToScreen,
  pointer: Point,
): number | null {
  if (selected.some((item) => item.kind === 'note') || !frameIsLarge(box, toScreen)) return null;
  for (let k = 0; k < 8; k++) {
    if (screenDistance(toScreen(handlePoint(box, k) as Point), pointer) < HANDLE_HIT_RADIUS) return k;
  }
  return null;
}

/** True when the pointer's board point lies on the band 6 screen pixels either side of a large frame's outline. */
export function frameBandHit(box: OrientedBox, toScreen: BoardToScreen, zoom: number, boardPoint: Point): boolean {
  if (!frameIsLarge(box, toScreen)) return false;
  const r = FRAME_BAND_HALF_WIDTH / Math.max(zoom, 0.01);
  const local = boardToBox(box, boardPoint);
  const ax = Math.abs(local.x);
  const ay = Math.abs(local.y);
  const hw = box.size.width / 2;
  const hh = box.size.height / 2;
  if (ax > hw + r || ay > hh + r) return false;
  return !(ax < hw - r && ay < hh - r);
}

/** Start values of a scale gesture, per item id. */
export type ScaleStartValues = Map<string, { center: Point; size: Size; fontSize: number }>;
/** Start values of a rotation, per item id. */
export type RotationStartValues = Map<string, { center: Point; cardRotation: number }>;

/** Records the start values of a scale gesture for the selected items. */
export function scaleStartValues(document: SelectionDocument): ScaleStartValues {
  const values: ScaleStartValues = new Map();
  for (const item of document.sortedSelection()) {
    values.set(item.id, { center: { ...item.center }, size: { ...item.size }, fontSize: item.fontSize });
  }
  return values;
}

/** Records the start values of a rotation for the selected items. */
export function rotationStartValues(document: SelectionDocument): RotationStartValues {
  const values: RotationStartValues = new Map();
  for (const item of document.sortedSelection()) {
    values.set(item.id, { center: { ...item.center }, cardRotation: item.cardRotation });
  }
  return values;
}

const MOVES_X = [true, false, true, true, true, false, true, true];
const MOVES_Y = [true, true, true, false, true, true, true, false];

function signOf(value: number): number {
  return value < 0 ? -1 : 1;
}

/**
 * The scale factors of dragging handle k from start to current about the
 * anchor in a frame turned by rotationRad, or null when the start lies on
 * the anchor's line (no scaling is possible).
 * @internal
 */
export function scaleFactors(
  k: number,
  anchor: Point,
  rotationRad: number,
  start: Point,
  current: Point,
  keepAspect: boolean,
): { fx: number; fy: number } | null {
  const movesX = MOVES_X[k] ?? false;
  const movesY = MOVES_Y[k] ?? false;
  const s = rotateVector({ x: start.x - anchor.x, y: start.y - anchor.y }, -rotationRad);
  const p = rotateVector({ x: current.x - anchor.x, y: current.y - anchor.y }, -rotationRad);
  let fx = 1;
  let fy = 1;
  if (movesX) {
    if (Math.abs(s.x) <= 0.001) return null;
    fx = p.x / s.x;
  }
  if (movesY) {
    if (Math.abs(s.y) <= 0.001) return null;
    fy = p.y / s.y;
  }
  if (keepAspect) {
    if (movesX && !movesY) fy = Math.abs(fx);
    else if (movesY && !movesX) fx = Math.abs(fy);
    else if (movesX && movesY) {
      const m = Math.max(Math.abs(fx), Math.abs(fy));
      fx = signOf(fx) * m;
      fy = signOf(fy) * m;
    }
  }
  if (Math.abs(fx) < MIN_SCALE_FACTOR) fx = signOf(fx) * MIN_SCALE_FACTOR;
  if (Math.abs(fy) < MIN_SCALE_FACTOR) fy = signOf(fy) * MIN_SCALE_FACTOR;
  return { fx, fy };
}

function scaledCenter(anchor: Point, rotationRad: number, startCenter: Point, fx: number, fy: number): Point {
  const o = rotateVector({ x: startCenter.x - anchor.x, y: startCenter.y - anchor.y }, -rotationRad);
  const v = rotateVector({ x: o.x * fx, y: o.y * fy }, rotationRad);
  return { x: anchor.x + v.x, y: anchor.y + v.y };
}

/** Scales the selection about the anchor of handle k; every call starts from the start values. */
export function applySelectionScale(
  document: SelectionDocument,
  k: number,
  anchor: Point,
  rotationRad: number,
  start: Point,
  startValues: ScaleStartValues,
  current: Point,
  keepAspect: boolean,
): void {
  const factors = scaleFactors(k, anchor, rotationRad, start, current, keepAspect);
  if (!factors) return;
  const { fx, fy } = factors;
  for (const [id, value] of startValues) {
    const item = document.item(id);
    if (!item) continue;
    item.center = scaledCenter(anchor, rotationRad, value.center, fx, fy);
    item.size = {
      width: Math.max(MIN_CARD_SIDE, value.size.width * Math.abs(fx)),
      height: Math.max(MIN_CARD_SIDE, value.size.height * Math.abs(fy)),
    };
    item.clampContentOffset();
    item.syncFocusFromBoard();
  }
}

/** What a frame resize restores on cancel, and scales from. */
export interface FrameRestorePoint {
  itemID: string;
  center: Point;
  size: Size;
  contentScale: Size;
  contentOffset: Point;
  focusZoom: number;
  focusPan: Point;
  focusRotation: number;
  focusFlipX: boolean;
  focusFlipAxis: number;
}

/** Copies the fields a frame resize changes. */
export function frameRestorePoint(item: BoardItem): FrameRestorePoint {
  return {
    itemID: item.id,
    center: { ...item.center },
    size: { ...item.size },
    contentScale: { ...item.contentScale },
    contentOffset: { ...item.contentOffset },
    focusZoom: item.focusZoom,
    focusPan: { ...item.focusPan },
    focusRotation: item.focusRotation,
    focusFlipX: item.focusFlipX,
    focusFlipAxis: item.focusFlipAxis,
  };
}

/** Writes a restore point back to its item, if it still exists. */
export function restoreFrame(document: SelectionDocument, point: FrameRestorePoint): void {
  const item = document.item(point.itemID);
  if (!item) return;
  item.center = { ...point.center };
  item.size = { ...point.size };
  item.contentScale = { ...point.contentScale };
  item.contentOffset = { ...point.contentOffset };
  item.focusZoom = point.focusZoom;
  item.focusPan = { ...point.focusPan };
  item.focusRotation = point.focusRotation;
  item.focusFlipX = point.focusFlipX;
  item.focusFlipAxis = point.focusFlipAxis;
}

/** Scales one card's frame while its picture stays where it is on the board (cropping by resizing). */
export function applyFrameScale(
  document: SelectionDocument,
  k: number,
  anchor: Point,
  rotationRad: number,
  start: Point,
  origin: FrameRestorePoint,
  current: Point,
  keepAspect: boolean,
): void {
  const factors = scaleFactors(k, anchor, rotationRad, start, current, keepAspect);
  if (!factors) return;
  const item = document.item(origin.itemID);
  if (!item) return;
  const { fx, fy } = factors;
  const center = scaledCenter(anchor, rotationRad, origin.center, fx, fy);
  const size = {
    width: Math.max(MIN_CARD_SIDE, origin.size.width * Math.abs(fx)),
    height: Math.max(MIN_CARD_SIDE, origin.size.height * Math.abs(fy)),
  };
  item.contentScale = {
    width: (origin.contentScale.width * origin.size.width) / size.width,
    height: (origin.contentScale.height * origin.size.height) / size.height,
  };
  const back = rotateVector({ x: origin.center.x - center.x, y: origin.center.y - center.y }, -rotationRad);
  item.contentOffset = { x: origin.contentOffset.x + back.x, y: origin.contentOffset.y + back.y };
  item.center = center;
  item.size = size;
  item.syncFocusFromBoard();
}

/** Turns the selected cards about a pivot; returns the applied angle. */
export function applyCardRotation(
  document: SelectionDocument,
  pivot: Point,
  startAngleRad: number,
  current: Point,
  startValues: RotationStartValues,
  snapStepRad: number | null,
  snap: boolean,
): number {
  let a = Math.atan2(current.y - pivot.y, current.x - pivot.x) - startAngleRad;
  const selected = document.sortedSelection();
  if (snapStepRad !== null && snap) {
    const reference = referenceItem(selected);
    const h = (reference && startValues.get(reference.id)?.cardRotation) ?? 0;
    // Math.round takes halves upward, which is the rule here.
    const n = Math.round((h + a) / snapStepRad);
    a = n * snapStepRad - h;
  }
  for (const item of selected) {
    const value = startValues.get(item.id);
    if (!value) continue;
    item.cardRotation = item.kind === 'note' ? 0 : value.cardRotation + a;
    const r = rotateVector({ x: value.center.x - pivot.x, y: value.center.y - pivot.y }, a);
    item.center = { x: pivot.x + r.x, y: pivot.y + r.y };
  }
  return a;
}

/** The offset that brings a moving rect's edges onto the nearest edges of nearby items. */
export function edgeSnapOffset(
  moving: Rect,
  threshold: number,
  items: readonly BoardItem[],
  excludedIds: ReadonlySet<string>,
): Point {
  const area = {
    x: moving.x - threshold,
    y: moving.y - threshold,
    width: moving.width + 2 * threshold,
    height: moving.height + 2 * threshold,
  };
  let bestX = threshold + 1;
  let bestY = threshold + 1;
  const xs = [moving.x, moving.x + moving.width];
  const ys = [moving.y, moving.y + moving.height];
  for (const item of items) {
    if (excludedIds.has(item.id)) continue;
    const b = item.bounds();
    if (!rectsIntersect(b, area)) continue;
    for (const edge of xs) {
      for (const other of [b.x, b.x + b.width]) {
        const delta = other - edge;
        if (Math.abs(delta) < Math.abs(bestX)) bestX = delta;
      }
    }
    for (const edge of ys) {
      for (const other of [b.y, b.y + b.height]) {
        const delta = other - edge;
        if (Math.abs(delta) < Math.abs(bestY)) bestY = delta;
      }
    }
  }
  return { x: Math.abs(bestX) <= threshold ? bestX : 0, y: Math.abs(bestY) <= threshold ? bestY : 0 };
}

function roundHalfAwayFromZero(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value));
}

function axisGridDelta(low: number, high: number, spacing: number): number {
  const dLow = roundHalfAwayFromZero(low / spacing) * spacing - low;
  const dHigh = roundHalfAwayFromZero(high / spacing) * spacing - high;
  return Math.abs(dHigh) < Math.abs(dLow) ? dHigh : dLow;
}

/** The offset that brings the nearer edge of a rect onto the grid, per axis. */
export function gridSnapOffset(rect: Rect, spacing: number): Point {
  const s = spacing > 0 ? spacing : 1;
  // Adding 0 turns a -0 from an edge already on the grid into 0.
  return {
    x: axisGridDelta(rect.x, rect.x + rect.width, s) + 0,
    y: axisGridDelta(rect.y, rect.y + rect.height, s) + 0,
  };
}

/** Where a picture's content lies on the board (without its own rotation and mirror). */
export function contentRect(item: BoardItem): { center: Point; size: Size } {
  const offset = rotateVector(item.contentOffset, item.cardRotation);
  return {
    center: { x: item.center.x + offset.x, y: item.center.y + offset.y },
    size: {
      width: item.size.width * item.contentScale.width * item.contentZoom,
      height: item.size.height * item.contentScale.height * item.contentZoom,
    },
  };
}

/** The board offset of one arrow-key nudge, or null for other keys. */
export function nudgeVector(key: string, shift: boolean): Point | null {
  const d = shift ? 10 : 1;
  switch (key) {
    case 'ArrowLeft':
      return { x: -d, y: 0 };
    case 'ArrowRight':
      return { x: d, y: 0 };
    case 'ArrowUp':
      return { x: 0, y: -d };
    case 'ArrowDown':
      return { x: 0, y: d };
    default:
      return null;
  }
}

// Starting and updating a move of items: the pending add and deselect of a
// click, front-ordering, the axis lock, grid snap and edge snap.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { dragDelta, type Point, type Rect } from '../model/geometry.ts';
import type { BoardPoint } from './BoardInputState.ts';
import type { MoveInteraction } from './Interaction.ts';
import { gridSpacing } from './gridSpacing.ts';
import { edgeSnapOffset, gridSnapOffset } from './selectionGeometry.ts';

/** Beyond this distance (board units) a press is a drag, not a click. */
export const MOVE_CLICK_LIMIT = 2;
/** Beyond this distance (board units) a move counts as a change. */
export const MOVE_CHANGE_LIMIT = 0.5;
/** Edge snap reaches this far on screen, CSS pixels. */
export const EDGE_SNAP_PX = 10;

/** What a click (a press without a drag) still has to do to the selection. */
export interface PendingClick {
  pendingAdd: string | null;
  pendingDeselect: string | null;
}

/** What a move's start needs from the view. */
export interface MoveHooks {
  /** Opens the undo step (idempotent). */
  beginUndo(): void;
  /** The selection was set (it may be unchanged). */
  selectionChanged(): void;
}

/** A new move and the click effects it leaves pending. */
export interface MoveStart extends PendingClick {
  interaction: MoveInteraction;
}

function selectedCentres(document: BoardDocument): Map<string, Point> {
  const origins = new Map<string, Point>();
  for (const item of document.items) if (document.selection.has(item.id)) origins.set(item.id, { ...item.center });
  return origins;
}

// Brings the items to the front; whether that changed the drawing order.
function bringToFrontChanged(document: BoardDocument, ids: ReadonlySet<string>): boolean {
  const before = document.items;
  document.bringToFront(ids);
  const after = document.items;
  for (let i = 0; i < after.length; i++) if (after[i] !== before[i]) return true;
  return false;
}

/**
 * Starts a move on an item, or on the selection frame's band when item is
 * null. additive: Shift, Ctrl or Meta held; shift: the event's Shift.
 */
export function startMove(
  document: BoardDocument,
  item: BoardItem | null,
  startBoard: BoardPoint,
  additive: boolean,
  shift: boolean,
  hooks: MoveHooks,
): MoveStart {
  const start = { x: startBoard.x, y: startBoard.y };
  if (item === null) {
    hooks.beginUndo();
    return { pendingAdd: null, pendingDeselect: null, interaction: { kind: 'move', startBoard: start, origins: selectedCentres(document), didChange: false, reordered: false } };
  }
  const selected = document.selection.has(item.id);
  if (selected && additive) {
    hooks.beginUndo();
    return { pendingAdd: null, pendingDeselect: item.id, interaction: { kind: 'move', startBoard: start, origins: selectedCentres(document), didChange: false, reordered: false } };
  }
  // Shift on an unselected item adds it only on release, so a Shift drag
  // can move it alone; Ctrl or Meta add it at once.
  const shiftCase = shift && additive && !selected;
  if (!selected && !shiftCase) {
    if (!additive) document.selection.clear();
    document.selection.add(item.id);
  }
  if (!shiftCase) hooks.selectionChanged();
  hooks.beginUndo();
  const front = shiftCase ? new Set([item.id]) : new Set(document.selection);
  const didChange = bringToFrontChanged(document, front);
  const origins = shiftCase ? new Map([[item.id, { ...item.center }]]) : selectedCentres(document);
  return { pendingAdd: shiftCase ? item.id : null, pendingDeselect: null, interaction: { kind: 'move', startBoard: start, origins, didChange, reordered: didChange } };
}

/** The view facts a move update reads. */
export interface MoveContext {
  zoom: number;
  /** The event's Shift (or the keyboard's override). */
  shift: boolean;
}

/**
 * Re-applies a move from its origins to the current board point, in one
 * pass over the items. Answers whether the selection changed (a pending
 * Shift add took over).
 */
export function applyMoveDrag(
  document: BoardDocument,
  move: MoveInteraction,
  pending: PendingClick,
  current: BoardPoint,
  context: MoveContext,
): boolean {
  const d = dragDelta(move.startBoard, current, context.shift);
  const length = Math.hypot(d.x, d.y);
  let selectionChanged = false;
  if (length > MOVE_CLICK_LIMIT) {
    pending.pendingDeselect = null;
    if (pending.pendingAdd !== null) {
      document.selection = new Set([pending.pendingAdd]);
      pending.pendingAdd = null;
      selectionChanged = true;
    }
  }
  if (length > MOVE_CHANGE_LIMIT) move.didChange = true;

  const { moving, origins, others } = movingItems(document, move);
  if (moving.length === 0) return selectionChanged;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < moving.length; i++) {
    const item = moving[i];
    const origin = origins[i];
    item.center = { x: origin.x + d.x, y: origin.y + d.y };
    if (item.cardRotation === 0) {
      const hw = item.size.width / 2;
      const hh = item.size.height / 2;
      minX = Math.min(minX, item.center.x - hw);
      maxX = Math.max(maxX, item.center.x + hw);
      minY = Math.min(minY, item.center.y - hh);
      maxY = Math.max(maxY, item.center.y + hh);
    } else {
      const b = item.bounds();
      minX = Math.min(minX, b.x);
      maxX = Math.max(maxX, b.x + b.width);
      minY = Math.min(minY, b.y);
      maxY = Math.max(maxY, b.y + b.height);
    }
  }
  const bounds: Rect = { x: minX, y: minY, width: maxX - minX, height: maxY - minY };

  let offsetX = 0;
  let offsetY = 0;
  if (document.grid.snap) {
    const grid = gridSnapOffset(bounds, gridSpacing(document.grid.cell, context.zoom));
    if (!(context.shift && d.x === 0)) offsetX = grid.x;
    if (!(context.shift && d.y === 0)) offsetY = grid.y;
  }
  if (context.shift && others.length > 0) {
    const snapped = { x: bounds.x + offsetX, y: bounds.y + offsetY, width: bounds.width, height: bounds.height };
    const edge = edgeSnapOffset(snapped, EDGE_SNAP_PX / Math.max(context.zoom, 0.01), others, NO_IDS);
    if (d.x !== 0) offsetX += edge.x;
    if (d.y !== 0) offsetY += edge.y;
  }
  if (offsetX !== 0 || offsetY !== 0) {
    for (const item of moving) item.center = { x: item.center.x + offsetX, y: item.center.y + offsetY };
  }
  return selectionChanged;
}

const NO_IDS: ReadonlySet<string> = new Set();

// The items a move moves (selected, with an origin) with their origins,
// and the items it snaps to (the unselected ones). Worked out once and
// again only when the board's items or selection are replaced or resized,
// so a pointer move hashes no ids.
interface MovingItems {
  items: readonly BoardItem[];
  selection: ReadonlySet<string>;
  itemCount: number;
  selectionSize: number;
  moving: BoardItem[];
  origins: Point[];
  others: BoardItem[];
}

const movingCache = new WeakMap<MoveInteraction, MovingItems>();

function movingItems(document: BoardDocument, move: MoveInteraction): MovingItems {
  const cached = movingCache.get(move);
  const { items, selection } = document;
  if (
    cached &&
    cached.items === items &&
    cached.selection === selection &&
    cached.itemCount === items.length &&
    cached.selectionSize === selection.size
  ) {
    return cached;
  }
  // Only selected items with an origin move, and only they are snapped:
  // before a Shift add takes over, the old selection stays where it is.
  const fresh: MovingItems = { items, selection, itemCount: items.length, selectionSize: selection.size, moving: [], origins: [], others: [] };
  for (const item of items) {
    if (!selection.has(item.id)) {
      fresh.others.push(item);
      continue;
    }
    const origin = move.origins.get(item.id);
    if (!origin) continue;
    fresh.moving.push(item);
    fresh.origins.push(origin);
  }
  movingCache.set(move, fresh);
  return fresh;
}

/** Puts the items of a move back where its press found them. */
export function restoreMoveOrigins(document: BoardDocument, move: MoveInteraction): void {
  for (const item of document.items) {
    const origin = move.origins.get(item.id);
    if (origin) item.center = { ...origin };
  }
}

/** A click's effect on release: the pending add or deselect; whether the selection changed. */
export function finishClick(document: BoardDocument, pending: PendingClick): boolean {
  let changed = false;
  if (pending.pendingAdd !== null) {
    document.selection.add(pending.pendingAdd);
    changed = true;
  } else if (pending.pendingDeselect !== null) {
    document.selection.delete(pending.pendingDeselect);
    changed = true;
  }
  pending.pendingAdd = null;
  pending.pendingDeselect = null;
  return changed;
}

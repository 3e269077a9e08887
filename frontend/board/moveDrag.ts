// Starting and updating a move of items: the pending add and deselect of a
// click, front-ordering, the axis lock, grid snap and edge snap.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { dragDelta, unionRect, type Point, type Rect } from '../model/geometry.ts';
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

  // Only selected items with an origin move, and only they are snapped:
  // before a Shift add takes over, the old selection stays where it is.
  const moving: BoardItem[] = [];
  let bounds: Rect | null = null;
  const selection = document.selection;
  for (const item of document.items) {
    if (!selection.has(item.id)) continue;
    const origin = move.origins.get(item.id);
    if (!origin) continue;
    item.center = { x: origin.x + d.x, y: origin.y + d.y };
    moving.push(item);
    const b = item.bounds();
    bounds = bounds ? unionRect(bounds, b) : b;
  }
  if (!bounds) return selectionChanged;

  let offsetX = 0;
  let offsetY = 0;
  if (document.grid.snap) {
    const grid = gridSnapOffset(bounds, gridSpacing(document.grid.cell, context.zoom));
    if (!(context.shift && d.x === 0)) offsetX = grid.x;
    if (!(context.shift && d.y === 0)) offsetY = grid.y;
  }
  if (context.shift) {
    const snapped = { x: bounds.x + offsetX, y: bounds.y + offsetY, width: bounds.width, height: bounds.height };
    const edge = edgeSnapOffset(snapped, EDGE_SNAP_PX / Math.max(context.zoom, 0.01), document.items, selection);
    if (d.x !== 0) offsetX += edge.x;
    if (d.y !== 0) offsetY += edge.y;
  }
  if (offsetX !== 0 || offsetY !== 0) {
    for (const item of moving) item.center = { x: item.center.x + offsetX, y: item.center.y + offsetY };
  }
  return selectionChanged;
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

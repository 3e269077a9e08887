// Which pictures the focus view shows and in what order: the board's
// readable pictures, in the grid's tile order where it has one.
import type { FocusState } from '../model/BoardSnapshot.ts';

/** The parts of a board item that picking a picture reads. */
export interface NavigableItem {
  readonly id: string;
  readonly kind: string;
  readonly image: unknown;
}

/** The items the focus view can show: pictures whose bytes could be read, in board order. */
export function focusPictures<T extends NavigableItem>(items: readonly T[]): T[] {
  return items.filter((item) => item.kind === 'image' && item.image !== null && item.image !== undefined);
}

/**
 * The stepping order: the pictures in tile order (ids no longer pictures
 * skipped), then those the order lacks, in board order.
 */
export function navigationOrder<T extends NavigableItem>(pictures: readonly T[], gridOrder: readonly string[]): T[] {
  if (gridOrder.length === 0) return [...pictures];
  const byId = new Map(pictures.map((p) => [p.id, p]));
  const placed = new Set<string>();
  const order: T[] = [];
  for (const id of gridOrder) {
    const picture = byId.get(id);
    if (picture && !placed.has(id)) {
      placed.add(id);
      order.push(picture);
    }
  }
  for (const picture of pictures) if (!placed.has(picture.id)) order.push(picture);
  return order;
}

/** The tile order brought up to date: present pictures keep their place, new ones follow in board order. */
export function syncGridOrder(gridOrder: readonly string[], pictures: readonly NavigableItem[]): string[] {
  return navigationOrder(pictures, gridOrder.length === 0 ? [] : gridOrder).map((p) => p.id);
}

/**
 * The tile order after an undo or redo: the snapshot's order (filtered to
 * the present pictures) only when it holds a present picture the current
 * order lacks, as after undoing a deletion; otherwise the current order.
 */
export function restoredGridOrder(current: readonly string[], saved: readonly string[], pictureIds: ReadonlySet<string>): string[] {
  const have = new Set(current);
  const hasMissing = saved.some((id) => pictureIds.has(id) && !have.has(id));
  if (!hasMissing) return [...current];
  return saved.filter((id, i) => pictureIds.has(id) && saved.indexOf(id) === i);
}

/** The order with id taken out and inserted at index; unchanged when id is not in it. */
export function moveInOrder(order: readonly string[], id: string, index: number): string[] {
  const from = order.indexOf(id);
  if (from < 0) return [...order];
  const rest = order.filter((other) => other !== id);
  const at = Math.max(0, Math.min(rest.length, index));
  rest.splice(at, 0, id);
  return rest;
}

/** The picture reload shows: the asked id when a picture, else the current one while it is one, else the first. */
export function reloadTarget(pictureIds: readonly string[], asked: string | null, current: string | null): string | null {
  if (asked !== null && pictureIds.includes(asked)) return asked;
  if (current !== null && pictureIds.includes(current)) return current;
  return pictureIds[0] ?? null;
}

/** The index step shows from index i of n, wrapping; null when there is nothing to step from. */
export function stepIndex(index: number, count: number, delta: number): number | null {
  if (count === 0 || index < 0) return null;
  return (((index + delta) % count) + count) % count;
}

/** A copy of the focus state, so a snapshot never shares the viewer's live lists. */
export function copyFocusState(state: FocusState): FocusState {
  return {
    currentID: state.currentID,
    gridOrder: [...state.gridOrder],
    gridSelection: new Set(state.gridSelection),
    gridSelectionAnchor: state.gridSelectionAnchor,
    gridMultiSelect: state.gridMultiSelect,
  };
}

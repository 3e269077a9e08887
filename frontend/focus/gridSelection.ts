// The tile grid's selection rules. Each rule yields the whole selection
// state; ids are tile ids in tile order.

/** The grid's selection: selected ids in selection order, the range anchor and multiple selection. */
export interface GridSelectionState {
  selection: Set<string>;
  anchor: string | null;
  multi: boolean;
}

/** Multiple selection toggled. */
export function toggleMulti(state: GridSelectionState, current: string | null): GridSelectionState {
  if (!state.multi) {
    const selection = state.selection.size > 0 ? new Set(state.selection) : new Set(current ? [current] : []);
    return { selection, anchor: current, multi: true };
  }
  return { selection: new Set(current ? [current] : []), anchor: current, multi: false };
}

/** Select all, or back to the current tile when all are selected. */
export function selectAll(order: readonly string[], state: GridSelectionState, current: string | null): GridSelectionState {
  if (order.length === 0) return { selection: new Set(), anchor: current, multi: true };
  if (order.every((id) => state.selection.has(id))) return { selection: new Set(current ? [current] : []), anchor: current, multi: false };
  return { selection: new Set(order), anchor: current, multi: true };
}

/** Back to the current tile alone. */
export function clearSelection(state: GridSelectionState, current: string | null): GridSelectionState {
  const first = state.selection.values().next();
  return { selection: new Set(current ? [current] : []), anchor: current ?? (first.done ? null : first.value), multi: false };
}

/** Only the given tile. */
export function singleSelection(id: string): GridSelectionState {
  return { selection: new Set([id]), anchor: id, multi: false };
}

/** The tiles from anchor to id in order, both included; empty when either is missing. */
export function rangeSelection(order: readonly string[], anchor: string | null, id: string): GridSelectionState {
  const a = anchor === null ? -1 : order.indexOf(anchor);
  const b = order.indexOf(id);
  if (a < 0 || b < 0) return { selection: new Set(), anchor, multi: true };
  const [from, to] = a <= b ? [a, b] : [b, a];
  return { selection: new Set(order.slice(from, to + 1)), anchor, multi: true };
}

/** Where a range starts: the anchor while selected, else the current tile, else the first selected. */
export function rangeAnchor(state: GridSelectionState, current: string | null): string | null {
  if (state.anchor !== null && state.selection.has(state.anchor)) return state.anchor;
  if (current !== null) return current;
  const first = state.selection.values().next();
  return first.done ? null : first.value;
}

/** The tile to select after deleting the selection: the nearest survivor before the first selected, else after. */
export function deletionSurvivor(order: readonly string[], selection: ReadonlySet<string>): string | null {
  const first = order.findIndex((id) => selection.has(id));
  if (first < 0) return null;
  for (let i = first - 1; i >= 0; i--) if (!selection.has(order[i])) return order[i];
  for (let i = first; i < order.length; i++) if (!selection.has(order[i])) return order[i];
  return null;
}

/** The deletion toast. */
export function deletedMessage(n: number): string {
  return `Deleted ${n} ${n === 1 ? 'image' : 'images'}`;
}

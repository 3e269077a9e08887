// Where menu popups go and which menu titles the bar keeps: pure geometry in
// window pixels, so every rule can be checked without a page.

/** Popups keep this distance from the window edges. */
export const WINDOW_MARGIN = 4;
/** Between the bar (or a parent panel) and a popup below or above it. */
export const POPUP_GAP = 2;
/** A side-by-side panel overlaps its parent by this much. */
export const CASCADE_OVERLAP = 3;
/** A side panel's top sits this much above its trigger row. */
export const ROW_OFFSET = 5;
/** Hover on the Grid row before its submenu opens. */
export const SUBMENU_OPEN_DELAY_MS = 160;
/** Pointer away from the Grid submenu or the cascade before it closes. */
export const CLOSE_DELAY_MS = 260;
/** Width the centred window title must keep. */
export const MIN_TITLE_ROOM = 64;
/** With fewer titles the bar collapses into one button. */
export const MIN_VISIBLE_MENUS = 3;

export interface WindowRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PanelSize {
  width: number;
  height: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface PopupPlacement {
  left: number;
  top: number;
  maxHeight: number;
}

// Limits to [low, high]; the lower bound wins when the range is empty.
function clampLow(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high));
}

/**
 * The anchor a popup hangs below: the title's left edge (or, while the
 * header floats at the right, its right edge less the popup's width) at the
 * bar's top and height.
 */
export function belowAnchorRect(title: WindowRect, bar: WindowRect, popupWidth: number, isFloating: boolean): WindowRect {
  const left = isFloating ? title.left + title.width - popupWidth : title.left;
  return { left, top: bar.top, width: title.width, height: bar.height };
}

/** A popup below an anchor of the bar, kept inside the window. */
export function placeBelowAnchor(anchor: WindowRect, popup: PanelSize, view: WindowSize): PopupPlacement {
  const top = Math.round(anchor.top + anchor.height + POPUP_GAP);
  const high = view.width - popup.width - WINDOW_MARGIN;
  const left = Math.round(high < WINDOW_MARGIN ? WINDOW_MARGIN : clampLow(anchor.left, WINDOW_MARGIN, high));
  return { left, top, maxHeight: Math.floor(Math.max(0, view.height - top - WINDOW_MARGIN)) };
}

/** Whether two rectangles overlap by more than 1 px on both axes. */
export function rectsCollide(a: WindowRect, b: WindowRect): boolean {
  const x = Math.min(a.left + a.width, b.left + b.width) - Math.max(a.left, b.left);
  const y = Math.min(a.top + a.height, b.top + b.height) - Math.max(a.top, b.top);
  return x > 1 && y > 1;
}

export interface BesideOptions {
  /** Whether the panel may go below or above its parent when neither side is free. */
  canStack: boolean;
  /** Rectangles the panel must not cover. */
  avoid: readonly WindowRect[];
}

/**
 * A panel beside its parent panel at the trigger row: right, else left
 * (flipped), else (stacking) below or above the parent, else right again
 * pushed inside the window.
 */
export function placeBesideAnchor(
  parent: WindowRect,
  row: WindowRect,
  panel: PanelSize,
  view: WindowSize,
  options: BesideOptions,
): PopupPlacement {
  const rightLeft = parent.left + parent.width - CASCADE_OVERLAP;
  const leftLeft = parent.left - panel.width + CASCADE_OVERLAP;
  const topHigh = view.height - panel.height - WINDOW_MARGIN;
  const rowTop = topHigh < WINDOW_MARGIN ? WINDOW_MARGIN : clampLow(row.top - ROW_OFFSET, WINDOW_MARGIN, topHigh);
  const isFree = (left: number, top: number) =>
    !options.avoid.some((other) => rectsCollide({ left, top, width: panel.width, height: panel.height }, other));
  const at = (left: number, top: number): PopupPlacement => ({
    left,
    top,
    maxHeight: Math.max(0, view.height - top - WINDOW_MARGIN),
  });

  if (rightLeft + panel.width <= view.width - WINDOW_MARGIN && isFree(rightLeft, rowTop)) return at(rightLeft, rowTop);
  if (leftLeft >= WINDOW_MARGIN && isFree(leftLeft, rowTop)) return at(leftLeft, rowTop);
  const leftHigh = view.width - panel.width - WINDOW_MARGIN;
  if (options.canStack) {
    const left = clampLow(row.left, WINDOW_MARGIN, leftHigh);
    const below = parent.top + parent.height + POPUP_GAP;
    if (below + panel.height <= view.height - WINDOW_MARGIN && isFree(left, below)) return at(left, below);
    const above = parent.top - panel.height - POPUP_GAP;
    if (above >= WINDOW_MARGIN && isFree(left, above)) return at(left, above);
  }
  return at(clampLow(rightLeft, WINDOW_MARGIN, leftHigh), rowTop);
}

/**
 * How far left the root popup must move so a category panel at its right
 * (with the overlap) still ends inside the window; never further right than
 * it is.
 */
export function cascadeRootLeft(rootLeft: number, rootWidth: number, panelWidth: number, viewWidth: number): number {
  const wanted = Math.max(WINDOW_MARGIN, viewWidth - WINDOW_MARGIN - panelWidth + CASCADE_OVERLAP - rootWidth);
  return Math.min(wanted, rootLeft);
}

/** A context menu at a window point, moved inside the window. */
export function placeContextMenu(x: number, y: number, menu: PanelSize, view: WindowSize): { left: number; top: number } {
  return {
    left: Math.min(Math.max(0, x), Math.max(0, view.width - menu.width - WINDOW_MARGIN)),
    top: Math.min(Math.max(0, y), Math.max(0, view.height - menu.height - WINDOW_MARGIN)),
  };
}

/** A context submenu beside its parent, overlapping it by 1 px, else at its left. */
export function placeContextSubmenu(
  parent: WindowRect,
  row: WindowRect,
  panel: PanelSize,
  view: WindowSize,
): { left: number; top: number } {
  let left = parent.left + parent.width - 1;
  if (left + panel.width > view.width - WINDOW_MARGIN) left = parent.left - panel.width + 1;
  let top = row.top - 4;
  if (top + panel.height > view.height - WINDOW_MARGIN) top = view.height - panel.height - WINDOW_MARGIN;
  return {
    left: clampLow(left, WINDOW_MARGIN, view.width - panel.width - WINDOW_MARGIN),
    top: clampLow(top, WINDOW_MARGIN, view.height - panel.height - WINDOW_MARGIN),
  };
}

/** What the bar measured: its left edge, its own width, and the header around it. */
export interface BarMeasure {
  barLeft: number;
  /** The bar's width with every title shown; 0 while it is hidden. */
  barWidth: number;
  overflowWidth: number;
  titleWidths: readonly number[];
  /** The header's centre x. */
  headerCentre: number;
  /** The pin's left edge, else the header's right edge. */
  rightLimit: number;
  /** The compact setting or the floating header. */
  mustCollapse: boolean;
}

export interface BarLayout {
  /** How many titles show, from the left. */
  keptCount: number;
  showsOverflow: boolean;
  isCollapsed: boolean;
}

/** The room the centred title keeps with the bar ending at barRight. */
export function titleRoom(barRight: number, headerCentre: number, rightLimit: number): number {
  return 2 * Math.min(headerCentre - barRight, rightLimit - headerCentre) - 12;
}

/**
 * Which titles the bar keeps: from the left while they and the overflow
 * button fit, then fewer while the window title would keep less than its
 * minimum room; too few collapse the bar into one button. The bar is as
 * wide as what it shows, so dropping a title gives its room to the title.
 */
export function layoutMenuBar(m: BarMeasure): BarLayout {
  const total = m.titleWidths.length;
  const everything = { keptCount: total, showsOverflow: false, isCollapsed: false };
  if (m.barWidth <= 0) return everything;
  let kept = 0;
  if (!m.mustCollapse) {
    const sum = m.titleWidths.reduce((a, b) => a + b, 0);
    if (sum <= m.barWidth) kept = total;
    else {
      let used = 0;
      while (kept < total && used + m.titleWidths[kept] + m.overflowWidth <= m.barWidth) used += m.titleWidths[kept++];
    }
    const right = (count: number) =>
      m.barLeft + m.titleWidths.slice(0, count).reduce((a, b) => a + b, 0) + (count < total ? m.overflowWidth : 0);
    for (let tries = 0; tries < total && kept >= 1 && titleRoom(right(kept), m.headerCentre, m.rightLimit) < MIN_TITLE_ROOM; tries++) {
      kept -= 1;
    }
  }
  if (kept < MIN_VISIBLE_MENUS) return { keptCount: 0, showsOverflow: false, isCollapsed: true };
  return { keptCount: kept, showsOverflow: kept < total, isCollapsed: false };
}

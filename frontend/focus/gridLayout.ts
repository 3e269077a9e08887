// The tile grid's layout: columns and tiles for a width, where each tile
// sits, which rows are on screen, which tile is under a point and where a
// dragged tile would go. Content coordinates: pixels from the top-left of
// the scrollable content.
import type { Point, Rect } from '../model/geometry.ts';

export const GRID_SIDE_MARGIN_PX = 12;
export const GRID_TOP_MARGIN_PX = 8;
export const GRID_BOTTOM_MARGIN_PX = 12;
export const GRID_GAP_PX = 10;
export const GRID_BASE_TILE_PX = 120;
export const GRID_MIN_TILE_SCALE = 0.6;
export const GRID_MAX_TILE_SCALE = 1.8;
export const GRID_TILE_SCALE_STEP = 0.2;
export const GRID_MIN_CONTENT_HEIGHT_PX = 120;
export const GRID_HEADER_HEIGHT_PX = 46;
export const GRID_TOOLBAR_WIDTH_PX = 151;
/** Room kept free at the right while the window chrome floats: its 120 px header + 12 + 8. */
export const FLOATING_CHROME_RESERVE = 140;

/** The layout of one width. */
export interface GridMetrics {
  columns: number;
  tileWidth: number;
  horizontalGap: number;
  tileHeight: number;
  rows: number;
  contentHeight: number;
}

/** Columns, tile size, gaps and content height of tiles tiles in a grid of width px. */
export function gridMetrics(width: number, tileScale: number, tiles: number): GridMetrics {
  const available = Math.max(width - 2 * GRID_SIDE_MARGIN_PX, 1);
  const tileWidth = Math.min(Math.max(GRID_BASE_TILE_PX * tileScale, 1), available);
  const columns = Math.max(1, Math.floor((available + GRID_GAP_PX) / (tileWidth + GRID_GAP_PX)));
  const horizontalGap = columns > 1 ? Math.max(GRID_GAP_PX, (available - columns * tileWidth) / (columns - 1)) : 0;
  const tileHeight = 0.8 * tileWidth;
  const rows = Math.max(Math.ceil(tiles / columns), 1);
  const contentHeight = GRID_TOP_MARGIN_PX + GRID_BOTTOM_MARGIN_PX + rows * tileHeight + Math.max(rows - 1, 0) * GRID_GAP_PX;
  return { columns, tileWidth, horizontalGap, tileHeight, rows, contentHeight };
}

/** The rectangle of tile k. */
export function cellRect(metrics: GridMetrics, k: number): Rect {
  const row = Math.floor(k / metrics.columns);
  const column = k % metrics.columns;
  return {
    x: GRID_SIDE_MARGIN_PX + column * (metrics.tileWidth + metrics.horizontalGap),
    y: GRID_TOP_MARGIN_PX + row * (metrics.tileHeight + GRID_GAP_PX),
    width: metrics.tileWidth,
    height: metrics.tileHeight,
  };
}

/** The rows to paint for a scroll offset and a scroller height: [first, end). */
export function visibleRows(metrics: GridMetrics, scrollTop: number, viewHeight: number): { first: number; end: number } {
  const step = metrics.tileHeight + GRID_GAP_PX;
  return {
    first: Math.max(0, Math.floor((scrollTop - GRID_TOP_MARGIN_PX - 2) / step)),
    end: Math.max(0, Math.ceil((scrollTop + viewHeight - GRID_TOP_MARGIN_PX + 2) / step)),
  };
}

/** The first rectangle containing the point, edges included, or −1. */
export function tileIndexAt(rects: readonly Rect[], p: Point): number {
  return rects.findIndex((r) => p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height);
}

/** The insertion index of a dragged tile: by the nearest tile centre (first on ties), before or after it. */
export function insertionIndex(rects: readonly Rect[], p: Point): number {
  let best = -1;
  let bestDistance = Infinity;
  rects.forEach((r, k) => {
    const d = Math.hypot(r.x + r.width / 2 - p.x, r.y + r.height / 2 - p.y);
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  });
  if (best < 0) return rects.length;
  const r = rects[best];
  return p.x < r.x + r.width / 2 ? best : best + 1;
}

/** Where the caret stands for an insertion index: before the tile there, or after the last tile. */
export function caretRect(rects: readonly Rect[], target: number): Rect | null {
  if (rects.length === 0) return null;
  const isPastEnd = target >= rects.length;
  const ref = rects[isPastEnd ? rects.length - 1 : target];
  return { x: isPastEnd ? ref.x + ref.width + 4 : ref.x - 6, y: ref.y, width: 2, height: ref.height };
}

/** The index a reorder moves a tile to for an insertion index; target past the tile counts the tile itself. */
export function reorderIndex(from: number, target: number): number {
  return target > from ? target - 1 : target;
}

/** The tile a row step lands on, or null when there is none. */
export function verticalMoveTarget(index: number, columns: number, count: number, delta: number): number | null {
  if (index < 0 || index >= count) return null;
  const row = Math.floor(index / columns) + delta;
  const column = index % columns;
  if (row < 0 || row * columns >= count) return null;
  const lastOfRow = Math.min((row + 1) * columns, count) - 1;
  return Math.min(row * columns + column, lastOfRow);
}

/** The tile a column step lands on, or null: no wrap; in a short last row the tile one row up. */
export function horizontalMoveTarget(index: number, columns: number, count: number, delta: number): number | null {
  if (index < 0 || index >= count) return null;
  const row = Math.floor(index / columns);
  const column = (index % columns) + delta;
  if (column < 0 || column >= columns) return null;
  const target = row * columns + column;
  if (target < count) return target;
  return row > 0 ? (row - 1) * columns + column : null;
}

/** The toolbar's left edge for a viewer width, scroll bar width, laid-out width and chrome state. */
export function toolbarLeft(viewerWidth: number, scrollbarWidth: number, gridWidth: number | null, chromeFloating: boolean): number {
  let right = viewerWidth - Math.max(0, scrollbarWidth) - 10;
  if (gridWidth !== null) right = Math.min(gridWidth - GRID_SIDE_MARGIN_PX, right);
  if (chromeFloating) right = Math.min(right, viewerWidth - FLOATING_CHROME_RESERVE);
  return Math.max(GRID_SIDE_MARGIN_PX, right - GRID_TOOLBAR_WIDTH_PX);
}

/** The scroll offset that brings a tile into view, or null when it already is. */
export function scrollIntoViewTop(
  tile: Rect,
  scrollTop: number,
  viewHeight: number,
  behaviour: 'instant' | 'vertical' | 'horizontal',
): number | null {
  if (!(viewHeight > 0)) return null;
  const margin = behaviour === 'horizontal' ? 0 : Math.max(12, Math.min(48, 0.1 * viewHeight));
  if (tile.y - margin < scrollTop) return tile.y - margin;
  if (tile.y + tile.height + margin > scrollTop + viewHeight) return tile.y + tile.height + margin - viewHeight;
  return null;
}

/** The autoscroll edge depth of a pointer y (relative to the scroller top) in a scroller of height h. */
export function edgeDepth(y: number, h: number): number {
  if (h <= 0) return 0;
  const zone = Math.min(32, Math.max(h / 3, 1));
  if (y < zone) return y - zone;
  return Math.max(0, y - (h - zone));
}

/** Autoscroll speed in px/s for a depth, ramped in over 150 ms from the ramp start. */
export function autoscrollSpeed(depth: number, elapsedMs: number): number {
  const ramp = Math.min(1, Math.max(0, elapsedMs / 150));
  return Math.sign(depth) * Math.min(2400, 300 + 40 * Math.abs(depth)) * ramp;
}

/** One autoscroll frame: the whole pixels to scroll and the remainder carried on. */
export function autoscrollStep(speed: number, sinceLastMs: number, remainder: number): { scrollBy: number; remainder: number } {
  const step = Math.min(50, Math.max(0, sinceLastMs));
  const total = remainder + (speed * step) / 1000;
  const whole = Math.trunc(total);
  return { scrollBy: whole, remainder: total - whole };
}

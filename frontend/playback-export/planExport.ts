// What a board export draws: the items, the board rectangle, the scale,
// the background and the mirror. Pure: no canvas is made here.
import { colourToCss } from '../board/colourToCss.ts';
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { screenToBoard } from '../model/camera.ts';
import type { Rect, Size } from '../model/geometry.ts';
import type { ExportOptions } from './exportOptions.ts';

/** The largest width or height of an export picture, inclusive. */
export const EXPORT_MAX_SIDE = 20000;
/** The largest pixel count of an export picture, inclusive. */
export const EXPORT_MAX_PIXELS = 100_000_000;
/** Board units added around the whole board on every side. */
export const EXPORT_MARGIN = 8;
/** JPEG quality of board exports. */
export const JPEG_QUALITY = 0.9;

// A product of a scale and a width such as 900 × 1.0000000001 must not gain
// a pixel: sizes within this of a whole number count as that number.
const CEIL_SLACK = 1e-6;

/** Planning found nothing to draw; the message says why. */
export class NothingToExportError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NothingToExportError';
  }
}

/** The export picture would be larger than the limits allow. */
export class ExportBudgetError extends Error {
  readonly width: number;
  readonly height: number;
  constructor(width: number, height: number) {
    super(`The export would be ${width} × ${height} pixels. Reduce the scale or choose a smaller area.`);
    this.name = 'ExportBudgetError';
    this.width = width;
    this.height = height;
  }
}

export interface ExportPlan {
  /** The items to draw, in drawing order. */
  items: BoardItem[];
  bounds: Rect;
  /** Output pixels per board unit. */
  scale: number;
  /** A CSS colour to fill with, or null for a transparent PNG. */
  background: string | null;
  /** The picture is mirrored horizontally, to match a flipped board on screen. */
  mirrored: boolean;
}

function isExportable(item: BoardItem): boolean {
  return item.kind === 'image' || item.kind === 'note';
}

function touches(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

function backgroundFor(board: BoardDocument, options: ExportOptions): string | null {
  switch (options.background) {
    case 'board':
      return colourToCss(board.background);
    case 'transparent':
      return options.format === 'png' ? null : colourToCss(board.background);
    case 'white':
      return '#ffffff';
    case 'black':
      return '#000000';
    default:
      return assertNever(options.background);
  }
}

function assertNever(value: never): never {
  throw new Error(`Unknown export background ${String(value)}`);
}

/** Plans an export of the board; throws NothingToExportError when there is nothing to draw. */
export function planExport(board: BoardDocument, activeItems: readonly BoardItem[], options: ExportOptions, view: Size): ExportPlan {
  const candidates = board.items.filter(isExportable);
  if (candidates.length === 0) throw new NothingToExportError('Nothing to export');
  let items = candidates;
  if (options.selectionOnly) {
    // Board order, whatever order the active items came in (the focus grid
    // gives them in the order they were picked): the export must stack as
    // the board does.
    const active = new Set(activeItems.map((item) => item.id));
    items = candidates.filter((item) => active.has(item.id));
    if (items.length === 0) throw new NothingToExportError('Nothing selected');
  }
  const background = backgroundFor(board, options);
  if (options.scope === 'currentView') {
    const corners = [
      { x: 0, y: 0 },
      { x: view.width, y: 0 },
      { x: view.width, y: view.height },
      { x: 0, y: view.height },
    ].map((p) => screenToBoard(p, view, board.camera, board));
    const xs = corners.map((p) => p.x);
    const ys = corners.map((p) => p.y);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    const bounds = { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
    if (!(bounds.width > 1 && bounds.height > 1)) throw new NothingToExportError('The board view is too small to export');
    const scale = Math.max(board.camera.zoom, 0.01) * options.scale;
    return {
      items: items.filter((item) => touches(item.bounds(), bounds)),
      bounds,
      scale,
      background,
      mirrored: board.boardFlipped,
    };
  }
  const union = board.bounds(items);
  if (!union) throw new NothingToExportError('Nothing to export');
  const m = EXPORT_MARGIN;
  return {
    items,
    bounds: { x: union.x - m, y: union.y - m, width: union.width + 2 * m, height: union.height + 2 * m },
    scale: options.scale,
    background,
    mirrored: false,
  };
}

/** The pixel size of bounds at a scale; throws ExportBudgetError past the limits. */
export function exportPixelSize(bounds: Rect, scale: number): { width: number; height: number } {
  const s = Math.max(scale, 0.01);
  const width = Math.max(Math.ceil(bounds.width * s - CEIL_SLACK), 1);
  const height = Math.max(Math.ceil(bounds.height * s - CEIL_SLACK), 1);
  if (width > EXPORT_MAX_SIDE || height > EXPORT_MAX_SIDE || width * height > EXPORT_MAX_PIXELS) {
    throw new ExportBudgetError(width, height);
  }
  return { width, height };
}

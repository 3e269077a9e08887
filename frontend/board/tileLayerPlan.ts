// Decisions of the board's level-of-detail layer, apart from any canvas.
// At low zoom a large board is mostly items a few pixels wide; drawing each
// of them every frame makes the cost grow with their number. Such items are
// drawn once into tiles: square rasters of the board at the zoom level
// (the power of two at or above the zoom), redrawn only where an item
// changed, so a pan or a zoom within the level draws a handful of tiles.
// Items large enough to show detail, selected ones, playing animations and
// the note being edited are drawn in full, beneath the tiles or above them
// as the drawing order asks. Pure.
import type { BoardItem } from '../model/BoardItem.ts';
import type { Rect } from '../model/geometry.ts';

/** Side of a tile, in device pixels. */
export const TILE_SIZE_PX = 256;
/** Items whose longer side at the tile zoom is at most this many device pixels come from tiles. */
export const TILE_ITEM_MAX_PX = 48;
/** Below this many items in view, full drawing is cheap and the layer stays off. */
export const TILE_LAYER_MIN_ITEMS = 150;

/** The zoom tiles are drawn at: the power of two at or above the zoom, so a tile is never enlarged on screen. */
export function tileZoom(zoom: number): number {
  const z = Math.max(zoom, 1e-6);
  return 2 ** Math.ceil(Math.log2(z) - 1e-9);
}

/** Where the tiles lie on the board for one zoom level and pixel ratio. */
export interface TileGrid {
  /** The zoom level the tiles are drawn at. */
  zoom: number;
  devicePixelRatio: number;
  /** Side of a tile in board units. */
  boardSize: number;
}

/** The tile grid of a view's zoom and device pixel ratio. */
export function tileGrid(zoom: number, devicePixelRatio: number): TileGrid {
  const level = tileZoom(zoom);
  const dpr = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { zoom: level, devicePixelRatio: dpr, boardSize: TILE_SIZE_PX / (level * dpr) };
}

/** The key of tile (column, row). */
export function tileKey(column: number, row: number): string {
  return `${column},${row}`;
}

/** Calls visit for every tile (column, row) a board rectangle meets, edges included. */
export function forEachTile(rect: Rect, grid: TileGrid, visit: (column: number, row: number) => void): void {
  const s = grid.boardSize;
  const c0 = Math.floor(rect.x / s);
  const c1 = Math.floor((rect.x + rect.width) / s);
  const r0 = Math.floor(rect.y / s);
  const r1 = Math.floor((rect.y + rect.height) / s);
  if (!(c1 - c0 <= 4096 && r1 - r0 <= 4096)) return;
  for (let r = r0; r <= r1; r++) for (let c = c0; c <= c1; c++) visit(c, r);
}

/** What the plan needs to know besides the items. */
export interface TilePlanContext {
  selection: ReadonlySet<string>;
  editingNoteId: string | null;
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// The rectangles of items drawn in full so far, by board cell, so the plan
// finds those under an item without scanning all of them. Rectangles over
// too many cells go into one list checked every time.
class CellIndex {
  private readonly cells = new Map<string, Rect[]>();
  private readonly wide: Rect[] = [];

  constructor(private readonly cellSize: number) {}

  add(rect: Rect): void {
    const s = this.cellSize;
    const columns = Math.floor((rect.x + rect.width) / s) - Math.floor(rect.x / s) + 1;
    const rows = Math.floor((rect.y + rect.height) / s) - Math.floor(rect.y / s) + 1;
    if (!(columns * rows <= 64)) {
      this.wide.push(rect);
      return;
    }
    forEachTile(rect, { zoom: 1, devicePixelRatio: 1, boardSize: s }, (c, r) => {
      const key = tileKey(c, r);
      const list = this.cells.get(key);
      if (list) list.push(rect);
      else this.cells.set(key, [rect]);
    });
  }

  meets(rect: Rect): boolean {
    for (const other of this.wide) if (overlaps(rect, other)) return true;
    let found = false;
    forEachTile(rect, { zoom: 1, devicePixelRatio: 1, boardSize: this.cellSize }, (c, r) => {
      if (found) return;
      const list = this.cells.get(tileKey(c, r));
      if (list) for (const other of list) if (overlaps(rect, other)) found = true;
    });
    return found;
  }
}

/** How an item is drawn: in full beneath the tiles, from the tiles, or in full above them. */
export const ItemLayer = { under: 0, tiles: 1, over: 2 } as const;
export type ItemLayer = (typeof ItemLayer)[keyof typeof ItemLayer];

/**
 * How each item (by index in drawing order) is drawn. The drawing is: the
 * items under the tiles in order, the tiles, then the items over them in
 * order, which keeps the order of every two items that overlap. An item
 * comes from tiles when it is small at the tile zoom, not selected, not
 * being edited, not a playing animation, and no item over the tiles lies
 * under it. An item drawn in full goes under the tiles unless an item from
 * the tiles or over them lies under it.
 */
export function planItemLayers(items: readonly BoardItem[], grid: TileGrid, context: TilePlanContext): ItemLayer[] {
  const scale = grid.zoom * grid.devicePixelRatio;
  const layers = new Array<ItemLayer>(items.length);
  const over = new CellIndex(grid.boardSize);
  const tiled = new CellIndex(grid.boardSize);
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const bounds = item.bounds();
    const small =
      Math.max(bounds.width, bounds.height) * scale <= TILE_ITEM_MAX_PX &&
      !context.selection.has(item.id) &&
      item.id !== context.editingNoteId &&
      !item.supportsPlayback;
    if (over.meets(bounds)) {
      layers[i] = ItemLayer.over;
      over.add(bounds);
    } else if (small) {
      layers[i] = ItemLayer.tiles;
      tiled.add(bounds);
    } else if (tiled.meets(bounds)) {
      layers[i] = ItemLayer.over;
      over.add(bounds);
    } else {
      layers[i] = ItemLayer.under;
    }
  }
  return layers;
}

// Everything of an item that its drawing depends on, besides its bounds.
interface ItemRecord {
  index: number;
  isTiled: boolean;
  bounds: Rect;
  source: unknown;
  values: unknown[];
}

function drawnValues(item: BoardItem): unknown[] {
  return [
    item.kind,
    item.size.width,
    item.size.height,
    item.rotation,
    item.cardRotation,
    item.opacity,
    item.grayscale,
    item.bilinear,
    item.flipX,
    item.crop.x,
    item.crop.y,
    item.crop.width,
    item.crop.height,
    item.contentZoom,
    item.contentScale.width,
    item.contentScale.height,
    item.contentOffset.x,
    item.contentOffset.y,
    item.image,
    item.originalData,
    item.name,
    item.text,
    item.fontSize,
    item.noteAlignment,
  ];
}

function sameValues(a: unknown[], b: unknown[]): boolean {
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

function sameRect(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

/**
 * Remembers what each item looked like when its tiles were drawn and answers
 * the tiles a change touches: those under its old and its new place, for
 * items that were or are in tiles.
 */
export class TileInvalidation {
  private records = new Map<string, ItemRecord>();

  /** Forgets every item, as when every tile is dropped. */
  reset(): void {
    this.records.clear();
  }

  /**
   * Compares the items with what was remembered and answers the keys of the
   * tiles to draw again. sourceOf gives the picture an item draws from now.
   */
  update(items: readonly BoardItem[], layers: readonly ItemLayer[], grid: TileGrid, sourceOf: (item: BoardItem) => unknown): Set<string> {
    const dirty = new Set<string>();
    const mark = (rect: Rect) => forEachTile(rect, grid, (c, r) => dirty.add(tileKey(c, r)));
    const next = new Map<string, ItemRecord>();
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      const old = this.records.get(item.id);
      const isTiled = layers[i] === ItemLayer.tiles;
      if (!old && !isTiled) continue;
      const bounds = item.bounds();
      const source = isTiled ? sourceOf(item) : null;
      if (old && old.isTiled === isTiled && old.index === i && old.source === source && sameRect(old.bounds, bounds)) {
        const values = drawnValues(item);
        if (sameValues(old.values, values)) {
          if (isTiled) next.set(item.id, old);
          continue;
        }
      }
      if (old?.isTiled) mark(old.bounds);
      if (isTiled) {
        mark(bounds);
        next.set(item.id, { index: i, isTiled, bounds, source, values: drawnValues(item) });
      }
    }
    for (const [id, old] of this.records) if (!next.has(id) && old.isTiled) mark(old.bounds);
    this.records = next;
    return dirty;
  }
}

// Decisions of the board's level-of-detail layer, apart from any canvas.
// On a large board drawing every item every frame makes the cost grow with
// their number, and at low zoom most are a few pixels wide. Items up to
// about two tiles wide are drawn once into tiles: square rasters of the
// board at the zoom level (the power of two at or above the zoom, so never
// enlarged on screen), redrawn only where an item changed, so a pan or a
// zoom within the level draws a handful of tiles. Larger pictures, notes
// large enough to read, selected items, playing animations and the note
// being edited are drawn in full, beneath the tiles or above them as the
// drawing order asks. Pure.
import type { BoardItem } from '../model/BoardItem.ts';
import type { Rect } from '../model/geometry.ts';

/** Side of a tile, in device pixels. */
export const TILE_SIZE_PX = 256;
/**
 * Pictures whose longer side at the tile zoom is at most this many device
 * pixels come from tiles. Tiles are drawn at or above the zoom, so a picture
 * in them keeps its detail; larger pictures are drawn in full, from their
 * full-resolution decodes, and would cost many tiles to draw again.
 */
export const TILE_ITEM_MAX_PX = 512;
/** Notes come from tiles only while too small to read, so readable text stays crisp. */
export const TILE_NOTE_MAX_PX = 48;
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

// Whether two rectangles cover some area together. Cards laid edge to edge
// only touch: were touching enough, one item over the tiles would pull its
// neighbours over, theirs in turn, and a packed grid around a playing
// animation would be drawn in full item by item.
function sharesArea(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/** A cell's number in an index by cell. Far-apart cells may share a number, which costs only an exact overlap test more. */
export function cellNumber(column: number, row: number): number {
  return Math.imul(column | 0, 73856093) ^ Math.imul(row | 0, 19349663);
}

/** Cells a rectangle may span before the index keeps it in one list checked every time. */
const MAX_CELLS_PER_RECT = 64;

// The rectangles of items drawn so far in one layer, by board cell, so the
// plan finds those under an item without scanning all of them. It runs on
// every drawing over every item, so it allocates nothing per lookup.
class CellIndex {
  private readonly cells = new Map<number, Rect[]>();
  private readonly wide: Rect[] = [];
  private readonly all: Rect[] = [];

  constructor(private readonly cellSize: number) {}

  add(rect: Rect): void {
    this.all.push(rect);
    const s = this.cellSize;
    const c0 = Math.floor(rect.x / s);
    const c1 = Math.floor((rect.x + rect.width) / s);
    const r0 = Math.floor(rect.y / s);
    const r1 = Math.floor((rect.y + rect.height) / s);
    if (!((c1 - c0 + 1) * (r1 - r0 + 1) <= MAX_CELLS_PER_RECT)) {
      this.wide.push(rect);
      return;
    }
    for (let r = r0; r <= r1; r++) {
      for (let c = c0; c <= c1; c++) {
        const key = cellNumber(c, r);
        const list = this.cells.get(key);
        if (list) list.push(rect);
        else this.cells.set(key, [rect]);
      }
    }
  }

  meets(rect: Rect): boolean {
    const all = this.all;
    if (all.length === 0) return false;
    const s = this.cellSize;
    const c0 = Math.floor(rect.x / s);
    const c1 = Math.floor((rect.x + rect.width) / s);
    const r0 = Math.floor(rect.y / s);
    const r1 = Math.floor((rect.y + rect.height) / s);
    // A rectangle over many cells is tested against every one held.
    if (!((c1 - c0 + 1) * (r1 - r0 + 1) <= MAX_CELLS_PER_RECT)) {
      for (const other of all) if (sharesArea(rect, other)) return true;
      return false;
    }
    for (const other of this.wide) if (sharesArea(rect, other)) return true;
    for (let r = r0; r <= r1; r++) {
      for (let c = c0; c <= c1; c++) {
        const list = this.cells.get(cellNumber(c, r));
        if (list) for (const other of list) if (sharesArea(rect, other)) return true;
      }
    }
    return false;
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
  const over = new CellIndex(grid.boardSize / 2);
  const tiled = new CellIndex(grid.boardSize / 2);
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const bounds = item.bounds();
    const small =
      Math.max(bounds.width, bounds.height) * scale <= (item.kind === 'note' ? TILE_NOTE_MAX_PX : TILE_ITEM_MAX_PX) &&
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

// What an item looked like at the last update, and how it was drawn.
interface ItemRecord {
  item: BoardItem;
  index: number;
  layer: ItemLayer;
  bounds: Rect;
  source: unknown;
  values: DrawnValues;
  // The update that last took it.
  seen: number;
}

// Everything an item's drawing depends on, place included, in fields of
// one shape: the check runs for every item on every drawing, and reading
// them from a list of mixed values cost twice as much.
class DrawnValues {
  private readonly kind: BoardItem['kind'];
  private readonly cx: number;
  private readonly cy: number;
  private readonly width: number;
  private readonly height: number;
  private readonly rotation: number;
  private readonly cardRotation: number;
  private readonly opacity: number;
  private readonly grayscale: boolean;
  private readonly bilinear: boolean;
  private readonly flipX: boolean;
  private readonly cropX: number;
  private readonly cropY: number;
  private readonly cropWidth: number;
  private readonly cropHeight: number;
  private readonly contentZoom: number;
  private readonly scaleWidth: number;
  private readonly scaleHeight: number;
  private readonly offsetX: number;
  private readonly offsetY: number;
  private readonly image: BoardItem['image'];
  private readonly originalData: BoardItem['originalData'];
  private readonly name: string;
  private readonly text: string;
  private readonly fontSize: number;
  private readonly noteAlignment: number;
  private readonly supportsPlayback: boolean;

  constructor(item: BoardItem) {
    this.kind = item.kind;
    this.cx = item.center.x;
    this.cy = item.center.y;
    this.width = item.size.width;
    this.height = item.size.height;
    this.rotation = item.rotation;
    this.cardRotation = item.cardRotation;
    this.opacity = item.opacity;
    this.grayscale = item.grayscale;
    this.bilinear = item.bilinear;
    this.flipX = item.flipX;
    this.cropX = item.crop.x;
    this.cropY = item.crop.y;
    this.cropWidth = item.crop.width;
    this.cropHeight = item.crop.height;
    this.contentZoom = item.contentZoom;
    this.scaleWidth = item.contentScale.width;
    this.scaleHeight = item.contentScale.height;
    this.offsetX = item.contentOffset.x;
    this.offsetY = item.contentOffset.y;
    this.image = item.image;
    this.originalData = item.originalData;
    this.name = item.name;
    this.text = item.text;
    this.fontSize = item.fontSize;
    this.noteAlignment = item.noteAlignment;
    this.supportsPlayback = item.supportsPlayback;
  }

  /** Whether the item draws as when these were read. */
  drawsAs(item: BoardItem): boolean {
    const center = item.center;
    const size = item.size;
    const crop = item.crop;
    return (
      this.kind === item.kind &&
      this.cx === center.x &&
      this.cy === center.y &&
      this.width === size.width &&
      this.height === size.height &&
      this.rotation === item.rotation &&
      this.cardRotation === item.cardRotation &&
      this.opacity === item.opacity &&
      this.grayscale === item.grayscale &&
      this.bilinear === item.bilinear &&
      this.flipX === item.flipX &&
      this.cropX === crop.x &&
      this.cropY === crop.y &&
      this.cropWidth === crop.width &&
      this.cropHeight === crop.height &&
      this.contentZoom === item.contentZoom &&
      this.scaleWidth === item.contentScale.width &&
      this.scaleHeight === item.contentScale.height &&
      this.offsetX === item.contentOffset.x &&
      this.offsetY === item.contentOffset.y &&
      this.image === item.image &&
      this.originalData === item.originalData &&
      this.name === item.name &&
      this.text === item.text &&
      this.fontSize === item.fontSize &&
      this.noteAlignment === item.noteAlignment &&
      this.supportsPlayback === item.supportsPlayback
    );
  }
}

/**
 * Remembers what each item looked like when the tiles were last brought up
 * to date and answers the tiles a change touches: those under its old and
 * its new place, for items that were or are in tiles.
 */
export class TileInvalidation {
  // By drawing order, as at the last update.
  private records: ItemRecord[] = [];
  private updates = 0;

  /** Forgets every item, as when every tile is dropped. */
  reset(): void {
    this.records = [];
  }

  /**
   * Whether the items are the very ones of the last update, in the same
   * order, each drawing as then, and those in tiles within the visible area
   * from the same picture: the layers planned then still hold and no tile
   * on screen needs drawing again. sourceOf gives the picture an item draws
   * from now. A new picture of an item out of view is seen when the item
   * comes into view, as the tiles it is in can only show then.
   */
  unchanged(items: readonly BoardItem[], sourceOf: (item: BoardItem) => unknown, visible: Rect): boolean {
    const records = this.records;
    if (records.length !== items.length) return false;
    for (let i = 0; i < items.length; i++) {
      const record = records[i];
      const item = items[i];
      if (record.item !== item || !record.values.drawsAs(item)) return false;
      if (record.layer === ItemLayer.tiles && overlaps(record.bounds, visible) && record.source !== sourceOf(item)) return false;
    }
    return true;
  }

  /**
   * Compares the items with what was remembered, remembers them with their
   * layers and answers the keys of the tiles to draw again.
   */
  update(items: readonly BoardItem[], layers: readonly ItemLayer[], grid: TileGrid, sourceOf: (item: BoardItem) => unknown): Set<string> {
    const dirty = new Set<string>();
    const mark = (rect: Rect) => forEachTile(rect, grid, (c, r) => dirty.add(tileKey(c, r)));
    const records = this.records;
    const stamp = ++this.updates;
    // Most items keep their place: the map of the others is made only when one moved in the order.
    let before: Map<BoardItem, ItemRecord> | null = null;
    const next = new Array<ItemRecord>(items.length);
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
      const layer = layers[i];
      const isTiled = layer === ItemLayer.tiles;
      const source = isTiled ? sourceOf(item) : null;
      let old: ItemRecord | undefined = records[i]?.item === item ? records[i] : undefined;
      if (!old) {
        if (!before) {
          before = new Map<BoardItem, ItemRecord>();
          for (const record of records) before.set(record.item, record);
        }
        old = before.get(item);
      }
      // An item listed twice takes its record once.
      if (old && old.seen === stamp) old = undefined;
      if (old) old.seen = stamp;
      const same = !!old && old.index === i && old.values.drawsAs(item);
      const tilesAsBefore = same && old!.layer === ItemLayer.tiles && isTiled && old!.source === source;
      const bounds = same ? old!.bounds : item.bounds();
      if (!tilesAsBefore) {
        if (old?.layer === ItemLayer.tiles) mark(old.bounds);
        if (isTiled) mark(bounds);
      }
      next[i] = { item, index: i, layer, bounds, source, values: same ? old!.values : new DrawnValues(item), seen: stamp };
    }
    // Items gone from the board leave their old tiles.
    for (const old of records) if (old.seen !== stamp && old.layer === ItemLayer.tiles) mark(old.bounds);
    this.records = next;
    return dirty;
  }
}

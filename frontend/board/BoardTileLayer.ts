// The board's level-of-detail layer on canvases: keeps the tiles that
// tileLayerPlan decides on, draws the items that come from tiles into them
// once, and draws the tiles of the visible area in their place. Tiles carry
// a one-pixel border of their neighbours' content, so smoothing at their
// edges samples real pixels and no seam shows.
//
// Drawing a tile anew costs several milliseconds on a large board (a whole
// view of them 20-130 ms), so a drawing draws tiles anew only for a few
// milliseconds. Tiles not yet drawn show the last zoom level's tiles scaled,
// while the board is unchanged since, or else their items drawn in full;
// the view asks for further drawings while any is left.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { createCanvas2d, type CanvasFactory } from '../model/canvasFactory.ts';
import { PictureMemoryBudget, pictureBytes } from '../model/caches/PictureMemoryBudget.ts';
import { reducedSize } from '../model/caches/PreviewCache.ts';
import { setSmoothing } from '../model/setSmoothing.ts';
import type { Rect } from '../model/geometry.ts';
import { drawItem, itemMeets, type DrawItemOptions, type ItemTiles, type PreviewDrawer, type TileLayerDrawing } from './drawBoard.ts';
import {
  forEachTile,
  ItemLayer,
  planItemLayers,
  TILE_LAYER_MIN_ITEMS,
  TILE_SIZE_PX,
  tileGrid,
  tileKey,
  cellNumber,
  TileInvalidation,
  type TileGrid,
} from './tileLayerPlan.ts';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** Milliseconds a drawing spends drawing tiles anew, after the first. */
export const TILE_BUILD_BUDGET_MS = 6;

/** The budget of a tile layer that shares none with a window: 96 tiles, about 25 MiB. */
export const TILE_LAYER_DEFAULT_BUDGET_BYTES = 96 * (TILE_SIZE_PX + 2) * (TILE_SIZE_PX + 2) * 4;

const BLEED = 1;
/** Canvases of tiles no longer drawn kept for the next: about 12 MiB. */
const TILE_SPARES = 48;
/** The level before stands in only from up to three levels finer: 64 of its tiles for one. */
const MAX_LEVELS_APART = 8;

interface Tile {
  key: string;
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  isDirty: boolean;
}

/** Options of a BoardTileLayer; every one may be left out. */
export interface BoardTileLayerOptions {
  createCanvas?: CanvasFactory;
  /** Items in view from which the layer is used. */
  minItems?: number;
  /**
   * The window's picture budget the tiles are charged to: the least
   * recently drawn go first, those on screen stay while they are drawn.
   */
  memory?: TileMemory;
  /**
   * Milliseconds a drawing spends drawing tiles anew; it draws at least
   * one. Infinity draws every visible tile in the drawing that shows it.
   */
  buildBudgetMs?: number;
  /** The clock of that budget. */
  now?: () => number;
}

// The tiles of the zoom level before, shown scaled until the new level's
// are drawn. Only clean tiles of an unchanged board are kept.
interface PreviousLevel {
  grid: TileGrid;
  tiles: Map<string, Tile>;
  // Keys of the new level's tiles these may not stand in for: where an item
  // is in tiles at one level and drawn in full at the other.
  unusable: Set<string>;
}

/** What the layer needs of a picture budget. */
export type TileMemory = Pick<PictureMemoryBudget, 'beginFrame' | 'add' | 'touch' | 'remove'>;

/** Tiles of small items at the zoom level of the view. */
export class BoardTileLayer implements ItemTiles {
  private readonly tiles = new Map<string, Tile>();
  private readonly invalidation = new TileInvalidation();
  private readonly createCanvas: CanvasFactory;
  private readonly minItems: number;
  private readonly memory: TileMemory;
  private grid: TileGrid | null = null;
  // The tiled items of the last plan by tile, in drawing order, and their
  // bounds: a tile is painted from its own items, not from all of the board's.
  private cellItems = new Map<number, number[]>();
  private itemBounds: (Rect | null)[] = [];
  private planned: { drawing: TileLayerDrawing; layers: ItemLayer[] } | null = null;
  // The last plan and what it was made with besides the items.
  private layers: ItemLayer[] | null = null;
  private selection: string[] = [];
  private editingNoteId: string | null = null;
  // A layer with a budget of its own starts its drawings on it; a window's
  // budget is started by the window's view.
  private readonly ownsMemory: boolean;
  private readonly buildBudgetMs: number;
  private readonly now: () => number;
  private previous: PreviousLevel | null = null;
  private readonly scratch: TileScratch;
  private pendingTiles = 0;
  // Canvases of tiles no longer drawn, for the next tiles.
  private readonly spares: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }[] = [];
  /** Tiles drawn anew so far, for tests and the benchmark. */
  builds = 0;
  /** Tiles that stood in scaled from the zoom level before, and tiles whose items were drawn in full instead, so far. */
  readonly standIns = { scaled: 0, inFull: 0 };

  constructor(options: BoardTileLayerOptions = {}) {
    this.createCanvas = options.createCanvas ?? createCanvas2d;
    this.minItems = options.minItems ?? TILE_LAYER_MIN_ITEMS;
    this.ownsMemory = !options.memory;
    this.memory = options.memory ?? new PictureMemoryBudget(TILE_LAYER_DEFAULT_BUDGET_BYTES);
    this.buildBudgetMs = options.buildBudgetMs ?? TILE_BUILD_BUDGET_MS;
    this.scratch = new TileScratch(this.createCanvas);
    this.now = options.now ?? (() => performance.now());
  }

  /** Visible tiles the last drawing left to draw anew: the view draws again while any is left. */
  get pending(): number {
    return this.pendingTiles;
  }

  /**
   * Decides, by item index, how each item is drawn in this drawing and
   * brings the tiles up to date with the items; null when the layer is off
   * for this drawing and every item is drawn in full.
   */
  plan(drawing: TileLayerDrawing): ItemLayer[] | null {
    const items = drawing.scene.items;
    this.pendingTiles = 0;
    if (countMeeting(items, drawing.visible, this.minItems) < this.minItems) return null;
    const grid = tileGrid(drawing.zoom, drawing.devicePixelRatio);
    if (this.ownsMemory) this.memory.beginFrame();
    const bitmaps = drawing.itemOptions.bitmaps;
    // Tiled items in view are on screen through their tiles: looking at
    // their pictures is a use, which keeps them. Others are only peeked at,
    // so a picture off screen may be evicted.
    const shownSource = (item: BoardItem) => bitmaps.bitmapFor(item)?.source ?? null;
    const peekedSource = (item: BoardItem) => (bitmaps.peek ? bitmaps.peek(item) : bitmaps.bitmapFor(item))?.source ?? null;
    const selection = drawing.scene.selection;
    // A drawing of an unchanged board (the common case: a pan or a zoom
    // within the level) keeps the plan it had; one look at each item says so.
    const unchanged =
      this.layers !== null && this.sameContext(selection, drawing.editingNoteId) && this.invalidation.unchanged(items, shownSource, drawing.visible);
    const levelChanged = !this.grid || this.grid.zoom !== grid.zoom || this.grid.devicePixelRatio !== grid.devicePixelRatio;
    let formerLayers: ItemLayer[] | null = null;
    if (levelChanged) {
      const former = unchanged ? this.takeLevel() : null;
      this.dropTiles(true);
      if (former) {
        this.previous = former.level;
        formerLayers = former.layers;
      }
    } else if (!unchanged) {
      // The tiles of the level before show the board as it was.
      this.dropPrevious();
    }
    this.grid = grid;
    let layers = this.layers;
    if (!layers || !unchanged) {
      layers = planItemLayers(items, grid, { selection, editingNoteId: drawing.editingNoteId });
      for (const key of this.invalidation.update(items, layers, grid, peekedSource)) {
        const tile = this.tiles.get(key);
        if (tile) tile.isDirty = true;
      }
      this.layers = layers;
      this.indexTiledItems(items, layers, grid);
      this.selection = [...selection];
      this.editingNoteId = drawing.editingNoteId;
      // The look that marks the tiled items in view as drawn; it holds now.
      this.invalidation.unchanged(items, shownSource, drawing.visible);
    }
    if (formerLayers && this.previous) markUnusable(this.previous, formerLayers, layers, items, grid);
    this.planned = { drawing, layers };
    return layers;
  }

  // The clean tiles and layers of the level being left, taken out of the layer.
  private takeLevel(): { level: PreviousLevel; layers: ItemLayer[] } | null {
    if (!this.grid || !this.layers) return null;
    const tiles = new Map<string, Tile>();
    for (const [key, tile] of this.tiles) if (!tile.isDirty) tiles.set(key, tile);
    for (const key of tiles.keys()) this.tiles.delete(key);
    return { level: { grid: this.grid, tiles, unusable: new Set<string>() }, layers: this.layers };
  }

  private dropPrevious(keepCanvases = true): void {
    const previous = this.previous;
    if (!previous) return;
    this.previous = null;
    for (const tile of previous.tiles.values()) {
      this.memory.remove(tile);
      this.retire(tile, keepCanvases);
    }
  }

  // A tile no longer drawn: its canvas is kept for a tile of a later level
  // while there are few, else given back. Zeroing a fresh canvas for each
  // tile of each level was a fifth of the web process's time while a wheel
  // went through levels.
  private retire(tile: Tile, keepCanvas: boolean): void {
    if (keepCanvas && this.spares.length < TILE_SPARES) this.spares.push({ canvas: tile.canvas, ctx: tile.ctx });
    else shrink(tile);
  }

  // Whether the selection and the note being edited are those the last plan was made with.
  private sameContext(selection: ReadonlySet<string>, editingNoteId: string | null): boolean {
    if (editingNoteId !== this.editingNoteId || selection.size !== this.selection.length) return false;
    for (const id of this.selection) if (!selection.has(id)) return false;
    return true;
  }

  /**
   * Draws the tiles of the visible area planned last, in the board's frame
   * (the context already at board scale). Tiles are drawn anew within the
   * build budget; the others show the level before's tiles or their items
   * in full, and count as pending.
   */
  drawTiles(context: Context): void {
    const planned = this.planned;
    const grid = this.grid;
    if (!planned || !grid) return;
    this.planned = null;
    const visible = planned.drawing.visible;
    const size = grid.boardSize;
    const smoothing = context.imageSmoothingEnabled;
    const quality = context.imageSmoothingQuality;
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'low';
    // The tiles on screen, and those of the level before that may stand in,
    // are marked first, so none is evicted for the sake of another drawn
    // anew in this drawing.
    forEachTile(visible, grid, (column, row) => {
      const tile = this.tiles.get(tileKey(column, row));
      if (tile) this.memory.touch(tile);
    });
    const previous = this.previous;
    if (previous) {
      forEachTile(visible, previous.grid, (column, row) => {
        const tile = previous.tiles.get(tileKey(column, row));
        if (tile) this.memory.touch(tile);
      });
    }
    const started = this.now();
    let built = 0;
    const scaled: number[] = [];
    const inFull: number[] = [];
    forEachTile(visible, grid, (column, row) => {
      const key = tileKey(column, row);
      let tile = this.tiles.get(key);
      if (!tile || tile.isDirty) {
        if (built > 0 && this.now() - started >= this.buildBudgetMs) {
          (previous && this.canStandIn(previous, key, column, row) ? scaled : inFull).push(column, row);
          return;
        }
        built++;
        tile = this.tileFor(column, row, planned.layers, planned.drawing);
      }
      // Only the inside is drawn; smoothing at its edges reads the border,
      // which holds the neighbours' content.
      context.drawImage(tile.canvas, BLEED, BLEED, TILE_SIZE_PX, TILE_SIZE_PX, column * size, row * size, size, size);
    });
    if (previous && scaled.length > 0) this.drawScaled(context, previous, scaled);
    if (inFull.length > 0) this.drawInFull(context, inFull, planned.layers, planned.drawing);
    this.pendingTiles = (scaled.length + inFull.length) / 2;
    this.standIns.scaled += scaled.length / 2;
    this.standIns.inFull += inFull.length / 2;
    // The level before is done with once every visible tile is drawn.
    if (this.pendingTiles === 0) this.dropPrevious();
    context.imageSmoothingEnabled = smoothing;
    context.imageSmoothingQuality = quality;
  }

  // Whether the level before's tiles hold everything of tile (column, row).
  private canStandIn(previous: PreviousLevel, key: string, column: number, row: number): boolean {
    const size = this.grid!.boardSize;
    // Levels far finer than this one would take too many of their tiles for one of its.
    if (previous.unusable.has(key) || previous.grid.boardSize * MAX_LEVELS_APART < size) return false;
    // Inset a little: the tile's edges lie on the other level's edges.
    const inset = size * 1e-6;
    const rect = { x: column * size + inset, y: row * size + inset, width: size - 2 * inset, height: size - 2 * inset };
    let all = true;
    forEachTile(rect, previous.grid, (c, r) => {
      if (all && !previous.tiles.has(tileKey(c, r))) all = false;
    });
    return all;
  }

  // Clips to the tiles (column, row pairs) and calls draw inside.
  private withinTiles(context: Context, cells: number[], draw: (area: Rect) => void): void {
    const size = this.grid!.boardSize;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    context.save();
    try {
      context.beginPath();
      for (let i = 0; i < cells.length; i += 2) {
        const x = cells[i] * size;
        const y = cells[i + 1] * size;
        context.rect(x, y, size, size);
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x + size);
        y1 = Math.max(y1, y + size);
      }
      context.clip();
      draw({ x: x0, y: y0, width: x1 - x0, height: y1 - y0 });
    } finally {
      context.restore();
    }
  }

  // The level before's tiles, scaled, in place of tiles not drawn yet:
  // the part of each that lies in one, so nothing needs a clip.
  private drawScaled(context: Context, previous: PreviousLevel, cells: number[]): void {
    const size = this.grid!.boardSize;
    const oldSize = previous.grid.boardSize;
    const inset = size * 1e-6;
    const perPixel = TILE_SIZE_PX / oldSize;
    for (let i = 0; i < cells.length; i += 2) {
      const x0 = cells[i] * size;
      const y0 = cells[i + 1] * size;
      const rect = { x: x0 + inset, y: y0 + inset, width: size - 2 * inset, height: size - 2 * inset };
      forEachTile(rect, previous.grid, (c, r) => {
        const tile = previous.tiles.get(tileKey(c, r));
        if (!tile) return;
        const left = Math.max(x0, c * oldSize);
        const top = Math.max(y0, r * oldSize);
        const width = Math.min(x0 + size, (c + 1) * oldSize) - left;
        const height = Math.min(y0 + size, (r + 1) * oldSize) - top;
        const sx = BLEED + (left - c * oldSize) * perPixel;
        const sy = BLEED + (top - r * oldSize) * perPixel;
        context.drawImage(tile.canvas, sx, sy, width * perPixel, height * perPixel, left, top, width, height);
      });
    }
  }

  // The items of tiles not drawn yet, drawn in full in their place.
  private drawInFull(context: Context, cells: number[], layers: ItemLayer[], drawing: TileLayerDrawing): void {
    const items = drawing.scene.items;
    const size = this.grid!.boardSize;
    // Items in tiles are never selected. Their reduced copies are made once
    // and kept for the drawings they stand in: reduced in the scratch canvas
    // on each of those drawings instead, 2,000 pictures took 0.13 s a
    // drawing in WebKitGTK and over 1 s in Chromium.
    const options: DrawItemOptions = { ...drawing.itemOptions, drawSelection: false };
    this.withinTiles(context, cells, (area) => {
      for (let i = 0; i < items.length; i++) {
        if (layers[i] !== ItemLayer.tiles) continue;
        const item = items[i];
        const bounds = item.bounds();
        if (!meets(bounds, area)) continue;
        let meetsCell = false;
        for (let k = 0; k < cells.length && !meetsCell; k += 2) {
          meetsCell = meets(bounds, { x: cells[k] * size, y: cells[k + 1] * size, width: size, height: size });
        }
        if (!meetsCell) continue;
        try {
          drawItem(context, item, options);
        } catch (error) {
          drawing.onItemError?.(item, error);
        }
      }
    });
  }

  /** Drops every tile and gives back their canvases. */
  clear(): void {
    this.dropTiles(false);
    for (const spare of this.spares) spare.canvas.width = spare.canvas.height = 0;
    this.spares.length = 0;
  }

  private dropTiles(keepCanvases: boolean): void {
    this.dropPrevious(keepCanvases);
    this.scratch.clear();
    this.pendingTiles = 0;
    for (const tile of this.tiles.values()) {
      this.memory.remove(tile);
      this.retire(tile, keepCanvases);
    }
    this.tiles.clear();
    this.invalidation.reset();
    this.cellItems.clear();
    this.itemBounds = [];
    this.layers = null;
    this.grid = null;
    this.planned = null;
  }

  /** Number of tiles held. */
  get size(): number {
    return this.tiles.size;
  }

  // The tile painted anew.
  private tileFor(column: number, row: number, layers: ItemLayer[], drawing: TileLayerDrawing): Tile {
    const key = tileKey(column, row);
    let tile = this.tiles.get(key);
    if (!tile) {
      const side = TILE_SIZE_PX + 2 * BLEED;
      // Painting clears the whole tile first, so a spare needs no clearing.
      const made = this.spares.pop() ?? this.createCanvas(side, side);
      const fresh: Tile = { key, canvas: made.canvas, ctx: made.ctx, isDirty: true };
      tile = fresh;
      this.tiles.set(key, fresh);
      this.memory.add(fresh, pictureBytes(side, side), () => this.evicted(fresh));
    }
    this.paint(tile, column, row, layers, drawing);
    tile.isDirty = false;
    this.builds++;
    return tile;
  }

  // Lists each tiled item under the tiles its bounds meet, grown by the
  // tiles' border, so painting a tile visits its own items only.
  private indexTiledItems(items: readonly BoardItem[], layers: readonly ItemLayer[], grid: TileGrid): void {
    const cells = this.cellItems;
    cells.clear();
    const bounds: (Rect | null)[] = new Array<Rect | null>(items.length).fill(null);
    const bleed = BLEED / (grid.zoom * grid.devicePixelRatio);
    for (let i = 0; i < items.length; i++) {
      if (layers[i] !== ItemLayer.tiles) continue;
      const b = items[i].bounds();
      bounds[i] = b;
      forEachTile({ x: b.x - bleed, y: b.y - bleed, width: b.width + 2 * bleed, height: b.height + 2 * bleed }, grid, (column, row) => {
        const key = cellNumber(column, row);
        const list = cells.get(key);
        if (!list) cells.set(key, [i]);
        else if (list[list.length - 1] !== i) list.push(i);
      });
    }
    this.itemBounds = bounds;
  }

  // The budget let a tile go: of this level, or of the level before while it stands in.
  private evicted(tile: Tile): void {
    if (this.tiles.get(tile.key) === tile) this.tiles.delete(tile.key);
    else if (this.previous?.tiles.get(tile.key) === tile) this.previous.tiles.delete(tile.key);
    shrink(tile);
  }

  private paint(tile: Tile, column: number, row: number, layers: ItemLayer[], drawing: TileLayerDrawing): void {
    const items = drawing.scene.items;
    const grid = this.grid!;
    const scale = grid.zoom * grid.devicePixelRatio;
    const size = grid.boardSize;
    const bleed = BLEED / scale;
    const area = { x: column * size - bleed, y: row * size - bleed, width: size + 2 * bleed, height: size + 2 * bleed };
    const ctx = tile.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, tile.canvas.width, tile.canvas.height);
    ctx.setTransform(scale, 0, 0, scale, -area.x * scale, -area.y * scale);
    const previews = drawing.itemOptions.previews;
    const options: DrawItemOptions = {
      ...drawing.itemOptions,
      zoom: grid.zoom,
      screenScale: scale,
      drawSelection: false,
      previews: previews ? { draw: (...args) => this.scratch.draw(previews, ...args) } : null,
    };
    const inTile = this.cellItems.get(cellNumber(column, row));
    const bounds = this.itemBounds;
    const drawAll = () => {
      if (!inTile) return;
      for (const i of inTile) {
        const itemBounds = bounds[i];
        if (layers[i] !== ItemLayer.tiles || !itemBounds || !meets(itemBounds, area)) continue;
        const item = items[i];
        try {
          drawItem(ctx, item, options);
        } catch (error) {
          drawing.onItemError?.(item, error);
        }
      }
    };
    // A tile is drawn once and kept: none of its pictures may stand in
    // for a copy left to a later drawing.
    if (previews?.unsliced) previews.unsliced(drawAll);
    else drawAll();
  }
}

/** Source rectangles up to this many pixels are reduced for a tile in a scratch canvas, not a kept copy. */
export const TILE_SCRATCH_MAX_PIXELS = 1024 * 1024;

// A tile is drawn once: a kept reduced copy of each small picture (a canvas
// made for each; 400-600 for one tile of a dense board after a zoom level
// change) costs far more than the tile. The picture is drawn from its kept
// copy when there is one, else reduced as the copy would be, in a canvas of
// the copy's size that is used again.
class TileScratch {
  private readonly canvases = new Map<number, { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }>();
  private pixels = 0;

  constructor(private readonly createCanvas: CanvasFactory) {}

  draw(previews: PreviewDrawer, ...args: Parameters<PreviewDrawer['draw']>): void {
    const [ctx, , source, sx, sy, sw, sh, dx, dy, dw, dh, screenScale] = args;
    const size = reducedSize(sw, sh, dw, dh, screenScale);
    if (sw * sh > TILE_SCRATCH_MAX_PIXELS || (size.width >= sw && size.height >= sh)) {
      // Large pictures keep their copy (drawn again with each tile they are in); others are drawn as they are.
      previews.draw(...args);
      return;
    }
    // A kept copy is drawn as it is; none is made.
    if (previews.drawKept?.(ctx, args[1], source, sx, sy, sw, sh, dx, dy, dw, dh, screenScale)) return;
    const scratch = this.canvasOf(size.width, size.height);
    scratch.ctx.globalCompositeOperation = 'copy';
    setSmoothing(scratch.ctx, true);
    scratch.ctx.drawImage(source, sx, sy, sw, sh, 0, 0, size.width, size.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(scratch.canvas, dx, dy, dw, dh);
  }

  clear(): void {
    for (const scratch of this.canvases.values()) {
      scratch.canvas.width = 0;
      scratch.canvas.height = 0;
    }
    this.canvases.clear();
    this.pixels = 0;
  }

  private canvasOf(width: number, height: number) {
    const key = width * 65536 + height;
    let scratch = this.canvases.get(key);
    if (!scratch) {
      if (this.pixels + width * height > 4 * TILE_SCRATCH_MAX_PIXELS) this.clear();
      scratch = this.createCanvas(width, height);
      this.canvases.set(key, scratch);
      this.pixels += width * height;
    }
    return scratch;
  }
}

// Marks the new level's tiles under items that are in tiles at one level
// and drawn in full at the other: the level before's tiles lack them there,
// or hold them a second time.
function markUnusable(previous: PreviousLevel, before: readonly ItemLayer[], now: readonly ItemLayer[], items: readonly BoardItem[], grid: TileGrid): void {
  for (let i = 0; i < items.length; i++) {
    if ((before[i] === ItemLayer.tiles) === (now[i] === ItemLayer.tiles)) continue;
    forEachTile(items[i].bounds(), grid, (column, row) => previous.unusable.add(tileKey(column, row)));
  }
}

function meets(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// Counts items meeting the area, stopping once the limit is reached. Runs
// on every drawing: the bounds are worked out in place, not allocated.
function countMeeting(items: readonly BoardItem[], area: Rect, limit: number): number {
  let n = 0;
  for (let i = 0; i < items.length; i++) if (itemMeets(items[i], area) && ++n >= limit) break;
  return n;
}

// A tile is this layer's own canvas, never handed out: shrinking it gives
// its memory back at once.
function shrink(tile: Tile): void {
  tile.canvas.width = 0;
  tile.canvas.height = 0;
}

// The board's level-of-detail layer on canvases: keeps the tiles that
// tileLayerPlan decides on, draws the items that come from tiles into them
// once, and draws the tiles of the visible area in their place. Tiles carry
// a one-pixel border of their neighbours' content, so smoothing at their
// edges samples real pixels and no seam shows.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { createCanvas2d, type CanvasFactory } from '../model/canvasFactory.ts';
import { PictureMemoryBudget, pictureBytes } from '../model/PictureMemoryBudget.ts';
import type { Rect } from '../model/geometry.ts';
import { drawItem, type DrawItemOptions } from './drawBoard.ts';
import {
  forEachTile,
  ItemLayer,
  planItemLayers,
  TILE_LAYER_MIN_ITEMS,
  TILE_SIZE_PX,
  tileGrid,
  tileKey,
  TileInvalidation,
  type TileGrid,
} from './tileLayerPlan.ts';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/** The budget of a tile layer that shares none with a window: 96 tiles, about 25 MiB. */
export const TILE_LAYER_DEFAULT_BUDGET_BYTES = 96 * (TILE_SIZE_PX + 2) * (TILE_SIZE_PX + 2) * 4;

const BLEED = 1;

interface Tile {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D;
  isDirty: boolean;
}

/** What one drawing hands the layer. */
export interface TileLayerDrawing {
  scene: BoardDocument;
  /** The visible board area. */
  visible: Rect;
  zoom: number;
  devicePixelRatio: number;
  editingNoteId: string | null;
  /** The options the items are drawn with; zoom and screen scale are set per tile. */
  itemOptions: DrawItemOptions;
  onItemError?: (item: BoardItem, error: unknown) => void;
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
}

/** What the layer needs of a picture budget. */
export type TileMemory = Pick<PictureMemoryBudget, 'beginFrame' | 'add' | 'touch' | 'remove'>;

/** Tiles of small items at the zoom level of the view. */
export class BoardTileLayer {
  private readonly tiles = new Map<string, Tile>();
  private readonly invalidation = new TileInvalidation();
  private readonly createCanvas: CanvasFactory;
  private readonly minItems: number;
  private readonly memory: TileMemory;
  private grid: TileGrid | null = null;
  private planned: { drawing: TileLayerDrawing; layers: ItemLayer[] } | null = null;
  // The last plan and what it was made with besides the items.
  private layers: ItemLayer[] | null = null;
  private selection: string[] = [];
  private editingNoteId: string | null = null;
  // A layer with a budget of its own starts its drawings on it; a window's
  // budget is started by the window's view.
  private readonly ownsMemory: boolean;
  /** Tiles drawn anew so far, for tests and the benchmark. */
  builds = 0;

  constructor(options: BoardTileLayerOptions = {}) {
    this.createCanvas = options.createCanvas ?? createCanvas2d;
    this.minItems = options.minItems ?? TILE_LAYER_MIN_ITEMS;
    this.ownsMemory = !options.memory;
    this.memory = options.memory ?? new PictureMemoryBudget(TILE_LAYER_DEFAULT_BUDGET_BYTES);
  }

  /**
   * Decides, by item index, how each item is drawn in this drawing and
   * brings the tiles up to date with the items; null when the layer is off
   * for this drawing and every item is drawn in full.
   */
  plan(drawing: TileLayerDrawing): ItemLayer[] | null {
    const items = drawing.scene.items;
    if (countMeeting(items, drawing.visible, this.minItems) < this.minItems) return null;
    const grid = tileGrid(drawing.zoom, drawing.devicePixelRatio);
    if (!this.grid || this.grid.zoom !== grid.zoom || this.grid.devicePixelRatio !== grid.devicePixelRatio) this.clear();
    this.grid = grid;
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
    let layers = this.layers;
    if (!layers || !this.sameContext(selection, drawing.editingNoteId) || !this.invalidation.unchanged(items, shownSource, drawing.visible)) {
      layers = planItemLayers(items, grid, { selection, editingNoteId: drawing.editingNoteId });
      for (const key of this.invalidation.update(items, layers, grid, peekedSource)) {
        const tile = this.tiles.get(key);
        if (tile) tile.isDirty = true;
      }
      this.layers = layers;
      this.selection = [...selection];
      this.editingNoteId = drawing.editingNoteId;
      // The look that marks the tiled items in view as drawn; it holds now.
      this.invalidation.unchanged(items, shownSource, drawing.visible);
    }
    this.planned = { drawing, layers };
    return layers;
  }

  // Whether the selection and the note being edited are those the last plan was made with.
  private sameContext(selection: ReadonlySet<string>, editingNoteId: string | null): boolean {
    if (editingNoteId !== this.editingNoteId || selection.size !== this.selection.length) return false;
    for (const id of this.selection) if (!selection.has(id)) return false;
    return true;
  }

  /** Draws the tiles of the visible area planned last, in the board's frame (the context already at board scale). */
  drawTiles(context: Context): void {
    const planned = this.planned;
    const grid = this.grid;
    if (!planned || !grid) return;
    this.planned = null;
    const size = grid.boardSize;
    const smoothing = context.imageSmoothingEnabled;
    const quality = context.imageSmoothingQuality;
    context.imageSmoothingEnabled = true;
    context.imageSmoothingQuality = 'low';
    // The tiles on screen are marked first, so none is evicted for the
    // sake of another drawn anew in this drawing.
    forEachTile(planned.drawing.visible, grid, (column, row) => {
      const tile = this.tiles.get(tileKey(column, row));
      if (tile) this.memory.touch(tile);
    });
    forEachTile(planned.drawing.visible, grid, (column, row) => {
      const tile = this.tileFor(column, row, planned.layers, planned.drawing);
      // Only the inside is drawn; smoothing at its edges reads the border,
      // which holds the neighbours' content.
      context.drawImage(tile.canvas, BLEED, BLEED, TILE_SIZE_PX, TILE_SIZE_PX, column * size, row * size, size, size);
    });
    context.imageSmoothingEnabled = smoothing;
    context.imageSmoothingQuality = quality;
  }

  /** Drops every tile. */
  clear(): void {
    for (const tile of this.tiles.values()) {
      this.memory.remove(tile);
      shrink(tile);
    }
    this.tiles.clear();
    this.invalidation.reset();
    this.layers = null;
    this.grid = null;
    this.planned = null;
  }

  /** Number of tiles held. */
  get size(): number {
    return this.tiles.size;
  }

  private tileFor(column: number, row: number, layers: ItemLayer[], drawing: TileLayerDrawing): Tile {
    const key = tileKey(column, row);
    let tile = this.tiles.get(key);
    if (tile && !tile.isDirty) return tile;
    if (!tile) {
      const side = TILE_SIZE_PX + 2 * BLEED;
      const made = this.createCanvas(side, side);
      const fresh: Tile = { canvas: made.canvas, ctx: made.ctx, isDirty: true };
      tile = fresh;
      this.tiles.set(key, fresh);
      this.memory.add(fresh, pictureBytes(side, side), () => {
        if (this.tiles.get(key) === fresh) this.tiles.delete(key);
        shrink(fresh);
      });
    }
    this.paint(tile, column, row, layers, drawing);
    tile.isDirty = false;
    this.builds++;
    return tile;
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
    const options: DrawItemOptions = { ...drawing.itemOptions, zoom: grid.zoom, screenScale: scale, drawSelection: false };
    for (let i = 0; i < items.length; i++) {
      if (layers[i] !== ItemLayer.tiles) continue;
      const item = items[i];
      if (!meets(item.bounds(), area)) continue;
      try {
        drawItem(ctx, item, options);
      } catch (error) {
        drawing.onItemError?.(item, error);
      }
    }
  }
}

function meets(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

// Counts items meeting the area, stopping once the limit is reached.
function countMeeting(items: readonly BoardItem[], area: Rect, limit: number): number {
  let n = 0;
  for (const item of items) {
    if (meets(item.bounds(), area) && ++n >= limit) break;
  }
  return n;
}

// A tile is this layer's own canvas, never handed out: shrinking it gives
// its memory back at once.
function shrink(tile: Tile): void {
  tile.canvas.width = 0;
  tile.canvas.height = 0;
}

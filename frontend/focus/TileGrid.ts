// The focus viewer's tile grid: every picture of the board as a tile in a
// scrollable wrapped list, in the viewer's stepping order. It picks the
// picture to show, selects several, deletes them and reorders them by drag.
// The order is no board edit: it lives as long as the page, yet each
// reorder is one undo step of the board view that never marks it dirty.
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardSession } from '../model/BoardSession.ts';
import type { FocusState } from '../model/BoardSnapshot.ts';
import { clamp, type Point, type Rect } from '../model/geometry.ts';
import type { TimerService } from '../model/timerService.ts';
import type { FocusBoardView } from './FocusBoardView.ts';
import { focusIcon, type FocusIconName } from './focusIcons.ts';
import { moveInOrder, restoredGridOrder, syncGridOrder } from './focusNavigation.ts';
import {
  autoscrollSpeed,
  autoscrollStep,
  caretRect,
  cellRect,
  edgeDepth,
  GRID_MAX_TILE_SCALE,
  GRID_MIN_CONTENT_HEIGHT_PX,
  GRID_MIN_TILE_SCALE,
  GRID_SIDE_MARGIN_PX,
  GRID_TILE_SCALE_STEP,
  gridMetrics,
  type GridMetrics,
  horizontalMoveTarget,
  insertionIndex,
  reorderIndex,
  scrollIntoViewTop,
  tileIndexAt,
  toolbarLeft,
  verticalMoveTarget,
  visibleRows,
} from './gridLayout.ts';
import {
  clearSelection,
  deletedMessage,
  deletionSurvivor,
  rangeAnchor,
  rangeSelection,
  selectAll,
  toggleMulti,
  type GridSelectionState,
} from './gridSelection.ts';

/** How a tile is brought into view: at once, smoothly along an axis, or not at all. */
export type GridScroll = 'instant' | 'vertical' | 'horizontal' | 'keep';

const ACCENT = '#0a84ff';
const DISABLED_OPACITY = '0.3';
const CLICK_MOVE_PX = 4;
const EMPTY_TEXT = 'No images — add some to the board';
const EMPTY_FONT = '13px "Segoe UI", system-ui, sans-serif';
const TILE_RADIUS = 6;
// The grid canvas's width grows and shrinks in steps of this many device pixels.
const GRID_CANVAS_WIDTH_STEP_PX = 256;

/** What the grid needs of the viewer that holds it. */
export interface GridHost {
  isShown(): boolean;
  isActive(): boolean;
  isClickThrough(): boolean;
  isChromeFloating(): boolean;
  viewerWidth(): number;
  currentID(): string | null;
  /** Makes the tile current without leaving the grid or scrolling. */
  setCurrent(id: string): void;
  pictures(): BoardItem[];
  /** Leaves the grid showing this picture (or the current or first selected one with null). */
  showFromGrid(id: string | null): void;
  reload(id: string | null): void;
  closeGrid(): void;
  contextMenu(x: number, y: number, kind: 'grid' | 'grid-background'): void;
  toast(text: string): void;
  changed(): void;
}

export interface TileGridOptions {
  session: BoardSession;
  board: FocusBoardView;
  services: { requestAnimationFrame(cb: () => void): number; cancelAnimationFrame(h: number): void; timers: TimerService; now(): number };
  makeButton(label: string, icon: Element): HTMLButtonElement;
  host: GridHost;
}

interface GridCell {
  id: string;
  item: BoardItem;
  rect: Rect;
}

type GridDrag =
  | { kind: 'pressed'; id: string; start: Point; client: Point }
  | { kind: 'dragging'; id: string; target: number | null };

function roundedRect(ctx: CanvasRenderingContext2D, r: Rect): void {
  ctx.beginPath();
  roundedRectPath(ctx, r);
}

function roundedRectPath(ctx: CanvasRenderingContext2D, r: Rect): void {
  const radius = Math.min(TILE_RADIUS, r.width / 2, r.height / 2);
  ctx.moveTo(r.x + radius, r.y);
  ctx.arcTo(r.x + r.width, r.y, r.x + r.width, r.y + r.height, radius);
  ctx.arcTo(r.x + r.width, r.y + r.height, r.x, r.y + r.height, radius);
  ctx.arcTo(r.x, r.y + r.height, r.x, r.y, radius);
  ctx.arcTo(r.x, r.y, r.x + r.width, r.y, radius);
  ctx.closePath();
}

// A tile's corner pieces, for a tile of this size and the corners it cuts.
interface CornerPath {
  width: number;
  height: number;
  corners: number;
  path: Path2D;
}

// The bits of the tile's box outside its rounded rectangle that the picture
// reaches, each a corner's square less its quarter circle: the rest of the
// box, where the rounded rectangle meets the box's sides, is left alone, as
// is a corner whose square the picture (letterboxed inside the tile) misses.
// Null when no corner needs cutting. The path is the tile's own, with its
// top-left corner at the origin: every tile of the grid has the same size,
// so one path made once serves them all, filled in one call where building
// it again for each tile cost more calls than the picture's own draw.
function cornersPath(paths: CornerPath[], r: Rect, picture: Rect): Path2D | null {
  const radius = Math.min(TILE_RADIUS, r.width / 2, r.height / 2);
  const right = r.width;
  const bottom = r.height;
  const reachesLeft = picture.x < r.x + radius;
  const reachesRight = picture.x + picture.width > r.x + r.width - radius;
  const reachesTop = picture.y < r.y + radius;
  const reachesBottom = picture.y + picture.height > r.y + r.height - radius;
  if (!(reachesLeft || reachesRight) || !(reachesTop || reachesBottom)) return null;
  const corners = (reachesLeft && reachesTop ? 1 : 0) | (reachesRight && reachesTop ? 2 : 0) | (reachesRight && reachesBottom ? 4 : 0) | (reachesLeft && reachesBottom ? 8 : 0);
  for (const kept of paths) if (kept.width === r.width && kept.height === r.height && kept.corners === corners) return kept.path;
  const path = new Path2D();
  if (corners & 1) {
    path.moveTo(0, 0);
    path.lineTo(radius, 0);
    path.arcTo(0, 0, 0, radius, radius);
    path.closePath();
  }
  if (corners & 2) {
    path.moveTo(right, 0);
    path.lineTo(right, radius);
    path.arcTo(right, 0, right - radius, 0, radius);
    path.closePath();
  }
  if (corners & 4) {
    path.moveTo(right, bottom);
    path.lineTo(right - radius, bottom);
    path.arcTo(right, bottom, right, bottom - radius, radius);
    path.closePath();
  }
  if (corners & 8) {
    path.moveTo(0, bottom);
    path.lineTo(0, bottom - radius);
    path.arcTo(0, bottom, radius, bottom, radius);
    path.closePath();
  }
  // A few sizes at most live at once (one per tile scale and resize).
  if (paths.length >= 16) paths.length = 0;
  paths.push({ width: r.width, height: r.height, corners, path });
  return path;
}

// Tile pictures are painted into slots of shared sheets: one canvas holds
// many, so a far scroll draws its new tiles' pictures into a few canvases,
// each flushed once when the grid copies from it, instead of one canvas and
// one flush per tile, which cost the paint about as much again as the draws.
// A slot is a tile's device-pixel size plus two: one pixel for fractions of
// its position, one left clear between neighbours. A sheet's free slots are
// not charged to the picture budget, so a sheet holds at most 64 slots and
// about a mebibyte.
// Every sheet has the same size whatever its slots' size (a bigger one only
// for a slot that does not fit), so when the tiles' size changes, a sheet of
// the old size is cut anew into slots of the new one: the first draw into a
// canvas new or resized costs its backing (a sheet's: 5-15 ms in Chromium,
// 3-6 ms in WebKitGTK), several sheets a paint until the grid holds its
// pictures again.
const SHEET_SLOTS = 64;
const SHEET_WIDTH = 1024;
const SHEET_HEIGHT = 256;

// A tile picture's slot: whatever the tile's position, its device-pixel box
// is at most one pixel wider and higher than the tile's own device size.
function tileSlotSize(rect: Rect, dpr: number): { slotWidth: number; slotHeight: number } {
  return { slotWidth: Math.ceil(rect.width * dpr) + 2, slotHeight: Math.ceil(rect.height * dpr) + 2 };
}

// The slots of one size a sheet of this size is cut into (at least one).
function sheetSlotCount(sheetWidth: number, sheetHeight: number, slotWidth: number, slotHeight: number): number {
  return Math.max(1, Math.min(SHEET_SLOTS, Math.floor(sheetWidth / slotWidth) * Math.floor(sheetHeight / slotHeight)));
}

// The sheets the tile pictures will need are made ahead, one at a time
// after the grid has been still this long: made during the first far
// scrolls, a sheet's canvas and its first draw cost that paint 5-15 ms in
// Chromium (several such paints in a row, the slowest of all).
const SHEET_AHEAD_DELAY_MS = 50;

// The grid and its sheets draw in unaccelerated canvases: a far scroll
// makes hundreds of small draws, and an accelerated canvas costs WebKitGTK
// most of a millisecond a call whatever its size (100 tile pictures drawn
// into a sheet: 60-90 ms accelerated, 1-12 ms not).
const TILE_CANVAS: CanvasRenderingContext2DSettings = { willReadFrequently: true };

/** A canvas of equal slots for tile pictures. */
interface TileSheet {
  canvas: HTMLCanvasElement;
  g: CanvasRenderingContext2D;
  slotWidth: number;
  slotHeight: number;
  columns: number;
  free: number[];
  used: number;
}

/** A tile's picture painted at device pixels in a sheet's slot, and what it was painted from. */
interface TileImage {
  source: CanvasImageSource;
  /** What it was painted for: the fractions of the tile's device position, its device size and the thumbnail's size. */
  fractionX: number;
  fractionY: number;
  tileWidth: number;
  tileHeight: number;
  sourceWidth: number;
  sourceHeight: number;
  sheet: TileSheet;
  slot: number;
  /** The slot's top-left corner in the sheet. */
  sx: number;
  sy: number;
  /** Its device-pixel box in the grid's content. */
  left: number;
  top: number;
  width: number;
  height: number;
  /** The paint that last copied it. */
  paint: number;
}

// Tile pictures kept beyond those on show, as a multiple of the tiles on
// show: the oldest's slot is painted over for a tile newly shown.
const TILE_IMAGES_PER_SHOWN_TILE = 4;
const MIN_TILE_IMAGES = 64;

// Tile pictures made in one paint at most. A far scroll shows a hundred
// new tiles at the smallest tile scale: the rest are drawn straight from
// their thumbnails for that frame (cheaper than making and copying them,
// but as dear again on every later frame), and their pictures are made
// over the next frames, this many a frame.
const TILE_IMAGES_MADE_PER_PAINT = 24;

// Writes a style or a text only when it differs: an equal one written again
// may still mark the page for layout.
function setStyle(element: HTMLElement, name: 'height' | 'width' | 'display' | 'left' | 'top' | 'opacity', value: string): void {
  if (element.style[name] !== value) element.style[name] = value;
}

function setText(element: HTMLElement, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

// A button's icon, replaced only when it changes.
const shownIcons = new WeakMap<HTMLButtonElement, FocusIconName>();
function setIcon(button: HTMLButtonElement, icon: FocusIconName): void {
  if (shownIcons.get(button) === icon) return;
  shownIcons.set(button, icon);
  button.replaceChildren(focusIcon(icon));
}

function sameItems(a: readonly BoardItem[], b: readonly BoardItem[]): boolean {
  if (a.length !== b.length) return false;
  for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) return false;
  return true;
}

function sameMetrics(a: GridMetrics, b: GridMetrics | null): boolean {
  return b !== null && a.columns === b.columns && a.tileWidth === b.tileWidth && a.horizontalGap === b.horizontalGap && a.tileHeight === b.tileHeight;
}

type Thumbnail = { source: CanvasImageSource; width: number; height: number };

function fitInside(sw: number, sh: number, r: Rect): Rect {
  const scale = Math.min(r.width / Math.max(sw, 1), r.height / Math.max(sh, 1));
  const w = sw * scale;
  const h = sh * scale;
  return { x: r.x + (r.width - w) / 2, y: r.y + (r.height - h) / 2, width: w, height: h };
}

/** The tile grid of a focus viewer. */
export class TileGrid {
  readonly layer: HTMLDivElement;
  order: string[] = [];
  selection = new Set<string>();
  anchor: string | null = null;
  multi = false;
  tileScale = 1;

  private cells: GridCell[] = [];
  // What the last layout was made of, so one of the same tiles and width
  // keeps its cells.
  private laidOutOrder: string[] | null = null;
  private laidOutPictures: BoardItem[] = [];
  private laidOutTiles: BoardItem[] = [];
  private laidOutIds = new Map<string, BoardItem>();
  private laidOutMetrics: GridMetrics | null = null;
  // The scroll bar's width at the last layout: the scroller's full width
  // less its inner width.
  private scrollbarWidth = 0;
  private columns = 1;
  private gridWidth = 0;
  private contentHeight = 0;
  private isLaidOut = false;
  private drag: GridDrag | null = null;
  private middleDrag: { startY: number; startScrollTop: number } | null = null;
  private dragPointerId: number | null = null;
  private lastGridPointer: Point | null = null;
  private autoscrollFrame = 0;
  private edgeEnteredAt = 0;
  private lastScrollTime = 0;
  private scrollRemainder = 0;
  private needsFullPaint = true;
  private paintedSelection = new Set<string>();
  private paintedCurrent: string | null = null;
  private paintedDragSource: string | null = null;
  private drawFrame = 0;
  // Tiles last painted straight from their thumbnails, their pictures not made yet.
  private readonly unmadeTiles = new Set<string>();
  private tileImagesMadePerPaint = TILE_IMAGES_MADE_PER_PAINT;
  // Thumbnails asked for by painting and not back yet.
  private readonly thumbnailsAsked = new Set<string>();
  // Each shown tile's picture as painted: fitted, smoothed and clipped to
  // its rounded rectangle once, then copied pixel for pixel on every paint.
  // Clipping and high-quality scaling every tile on every scroll frame made
  // a paint several times as slow as the bare copies.
  // Least recently copied first.
  private readonly tileImages = new Map<string, TileImage>();
  private readonly sheets: TileSheet[] = [];
  private sheetsMade = 0;
  // The corner pieces cut from tile pictures, by tile size and corners reached.
  private readonly cornerPaths: CornerPath[] = [];
  private paintSerial = 0;
  private tileImageLimit = MIN_TILE_IMAGES;
  private sheetAheadTimer: unknown = null;
  private readonly stopThumbnailBack: () => void;
  private readonly windowListeners: [string, EventListener][] = [];
  private isDisposed = false;

  private readonly scroller: HTMLDivElement;
  private readonly content: HTMLDivElement;
  private readonly canvas: HTMLCanvasElement;
  private readonly ctx: CanvasRenderingContext2D;
  private readonly ghost: HTMLCanvasElement;
  private readonly caret: HTMLDivElement;
  private readonly selectionLabel: HTMLDivElement;
  private readonly indexLabel: HTMLDivElement;
  private readonly toolbar: HTMLDivElement;
  private readonly toolbarButtons: Record<'smaller' | 'larger' | 'multi' | 'all' | 'delete', HTMLButtonElement>;
  private readonly host: GridHost;

  constructor(private readonly options: TileGridOptions) {
    this.host = options.host;
    this.layer = document.createElement('div');
    this.layer.className = 'grid-layer';
    this.layer.style.display = 'none';
    this.scroller = document.createElement('div');
    this.scroller.className = 'grid-scroll';
    this.content = document.createElement('div');
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'grid-canvas';
    const ctx = this.canvas.getContext('2d', TILE_CANVAS);
    if (!ctx) throw new Error('Canvas 2D is unavailable');
    this.ctx = ctx;
    this.content.appendChild(this.canvas);
    this.scroller.appendChild(this.content);
    const feedback = document.createElement('div');
    feedback.className = 'grid-feedback';
    feedback.setAttribute('aria-hidden', 'true');
    this.ghost = document.createElement('canvas');
    this.ghost.className = 'grid-ghost';
    this.ghost.style.display = 'none';
    this.caret = document.createElement('div');
    this.caret.className = 'grid-caret';
    this.caret.style.display = 'none';
    feedback.append(this.ghost, this.caret);
    const header = document.createElement('div');
    header.className = 'grid-header';
    this.selectionLabel = document.createElement('div');
    this.selectionLabel.className = 'grid-selection';
    this.indexLabel = document.createElement('div');
    this.indexLabel.className = 'grid-index';
    this.toolbar = document.createElement('div');
    this.toolbar.className = 'grid-toolbar';
    const make = (label: string, icon: FocusIconName) => options.makeButton(label, focusIcon(icon));
    this.toolbarButtons = {
      smaller: make('Smaller tiles', 'minus'),
      larger: make('Larger tiles', 'plus'),
      multi: make('Select multiple', 'multi'),
      all: make('Select all', 'selectAll'),
      delete: make('Delete selected', 'trash'),
    };
    const separator = document.createElement('span');
    separator.className = 'grid-toolbar-separator';
    const b = this.toolbarButtons;
    this.toolbar.append(b.smaller, b.larger, separator, b.multi, b.all, b.delete);
    header.append(this.selectionLabel, this.indexLabel, this.toolbar);
    this.layer.append(this.scroller, feedback, header);

    b.smaller.addEventListener('click', () => this.setTileScale(this.tileScale - GRID_TILE_SCALE_STEP));
    b.larger.addEventListener('click', () => this.setTileScale(this.tileScale + GRID_TILE_SCALE_STEP));
    b.multi.addEventListener('click', () => this.toggleMultiSelect());
    b.all.addEventListener('click', () => this.selectAll());
    b.delete.addEventListener('click', () => this.deleteSelection());
    this.scroller.addEventListener('pointerdown', (e) => this.handlePointerDown(e));
    this.scroller.addEventListener('scroll', () => {
      this.draw(true);
      this.updateDragFeedback();
    });
    this.layer.addEventListener('contextmenu', (e) => this.handleContextMenu(e));
    this.listenWindow('pointermove', (e) => this.handlePointerMove(e as PointerEvent));
    this.listenWindow('pointerup', (e) => this.handlePointerUp(e as PointerEvent, false));
    this.listenWindow('pointercancel', (e) => this.handlePointerUp(e as PointerEvent, true));
    // A thumbnail evicted and asked again is painted when back.
    this.stopThumbnailBack = options.session.bitmaps.addThumbnailBackListener(() => {
      if (this.host.isShown()) this.draw(true);
    });
  }

  private listenWindow(type: string, listener: EventListener): void {
    window.addEventListener(type, listener);
    this.windowListeners.push([type, listener]);
  }

  /** Every button of the toolbar. */
  buttons(): HTMLButtonElement[] {
    return Object.values(this.toolbarButtons);
  }

  // ---- Order ------------------------------------------------------------------

  /** Brings the order up to date with the board's pictures. */
  syncOrder(): void {
    this.order = syncGridOrder(this.order, this.host.pictures());
  }

  /** Takes an undo snapshot's state back. */
  restore(state: FocusState, isGrid: boolean): void {
    const ids = new Set(this.host.pictures().map((p) => p.id));
    this.order = restoredGridOrder(this.order, state.gridOrder, ids);
    if (!isGrid) return;
    this.selection = new Set(state.gridSelection);
    this.anchor = state.gridSelectionAnchor;
    this.multi = state.gridMultiSelect && this.selection.size > 0;
  }

  /** Moves a tile to an index (a reorder, its undo and its redo). */
  moveTile(id: string, index: number): void {
    if (!this.order.includes(id)) return;
    this.order = moveInOrder(this.order, id, index);
    if (this.host.isShown()) this.reload(false, false);
    this.refreshLabels();
    this.host.changed();
  }

  // ---- Entering and leaving ---------------------------------------------------------

  /** The selection on entering: the current picture alone. */
  enter(current: string | null): void {
    this.selection = new Set(current !== null ? [current] : []);
    this.anchor = current;
    this.multi = false;
    this.needsFullPaint = true;
  }

  /** The state on leaving. */
  leave(): void {
    this.selection = new Set();
    this.anchor = null;
    this.multi = false;
    this.endPress();
  }

  // ---- Layout -------------------------------------------------------------------------

  /** Lays the tiles out; scrolls to the top and then to the current tile as asked. */
  reload(scrollToTop: boolean, scrollToCurrent = true): void {
    if (!this.host.isShown()) return;
    const pictures = this.host.pictures();
    // The same pictures in the same order as the last layout: its tiles
    // stand (a resize lays out again without going through every picture).
    const isSameTiles = this.order === this.laidOutOrder && sameItems(pictures, this.laidOutPictures);
    if (!isSameTiles) {
      this.order = syncGridOrder(this.order, pictures);
      const byId = new Map(pictures.map((p) => [p.id, p]));
      this.laidOutTiles = this.order.map((id) => byId.get(id)!).filter(Boolean);
      this.laidOutIds = byId;
      this.laidOutOrder = this.order;
      this.laidOutPictures = pictures;
    }
    const ids = this.laidOutIds;
    for (const id of [...this.selection]) if (!ids.has(id)) this.selection.delete(id);
    if (this.anchor !== null && !ids.has(this.anchor)) this.anchor = null;
    const tiles = this.laidOutTiles;
    // Measured twice: the first height decides whether a scroll bar shows.
    // The scroller's height is read with the first width: neither depends
    // on the content, and reading it after the content's height is set
    // would lay the page out once more.
    const outer = this.scroller.offsetWidth;
    const viewHeight = this.scroller.clientHeight;
    const first = gridMetrics(outer, this.tileScale, tiles.length);
    setStyle(this.content, 'height', `${Math.max(first.contentHeight, GRID_MIN_CONTENT_HEIGHT_PX)}px`);
    const inner = this.scroller.clientWidth;
    const metrics = gridMetrics(inner, this.tileScale, tiles.length);
    this.columns = metrics.columns;
    this.gridWidth = inner;
    this.contentHeight = Math.max(metrics.contentHeight, GRID_MIN_CONTENT_HEIGHT_PX);
    setStyle(this.content, 'height', `${this.contentHeight}px`);
    this.scrollbarWidth = Math.max(0, outer - inner);
    this.isLaidOut = true;
    if (!isSameTiles || !sameMetrics(metrics, this.laidOutMetrics)) {
      this.cells = tiles.map((item, k) => ({ id: item.id, item, rect: cellRect(metrics, k) }));
      this.laidOutMetrics = metrics;
    }
    this.sizeCanvas(viewHeight);
    if (scrollToTop) this.scroller.scrollTo({ top: 0, left: 0, behavior: 'instant' as ScrollBehavior });
    this.draw(true);
    this.refreshLabels();
    this.refreshButtons();
    this.placeToolbar();
    if (scrollToCurrent) this.scrollCurrentIntoView('instant');
  }

  private sizeCanvas(viewHeight: number): void {
    const dpr = window.devicePixelRatio || 1;
    const cssHeight = Math.min(this.contentHeight, viewHeight);
    // As wide as the grid rounded up to whole steps of pixels, the rest
    // hidden by the scroller: a resize within a step keeps the canvas, as
    // a new width frees its pixels and makes them anew, tens of ms in the
    // next paint while a window is dragged wider or narrower.
    const w = Math.max(1, Math.ceil((this.gridWidth * dpr) / GRID_CANVAS_WIDTH_STEP_PX) * GRID_CANVAS_WIDTH_STEP_PX);
    const h = Math.max(1, Math.round(cssHeight * dpr));
    setStyle(this.canvas, 'width', `${w / dpr}px`);
    setStyle(this.canvas, 'height', `${cssHeight}px`);
    if (this.canvas.width !== w) this.canvas.width = w;
    if (this.canvas.height !== h) this.canvas.height = h;
  }

  /** Brings the current tile into view. */
  scrollCurrentIntoView(behaviour: GridScroll): void {
    if (behaviour === 'keep') return;
    const current = this.host.currentID();
    const cell = this.cells.find((c) => c.id === current);
    if (!cell) return;
    const top = scrollIntoViewTop(cell.rect, this.scroller.scrollTop, this.scroller.clientHeight, behaviour);
    if (top === null) return;
    this.scroller.scrollTo({ top, behavior: (behaviour === 'instant' ? 'instant' : 'smooth') as ScrollBehavior });
  }

  /** The layout of the present width, for tests. */
  metricsForTesting(): { columns: number; tileWidth: number; horizontalGap: number; tileHeight: number; contentHeight: number; width: number; tileGridRightEdge: number } {
    const m = gridMetrics(this.gridWidth, this.tileScale, this.cells.length);
    return {
      columns: m.columns,
      tileWidth: m.tileWidth,
      horizontalGap: m.horizontalGap,
      tileHeight: m.tileHeight,
      contentHeight: this.contentHeight,
      width: this.gridWidth,
      tileGridRightEdge: this.gridWidth - GRID_SIDE_MARGIN_PX,
    };
  }

  /** A tile's centre relative to the given rectangle's top-left corner (the viewer canvas), or null. */
  tileCenter(id: string, viewer: DOMRect): Point | null {
    const cell = this.cells.find((c) => c.id === id);
    if (!cell) return null;
    const rect = this.canvas.getBoundingClientRect();
    return {
      x: rect.left + cell.rect.x + cell.rect.width / 2 - viewer.left,
      y: rect.top + cell.rect.y + cell.rect.height / 2 - this.scroller.scrollTop - viewer.top,
    };
  }

  // ---- Painting ---------------------------------------------------------------------------

  /** Requests a paint on the next animation frame; full when any request asks for it. */
  draw(full: boolean): void {
    if (full) this.needsFullPaint = true;
    if (this.drawFrame !== 0 || this.isDisposed) return;
    this.drawFrame = this.options.services.requestAnimationFrame(() => {
      this.drawFrame = 0;
      this.paint();
    });
  }

  private paint(): void {
    if (!this.host.isShown()) return;
    const memory = this.options.session.memory;
    memory.beginFrame();
    try {
      this.paintTiles();
    } finally {
      memory.trim();
    }
  }

  private paintTiles(): void {
    const ctx = this.ctx;
    const full = this.needsFullPaint;
    this.needsFullPaint = false;
    const dpr = window.devicePixelRatio || 1;
    const scrollTop = this.scroller.scrollTop;
    if (full) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    }
    ctx.setTransform(dpr, 0, 0, dpr, 0, -scrollTop * dpr);
    const current = this.host.currentID();
    const dragSource = this.drag?.kind === 'dragging' ? this.drag.id : null;
    if (this.cells.length === 0) {
      if (full) {
        ctx.fillStyle = 'rgba(255,255,255,0.5)';
        ctx.font = EMPTY_FONT;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillText(EMPTY_TEXT, this.gridWidth / 2, Math.max(this.contentHeight / 2, 60));
      }
    } else {
      const metrics = gridMetrics(this.gridWidth, this.tileScale, this.cells.length);
      const rows = visibleRows(metrics, scrollTop, this.scroller.clientHeight);
      const end = Math.min(this.cells.length, rows.end * this.columns);
      this.paintSerial++;
      this.tileImageLimit = Math.max(MIN_TILE_IMAGES, TILE_IMAGES_PER_SHOWN_TILE * (end - rows.first * this.columns));
      const dpr = window.devicePixelRatio || 1;
      // Every tile picture this paint needs is painted before the first
      // copy: a sheet drawn into after the grid copied from it would be
      // copied whole to keep that copy intact.
      const painted: { cell: GridCell; isSelected: boolean; isCurrent: boolean; isDragged: boolean; thumbnail: Thumbnail | null; image: TileImage | null }[] = [];
      if (full) this.unmadeTiles.clear();
      let tried = 0;
      let made = 0;
      let unmade = 0;
      for (let k = rows.first * this.columns; k < end; k++) {
        const cell = this.cells[k];
        const isSelected = this.selection.has(cell.id);
        const isCurrent = cell.id === current;
        const isDragged = cell.id === dragSource;
        const isWaiting = this.unmadeTiles.has(cell.id);
        if (!full) {
          const unchanged = isSelected === this.paintedSelection.has(cell.id) && isCurrent === (this.paintedCurrent === cell.id) && isDragged === (this.paintedDragSource === cell.id);
          // A tile still showing its straight drawing is painted again
          // only once its picture can be made in this paint: drawn straight
          // again it would look the same and cost its thumbnail's scaling
          // once more (a far jump left some seventy such tiles, redrawn on
          // each of the next three or four frames).
          if (unchanged && !isWaiting) continue;
          if (unchanged && tried >= this.tileImagesMadePerPaint) {
            // Its thumbnail is still in use: kept on the picture budget.
            this.thumbnailOf(cell.item);
            unmade++;
            continue;
          }
        }
        const thumbnail = this.thumbnailOf(cell.item);
        let image: TileImage | null = null;
        if (thumbnail) {
          image = this.keptTileImage(cell, thumbnail, dpr);
          if (!image && tried < this.tileImagesMadePerPaint) {
            tried++;
            image = this.tileImageOf(cell, thumbnail, dpr);
            if (image) made++;
          }
        }
        if (thumbnail && !image) {
          this.unmadeTiles.add(cell.id);
          unmade++;
        } else {
          this.unmadeTiles.delete(cell.id);
        }
        painted.push({ cell, isSelected, isCurrent, isDragged, thumbnail, image });
      }
      // The tiles left unmade get their pictures over the next frames; not
      // when this paint could make none (no sheet to be had), which would
      // ask for frames forever.
      if (unmade > 0 && made > 0) this.draw(false);
      if (!full) {
        for (const p of painted) {
          const r = p.cell.rect;
          ctx.clearRect(r.x - 2, r.y - 2, r.width + 4, r.height + 4);
        }
      }
      // The selected tiles' fills, the pictures (those kept, then those
      // drawn straight from their thumbnails), then the corners of the
      // straight ones cut in one fill (a fill each, with its transform and
      // compositing set and reset, cost as much again as the cut), then
      // the marks, which the cut must leave whole. Tiles never overlap, so
      // the passes paint what a pass per tile would.
      for (const p of painted) if (p.isSelected) this.paintSelectionFill(p.cell);
      // A kept picture lands on whole device pixels whenever the scroll
      // does: copied pixel for pixel, with smoothing off. WebKitGTK
      // filters a copy at high quality as if it were scaled, about nine
      // times the bare copy's cost (0.09 ms a tile: 8 ms a paint for a
      // grid of kept pictures at the smallest tiles).
      const exact = Number.isInteger(scrollTop * dpr);
      ctx.imageSmoothingEnabled = !exact;
      ctx.imageSmoothingQuality = 'high';
      for (const p of painted) if (p.image) this.copyTileImage(p.image, dpr);
      ctx.imageSmoothingEnabled = true;
      let cuts: Path2D | null = null;
      for (const p of painted) if (p.thumbnail && !p.image) cuts = this.paintStraight(p.cell, p.thumbnail, cuts);
      if (cuts) {
        // Opaque, so the cut takes all it covers.
        ctx.fillStyle = '#000';
        ctx.globalCompositeOperation = 'destination-out';
        ctx.fill(cuts);
        ctx.globalCompositeOperation = 'source-over';
      }
      for (const p of painted) this.paintMarks(p.cell, p.isSelected, p.isCurrent, p.isDragged);
      this.makeSheetsAheadLater();
    }
    this.paintedSelection = new Set(this.selection);
    this.paintedCurrent = current;
    this.paintedDragSource = dragSource;
  }

  // A selected tile's fill, under its picture.
  private paintSelectionFill(cell: GridCell): void {
    const ctx = this.ctx;
    ctx.fillStyle = 'rgba(10, 132, 255, 0.14)';
    roundedRect(ctx, cell.rect);
    ctx.fill();
  }

  // A tile's kept picture copied to where the tile is now.
  private copyTileImage(image: TileImage, dpr: number): void {
    this.ctx.drawImage(image.sheet.canvas, image.sx, image.sy, image.width, image.height, image.left / dpr, image.top / dpr, image.width / dpr, image.height / dpr);
  }

  // A tile's picture drawn straight from its thumbnail (smoothing on, at
  // high quality), as its kept picture would be made: its corner pieces at
  // its place are added to the cuts (answered, made when first needed):
  // nothing but the picture lies there, the selection's fill being inside
  // the rounded rectangle.
  private paintStraight(cell: GridCell, thumbnail: Thumbnail, cuts: Path2D | null): Path2D | null {
    const r = cell.rect;
    const fitted = fitInside(thumbnail.width, thumbnail.height, r);
    this.ctx.drawImage(thumbnail.source, fitted.x, fitted.y, fitted.width, fitted.height);
    const corners = cornersPath(this.cornerPaths, r, fitted);
    if (!corners) return cuts;
    const all = cuts ?? new Path2D();
    all.addPath(corners, { a: 1, b: 0, c: 0, d: 1, e: r.x, f: r.y });
    return all;
  }

  // A tile's marks over its picture: the playback badge, the selection's
  // outline, the current tile's dot, the dragged tile's shade.
  private paintMarks(cell: GridCell, isSelected: boolean, isCurrent: boolean, isDragged: boolean): void {
    const ctx = this.ctx;
    const r = cell.rect;
    if (cell.item.supportsPlayback) {
      const right = r.x + r.width;
      ctx.fillStyle = 'rgba(0,0,0,0.6)';
      ctx.beginPath();
      ctx.arc(right - 15, r.y + 15, 9, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = 'rgba(255,255,255,0.95)';
      ctx.beginPath();
      ctx.moveTo(right - 18, r.y + 11);
      ctx.lineTo(right - 18, r.y + 19);
      ctx.lineTo(right - 10, r.y + 15);
      ctx.closePath();
      ctx.fill();
    }
    if (isSelected) {
      ctx.strokeStyle = ACCENT;
      ctx.lineWidth = 2.5;
      roundedRect(ctx, r);
      ctx.stroke();
    }
    if (isCurrent) {
      const cx = r.x + 9.5;
      const cy = r.y + 9.5;
      ctx.fillStyle = 'rgba(0,0,0,0.55)';
      ctx.beginPath();
      ctx.arc(cx, cy, 6.5, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = ACCENT;
      ctx.beginPath();
      ctx.arc(cx, cy, 4.5, 0, Math.PI * 2);
      ctx.fill();
      ctx.strokeStyle = 'rgba(255,255,255,0.95)';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.arc(cx, cy, 3.5, 0, Math.PI * 2);
      ctx.stroke();
    }
    if (isDragged) {
      ctx.fillStyle = 'rgba(0,0,0,0.45)';
      roundedRect(ctx, r);
      ctx.fill();
    }
  }

  // The tile's picture kept from an earlier paint when it was painted from
  // this thumbnail at this size and these fractions, now the most recently
  // used; one painted otherwise is dropped. Null when there is none.
  private keptTileImage(cell: GridCell, thumbnail: Thumbnail, dpr: number): TileImage | null {
    const held = this.tileImages.get(cell.id);
    if (!held) return null;
    const r = cell.rect;
    const left = Math.floor(r.x * dpr);
    const top = Math.floor(r.y * dpr);
    if (
      held.source !== thumbnail.source ||
      held.fractionX !== r.x * dpr - left ||
      held.fractionY !== r.y * dpr - top ||
      held.tileWidth !== r.width * dpr ||
      held.tileHeight !== r.height * dpr ||
      held.sourceWidth !== thumbnail.width ||
      held.sourceHeight !== thumbnail.height
    ) {
      this.dropTileImage(cell.id);
      return null;
    }
    this.options.session.memory.touch(held);
    this.tileImages.delete(cell.id);
    this.tileImages.set(cell.id, held);
    held.paint = this.paintSerial;
    // A tile moved by whole pixels (a reorder, a delete before it, their
    // undo) keeps its picture, which goes where the tile is now.
    held.left = left;
    held.top = top;
    return held;
  }

  // The tile's picture painted at its device-pixel box (the fractions of
  // its position kept inside the box) into a sheet's slot, charged to the
  // picture budget; painted again when the thumbnail or the tile's size or
  // fractions change (keptTileImage answers null).
  private tileImageOf(cell: GridCell, thumbnail: Thumbnail, dpr: number): TileImage | null {
    const r = cell.rect;
    const left = Math.floor(r.x * dpr);
    const top = Math.floor(r.y * dpr);
    const right = Math.ceil((r.x + r.width) * dpr);
    const bottom = Math.ceil((r.y + r.height) * dpr);
    const fractionX = r.x * dpr - left;
    const fractionY = r.y * dpr - top;
    const tileWidth = r.width * dpr;
    const tileHeight = r.height * dpr;
    const memory = this.options.session.memory;
    const { slotWidth, slotHeight } = tileSlotSize(r, dpr);
    const place = this.takeSlot(slotWidth, slotHeight);
    if (!place) return null;
    const { sheet, slot, recycled } = place;
    const sx = (slot % sheet.columns) * slotWidth;
    const sy = Math.floor(slot / sheet.columns) * slotHeight;
    // The sheet's state is set for each slot in full, so no save and
    // restore (which cost a fifth of the drawing in Chromium).
    const g = sheet.g;
    g.globalCompositeOperation = 'source-over';
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(sx, sy, slotWidth, slotHeight);
    g.setTransform(dpr, 0, 0, dpr, sx - left, sy - top);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    const fitted = fitInside(thumbnail.width, thumbnail.height, r);
    g.drawImage(thumbnail.source, fitted.x, fitted.y, fitted.width, fitted.height);
    // The rounded corners cut away after drawing: the picture lies inside
    // the tile, so only the corners' rest goes, and a clip's mask over the
    // whole tile cost more than the drawing. Neither leaves the tile's box,
    // so the neighbouring slots are untouched.
    const corners = cornersPath(this.cornerPaths, r, fitted);
    if (corners) {
      g.setTransform(dpr, 0, 0, dpr, sx - left + r.x * dpr, sy - top + r.y * dpr);
      g.globalCompositeOperation = 'destination-out';
      g.fill(corners);
    }
    // A recycled slot's record is taken over with its charge: a far jump
    // makes a hundred tile pictures, and a record and a charge made anew
    // for each cost the budget's bookkeeping several microseconds a tile.
    const image: TileImage = recycled ?? {
      source: thumbnail.source,
      fractionX,
      fractionY,
      tileWidth,
      tileHeight,
      sourceWidth: thumbnail.width,
      sourceHeight: thumbnail.height,
      sheet,
      slot,
      sx,
      sy,
      left,
      top,
      width: 1,
      height: 1,
      paint: 0,
    };
    image.source = thumbnail.source;
    image.fractionX = fractionX;
    image.fractionY = fractionY;
    image.tileWidth = tileWidth;
    image.tileHeight = tileHeight;
    image.sourceWidth = thumbnail.width;
    image.sourceHeight = thumbnail.height;
    image.left = left;
    image.top = top;
    image.width = Math.max(1, right - left);
    image.height = Math.max(1, bottom - top);
    image.paint = this.paintSerial;
    this.tileImages.set(cell.id, image);
    memory.add(image, slotWidth * slotHeight * 4, () => {
      if (this.tileImages.get(cell.id) === image) this.tileImages.delete(cell.id);
      this.freeSlot(image, true);
    });
    return image;
  }

  // A slot of the given size: past the limit, the slot of the tile picture
  // copied longest ago (never one copied in this paint) when its sheet has
  // that size, else that sheet is cut anew; then a free slot of a sheet of
  // that size, a sheet of another size cut anew, or a new sheet.
  // A recycled slot comes with its picture's record, still charged: the
  // caller charges it again for the new picture.
  private takeSlot(slotWidth: number, slotHeight: number): { sheet: TileSheet; slot: number; recycled: TileImage | null } | null {
    if (this.tileImages.size >= this.tileImageLimit) {
      const [id, oldest] = this.tileImages.entries().next().value!;
      if (oldest.paint !== this.paintSerial) {
        if (oldest.sheet.slotWidth === slotWidth && oldest.sheet.slotHeight === slotHeight) {
          this.tileImages.delete(id);
          return { sheet: oldest.sheet, slot: oldest.slot, recycled: oldest };
        }
        if (!this.resliceSheet(oldest.sheet, slotWidth, slotHeight)) this.dropTileImage(id);
      }
    }
    let sheet = this.sheets.find((s) => s.slotWidth === slotWidth && s.slotHeight === slotHeight && s.free.length > 0);
    if (!sheet) {
      // Of the sheets of another size that hold such a slot, the one
      // holding fewest pictures.
      let fewest: TileSheet | null = null;
      for (const s of this.sheets) {
        if (s.slotWidth === slotWidth && s.slotHeight === slotHeight) continue;
        if (slotWidth > s.canvas.width || slotHeight > s.canvas.height) continue;
        if (!fewest || s.used < fewest.used) fewest = s;
      }
      if (fewest && this.resliceSheet(fewest, slotWidth, slotHeight)) sheet = fewest;
    }
    if (!sheet) {
      // An empty sheet left now is one too small for this slot: released,
      // not kept uncharged.
      for (const s of [...this.sheets]) if (s.used === 0) this.releaseSheet(s);
      const made = this.newSheet(slotWidth, slotHeight);
      if (!made) return null;
      sheet = made;
    }
    sheet.used++;
    return { sheet, slot: sheet.free.pop()!, recycled: null };
  }

  // A new sheet cut into slots of this size, held by the grid.
  private newSheet(slotWidth: number, slotHeight: number): TileSheet | null {
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(SHEET_WIDTH, slotWidth);
    canvas.height = Math.max(SHEET_HEIGHT, slotHeight);
    const g = canvas.getContext('2d', TILE_CANVAS);
    if (!g) return null;
    const sheet: TileSheet = { canvas, g, slotWidth: 0, slotHeight: 0, columns: 0, free: [], used: 0 };
    this.cutSheet(sheet, slotWidth, slotHeight);
    this.sheets.push(sheet);
    this.sheetsMade++;
    return sheet;
  }

  // The slot size of the tiles as laid out now, null when a slot would not
  // fit a sheet of the usual size.
  private currentSlotSize(): { slotWidth: number; slotHeight: number } | null {
    const cell = this.cells[0];
    if (!cell) return null;
    const { slotWidth, slotHeight } = tileSlotSize(cell.rect, window.devicePixelRatio || 1);
    if (slotWidth > SHEET_WIDTH || slotHeight > SHEET_HEIGHT) return null;
    return { slotWidth, slotHeight };
  }

  // Whether another sheet is worth making ahead: the sheets held have fewer
  // slots of the tiles' size than the tile pictures kept at most (for a view
  // one row taller than now, as a scroll may show), and the budget could
  // hold the new sheet once its slots are filled (they are charged as they
  // are).
  private wantsSheetAhead(): boolean {
    if (this.isDisposed || !this.host.isShown()) return false;
    const size = this.currentSlotSize();
    if (!size) return false;
    const perSheet = sheetSlotCount(SHEET_WIDTH, SHEET_HEIGHT, size.slotWidth, size.slotHeight);
    const needed = Math.ceil((this.tileImageLimit + TILE_IMAGES_PER_SHOWN_TILE * this.columns) / perSheet);
    return this.sheets.length < needed && this.options.session.memory.canFit(SHEET_WIDTH * SHEET_HEIGHT * 4);
  }

  // Asks for the next sheet made ahead once the grid has been still a while;
  // a paint in between puts it off again.
  private makeSheetsAheadLater(): void {
    const timers = this.options.services.timers;
    if (this.sheetAheadTimer !== null) timers.clearTimeout(this.sheetAheadTimer);
    this.sheetAheadTimer = null;
    if (!this.wantsSheetAhead()) return;
    this.sheetAheadTimer = timers.setTimeout(() => {
      this.sheetAheadTimer = null;
      if (!this.wantsSheetAhead()) return;
      const size = this.currentSlotSize()!;
      const sheet = this.newSheet(size.slotWidth, size.slotHeight);
      if (!sheet) return;
      // Its backing made and every page of it written now, not by the
      // paints that first fill it.
      const g = sheet.g;
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.fillStyle = '#000';
      g.fillRect(0, 0, sheet.canvas.width, sheet.canvas.height);
      g.clearRect(0, 0, sheet.canvas.width, sheet.canvas.height);
      g.getImageData(0, 0, 1, 1);
      this.makeSheetsAheadLater();
    }, SHEET_AHEAD_DELAY_MS);
  }

  // A sheet of another slot size cut anew into slots of this one, its
  // pictures dropped (none is of this paint, whose tiles all have one
  // size). False when not even one slot fits in it.
  private resliceSheet(sheet: TileSheet, slotWidth: number, slotHeight: number): boolean {
    if (sheet.slotWidth === slotWidth && sheet.slotHeight === slotHeight) return false;
    if (slotWidth > sheet.canvas.width || slotHeight > sheet.canvas.height) return false;
    for (const image of this.tileImages.values()) if (image.sheet === sheet && image.paint === this.paintSerial) return false;
    const memory = this.options.session.memory;
    for (const [id, image] of this.tileImages) {
      if (image.sheet !== sheet) continue;
      this.tileImages.delete(id);
      memory.remove(image);
    }
    this.cutSheet(sheet, slotWidth, slotHeight);
    return true;
  }

  // Every slot of a sheet free, for slots of this size.
  private cutSheet(sheet: TileSheet, slotWidth: number, slotHeight: number): void {
    const columns = Math.floor(sheet.canvas.width / slotWidth);
    const slots = sheetSlotCount(sheet.canvas.width, sheet.canvas.height, slotWidth, slotHeight);
    sheet.slotWidth = slotWidth;
    sheet.slotHeight = slotHeight;
    sheet.columns = columns;
    sheet.used = 0;
    sheet.free.length = 0;
    for (let k = slots - 1; k >= 0; k--) sheet.free.push(k);
  }

  // Gives a tile picture's slot back. A sheet left empty is released when
  // asked (the budget evicting its last picture); else it is kept for the
  // next pictures, whatever their size: the grid holds as many as before.
  private freeSlot(image: TileImage, release: boolean): void {
    const sheet = image.sheet;
    sheet.free.push(image.slot);
    sheet.used--;
    if (sheet.used > 0 || !release) return;
    this.releaseSheet(sheet);
  }

  private releaseSheet(sheet: TileSheet): void {
    const at = this.sheets.indexOf(sheet);
    if (at >= 0) this.sheets.splice(at, 1);
    sheet.canvas.width = sheet.canvas.height = 0;
  }

  private dropTileImage(id: string): void {
    const image = this.tileImages.get(id);
    if (!image) return;
    this.tileImages.delete(id);
    this.options.session.memory.remove(image);
    this.freeSlot(image, false);
  }

  /** Sheets of tile pictures made since the grid was built, for tests and benchmarks. */
  get tileSheetsMade(): number {
    return this.sheetsMade;
  }

  /** Tiles on show painted straight from their thumbnails, their pictures still to make, for tests. */
  get unmadeTileCount(): number {
    return this.unmadeTiles.size;
  }

  /** Tile pictures held, for tests and benchmarks. */
  get tileImageCount(): number {
    return this.tileImages.size;
  }

  // The board cache's thumbnail, a use that keeps it; a picture the cache
  // has never decoded (inserted, pasted or extracted while the grid shows)
  // is asked for and painted when it arrives.
  private thumbnailOf(item: BoardItem): Thumbnail | null {
    const bitmaps = this.options.session.bitmaps;
    const bitmap = bitmaps.bitmapFor(item);
    if (bitmap) return bitmap;
    if (item.originalData && !this.thumbnailsAsked.has(item.id)) {
      this.thumbnailsAsked.add(item.id);
      const board = this.options.session.scene;
      bitmaps.ensureThumbnail(item).then(
        () => {
          this.thumbnailsAsked.delete(item.id);
          if (this.options.session.scene === board && this.host.isShown()) this.draw(true);
        },
        () => {
          // The cache keeps the failure; the tile stays without picture.
        },
      );
    }
    return null;
  }

  // ---- Labels and toolbar ---------------------------------------------------------------------

  refreshLabels(): void {
    const current = this.host.currentID();
    const index = current === null ? -1 : this.order.indexOf(current);
    // Only what changed is written: a text set again replaces its node and
    // makes the next measure lay the page out again.
    setText(this.indexLabel, index < 0 ? '0 / 0' : `${index + 1} / ${this.order.length}`);
    setText(this.selectionLabel, `${this.selection.size} selected`);
    setStyle(this.selectionLabel, 'display', this.multi ? 'block' : 'none');
    setStyle(this.selectionLabel, 'left', '14px');
    setStyle(this.selectionLabel, 'top', '8px');
    setStyle(this.indexLabel, 'left', '14px');
    setStyle(this.indexLabel, 'top', '26px');
  }

  /** Re-evaluates the toolbar buttons. */
  refreshButtons(): void {
    const b = this.toolbarButtons;
    const isAll = this.cells.length > 0 && this.cells.every((c) => this.selection.has(c.id));
    setIcon(b.multi, this.multi ? 'multiOn' : 'multi');
    b.multi.classList.toggle('is-on', this.multi);
    setIcon(b.all, isAll ? 'selectAllOn' : 'selectAll');
    b.all.classList.toggle('is-on', isAll);
    this.setEnabled(b.all, this.order.length > 0);
    this.setEnabled(b.delete, this.selection.size > 0 && !this.options.board.boardLocked);
    this.setEnabled(b.smaller, this.tileScale > GRID_MIN_TILE_SCALE + 0.001);
    this.setEnabled(b.larger, this.tileScale < GRID_MAX_TILE_SCALE - 0.001);
  }

  private setEnabled(button: HTMLButtonElement, isEnabled: boolean): void {
    if (button.disabled !== !isEnabled) button.disabled = !isEnabled;
    setStyle(button, 'opacity', isEnabled ? '1' : DISABLED_OPACITY);
  }

  /** Places the toolbar at the right, clear of the floating window chrome. */
  placeToolbar(): void {
    if (!this.host.isShown()) return;
    const scrollbar = this.isLaidOut ? this.scrollbarWidth : Math.max(0, this.scroller.offsetWidth - this.scroller.clientWidth);
    const left = toolbarLeft(this.host.viewerWidth(), scrollbar, this.isLaidOut ? this.gridWidth : null, this.host.isChromeFloating());
    setStyle(this.toolbar, 'left', `${left}px`);
    setStyle(this.toolbar, 'top', '12px');
  }

  /** Sets the tile size factor. */
  setTileScale(value: number): void {
    const next = clamp(value, GRID_MIN_TILE_SCALE, GRID_MAX_TILE_SCALE);
    if (Math.abs(next - this.tileScale) <= 0.001) return;
    this.tileScale = next;
    this.refreshButtons();
    this.reload(false, true);
  }

  // ---- Selection ------------------------------------------------------------------------------

  private state(): GridSelectionState {
    return { selection: this.selection, anchor: this.anchor, multi: this.multi };
  }

  private apply(state: GridSelectionState): void {
    this.selection = state.selection;
    this.anchor = state.anchor;
    this.multi = state.multi;
    this.draw(false);
    this.refreshLabels();
    this.refreshButtons();
    this.host.changed();
  }

  /** Only this tile selected (the viewer showing it). */
  selectOnly(id: string): void {
    this.selection = new Set([id]);
    this.draw(false);
    this.refreshLabels();
    this.refreshButtons();
  }

  toggleMultiSelect(): void {
    if (!this.host.isShown()) return;
    this.apply(toggleMulti(this.state(), this.host.currentID()));
  }

  selectAll(): void {
    if (!this.host.isShown()) return;
    this.apply(selectAll(this.order, this.state(), this.host.currentID()));
  }

  clearSelection(): void {
    if (!this.host.isShown()) return;
    this.apply(clearSelection(this.state(), this.host.currentID()));
  }

  // A dragged or reordered tile: the anchor, selected, current without scrolling.
  private selectReordered(id: string): void {
    const selection = this.multi ? new Set([...this.selection, id]) : new Set([id]);
    this.host.setCurrent(id);
    this.apply({ selection, anchor: id, multi: this.multi });
  }

  /** A click on a tile with the given modifiers. */
  clickTile(id: string, isShift: boolean, isCommand: boolean): void {
    if (!this.host.isShown() || !this.order.includes(id)) return;
    const current = this.host.currentID();
    if (isShift) {
      const anchor = rangeAnchor(this.state(), current) ?? id;
      this.host.setCurrent(id);
      this.apply(rangeSelection(this.order, anchor, id));
      return;
    }
    if (isCommand) {
      const base = this.multi ? new Set(this.selection) : new Set(current !== null ? [current] : []);
      if (base.has(id)) base.delete(id);
      else base.add(id);
      this.apply({ selection: base, anchor: id, multi: true });
      return;
    }
    if (this.multi) {
      const selection = new Set(this.selection);
      if (selection.has(id)) selection.delete(id);
      else selection.add(id);
      this.host.setCurrent(id);
      this.apply({ selection, anchor: id, multi: true });
      return;
    }
    this.host.showFromGrid(id);
  }

  /** Arrow Up and Down. */
  moveVertically(delta: number, extend: boolean): void {
    const index = this.currentIndex();
    if (index < 0) return;
    this.moveTo(verticalMoveTarget(index, this.columns, this.order.length, delta), extend, 'vertical');
  }

  /** Arrow Left and Right. */
  stepHorizontally(delta: number, extend: boolean): void {
    const index = this.currentIndex();
    if (index < 0) return;
    this.moveTo(horizontalMoveTarget(index, this.columns, this.order.length, delta), extend, 'horizontal');
  }

  private currentIndex(): number {
    if (!this.host.isShown()) return -1;
    const current = this.host.currentID();
    return current === null ? -1 : this.order.indexOf(current);
  }

  private moveTo(target: number | null, extend: boolean, scroll: GridScroll): void {
    if (target === null) return;
    const id = this.order[target];
    if (!extend) {
      this.host.setCurrent(id);
      this.apply({ selection: new Set([id]), anchor: id, multi: false });
    } else {
      const anchor = rangeAnchor(this.state(), this.host.currentID());
      if (anchor === null) return;
      this.host.setCurrent(id);
      this.apply(rangeSelection(this.order, anchor, id));
    }
    this.scrollCurrentIntoView(scroll);
  }

  /** Deletes the selected pictures as one undo step. */
  deleteSelection(): void {
    if (!this.host.isShown() || this.options.board.boardLocked || this.selection.size === 0) return;
    const survivor = deletionSurvivor(this.order, this.selection);
    const removed = this.options.board.deleteItems(new Set(this.selection));
    if (removed <= 0) return;
    if (removed > 1) this.multi = false;
    this.selection = new Set(survivor !== null ? [survivor] : []);
    this.anchor = survivor;
    this.host.reload(survivor);
    this.draw(true);
    this.refreshLabels();
    this.refreshButtons();
    this.host.toast(deletedMessage(removed));
  }

  /** Moves a tile to an insertion index as one undo step. */
  reorder(id: string, target: number): void {
    const from = this.order.indexOf(id);
    if (from < 0 || !Number.isInteger(target) || target < 0 || target > this.order.length) return;
    const isAlone = this.host.currentID() === id && this.selection.size === 1 && this.selection.has(id);
    if (!isAlone) this.selectReordered(id);
    const to = reorderIndex(from, target);
    if (to === from) return;
    this.options.board.recordGridMove(id, from, to);
    this.moveTile(id, to);
  }

  // ---- Keys -------------------------------------------------------------------------------------

  /** The grid's keys (after the command router and the viewer's own). */
  handleKey(event: KeyboardEvent): void {
    if (this.order.length === 0) {
      if (event.key === 'Escape' || event.key === 'Enter') this.host.closeGrid();
      return;
    }
    switch (event.key) {
      case 'ArrowUp':
        this.moveVertically(-1, event.shiftKey);
        break;
      case 'ArrowDown':
        this.moveVertically(1, event.shiftKey);
        break;
      case 'ArrowLeft':
        this.stepHorizontally(-1, event.shiftKey);
        break;
      case 'ArrowRight':
        this.stepHorizontally(1, event.shiftKey);
        break;
      case 'Escape':
        if (this.multi || this.selection.size > 1) this.clearSelection();
        else this.host.showFromGrid(null);
        break;
      case 'Enter':
        this.host.showFromGrid(null);
        break;
      case 'Backspace':
      case 'Delete':
        this.deleteSelection();
        break;
      default:
        return;
    }
    event.preventDefault();
  }

  // ---- Pointer ---------------------------------------------------------------------------------

  private contentPoint(client: Point): Point {
    const rect = this.canvas.getBoundingClientRect();
    return { x: client.x - rect.left, y: client.y - rect.top + this.scroller.scrollTop };
  }

  private stopSmoothScroll(): void {
    this.scroller.scrollTo({ top: this.scroller.scrollTop, behavior: 'instant' as ScrollBehavior });
  }

  private handlePointerDown(event: PointerEvent): void {
    if (!this.host.isShown() || this.dragPointerId !== null) return;
    if (event.button !== 0 && event.button !== 1) return;
    this.stopSmoothScroll();
    const client = { x: event.clientX, y: event.clientY };
    if (event.button === 1) {
      event.preventDefault();
      this.middleDrag = { startY: event.clientY, startScrollTop: this.scroller.scrollTop };
      this.dragPointerId = event.pointerId;
      this.canvas.style.cursor = 'grabbing';
      return;
    }
    if (event.target !== this.canvas) return;
    const start = this.contentPoint(client);
    const index = tileIndexAt(
      this.cells.map((c) => c.rect),
      start,
    );
    if (index < 0) return;
    this.stopAutoscroll();
    this.drag = { kind: 'pressed', id: this.cells[index].id, start, client };
    this.dragPointerId = event.pointerId;
    this.lastGridPointer = client;
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // The window hears the moves either way.
    }
  }

  private handlePointerMove(event: PointerEvent): void {
    if (this.dragPointerId === null || event.pointerId !== this.dragPointerId) return;
    const client = { x: event.clientX, y: event.clientY };
    this.lastGridPointer = client;
    if (this.middleDrag) {
      const max = Math.max(0, this.contentHeight - this.scroller.clientHeight);
      this.scroller.scrollTop = clamp(this.middleDrag.startScrollTop + (event.clientY - this.middleDrag.startY), 0, max);
      return;
    }
    const drag = this.drag;
    if (!drag) return;
    if (drag.kind === 'pressed') {
      if (Math.hypot(client.x - drag.client.x, client.y - drag.client.y) <= CLICK_MOVE_PX) return;
      this.startDrag(drag.id);
    }
    this.updateDragFeedback();
    if (this.autoscrollFrame === 0) {
      const now = this.options.services.now();
      this.edgeEnteredAt = now;
      this.lastScrollTime = now;
      this.autoscrollFrame = this.options.services.requestAnimationFrame(() => this.autoscrollTick());
    }
  }

  private startDrag(id: string): void {
    this.drag = { kind: 'dragging', id, target: null };
    this.selectReordered(id);
    const cell = this.cells.find((c) => c.id === id);
    if (cell) {
      const dpr = window.devicePixelRatio || 1;
      this.ghost.style.width = `${cell.rect.width}px`;
      this.ghost.style.height = `${cell.rect.height}px`;
      this.ghost.width = Math.max(1, Math.round(cell.rect.width * dpr));
      this.ghost.height = Math.max(1, Math.round(cell.rect.height * dpr));
      const ctx = this.ghost.getContext('2d');
      const thumbnail = this.thumbnailOf(cell.item);
      if (ctx && thumbnail) {
        const fitted = fitInside(thumbnail.width, thumbnail.height, { x: 0, y: 0, width: this.ghost.width, height: this.ghost.height });
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(thumbnail.source, fitted.x, fitted.y, fitted.width, fitted.height);
      }
    }
    this.ghost.style.display = 'block';
    this.caret.style.display = 'block';
    this.draw(false);
  }

  private updateDragFeedback(): void {
    const drag = this.drag;
    const pointer = this.lastGridPointer;
    if (!drag || drag.kind !== 'dragging' || !pointer) return;
    const p = this.contentPoint(pointer);
    const rects = this.cells.map((c) => c.rect);
    drag.target = insertionIndex(rects, p);
    const scrollTop = this.scroller.scrollTop;
    const gw = parseFloat(this.ghost.style.width) || 0;
    const gh = parseFloat(this.ghost.style.height) || 0;
    this.ghost.style.transform = `translate(${p.x - gw / 2}px, ${p.y - scrollTop - gh / 2}px)`;
    const caret = caretRect(rects, drag.target);
    if (caret) {
      this.caret.style.height = `${caret.height}px`;
      this.caret.style.transform = `translate(${caret.x}px, ${caret.y - scrollTop}px)`;
    }
  }

  private handlePointerUp(event: PointerEvent, isCancel: boolean): void {
    if (this.dragPointerId === null || event.pointerId !== this.dragPointerId) return;
    const drag = this.drag;
    this.endPress();
    if (isCancel || !drag) return;
    if (drag.kind === 'pressed') this.clickTile(drag.id, event.shiftKey, event.ctrlKey || event.metaKey);
    else if (drag.target !== null) this.reorder(drag.id, drag.target);
  }

  /** Ends any press, drag or middle-button scroll. */
  endPress(): void {
    const hadDrag = this.drag !== null;
    this.drag = null;
    this.middleDrag = null;
    this.dragPointerId = null;
    this.lastGridPointer = null;
    this.ghost.style.display = 'none';
    this.caret.style.display = 'none';
    this.stopAutoscroll();
    this.canvas.style.cursor = 'default';
    if (hadDrag) this.draw(false);
  }

  private stopAutoscroll(): void {
    if (this.autoscrollFrame !== 0) this.options.services.cancelAnimationFrame(this.autoscrollFrame);
    this.autoscrollFrame = 0;
    this.scrollRemainder = 0;
  }

  private autoscrollTick(): void {
    this.autoscrollFrame = 0;
    const pointer = this.lastGridPointer;
    if (!this.host.isShown() || this.drag?.kind !== 'dragging' || !pointer) return;
    const rect = this.scroller.getBoundingClientRect();
    const h = this.scroller.clientHeight;
    const depth = edgeDepth(pointer.y - rect.top, h);
    const top = this.scroller.scrollTop;
    const bottom = this.scroller.scrollHeight - h;
    if (depth === 0 || (depth < 0 && top <= 0) || (depth > 0 && top >= bottom - 0.5)) {
      this.scrollRemainder = 0;
      return;
    }
    const now = this.options.services.now();
    const step = autoscrollStep(autoscrollSpeed(depth, now - this.edgeEnteredAt), now - this.lastScrollTime, this.scrollRemainder);
    this.lastScrollTime = now;
    this.scrollRemainder = step.remainder;
    if (step.scrollBy !== 0) this.scroller.scrollTop = top + step.scrollBy;
    this.updateDragFeedback();
    this.autoscrollFrame = this.options.services.requestAnimationFrame(() => this.autoscrollTick());
  }

  private handleContextMenu(event: MouseEvent): void {
    event.preventDefault();
    if (!this.host.isActive() || !this.host.isShown() || this.host.isClickThrough()) return;
    if (event.target === this.canvas) {
      const p = this.contentPoint({ x: event.clientX, y: event.clientY });
      const index = tileIndexAt(
        this.cells.map((c) => c.rect),
        p,
      );
      if (index >= 0) {
        const id = this.cells[index].id;
        if (!this.selection.has(id)) {
          this.selection = new Set([id]);
          this.anchor = id;
        }
        this.host.setCurrent(id);
        this.draw(false);
        this.refreshLabels();
        this.refreshButtons();
        this.host.contextMenu(event.clientX, event.clientY, 'grid');
        return;
      }
    }
    this.host.contextMenu(event.clientX, event.clientY, 'grid-background');
  }

  dispose(): void {
    this.isDisposed = true;
    if (this.drawFrame !== 0) this.options.services.cancelAnimationFrame(this.drawFrame);
    this.drawFrame = 0;
    if (this.sheetAheadTimer !== null) this.options.services.timers.clearTimeout(this.sheetAheadTimer);
    this.sheetAheadTimer = null;
    this.stopAutoscroll();
    for (const [type, listener] of this.windowListeners) window.removeEventListener(type, listener);
    this.windowListeners.length = 0;
    this.stopThumbnailBack();
    for (const id of [...this.tileImages.keys()]) this.dropTileImage(id);
    for (const sheet of [...this.sheets]) this.releaseSheet(sheet);
  }
}

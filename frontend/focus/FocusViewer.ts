// The focus mode's view: one picture of the board at a time with its own
// zoom, pan, rotation and mirror, stepping through the board's pictures, and
// the tile grid as its second mode. It never edits the board: the focus
// fields it changes are saved with the board but open no undo step and mark
// nothing dirty; only the grid's deletions and reorders go through the
// board view's undo.
import { cursorName, rotateCursor, zoomCursor } from '../board/cursors.ts';
import type { LastClick } from '../board/Interaction.ts';
import { isDoubleClick } from '../board/isDoubleClick.ts';
import { gestureKeyOf } from '../board/keyTracking.ts';
import { FRAME_DECODE_SIZE } from '../model/animation/AnimationFrameCache.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardSession } from '../model/BoardSession.ts';
import type { FocusState } from '../model/BoardSnapshot.ts';
import { wheelZoomFactor } from '../model/camera.ts';
import { SourceCache, sourceLimitFor } from '../model/caches/SourceCache.ts';
import { dragDelta, type Point, type Size } from '../model/geometry.ts';
import { latinKeyNameFromEvent } from '../model/keyNames.ts';
import { MIDDLE_CLICK_EVENTS, preventMiddleClickPaste } from '../board/middleClickPaste.ts';
import { isModalOpen } from '../model/modalFlag.ts';
import { globalTimers, type TimerService } from '../model/timerService.ts';
import {
  clampedPan,
  clampFocusZoom,
  displayScale,
  drawnExtent,
  fitScale,
  mirrorAxisAt,
  panLimits,
  pictureToView,
  rotateVector,
  snapToEighthTurn,
  viewToPicture,
  zoomAtPoint,
  type FocusFrame,
} from './focusGeometry.ts';
import type { FocusBoardView } from './FocusBoardView.ts';
import { controlIcon, focusIcon } from './focusIcons.ts';
import { DISABLED_BUTTON_OPACITY, focusLabels } from './focusLabels.ts';
import { focusPictures, navigationOrder, reloadTarget, stepIndex } from './focusNavigation.ts';
import { TileGrid, type GridScroll } from './TileGrid.ts';

/** Wait after a change of picture before its full-resolution copy is asked for. */
export const FOCUS_DETAIL_DELAY_MS = 80;
/** Flattened full-resolution copies kept. */
const SOURCE_CACHE_ENTRIES = 3;
const FIT_MOVE_PX = 4;
const CONTROL_DRAG_PX = 2;
const WHEEL_FREE = 1;
const CLICK_ZOOM = 1.25;
const BACKGROUND = '#131314';
const BORDER = 'rgba(255,255,255,0.06)';
const EMPTY_TEXT = 'No images';
const EMPTY_FONT = '500 22px "Segoe UI", system-ui, sans-serif';

/** Animation frames, time-outs and the clock, injected where a test drives them. */
export interface FocusViewerServices {
  requestAnimationFrame(callback: () => void): number;
  cancelAnimationFrame(handle: number): void;
  timers: TimerService;
  now(): number;
}

/** The constructor record. */
export interface FocusViewerOptions {
  session: BoardSession;
  board: FocusBoardView;
  onToast?: (text: string) => void;
  onPlaybackSelectionChange?: () => void;
  onPointerWindowChange?: () => void;
  onContextMenu?: (request: { x: number; y: number; kind: 'viewer' | 'grid' | 'grid-background' }) => void;
  services?: Partial<FocusViewerServices>;
}

/** What automation reads of the shown picture. */
export interface FocusStatus {
  id: string | null;
  name: string;
  zoom: number;
  rotation: number;
  pan: Point;
  flipX: boolean;
  flipAxis: number;
  initialized: boolean;
}

type ViewGesture =
  | { kind: 'pan'; pointerId: number; start: Point; startPan: Point; last: Point }
  | { kind: 'zoom'; pointerId: number; start: Point; startZoom: number; anchor: Point; last: Point }
  | { kind: 'rotate'; pointerId: number; pivot: Point; startAngle: number; startRotation: number; startPan: Point; last: Point };

interface ControlDrag {
  kind: 'zoom' | 'rotate';
  pointerId: number;
  start: Point;
  startZoom: number;
  startRotation: number;
  pivot: Point;
  startPan: Point;
  isDragging: boolean;
  startAngle: number;
  last: Point;
}

interface DrawnSource {
  source: CanvasImageSource;
  width: number;
  height: number;
}

function requireContext(canvas: HTMLCanvasElement, options?: CanvasRenderingContext2DSettings): CanvasRenderingContext2D {
  const ctx = canvas.getContext('2d', options);
  if (!ctx) throw new Error('Canvas 2D is unavailable');
  return ctx;
}

/** Whether a key event comes from a field, a form control or editable text. */
function isFromEditable(event: Event): boolean {
  const target = event.target as (Element & { isContentEditable?: boolean }) | null;
  if (!target || typeof target !== 'object' || !('tagName' in target)) return false;
  const tag = String(target.tagName).toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || target.isContentEditable === true;
}

/** The focus mode's view and its tile grid. */
export class FocusViewer {
  readonly root: HTMLDivElement;
  readonly canvas: HTMLCanvasElement;
  /** Id of the shown picture (the current tile in the grid). */
  currentID: string | null = null;
  flipPivot: 'center' | 'cursor' = 'center';
  commandRouter: ((event: KeyboardEvent) => boolean) | null = null;

  private active = false;
  private mode: 'image' | 'grid' = 'image';
  private barsSuppressed = false;
  private clickThrough = false;
  private chromeFloating = false;
  private pointerBarVisible = true;
  private lastViewerPointer: Point | null = null;
  private width = 0;
  private height = 0;
  private dpr = 1;
  private readonly heldKeys = new Set<'r' | 'z'>();
  private gesture: ViewGesture | null = null;
  private controlDrag: ControlDrag | null = null;
  private showTooltipsValue = true;
  private readonly sourceCache: SourceCache;
  private detailTimer: unknown = null;
  private isShiftDown = false;
  private pendingFit: { pointerId: number; start: Point } | null = null;
  private lastClick: LastClick | null = null;
  private drawFrame = 0;
  // The frame of an animated picture and since when it shows: its
  // full-resolution copy waits until it has stayed for the detail delay.
  private shownFrame: { id: string; frame: number; since: number } | null = null;
  private frameTimer: unknown = null;
  private isDisposed = false;

  private readonly session: BoardSession;
  private readonly board: FocusBoardView;
  private readonly options: FocusViewerOptions;
  private readonly services: FocusViewerServices;
  private readonly ctx: CanvasRenderingContext2D;
  private readonly zoomLabel: HTMLDivElement;
  private readonly indexLabel: HTMLDivElement;
  private readonly topBar: HTMLDivElement;
  private readonly bottomBar: HTMLDivElement;
  private readonly flipBadge: HTMLSpanElement;
  private readonly buttons: Record<'zoom' | 'rotate' | 'flip' | 'reset' | 'previous' | 'grid' | 'next', HTMLButtonElement>;
  private readonly grid: TileGrid;
  private readonly windowListeners: [string, EventListener][] = [];
  private readonly resizeObserver: ResizeObserver | null = null;

  constructor(options: FocusViewerOptions) {
    this.options = options;
    this.session = options.session;
    this.board = options.board;
    this.services = {
      requestAnimationFrame: options.services?.requestAnimationFrame ?? ((cb) => window.requestAnimationFrame(cb)),
      cancelAnimationFrame: options.services?.cancelAnimationFrame ?? ((h) => window.cancelAnimationFrame(h)),
      timers: options.services?.timers ?? globalTimers,
      now: options.services?.now ?? (() => performance.now()),
    };

    this.root = document.createElement('div');
    this.root.id = 'focus-root';
    this.root.style.display = 'none';
    this.canvas = document.createElement('canvas');
    this.canvas.id = 'focus-canvas';
    this.canvas.tabIndex = -1;
    this.canvas.setAttribute('aria-label', 'Kolvex Focus viewer');
    this.ctx = requireContext(this.canvas, { alpha: false });
    this.zoomLabel = this.label('focus-status focus-zoom');
    this.indexLabel = this.label('focus-status focus-index');

    this.topBar = document.createElement('div');
    this.topBar.className = 'focus-bar focus-top-bar';
    this.bottomBar = document.createElement('div');
    this.bottomBar.className = 'focus-bar focus-bottom-bar';
    this.flipBadge = document.createElement('span');
    this.flipBadge.className = 'focus-flip-badge';
    this.flipBadge.style.display = 'none';
    this.buttons = {
      zoom: this.button('Zoom image', controlIcon('zoom')),
      rotate: this.button('Rotate image', controlIcon('rotate')),
      flip: this.button('Flip image horizontally', controlIcon('flip')),
      reset: this.button('Reset image', controlIcon('resetImage')),
      previous: this.button('Previous image', focusIcon('chevronLeft')),
      grid: this.button('Grid', focusIcon('grid')),
      next: this.button('Next image', focusIcon('chevronRight')),
    };
    this.buttons.flip.classList.add('focus-flip');
    this.buttons.flip.appendChild(this.flipBadge);
    this.topBar.append(this.buttons.zoom, this.buttons.rotate, this.buttons.flip, this.buttons.reset);
    this.bottomBar.append(this.buttons.previous, this.buttons.grid, this.buttons.next);

    this.sourceCache = new SourceCache(
      this.session.grayscale,
      SOURCE_CACHE_ENTRIES,
      (item, maxDimension) => this.session.frames.decodeFrame(item, item.frameIndex, maxDimension),
      { memory: this.session.memory },
    );

    this.grid = new TileGrid({
      session: this.session,
      board: this.board,
      services: this.services,
      makeButton: (label, icon) => this.button(label, icon),
      host: {
        isShown: () => this.active && this.mode === 'grid',
        isActive: () => this.active,
        isClickThrough: () => this.clickThrough,
        isChromeFloating: () => this.chromeFloating,
        viewerWidth: () => this.width,
        currentID: () => this.currentID,
        setCurrent: (id) => this.setCurrentFromGrid(id),
        pictures: () => this.images(),
        showFromGrid: (id) => this.closeGridShowing(id),
        reload: (id) => this.reload(id),
        closeGrid: () => this.closeGridDisplay(),
        contextMenu: (x, y, kind) => this.options.onContextMenu?.({ x, y, kind }),
        toast: (text) => this.options.onToast?.(text),
        changed: () => this.options.onPlaybackSelectionChange?.(),
      },
    });

    this.root.append(this.canvas, this.zoomLabel, this.indexLabel, this.topBar, this.bottomBar, this.grid.layer);
    document.body.appendChild(this.root);

    this.board.focusStateProvider = () => {
      this.grid.syncOrder();
      return this.focusState();
    };
    this.board.onFocusRestored = (state) => this.restoreFocusState(state);
    this.board.onGridMoveRestored = (tileId, index) => this.grid.moveTile(tileId, index);

    this.bindEvents();
    if (typeof ResizeObserver !== 'undefined') {
      this.resizeObserver = new ResizeObserver(() => this.layout());
      this.resizeObserver.observe(this.root);
    }
    this.setShowTooltips(true);
    this.layout();
  }

  // ---- Getters ----------------------------------------------------------

  get isActive(): boolean {
    return this.active;
  }

  get isGridActive(): boolean {
    return this.mode === 'grid';
  }

  get currentItem(): BoardItem | null {
    if (this.currentID === null) return null;
    return this.session.scene.items.find((item) => item.id === this.currentID) ?? null;
  }

  get pointerInsideWindow(): boolean {
    return this.pointerBarVisible;
  }

  /** Ids of the selected tiles, in selection order. */
  get gridSelection(): ReadonlySet<string> {
    return this.grid.selection;
  }

  get gridSelectionAnchor(): string | null {
    return this.grid.anchor;
  }

  get gridMultiSelect(): boolean {
    return this.grid.multi;
  }

  get gridOrder(): readonly string[] {
    return this.grid.order;
  }

  get tileScaleValue(): number {
    return this.grid.tileScale;
  }

  /** The pictures the view can show, in board order. */
  images(): BoardItem[] {
    return focusPictures(this.session.scene.items);
  }

  /** The stepping order. */
  navigationItems(): BoardItem[] {
    return navigationOrder(this.images(), this.grid.order);
  }

  focusState(): FocusState {
    return {
      currentID: this.currentID,
      gridOrder: [...this.grid.order],
      gridSelection: new Set(this.grid.selection),
      gridSelectionAnchor: this.grid.anchor,
      gridMultiSelect: this.grid.multi,
    };
  }

  gridState(): FocusState {
    return this.focusState();
  }

  // ---- Modes --------------------------------------------------------------

  /** Enters or leaves the focus mode. */
  setActive(on: boolean): void {
    if (on === this.active || this.isDisposed) return;
    this.active = on;
    this.resetDetail();
    this.root.style.display = on ? 'block' : 'none';
    if (on) {
      this.board.enabled = false;
      this.reload(this.currentID);
      this.layout();
      this.invalidate();
      this.canvas.focus({ preventScroll: true });
      this.updateCursor();
    } else {
      this.grid.endPress();
      this.board.enabled = true;
      this.board.resize();
      this.heldKeys.clear();
      this.gesture = null;
      this.controlDrag = null;
      this.pendingFit = null;
      this.canvas.style.cursor = 'default';
      this.pointerBarVisible = true;
    }
    this.updateBars();
    this.options.onPlaybackSelectionChange?.();
  }

  /** While active, enters the grid, or leaves it when shown. */
  toggleGrid(): void {
    if (!this.active) return;
    if (this.mode === 'grid') {
      this.closeGridShowing(null);
      return;
    }
    this.mode = 'grid';
    this.endViewGestures();
    this.resetDetail();
    this.grid.enter(this.currentID);
    this.updateBars();
    this.grid.reload(true, true);
    this.refreshLabels();
    this.updateCursor();
    this.invalidate();
    this.options.onPlaybackSelectionChange?.();
  }

  /** Leaves the grid (nothing outside it). */
  closeGridDisplay(): void {
    if (this.mode !== 'grid') return;
    this.grid.leave();
    this.mode = 'image';
    this.resetDetail();
    this.updateBars();
    this.refreshLabels();
    this.layout();
    this.updateCursor();
    this.invalidate();
    this.options.onPlaybackSelectionChange?.();
  }

  // Leaves the grid showing the given picture, else the current one, else the first selected.
  private closeGridShowing(id: string | null): void {
    const pictures = new Set(this.images().map((p) => p.id));
    const selected = [...this.grid.selection].find((s) => pictures.has(s)) ?? null;
    const shown = id ?? (this.currentID !== null && pictures.has(this.currentID) ? this.currentID : selected);
    this.closeGridDisplay();
    if (shown !== null) this.select(shown);
  }

  gridSelectAll(): void {
    this.grid.selectAll();
  }

  clearGridSelection(): void {
    this.grid.clearSelection();
  }

  toggleMultiSelect(): void {
    this.grid.toggleMultiSelect();
  }

  deleteGridSelection(): void {
    this.grid.deleteSelection();
  }

  refreshGridButtons(): void {
    this.grid.refreshButtons();
  }

  setTileScale(value: number): void {
    this.grid.setTileScale(value);
  }

  reorderGridItem(id: string, index: number): void {
    this.grid.reorder(id, index);
  }

  moveGridVertically(delta: number, extend: boolean): void {
    this.grid.moveVertically(delta, extend);
  }

  stepGridHorizontally(delta: number, extend: boolean): void {
    this.grid.stepHorizontally(delta, extend);
  }

  clickTileForTesting(id: string, modifiers: { shift?: boolean; command?: boolean } = {}): void {
    this.grid.clickTile(id, modifiers.shift ?? false, modifiers.command ?? false);
  }

  gridMetricsForTesting(): ReturnType<TileGrid['metricsForTesting']> {
    return this.grid.metricsForTesting();
  }

  tileCenter(id: string): Point | null {
    return this.grid.tileCenter(id, this.canvas.getBoundingClientRect());
  }

  setBarsSuppressed(on: boolean): void {
    this.barsSuppressed = on;
    this.updateBars();
  }

  setChromeFloating(on: boolean): void {
    this.chromeFloating = on;
    this.grid.placeToolbar();
  }

  setClickThrough(on: boolean): void {
    if (on === this.clickThrough) return;
    this.clickThrough = on;
    this.root.dataset.clickThrough = on ? 'true' : 'false';
    this.updateBars();
    this.refreshLabels();
    this.updateCursor();
    this.invalidate();
  }

  /** Tooltips of every button of the viewer and the grid. */
  setShowTooltips(on: boolean): void {
    this.showTooltipsValue = on;
    for (const button of this.root.querySelectorAll<HTMLButtonElement>('.focus-bar-button')) {
      button.title = on ? (button.getAttribute('aria-label') ?? '') : '';
    }
    for (const button of this.grid.buttons()) button.title = on ? (button.getAttribute('aria-label') ?? '') : '';
  }

  // ---- Picking the shown picture -----------------------------------------

  /** Re-picks the shown picture: the id, else the current one, else the first. */
  reload(id: string | null = null): void {
    const before = this.currentID;
    this.currentID = reloadTarget(
      this.images().map((p) => p.id),
      id,
      this.currentID,
    );
    const item = this.currentItem;
    if (item) this.initialise(item);
    this.clampCurrent();
    this.refreshLabels();
    if (this.mode === 'grid') this.grid.reload(false, true);
    this.invalidate();
    this.options.onPlaybackSelectionChange?.();
    if (this.active && this.mode === 'image' && before !== this.currentID) this.deferDetail();
  }

  /** Shows the picture with that id when it is one of the pictures. */
  select(id: string, scroll: GridScroll = 'instant'): void {
    const index = this.navigationItems().findIndex((p) => p.id === id);
    if (index >= 0) this.showIndex(index, scroll);
  }

  /** The previous (−1) or next (+1) picture, wrapping. */
  step(delta: number): void {
    const order = this.navigationItems();
    const index = stepIndex(
      order.findIndex((p) => p.id === this.currentID),
      order.length,
      delta,
    );
    if (index !== null) this.showIndex(index, 'instant');
  }

  private showIndex(index: number, scroll: GridScroll): void {
    const item = this.navigationItems()[index];
    if (!item) return;
    const isChange = item.id !== this.currentID;
    this.currentID = item.id;
    if (this.mode === 'grid' && !this.grid.multi) this.grid.selectOnly(item.id);
    this.initialise(item);
    this.clampCurrent();
    this.refreshLabels();
    if (this.mode === 'grid') {
      this.grid.draw(false);
      this.grid.scrollCurrentIntoView(scroll);
    } else {
      this.invalidate();
    }
    this.options.onPlaybackSelectionChange?.();
    if (isChange && this.active && this.mode === 'image') this.deferDetail();
  }

  // The grid made a tile current without leaving (drag, keys, Ctrl-click).
  private setCurrentFromGrid(id: string): void {
    const item = this.images().find((p) => p.id === id);
    if (!item) return;
    this.currentID = id;
    this.initialise(item);
    this.refreshLabels();
    this.options.onPlaybackSelectionChange?.();
  }

  /** Re-syncs after the board document changed. */
  sceneDidChange(): void {
    const pictures = this.images();
    // Copies of deleted or replaced pictures would only crowd the budget.
    this.sourceCache.retain(new Set(pictures.map((p) => p.id)));
    if (this.currentID !== null && !pictures.some((p) => p.id === this.currentID)) {
      this.reload(this.currentID);
    } else {
      this.refreshLabels();
      if (this.mode === 'grid') this.grid.reload(true, true);
    }
    this.invalidate();
    this.options.onPlaybackSelectionChange?.();
  }

  private restoreFocusState(state: FocusState): void {
    this.grid.restore(state, this.mode === 'grid');
    this.reload(state.currentID);
  }

  private initialise(item: BoardItem): void {
    if (item.focusInitialized) return;
    item.focusZoom = 1;
    item.focusRotation = 0;
    item.focusPan = { x: 0, y: 0 };
    item.focusFlipX = false;
    item.focusFlipAxis = 0;
    item.focusInitialized = true;
  }

  // ---- Picture operations -------------------------------------------------

  /** Multiplies the zoom about the view's centre; asks for the full-resolution copy at once. */
  zoomCurrentImage(factor: number): void {
    const item = this.currentItem;
    if (!item) return;
    this.zoomTo(item, item.focusZoom * factor, this.viewCentre());
    this.cancelDetailTimer();
  }

  rotateCurrentImage(angleRad: number): void {
    const item = this.currentItem;
    if (!item) return;
    item.focusRotation += angleRad;
    this.clampCurrent();
    this.changed();
  }

  toggleCurrentImageFlip(): void {
    const item = this.currentItem;
    if (!item) return;
    if (item.focusFlipX) {
      item.focusFlipX = false;
    } else {
      const frame = this.frameOf(item);
      item.focusFlipAxis = this.flipPivot === 'cursor' && this.lastViewerPointer ? mirrorAxisAt(frame, this.lastViewerPointer) : 0;
      item.focusFlipX = true;
    }
    this.clampCurrent();
    this.changed();
  }

  resetCurrentImage(): void {
    const item = this.currentItem;
    if (!item) return;
    item.focusZoom = 1;
    item.focusRotation = 0;
    item.focusPan = { x: 0, y: 0 };
    item.focusFlipX = false;
    item.focusFlipAxis = 0;
    this.changed();
  }

  private zoomTo(item: BoardItem, zoom: number, point: Point): void {
    const placed = zoomAtPoint(this.frameOf(item), zoom, point);
    item.focusZoom = placed.zoom;
    item.focusPan = placed.pan;
    this.changed();
  }

  private changed(): void {
    this.refreshLabels();
    this.invalidate();
  }

  // ---- Geometry -------------------------------------------------------------

  private viewSize(): Size {
    return { width: Math.max(this.width, 1), height: Math.max(this.height, 1) };
  }

  private viewCentre(): Point {
    const view = this.viewSize();
    return { x: view.width / 2, y: view.height / 2 };
  }

  // The picture's size: its source's, else its record's.
  private pictureSize(item: BoardItem): Size {
    const flat = this.sourceCache.sourceFor(item);
    if (flat) return { width: flat.width, height: flat.height };
    const bitmap = this.session.peek(item);
    if (bitmap) return { width: bitmap.width, height: bitmap.height };
    return { width: Math.max(1, item.image?.width ?? 1), height: Math.max(1, item.image?.height ?? 1) };
  }

  private frameOf(item: BoardItem, picture: Size = this.pictureSize(item)): FocusFrame {
    return { view: this.viewSize(), picture, transform: item };
  }

  private clampCurrent(): void {
    const item = this.currentItem;
    if (!item || this.mode !== 'image' || this.width <= 1 || this.height <= 1) return;
    item.focusPan = clampedPan(this.frameOf(item));
  }

  focusStatus(): FocusStatus {
    const item = this.currentItem;
    if (!item) return { id: null, name: '', zoom: 1, rotation: 0, pan: { x: 0, y: 0 }, flipX: false, flipAxis: 0, initialized: false };
    return {
      id: item.id,
      name: item.name,
      zoom: item.focusZoom,
      rotation: item.focusRotation,
      pan: { ...item.focusPan },
      flipX: item.focusFlipX,
      flipAxis: item.focusFlipAxis,
      initialized: item.focusInitialized,
    };
  }

  focusIndex(): number {
    return this.navigationItems().findIndex((p) => p.id === this.currentID);
  }

  focusImageIDs(): string[] {
    return this.navigationItems().map((p) => p.id);
  }

  focusZoomAt(value: number, point: Point, absolute = false): void {
    const item = this.currentItem;
    if (!item) return;
    this.zoomTo(item, absolute ? value : item.focusZoom * value, point);
    this.cancelDetailTimer();
  }

  focusSetPan(x: number, y: number): void {
    const item = this.currentItem;
    if (!item) return;
    item.focusPan = { x, y };
    this.clampCurrent();
    this.changed();
  }

  focusSetRotation(angleRad: number): void {
    const item = this.currentItem;
    if (!item) return;
    item.focusRotation = angleRad;
    this.clampCurrent();
    this.changed();
  }

  focusFit(): void {
    const item = this.currentItem;
    if (!item) return;
    item.focusZoom = 1;
    item.focusPan = { x: 0, y: 0 };
    this.changed();
  }

  viewerPanLimits(): Point {
    const item = this.currentItem;
    return item ? panLimits(this.frameOf(item)) : { x: 0, y: 0 };
  }

  viewerDrawnExtent(): Size {
    const item = this.currentItem;
    return item ? drawnExtent(this.frameOf(item)) : { width: 0, height: 0 };
  }

  viewerFitScale(): number {
    const item = this.currentItem;
    return item ? fitScale(this.viewSize(), this.pictureSize(item)) : 1;
  }

  viewerImageLocal(point: Point): Point {
    const item = this.currentItem;
    return item ? viewToPicture(this.frameOf(item), point) : point;
  }

  viewerDisplayVector(vector: Point): Point {
    const item = this.currentItem;
    return item ? pictureToView(this.frameOf(item), vector) : vector;
  }

  viewerRotateVector(vector: Point, angleRad: number): Point {
    return rotateVector(vector, angleRad);
  }

  /** The name automation reports for the canvas's cursor. */
  cursorName(): string {
    return cursorName(this.canvas.style.cursor);
  }

  // ---- Labels, bars, cursor -----------------------------------------------

  private refreshLabels(): void {
    const order = this.navigationItems();
    const item = this.currentItem;
    const labels = focusLabels(
      item,
      order.findIndex((p) => p.id === this.currentID),
      order.length,
    );
    this.indexLabel.textContent = labels.index;
    this.zoomLabel.textContent = labels.zoom;
    const isGrid = this.mode === 'grid';
    this.buttons.grid.replaceChildren(focusIcon(isGrid ? 'gridFill' : 'grid'));
    this.buttons.grid.classList.toggle('is-on', isGrid);
    for (const name of ['previous', 'next', 'grid', 'flip', 'rotate', 'zoom'] as const) this.setEnabled(this.buttons[name], labels.navigationEnabled);
    this.setEnabled(this.buttons.reset, labels.resetEnabled);
    this.buttons.flip.setAttribute('aria-pressed', labels.flipPressed ? 'true' : 'false');
    this.updateFlipBadge();
    if (isGrid) {
      this.grid.refreshLabels();
      this.grid.refreshButtons();
    }
  }

  private setEnabled(button: HTMLButtonElement, isEnabled: boolean): void {
    button.disabled = !isEnabled;
    button.style.opacity = isEnabled ? '1' : String(DISABLED_BUTTON_OPACITY);
  }

  private barsShown(): boolean {
    return this.active && this.pointerBarVisible && !this.barsSuppressed;
  }

  private updateFlipBadge(): void {
    const isShown = this.barsShown() && this.mode === 'image' && (this.currentItem?.focusFlipX ?? false);
    this.flipBadge.style.display = isShown ? '' : 'none';
  }

  private updateBars(): void {
    const isShown = this.barsShown();
    const isImage = this.mode === 'image';
    // Shown elements take their display from the style sheet, which hides
    // them in click-through mode.
    this.topBar.style.display = isShown && isImage ? '' : 'none';
    this.bottomBar.style.display = isShown ? '' : 'none';
    const labels = this.active && isImage ? '' : 'none';
    this.zoomLabel.style.display = labels;
    this.indexLabel.style.display = labels;
    this.grid.layer.style.display = this.active && !isImage ? 'block' : 'none';
    this.updateFlipBadge();
  }

  private isPointerInView(): boolean {
    const p = this.lastViewerPointer;
    return p !== null && p.x >= 0 && p.y >= 0 && p.x <= this.width && p.y <= this.height;
  }

  private updateCursor(): void {
    let cursor = 'default';
    const gesture = this.gesture;
    if (gesture) {
      cursor = gesture.kind === 'zoom' ? zoomCursor : gesture.kind === 'rotate' ? rotateCursor : 'grabbing';
    } else if (this.active && this.mode === 'image' && !this.clickThrough && this.isPointerInView()) {
      cursor = this.heldKeys.has('z') ? zoomCursor : this.heldKeys.has('r') ? rotateCursor : 'grab';
    }
    if (this.canvas.style.cursor !== cursor) this.canvas.style.cursor = cursor;
  }

  // ---- Layout -----------------------------------------------------------------

  /** Re-measures the view. */
  layout(): void {
    if (this.isDisposed) return;
    const isHidden = this.root.style.display === 'none';
    const rect = isHidden ? null : this.root.getBoundingClientRect();
    this.width = Math.max(1, Math.round(rect ? rect.width : window.innerWidth));
    this.height = Math.max(1, Math.round(rect ? rect.height : window.innerHeight));
    this.dpr = window.devicePixelRatio || 1;
    // Under the grid the canvas shows only its flat background, the same
    // when stretched: its pixels are sized when the picture shows again, as
    // a new size frees and makes them anew (a few ms each resize).
    if (this.mode === 'image') {
      const pixelWidth = Math.max(1, Math.round(this.width * this.dpr));
      const pixelHeight = Math.max(1, Math.round(this.height * this.dpr));
      if (this.canvas.width !== pixelWidth) this.canvas.width = pixelWidth;
      if (this.canvas.height !== pixelHeight) this.canvas.height = pixelHeight;
    }
    this.canvas.style.width = `${this.width}px`;
    this.canvas.style.height = `${this.height}px`;
    this.indexLabel.style.top = `${this.height - 24}px`;
    this.indexLabel.style.right = '12px';
    this.zoomLabel.style.top = `${this.height - 22}px`;
    this.zoomLabel.style.left = '14px';
    if (this.mode === 'image') this.clampCurrent();
    else this.grid.reload(false, false);
    this.grid.placeToolbar();
    this.updateBars();
    this.invalidate();
  }

  // ---- Drawing ------------------------------------------------------------------

  /** Requests one redraw on the next animation frame. */
  invalidate(): void {
    if (this.drawFrame !== 0 || this.isDisposed) return;
    this.drawFrame = this.services.requestAnimationFrame(() => {
      this.drawFrame = 0;
      this.drawNow();
    });
  }

  /** Draws at once. */
  drawNow(): void {
    if (!this.active || this.isDisposed) return;
    // Whatever this drawing touches stays; what it no longer shows may go.
    this.session.memory.beginFrame();
    try {
      this.drawView();
    } finally {
      this.session.memory.trim();
    }
  }

  private drawView(): void {
    this.refreshLabels();
    const ctx = this.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    ctx.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    if (this.mode === 'grid') return;
    const view = this.viewSize();
    if (this.images().length === 0) {
      ctx.fillStyle = 'rgba(255,255,255,0.28)';
      ctx.font = EMPTY_FONT;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(EMPTY_TEXT, view.width / 2, view.height / 2);
      return;
    }
    const item = this.currentItem;
    const source = item ? this.sourceOf(item) : null;
    if (item && source) {
      const frame = this.frameOf(item, { width: source.width, height: source.height });
      const scale = fitScale(frame.view, frame.picture) * item.focusZoom;
      const dw = source.width * scale;
      const dh = source.height * scale;
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, 0, view.width, view.height);
      ctx.clip();
      ctx.translate(view.width / 2 + item.focusPan.x, view.height / 2 + item.focusPan.y);
      ctx.rotate(item.focusRotation);
      if (item.focusFlipX) {
        const a = item.focusFlipAxis * (dw / 2);
        ctx.translate(2 * a, 0);
        ctx.scale(-1, 1);
      }
      this.session.previews.draw(
        ctx,
        `focus:${item.id}`,
        source.source,
        0,
        0,
        source.width,
        source.height,
        -dw / 2,
        -dh / 2,
        dw,
        dh,
        this.dpr,
        item.bilinear,
      );
      ctx.restore();
    }
    ctx.strokeStyle = BORDER;
    ctx.lineWidth = 1;
    ctx.strokeRect(0.5, 0.5, view.width - 1, view.height - 1);
  }

  // The flattened copy when held, else the board's picture; while shown,
  // asks for the copy when the detail delay allows.
  private sourceOf(item: BoardItem): DrawnSource | null {
    const flat = this.sourceCache.sourceFor(item);
    if (flat) {
      // Zoomed in past what the copy holds: a larger one, drawn when it comes.
      if (this.active && this.mode === 'image' && !item.supportsPlayback) this.sourceCache.ensure(item, () => this.invalidate(), this.copyLimit(item, true));
      return { source: flat.canvas, width: flat.width, height: flat.height };
    }
    if (this.active && this.mode === 'image') this.askDetail(item);
    // The viewer shows one picture large: its frames at the largest size frames are asked at.
    if (item.supportsPlayback) this.session.frames.ensureCurrent(item, FRAME_DECODE_SIZE);
    const bitmap = this.session.bitmapFor(item);
    return bitmap ? { source: bitmap.source, width: bitmap.width, height: bitmap.height } : null;
  }

  private askDetail(item: BoardItem): void {
    if (item.supportsPlayback) {
      // A playing picture changes frame many times a second: a copy is only
      // worth its 4,096 px decode once a frame has stayed for the delay.
      const now = this.services.now();
      const shown = this.shownFrame;
      if (!shown || shown.id !== item.id || shown.frame !== item.frameIndex) {
        this.shownFrame = { id: item.id, frame: item.frameIndex, since: now };
        if (this.frameTimer !== null) this.services.timers.clearTimeout(this.frameTimer);
        this.frameTimer = this.services.timers.setTimeout(() => {
          this.frameTimer = null;
          this.invalidate();
        }, FOCUS_DETAIL_DELAY_MS);
        return;
      }
      if (now - shown.since < FOCUS_DETAIL_DELAY_MS) return;
    } else if (this.session.bitmaps.hasThumbnail(item) && this.detailTimer !== null) {
      return;
    }
    this.sourceCache.ensure(item, () => this.invalidate(), this.copyLimit(item, false));
  }

  // The copy's long side the picture needs at its present zoom: as many
  // pixels as its long side covers on the screen, in steps. A copy is
  // decoded whole and then cropped, so the crop of a held one asks for more
  // (the board's picture drawn meanwhile is whole).
  private copyLimit(item: BoardItem, isCropped: boolean): number {
    const frame = this.frameOf(item);
    const scale = displayScale(frame) * this.dpr;
    const cropWidth = isCropped ? Math.min(1, Math.max(item.crop.width, 0.01)) : 1;
    const cropHeight = isCropped ? Math.min(1, Math.max(item.crop.height, 0.01)) : 1;
    return sourceLimitFor(Math.max((frame.picture.width * scale) / cropWidth, (frame.picture.height * scale) / cropHeight));
  }

  private cancelDetailTimer(): void {
    if (this.detailTimer === null) return;
    this.services.timers.clearTimeout(this.detailTimer);
    this.detailTimer = null;
    this.invalidate();
  }

  private deferDetail(): void {
    if (this.detailTimer !== null) this.services.timers.clearTimeout(this.detailTimer);
    this.detailTimer = null;
    this.sourceCache.cancelPending();
    if (!this.active || this.mode !== 'image') return;
    this.detailTimer = this.services.timers.setTimeout(() => {
      this.detailTimer = null;
      this.invalidate();
    }, FOCUS_DETAIL_DELAY_MS);
  }

  private resetDetail(): void {
    this.sourceCache.clear();
    this.session.grayscale.releaseFull();
    this.session.previews.clear();
    this.deferDetail();
  }

  /** Flattened copies held, for tests and the benchmarks. */
  get sourceCacheSize(): number {
    return this.sourceCache.size;
  }

  /** Long side of the held copy of the picture shown, 0 when none; for tests. */
  get shownCopySize(): number {
    const item = this.currentItem;
    const flat = item ? this.sourceCache.sourceFor(item) : null;
    return flat ? Math.max(flat.width, flat.height) : 0;
  }

  /** Full-resolution decodes started so far, for tests and the benchmarks. */
  get sourceDecodesStarted(): number {
    return this.sourceCache.decodesStarted;
  }

  // ---- Input ----------------------------------------------------------------------

  private bindEvents(): void {
    this.canvas.addEventListener('pointerdown', (e) => this.handlePointerDown(e));
    this.canvas.addEventListener('mousedown', (e) => this.handleMouseDown(e));
    this.canvas.addEventListener('wheel', (e) => this.handleWheel(e), { passive: false });
    this.canvas.addEventListener('contextmenu', (e) => this.handleContextMenu(e));
    // The middle button pans the picture and scrolls the grid; it never pastes.
    for (const type of MIDDLE_CLICK_EVENTS) this.root.addEventListener(type, preventMiddleClickPaste);
    this.root.addEventListener('pointerenter', (e) => {
      this.pointerBarVisible = true;
      this.lastViewerPointer = this.viewPoint(e);
      this.updateCursor();
      this.updateBars();
      this.options.onPointerWindowChange?.();
    });
    this.root.addEventListener('pointerleave', () => {
      this.pointerBarVisible = false;
      this.updateBars();
      this.options.onPointerWindowChange?.();
    });
    for (const name of ['zoom', 'rotate'] as const) {
      this.buttons[name].addEventListener('pointerdown', (e) => this.handleControlDown(name, e));
    }
    this.buttons.flip.addEventListener('click', () => this.toggleCurrentImageFlip());
    this.buttons.reset.addEventListener('click', () => this.resetCurrentImage());
    this.buttons.previous.addEventListener('click', () => this.step(-1));
    this.buttons.next.addEventListener('click', () => this.step(1));
    this.buttons.grid.addEventListener('click', () => this.toggleGrid());
    this.listenWindow('pointermove', (e) => this.handlePointerMove(e as PointerEvent));
    this.listenWindow('pointerup', (e) => this.handlePointerUp(e as PointerEvent));
    this.listenWindow('pointercancel', (e) => this.handlePointerUp(e as PointerEvent));
    this.listenWindow('keydown', (e) => this.handleKeyDown(e as KeyboardEvent));
    this.listenWindow('keyup', (e) => this.handleKeyUp(e as KeyboardEvent));
    this.listenWindow('blur', () => {
      this.heldKeys.clear();
      this.updateCursor();
    });
    this.listenWindow('resize', () => this.layout());
  }

  private listenWindow(type: string, listener: EventListener): void {
    window.addEventListener(type, listener);
    this.windowListeners.push([type, listener]);
  }

  private viewPoint(event: { clientX: number; clientY: number }): Point {
    const rect = this.canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  private handlePointerDown(event: PointerEvent): void {
    this.canvas.focus({ preventScroll: true });
    if (!this.active || this.mode !== 'image') return;
    const item = this.currentItem;
    if (!item || this.gesture || this.controlDrag) return;
    const p = this.viewPoint(event);
    this.lastViewerPointer = p;
    this.isShiftDown = event.shiftKey;
    if (event.button === 1) {
      event.preventDefault();
      this.gesture = { kind: 'pan', pointerId: event.pointerId, start: p, startPan: { ...item.focusPan }, last: p };
      this.updateCursor();
      return;
    }
    if (event.button !== 0) return;
    const click = isDoubleClick(this.lastClick, { clickCount: event.detail, timeMs: this.services.now(), point: p, key: 'focus' });
    this.lastClick = click.lastClick;
    this.pendingFit = click.isDouble ? { pointerId: event.pointerId, start: p } : null;
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that cannot be captured still drives the gesture through the window.
    }
    if (this.heldKeys.has('z')) {
      this.gesture = { kind: 'zoom', pointerId: event.pointerId, start: p, startZoom: item.focusZoom, anchor: viewToPicture(this.frameOf(item), p), last: p };
    } else if (this.heldKeys.has('r')) {
      const pivot = { x: this.viewSize().width / 2 + item.focusPan.x, y: this.viewSize().height / 2 + item.focusPan.y };
      this.gesture = {
        kind: 'rotate',
        pointerId: event.pointerId,
        pivot,
        startAngle: Math.atan2(p.y - pivot.y, p.x - pivot.x),
        startRotation: item.focusRotation,
        startPan: { ...item.focusPan },
        last: p,
      };
    } else {
      this.gesture = { kind: 'pan', pointerId: event.pointerId, start: p, startPan: { ...item.focusPan }, last: p };
    }
    this.updateCursor();
  }

  // Chromium's pointer-down carries no click count; the mouse-down after it does.
  private handleMouseDown(event: MouseEvent): void {
    const gesture = this.gesture;
    if (event.button !== 0 || event.detail < 2 || !gesture || this.pendingFit) return;
    if (Math.hypot(gesture.last.x - this.viewPoint(event).x, gesture.last.y - this.viewPoint(event).y) > FIT_MOVE_PX) return;
    this.pendingFit = { pointerId: gesture.pointerId, start: this.viewPoint(event) };
  }

  private handlePointerMove(event: PointerEvent): void {
    const p = this.viewPoint(event);
    this.lastViewerPointer = p;
    const drag = this.controlDrag;
    if (drag && drag.pointerId === event.pointerId) {
      this.isShiftDown = event.shiftKey;
      this.moveControlDrag(drag, { x: event.clientX, y: event.clientY });
      return;
    }
    const gesture = this.gesture;
    if (!gesture || gesture.pointerId !== event.pointerId) {
      this.updateCursor();
      return;
    }
    if (this.pendingFit && Math.hypot(p.x - this.pendingFit.start.x, p.y - this.pendingFit.start.y) > FIT_MOVE_PX) this.pendingFit = null;
    this.isShiftDown = event.shiftKey;
    gesture.last = p;
    this.applyGesture();
  }

  private applyGesture(): void {
    const gesture = this.gesture;
    const item = this.currentItem;
    if (!gesture || !item) return;
    const p = gesture.last;
    switch (gesture.kind) {
      case 'pan': {
        const delta = dragDelta(gesture.start, p, this.isShiftDown);
        item.focusPan = { x: gesture.startPan.x + delta.x, y: gesture.startPan.y + delta.y };
        break;
      }
      case 'zoom': {
        item.focusZoom = clampFocusZoom(gesture.startZoom * Math.exp(0.004 * (p.x - gesture.start.x)));
        const offset = pictureToView(this.frameOf(item), gesture.anchor);
        const centre = this.viewCentre();
        item.focusPan = { x: gesture.start.x - offset.x - centre.x, y: gesture.start.y - offset.y - centre.y };
        break;
      }
      case 'rotate': {
        const angle = Math.atan2(p.y - gesture.pivot.y, p.x - gesture.pivot.x);
        this.applyRotation(item, gesture.startRotation + angle - gesture.startAngle, gesture.startPan);
        break;
      }
      default:
        return gesture satisfies never;
    }
    this.clampCurrent();
    this.changed();
  }

  private applyRotation(item: BoardItem, free: number, startPan: Point): void {
    item.focusRotation = this.isShiftDown ? snapToEighthTurn(free) : free;
    item.focusPan = { ...startPan };
  }

  private handlePointerUp(event: PointerEvent): void {
    const drag = this.controlDrag;
    if (drag && drag.pointerId === event.pointerId) {
      this.controlDrag = null;
      if (!drag.isDragging && event.type === 'pointerup') this.controlClick(drag.kind, event.shiftKey);
      return;
    }
    const gesture = this.gesture;
    if (!gesture || gesture.pointerId !== event.pointerId) return;
    this.gesture = null;
    const item = this.currentItem;
    if (this.pendingFit && item) {
      item.focusZoom = 1;
      item.focusPan = { x: 0, y: 0 };
      this.changed();
    }
    this.pendingFit = null;
    this.updateCursor();
  }

  private handleWheel(event: WheelEvent): void {
    event.preventDefault();
    if (!this.active || this.mode !== 'image') return;
    const item = this.currentItem;
    if (!item) return;
    const factor = wheelZoomFactor(event);
    if (factor === WHEEL_FREE) return;
    this.zoomTo(item, item.focusZoom * factor, this.viewPoint(event));
    this.cancelDetailTimer();
  }

  private handleContextMenu(event: MouseEvent): void {
    event.preventDefault();
    if (!this.active || this.mode !== 'image' || this.clickThrough) return;
    this.options.onContextMenu?.({ x: event.clientX, y: event.clientY, kind: 'viewer' });
  }

  private handleControlDown(kind: 'zoom' | 'rotate', event: PointerEvent): void {
    if (event.button !== 0) return;
    const item = this.currentItem;
    if (!item || !this.active || this.controlDrag || this.gesture) return;
    event.preventDefault();
    const rect = this.canvas.getBoundingClientRect();
    const centre = this.viewCentre();
    this.isShiftDown = event.shiftKey;
    this.controlDrag = {
      kind,
      pointerId: event.pointerId,
      start: { x: event.clientX, y: event.clientY },
      startZoom: item.focusZoom,
      startRotation: item.focusRotation,
      pivot: { x: rect.left + centre.x + item.focusPan.x, y: rect.top + centre.y + item.focusPan.y },
      startPan: { ...item.focusPan },
      isDragging: false,
      startAngle: 0,
      last: { x: event.clientX, y: event.clientY },
    };
    try {
      (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    } catch {
      // Captured or not, the window hears the moves.
    }
  }

  private moveControlDrag(drag: ControlDrag, client: Point): void {
    drag.last = client;
    if (!drag.isDragging) {
      if (Math.hypot(client.x - drag.start.x, client.y - drag.start.y) <= CONTROL_DRAG_PX) return;
      drag.isDragging = true;
      drag.startAngle = Math.atan2(client.y - drag.pivot.y, client.x - drag.pivot.x);
    }
    this.applyControlDrag();
  }

  private applyControlDrag(): void {
    const drag = this.controlDrag;
    const item = this.currentItem;
    if (!drag || !drag.isDragging || !item) return;
    if (drag.kind === 'zoom') {
      this.zoomTo(item, drag.startZoom * Math.exp(0.008 * (drag.last.x - drag.start.x)), this.viewCentre());
      this.cancelDetailTimer();
      return;
    }
    const angle = Math.atan2(drag.last.y - drag.pivot.y, drag.last.x - drag.pivot.x);
    this.applyRotation(item, drag.startRotation + angle - drag.startAngle, drag.startPan);
    this.clampCurrent();
    this.changed();
  }

  private controlClick(kind: 'zoom' | 'rotate', isShift: boolean): void {
    if (kind === 'zoom') this.zoomCurrentImage(isShift ? 1 / CLICK_ZOOM : CLICK_ZOOM);
    else this.rotateCurrentImage(isShift ? -Math.PI / 4 : Math.PI / 4);
  }

  // Shift re-applies a running rotation or pan with or without its snap or lock.
  private reapplyShift(isDown: boolean): void {
    this.isShiftDown = isDown;
    if (this.gesture && this.gesture.kind !== 'zoom') this.applyGesture();
    if (this.controlDrag?.kind === 'rotate') this.applyControlDrag();
  }

  private handleKeyDown(event: KeyboardEvent): void {
    if (!this.active || this.isDisposed) return;
    if (event.key === 'Shift') {
      if (!event.repeat) this.reapplyShift(true);
    }
    const gestureKey = gestureKeyOf(event);
    if (gestureKey) {
      this.heldKeys.add(gestureKey);
      this.updateCursor();
      return;
    }
    // A key meant for a dialog, a field or a handler that took it is not ours.
    if (isModalOpen() || event.defaultPrevented || isFromEditable(event)) return;
    if (!event.ctrlKey && !event.metaKey && this.commandRouter?.(event)) {
      event.preventDefault();
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (this.mode === 'image' && (event.key.toLowerCase() === 'f' || latinKeyNameFromEvent(event) === 'f')) {
      event.preventDefault();
      if (!event.repeat) this.toggleCurrentImageFlip();
      return;
    }
    if (this.mode === 'grid') {
      this.grid.handleKey(event);
      return;
    }
    const order = this.navigationItems();
    if (order.length === 0) return;
    switch (event.key) {
      case 'ArrowUp':
        this.showIndex(0, 'instant');
        break;
      case 'ArrowDown':
        this.showIndex(order.length - 1, 'instant');
        break;
      case 'ArrowLeft':
        this.step(-1);
        break;
      case 'ArrowRight':
        this.step(1);
        break;
      default:
        return;
    }
    event.preventDefault();
  }

  private handleKeyUp(event: KeyboardEvent): void {
    if (event.key === 'Shift') this.reapplyShift(false);
    const gestureKey = gestureKeyOf(event);
    if (gestureKey && this.heldKeys.delete(gestureKey)) this.updateCursor();
  }

  private endViewGestures(): void {
    this.gesture = null;
    this.controlDrag = null;
    this.pendingFit = null;
  }

  // ---- Elements ---------------------------------------------------------------------

  private label(className: string): HTMLDivElement {
    const label = document.createElement('div');
    label.className = className;
    return label;
  }

  private button(label: string, icon: Element): HTMLButtonElement {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'focus-bar-button';
    button.setAttribute('aria-label', label);
    button.title = this.showTooltipsValue ? label : '';
    button.appendChild(icon);
    return button;
  }

  /** Stops the timers and frames, removes the window listeners and the root. */
  dispose(): void {
    if (this.isDisposed) return;
    this.isDisposed = true;
    if (this.drawFrame !== 0) this.services.cancelAnimationFrame(this.drawFrame);
    this.drawFrame = 0;
    if (this.detailTimer !== null) this.services.timers.clearTimeout(this.detailTimer);
    if (this.frameTimer !== null) this.services.timers.clearTimeout(this.frameTimer);
    this.detailTimer = null;
    this.frameTimer = null;
    for (const [type, listener] of this.windowListeners) window.removeEventListener(type, listener);
    this.windowListeners.length = 0;
    this.resizeObserver?.disconnect();
    this.grid.dispose();
    this.sourceCache.clear();
    this.board.onFocusRestored = null;
    this.board.focusStateProvider = null;
    this.board.onGridMoveRestored = null;
    this.root.remove();
  }
}

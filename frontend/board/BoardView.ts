// The controller of a board window's canvas: drawing loop, backing store,
// full-resolution schedule and the fields and hooks that input, notes,
// history and the rest of the page set or read.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { boardToScreen, screenToBoard } from '../model/camera.ts';
import type { Point, Rect } from '../model/geometry.ts';
import type { BoardViewSession } from './BoardViewSession.ts';
import { confirmBarLayout, type ConfirmBarLayout } from './confirmBarLayout.ts';
import {
  drawBoard,
  drawEmptyHint,
  drawSelectionOverlay,
  type DrawBoardOptions,
  type ItemBitmap,
  type ItemBitmapSource,
} from './drawBoard.ts';
import { FullResolutionScheduler } from './FullResolutionScheduler.ts';
import { NoteLayoutCache, layoutNoteText, noteFont, type TextMeasure } from './noteLayout.ts';
import { rectsIntersect } from './rectsIntersect.ts';
import {
  frameIsLarge,
  greenHandleShown,
  handlePoint,
  knobPoint,
  selectionFrame,
  type OrientedBox,
} from './selectionGeometry.ts';
import { SettleTimer } from './SettleTimer.ts';
import { globalTimers, type TimerService } from './timerService.ts';

/** Animation frames and time-outs, injected so tests can drive them. */
export interface BoardViewServices {
  requestAnimationFrame(callback: () => void): number;
  cancelAnimationFrame(handle: number): void;
  timers: TimerService;
}

/** The constructor record of a board view. */
export interface BoardViewOptions {
  canvas: HTMLCanvasElement;
  session: BoardViewSession;
  onToast?: (text: string) => void;
  onSelectionChange?: (scene: BoardDocument) => void;
  onDocumentChanged?: (scene: BoardDocument) => void;
  onCameraChange?: () => void;
  /** Told once per item that throws while drawing; the console by default. */
  onDrawError?: (item: BoardItem, error: unknown) => void;
  services?: Partial<BoardViewServices>;
}

/** A board rectangle by its extremes. */
export interface BoardBounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

/** Delay of the pass after a host resize gesture or a size change. */
export const DETAIL_SETTLE_MS = 150;

function nothing(): void {}

/** The board canvas's controller: one per board window. */
export class BoardView {
  readonly canvas: HTMLCanvasElement;
  readonly session: BoardViewSession;
  cssWidth = 0;
  cssHeight = 0;
  dpr = 1;
  chromeEnabled = true;
  hoverOverlayRect: Rect | null = null;
  commandRouter: ((event: KeyboardEvent) => boolean) | null = null;
  boardLocked = false;
  panGesture: string | null = 'space';
  keepAspectRatio = false;
  onContextMenu: ((event: MouseEvent) => void) | null = null;
  onPasteFiles: ((files: File[]) => void) | null = null;
  onPasteRequest: (() => void) | null = null;
  focusStateProvider: (() => unknown) | null = null;
  onFocusRestored: ((state: unknown) => void) | null = null;
  onGridMoveRestored: ((state: unknown) => void) | null = null;
  frameResizeItemId: string | null = null;
  frameResizePending: unknown = null;

  // Input state (board input fills these); the marquee is drawn here.
  marquee: Rect | null = null;
  hoverControl: string | null = null;
  gizmoTooltip: string | null = null;
  // Note editing (the note editor fills these); the edited note is not drawn.
  editingNoteId: string | null = null;
  noteEditor: unknown = null;

  // Drawing loop and full-resolution schedule.
  rafHandle: number | null = null;
  readonly detailSettle: SettleTimer;
  dprMedia: MediaQueryList | null = null;
  canvasObserver: ResizeObserver | null = null;
  disposed = false;
  active = true;

  readonly onToast: (text: string) => void;
  readonly onSelectionChange: (scene: BoardDocument) => void;
  readonly onDocumentChanged: (scene: BoardDocument) => void;
  readonly onCameraChange: () => void;

  private readonly context: CanvasRenderingContext2D;
  private readonly services: BoardViewServices;
  private readonly scheduler: FullResolutionScheduler<BoardItem>;
  private readonly noteLayouts = new NoteLayoutCache();
  private readonly onDrawError: (item: BoardItem, error: unknown) => void;
  private readonly reportedDrawFaults = new Set<string>();
  private readonly bitmapSource: ItemBitmapSource;
  private readonly boardOptions: DrawBoardOptions;
  private chromeSuppressedValue = false;
  private suppressImageControlsValue = false;
  private showTooltipsValue = true;
  private readonly windowListeners: [string, EventListener, boolean][] = [];
  private readonly canvasListeners: [string, EventListener, AddEventListenerOptions | boolean][] = [];

  constructor(options: BoardViewOptions) {
    this.canvas = options.canvas;
    this.session = options.session;
    this.onToast = options.onToast ?? nothing;
    this.onSelectionChange = options.onSelectionChange ?? nothing;
    this.onDocumentChanged = options.onDocumentChanged ?? nothing;
    this.onCameraChange = options.onCameraChange ?? nothing;
    this.onDrawError =
      options.onDrawError ??
      ((item, error) => console.error(`Could not draw “${item.name || item.id}”; it shows as unavailable.`, error));
    this.services = {
      requestAnimationFrame: options.services?.requestAnimationFrame ?? ((cb) => window.requestAnimationFrame(cb)),
      cancelAnimationFrame: options.services?.cancelAnimationFrame ?? ((h) => window.cancelAnimationFrame(h)),
      timers: options.services?.timers ?? globalTimers,
    };

    // An opaque backing store lets the compositor skip blending the board.
    const context = this.canvas.getContext('2d', { alpha: false });
    if (!context) throw new Error('Canvas 2D is unavailable');
    this.context = context;

    this.detailSettle = new SettleTimer(DETAIL_SETTLE_MS, () => this.settlePass(), this.services.timers);
    this.scheduler = new FullResolutionScheduler<BoardItem>(
      {
        items: () => this.scene.items,
        viewState: () => ({
          viewport: { width: this.cssWidth, height: this.cssHeight },
          camera: this.scene.camera,
          mirror: { boardFlipped: this.scene.boardFlipped, flipCenterX: this.scene.flipCenterX },
          devicePixelRatio: this.dpr,
        }),
        bitmaps: () => this.session.bitmaps,
        grayscale: () => this.session.grayscale,
        canRun: () => this.active && !this.disposed && !this.detailSettle.gestureActive,
        canArm: () => !this.detailSettle.gestureActive && !this.detailSettle.pending,
        isDisposed: () => this.disposed,
        invalidate: () => this.invalidate(),
      },
      this.services.timers,
    );

    const session = this.session;
    this.bitmapSource = {
      bitmapFor(item: BoardItem): ItemBitmap | null {
        if (item.supportsPlayback) session.frames.ensureCurrent(item);
        return session.bitmapProvider.bitmapFor(item);
      },
    };
    this.boardOptions = {
      scene: this.scene,
      viewport: { width: 0, height: 0 },
      bitmaps: this.bitmapSource,
      previews: null,
      devicePixelRatio: 1,
      grayscale: null,
      editingNoteId: null,
      marquee: null,
      noteLayouts: this.noteLayouts,
      onItemError: (item, error) => this.reportDrawFault(item, error),
    };

    this.resize();
    if (typeof ResizeObserver === 'function') {
      this.canvasObserver = new ResizeObserver(() => this.handleLayoutChange());
      this.canvasObserver.observe(this.canvas);
    }
    this.canvas.tabIndex = -1;

    this.listenWindow('resize', () => this.handleWindowResize());
    this.listenWindow('keydown', (e) => this.handleCaptureKey(e as KeyboardEvent), true);
    this.listenWindow('keyup', (e) => this.handleCaptureKey(e as KeyboardEvent), true);
    this.listenWindow('keydown', (e) => this.handleKeyDown(e as KeyboardEvent));
    this.listenWindow('keyup', (e) => this.handleKeyUp(e as KeyboardEvent));
    this.listenWindow('blur', () => this.handleBlur());
    this.listenWindow('paste', (e) => this.handlePaste(e as ClipboardEvent));
    this.watchPixelRatio();
    this.listenCanvas('pointerdown', (e) => this.handlePointerDown(e as PointerEvent));
    this.listenCanvas('pointermove', (e) => this.handlePointerMove(e as PointerEvent));
    this.listenCanvas('pointerup', (e) => this.handlePointerUp(e as PointerEvent));
    this.listenCanvas('pointercancel', (e) => this.handlePointerUp(e as PointerEvent));
    this.listenCanvas('wheel', (e) => this.handleWheel(e as WheelEvent), { passive: false });
    this.listenCanvas('contextmenu', (e) => this.handleContextMenu(e as MouseEvent));
    this.listenCanvas('pointerleave', (e) => this.handlePointerLeave(e as PointerEvent));
  }

  /** The board session's open board. */
  get scene(): BoardDocument {
    return this.session.scene;
  }

  /** The full-resolution pass number. */
  get fullPass(): number {
    return this.scheduler.fullPass;
  }

  /** The armed 80 ms full-resolution time-out, or null. */
  get fullTimer(): unknown {
    return this.scheduler.fullTimer;
  }

  /** False while the focus viewer has the window. */
  get enabled(): boolean {
    return this.active;
  }

  set enabled(value: boolean) {
    if (value === this.active) return;
    this.active = value;
    if (!value) {
      this.scheduler.cancel();
      this.cancelFrame();
      this.session.releaseFull();
      this.session.previews.clear();
    }
  }

  /** Click-through mode: no hover chrome and the default cursor. */
  get chromeSuppressed(): boolean {
    return this.chromeSuppressedValue;
  }

  set chromeSuppressed(value: boolean) {
    if (value === this.chromeSuppressedValue) return;
    this.chromeSuppressedValue = value;
    this.chromeVisibilityChanged();
  }

  /** Hides the image controls and the empty-board hint. */
  get suppressImageControls(): boolean {
    return this.suppressImageControlsValue;
  }

  set suppressImageControls(value: boolean) {
    if (value === this.suppressImageControlsValue) return;
    this.suppressImageControlsValue = value;
    this.chromeVisibilityChanged();
  }

  /** Whether handles and controls show tooltips. */
  get showTooltips(): boolean {
    return this.showTooltipsValue;
  }

  set showTooltips(value: boolean) {
    if (value === this.showTooltipsValue) return;
    this.showTooltipsValue = value;
    if (!value) this.gizmoTooltip = null;
    this.updateCanvasTooltip();
    this.invalidate();
  }

  /** Asks for one drawing in the next animation frame. */
  invalidate(): void {
    if (!this.active || this.disposed || this.rafHandle !== null) return;
    this.rafHandle = this.services.requestAnimationFrame(() => {
      this.rafHandle = null;
      this.drawNow();
    });
  }

  /** Draws at once. */
  drawNow(): void {
    if (!this.active || this.disposed) return;
    const context = this.context;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    context.setTransform(this.dpr, 0, 0, this.dpr, 0, 0);
    const options = this.boardOptions;
    const scene = this.scene;
    options.scene = scene;
    options.viewport.width = this.cssWidth;
    options.viewport.height = this.cssHeight;
    options.previews = this.session.previews;
    options.devicePixelRatio = this.dpr;
    options.grayscale = this.session.grayscale;
    options.editingNoteId = this.editingNoteId;
    options.marquee = this.marquee;
    drawBoard(context, options);
    const frameItem = this.frameResizeItemId !== null ? (scene.item(this.frameResizeItemId) ?? null) : null;
    drawSelectionOverlay(context, {
      scene,
      viewport: options.viewport,
      frameResizeItem: frameItem,
      confirmBar: frameItem ? this.frameConfirmBar() : null,
    });
    this.drawHoverChrome(context);
    this.placeNoteEditor();
    this.scheduler.afterDraw();
  }

  /** Re-reads the canvas size and pixel ratio, keeps the content anchored and draws at once. */
  resize(): void {
    const { width, height, ratio } = this.measureCanvas();
    this.keepTopLeftOnResize(width, height);
    this.cssWidth = width;
    this.cssHeight = height;
    this.detailSettle.sizeChanged();
    this.dpr = ratio;
    const backingWidth = Math.max(1, Math.round(width * ratio));
    const backingHeight = Math.max(1, Math.round(height * ratio));
    // Assigning a canvas size clears it, so only a real change is assigned.
    if (this.canvas.width !== backingWidth) this.canvas.width = backingWidth;
    if (this.canvas.height !== backingHeight) this.canvas.height = backingHeight;
    this.cancelFrame();
    this.drawNow();
  }

  /** A host window move or resize gesture starts (true) or ends (false). */
  setResizeGesture(active: boolean): void {
    if (active) {
      this.detailSettle.startGesture();
      this.scheduler.cancel();
    } else {
      this.detailSettle.endGesture();
    }
  }

  /** Whether a host resize gesture is under way. */
  get resizeGestureActive(): boolean {
    return this.detailSettle.gestureActive;
  }

  /** One full-resolution pass; the number of items whose drawn picture changed. */
  loadFullResolutionNow(): Promise<number> {
    return this.scheduler.runPass();
  }

  /** After a camera change or flip: tells the page, cancels the pass and redraws. */
  cameraChanged(): void {
    this.onCameraChange();
    this.scheduler.cancel();
    this.detailSettle.cancel();
    this.invalidate();
  }

  /** Whether the item's bounds meet the visible board (touching counts). */
  isItemVisible(item: BoardItem): boolean {
    if (!this.active) return false;
    const v = this.visibleBoardRect();
    return rectsIntersect(item.bounds(), { x: v.minX, y: v.minY, width: v.maxX - v.minX, height: v.maxY - v.minY });
  }

  /** The board point under a canvas point. */
  boardPoint(p: Point): Point {
    return screenToBoard(p, { width: this.cssWidth, height: this.cssHeight }, this.scene.camera, this.scene);
  }

  /** The canvas point of a board point. */
  screenPoint(p: Point): Point {
    return boardToScreen(p, { width: this.cssWidth, height: this.cssHeight }, this.scene.camera, this.scene);
  }

  /** The board rectangle seen through the canvas, shrunk by the inset in pixels. */
  visibleBoardRect(inset = 0): BoardBounds {
    const a = this.boardPoint({ x: inset, y: inset });
    const b = this.boardPoint({ x: this.cssWidth - inset, y: this.cssHeight - inset });
    return { minX: Math.min(a.x, b.x), minY: Math.min(a.y, b.y), maxX: Math.max(a.x, b.x), maxY: Math.max(a.y, b.y) };
  }

  /** Whether "Drop images here" shows. */
  emptyHintVisible(): boolean {
    return (
      this.chromeEnabled &&
      this.active &&
      !this.chromeSuppressedValue &&
      !this.suppressImageControlsValue &&
      this.scene.items.length === 0
    );
  }

  /** The selection frame of the current board. */
  currentSelectionFrame(): OrientedBox | null {
    return selectionFrame(this.scene);
  }

  /** Whether the frame's handles show: no note selected and a large frame. */
  gizmoVisible(): boolean {
    if (this.noteSelected()) return false;
    const frame = this.currentSelectionFrame();
    return frame !== null && frameIsLarge(frame, (p) => this.screenPoint(p));
  }

  /** The green size handle's canvas point, or null when it is not shown. */
  greenHandleScreenPoint(): Point | null {
    const frame = this.currentSelectionFrame();
    if (!frame || this.noteSelected()) return null;
    if (!greenHandleShown(this.scene.sortedSelection(), frame, (p) => this.screenPoint(p))) return null;
    return this.screenPoint(handlePoint(frame, 4) as Point);
  }

  /** Handle k's canvas point; with a note selected, the edited note's width handle for 3 and 7. */
  handleScreenPoint(k: number): Point | null {
    if (!Number.isInteger(k) || k < 0 || k > 7) return null;
    if (this.noteSelected()) {
      return (k === 3 || k === 7) && this.noteEditingActive() ? this.noteWidthHandleScreenPoint(k) : null;
    }
    const frame = this.currentSelectionFrame();
    if (!frame) return null;
    return this.screenPoint(handlePoint(frame, k) as Point);
  }

  /** Rotation knob k's canvas point, or null. */
  knobScreenPoint(k: number): Point | null {
    if (this.noteSelected()) return null;
    const frame = this.currentSelectionFrame();
    if (!frame) return null;
    const p = knobPoint(frame, k, this.scene.camera.zoom);
    return p ? this.screenPoint(p) : null;
  }

  /** Handle k of the card in frame resize, or null. */
  frameResizeHandleScreenPoint(k: number): Point | null {
    const item = this.frameResizeItemId !== null ? this.scene.item(this.frameResizeItemId) : undefined;
    if (!item) return null;
    const p = handlePoint({ center: item.center, size: item.size, rotation: item.cardRotation }, k);
    return p ? this.screenPoint(p) : null;
  }

  /** The Apply/Cancel bar while a frame change is pending, else null. */
  frameConfirmBar(): ConfirmBarLayout | null {
    if (this.frameResizeItemId === null || !this.frameResizePending) return null;
    const points: Point[] = [];
    for (let k = 0; k < 8; k++) {
      const p = this.frameResizeHandleScreenPoint(k);
      if (!p) return null;
      points.push(p);
    }
    return confirmBarLayout(points, { width: this.cssWidth, height: this.cssHeight });
  }

  /** Whether a note is being edited. */
  noteEditingActive(): boolean {
    return this.noteEditor !== null;
  }

  /** The edited note's width handle on the canvas; the note editor provides it. */
  noteWidthHandleScreenPoint(_k: number): Point | null {
    return null;
  }

  /** A text measure in the note font at a size, in the context's units. */
  noteMeasure(fontSize: number): TextMeasure {
    const context = this.context;
    const font = noteFont(fontSize);
    return (text) => {
      context.font = font;
      return context.measureText(text).width;
    };
  }

  /** A note's size and metrics laid out at a width (the width unchanged). */
  noteMetrics(text: string, fontSize: number, width: number): { width: number; height: number; scale: number; margin: number } {
    // An empty text lays out as no lines, so its height is the two margins.
    const { lines, lineHeight, scale, margin } = layoutNoteText(text, fontSize, width, this.noteMeasure(fontSize));
    return { width, height: lines.length * lineHeight + 2 * margin, scale, margin };
  }

  /** Ends the view: no drawing and no pass ever again. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelFrame();
    this.scheduler.dispose();
    this.detailSettle.dispose();
    this.canvasObserver?.disconnect();
    this.canvasObserver = null;
    this.dprMedia?.removeEventListener('change', this.handlePixelRatioChange);
    this.dprMedia = null;
    for (const [type, listener, capture] of this.windowListeners) window.removeEventListener(type, listener, capture);
    for (const [type, listener, options] of this.canvasListeners) this.canvas.removeEventListener(type, listener, options);
    this.windowListeners.length = 0;
    this.canvasListeners.length = 0;
    this.endNudge();
    this.destroyNoteEditor();
  }

  /** Ends an arrow-key nudge; board input fills this. */
  endNudge(): void {}

  /** Recomputes the canvas's cursor; board input fills this. */
  syncCursor(): void {}

  /** Draws the empty-board hint and the image controls. */
  protected drawHoverChrome(context: CanvasRenderingContext2D): void {
    if (!this.chromeEnabled || !this.active) return;
    if (this.emptyHintVisible()) drawEmptyHint(context, { width: this.cssWidth, height: this.cssHeight });
    this.drawImageControls(context);
  }

  /** The image controls over one selected picture; they come with the edit tools. */
  protected drawImageControls(_context: CanvasRenderingContext2D): void {}

  /** Places the note editor over its note; the note editor fills this. */
  protected placeNoteEditor(): void {}

  /** Removes the note editor without committing; the note editor fills this. */
  protected destroyNoteEditor(): void {}

  /** Sets or removes the canvas's tooltip; board input fills this. */
  protected updateCanvasTooltip(): void {}

  protected handleCaptureKey(_event: KeyboardEvent): void {}
  protected handleKeyDown(_event: KeyboardEvent): void {}
  protected handleKeyUp(_event: KeyboardEvent): void {}
  protected handleBlur(): void {}
  protected handlePaste(_event: ClipboardEvent): void {}
  protected handlePointerDown(_event: PointerEvent): void {}
  protected handlePointerMove(_event: PointerEvent): void {}
  protected handlePointerUp(_event: PointerEvent): void {}
  protected handlePointerLeave(_event: PointerEvent): void {}
  protected handleWheel(_event: WheelEvent): void {}
  protected handleContextMenu(_event: MouseEvent): void {}

  /** The canvas's own size changed. */
  handleLayoutChange(): void {
    if (this.disposed) return;
    if (this.sizeOrRatioChanged()) this.resize();
  }

  /** The window was resized: resize when needed and renew the pixel-ratio watch. */
  handleWindowResize(): void {
    if (this.disposed) return;
    if (this.sizeOrRatioChanged()) this.resize();
    this.watchPixelRatio();
  }

  // The canvas's CSS size (at least 1 px each way) and the pixel ratio.
  private measureCanvas(): { width: number; height: number; ratio: number } {
    const rect = this.canvas.getBoundingClientRect();
    let width = rect.width;
    let height = rect.height;
    if (!(width > 0 && height > 0)) {
      width = this.canvas.clientWidth;
      height = this.canvas.clientHeight;
    }
    return { width: Math.max(width, 1), height: Math.max(height, 1), ratio: window.devicePixelRatio || 1 };
  }

  private sizeOrRatioChanged(): boolean {
    const { width, height, ratio } = this.measureCanvas();
    return width !== this.cssWidth || height !== this.cssHeight || ratio !== this.dpr;
  }

  private readonly handlePixelRatioChange = (): void => {
    if (this.disposed) return;
    this.resize();
    this.watchPixelRatio();
  };

  private watchPixelRatio(): void {
    this.dprMedia?.removeEventListener('change', this.handlePixelRatioChange);
    this.dprMedia = null;
    if (typeof window.matchMedia !== 'function') return;
    const media = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    media.addEventListener('change', this.handlePixelRatioChange);
    this.dprMedia = media;
  }

  // Moves the camera so the board point under the canvas's top-left corner stays there.
  private keepTopLeftOnResize(width: number, height: number): void {
    const w0 = this.cssWidth;
    const h0 = this.cssHeight;
    const camera = this.scene.camera;
    if (w0 <= 1 || h0 <= 1 || !(camera.zoom > 0)) return;
    const dx = (width - w0) / (2 * camera.zoom);
    const dy = (height - h0) / (2 * camera.zoom);
    if (dx === 0 && dy === 0) return;
    this.scene.camera = { center: { x: camera.center.x + dx, y: camera.center.y + dy }, zoom: camera.zoom };
  }

  private settlePass(): void {
    if (!this.active || this.disposed || this.detailSettle.gestureActive) return;
    this.scheduler.cancel();
    void this.scheduler.runPass();
  }

  private cancelFrame(): void {
    if (this.rafHandle === null) return;
    this.services.cancelAnimationFrame(this.rafHandle);
    this.rafHandle = null;
  }

  private noteSelected(): boolean {
    const scene = this.scene;
    for (const item of scene.items) if (item.kind === 'note' && scene.selection.has(item.id)) return true;
    return false;
  }

  private chromeVisibilityChanged(): void {
    this.hoverControl = null;
    this.updateCanvasTooltip();
    this.syncCursor();
    this.invalidate();
  }

  private reportDrawFault(item: BoardItem, error: unknown): void {
    if (this.reportedDrawFaults.has(item.id)) return;
    this.reportedDrawFaults.add(item.id);
    this.onDrawError(item, error);
  }

  private listenWindow(type: string, listener: EventListener, capture = false): void {
    window.addEventListener(type, listener, capture);
    this.windowListeners.push([type, listener, capture]);
  }

  private listenCanvas(type: string, listener: EventListener, options: AddEventListenerOptions | boolean = false): void {
    this.canvas.addEventListener(type, listener, options);
    this.canvasListeners.push([type, listener, options]);
  }
}

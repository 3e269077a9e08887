// The controller of a board window's canvas: drawing loop, backing store,
// full-resolution schedule and the input. The edit machinery lives in
// modules it holds and forwards to: the history and dirty mark, the item
// operations and clipboard, frame resize, the image controls, note editing,
// and the cursor and hover.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { drawnContentSide } from '../model/animation/AnimationFrameCache.ts';
import type { FocusState } from '../model/BoardSnapshot.ts';
import { boardToScreen, fitCamera, screenToBoard, wheelZoomFactor, zoomAtPoint } from '../model/camera.ts';
import type { Point, Rect } from '../model/geometry.ts';
import { keyNameFromEvent } from '../model/keyNames.ts';
import { BoardBackdrop } from './BoardBackdrop.ts';
import { BoardHistory } from './BoardHistory.ts';
import { BoardItemEdits } from './BoardItemEdits.ts';
import { FrameResize } from './FrameResize.ts';
import { BoardImageControls, type PlacedImageControls } from './BoardImageControls.ts';
import { BoardHover } from './BoardHover.ts';
import { NoteEditing, type NoteEditorView, type NoteMoveDrag, type NoteWidthDrag } from './NoteEditing.ts';
import { BoardTileLayer } from './BoardTileLayer.ts';
import type { BoardViewSession } from './BoardViewSession.ts';
import { panCameraCenter, startPan, startZoomDrag, zoomDragCamera } from './cameraDrag.ts';
import type { ConfirmBarLayout } from './confirmBarLayout.ts';
import { cursorName } from './cursors.ts';
import {
  drawBoard,
  drawEmptyHint,
  drawSelectionOverlay,
  noteMeasureIn,
  type DrawBoardOptions,
  type ItemBitmap,
  type ItemBitmapSource,
} from './drawBoard.ts';
import { drawImageControls } from './drawImageControls.ts';
import { FullResolutionScheduler } from './FullResolutionScheduler.ts';
import { imageControlAt, inImageControlsBar, type ImageControl } from './imageControls.ts';
import { decidePress } from './decidePress.ts';
import { assertNever, type Interaction, type LastClick, type ModifierState, type RotateCardsInteraction } from './Interaction.ts';
import { isDoubleClick } from './isDoubleClick.ts';
import { gestureKeyOf, isPanHeld, releaseHeldKeys, trackKey, trackModifiers } from './keyTracking.ts';
import { applyMarqueeDrag } from './marqueeSelect.ts';
import { applyMoveDrag, finishClick, startMove } from './moveDrag.ts';
import { endNudge as closeNudge, nudgeSelection } from './nudge.ts';
import { pinchStep } from './pinchZoom.ts';
import { routeKeyDown } from './routeKeyDown.ts';
import { MIDDLE_CLICK_EVENTS, preventMiddleClickPaste } from './middleClickPaste.ts';
import { ShiftPoll } from './ShiftPoll.ts';
import { cancelPress as cancelPressOf, chooseTakeOver, clearPressEffects, isNearPress } from './takeOver.ts';
import {
  applyRotationDrag,
  applyScaleDrag,
  KNOB_SNAP_STEP_RAD,
  startCardRotation,
  startRKeyRotation as startRKeyRotationOf,
  startScaleDrag,
} from './transformDrag.ts';
import { frameCamera, toggleItemFocusCamera, type ItemFocusState } from './itemFocusCamera.ts';
import type { ItemClipboard } from './itemEdits.ts';
import type { NoteEditOrigin } from './noteEditRules.ts';
import { layoutNoteText, NoteLayoutCache, type TextMeasure } from './noteLayout.ts';
import { rectsIntersect } from './rectsIntersect.ts';
import {
  frameBandHit,
  greenHandleHit,
  greenHandleShown,
  handleHit,
  handlePoint,
  isLoneNote,
  knobHit,
  nudgeVector,
  knobPoint,
  selectionFrame,
  type FrameRestorePoint,
  type OrientedBox,
} from './selectionGeometry.ts';
import { backingSide, boardCanvasContext } from './boardCanvas.ts';
import { SettleTimer } from './SettleTimer.ts';
import { globalTimers, type TimerService } from '../model/timerService.ts';
import type { UndoHistory } from './UndoHistory.ts';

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
  /**
   * Calls a host command (inside the host only); absent in a plain browser.
   * A card rotation uses it to read the physical Shift key.
   */
  hostCall?: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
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

/** Milliseconds a drawing spends making reduced copies of pictures, after the first. */
export const PREVIEW_BUILD_BUDGET_MS = 4;

/** The toast of a fit without anything to fit. */
export const NOTHING_TO_FIT = 'Nothing to fit';
export { GREEN_HANDLE_TOOLTIP, KNOB_TOOLTIP } from './BoardHover.ts';

// An armed zoom-to-item is dropped once the pointer leaves its press by this many pixels.
const ITEM_FOCUS_SLOP_PX = 4;

function nothing(): void {}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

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
  onContextMenu: ((point: { screen: Point; board: Point }) => void) | null = null;
  onPasteFiles: ((files: File[], boardPoint: Point) => void) | null = null;
  onPasteRequest: (() => void) | null = null;
  focusStateProvider: (() => Partial<FocusState>) | null = null;
  onFocusRestored: ((state: FocusState) => void) | null = null;
  onGridMoveRestored: ((tileId: string, index: number) => void) | null = null;

  // Input state; the press, drags, hover and keys below fill it.
  interaction: Interaction | null = null;
  readonly pointers = new Map<number, Point>();
  pinchDistance = 0;
  lastPointer: Point | null = null;
  lastClick: LastClick | null = null;
  modifiers: ModifierState = { shift: false, alt: false, ctrl: false, meta: false };
  readonly pressedKeys = new Set<string>();
  readonly modifierCodes = new Map<string, keyof ModifierState>();
  panHeld = false;
  rotateGesture = false;
  zoomGesture = false;
  dragKeyboardShift: boolean | null = null;
  shiftKeyRevision = 0;
  nudging = false;
  nudgeChanged = false;
  marquee: Rect | null = null;
  pendingDeselect: string | null = null;
  pendingAdd: string | null = null;
  selectionBeforeMarquee: Set<string> | null = null;
  pendingItemFocus: { itemId: string; start: Point } | null = null;

  // Zoom-to-item.
  focusSession: ItemFocusState | null = null;
  focusSessionScene: BoardDocument | null = null;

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
  // The undo steps and the dirty mark.
  private readonly steps: BoardHistory;
  // Item operations and the item clipboard.
  private readonly itemEdits: BoardItemEdits;
  // Frame resize of one picture.
  private readonly frameResize: FrameResize;
  // The image controls over one selected picture and their drags.
  private readonly imageControls: BoardImageControls;
  // Note editing; the edited note is not drawn on the canvas.
  private readonly notes: NoteEditing;
  // The cursor, the hovered control and the handle tooltip.
  private readonly hover: BoardHover;
  private readonly services: BoardViewServices;
  private readonly scheduler: FullResolutionScheduler<BoardItem>;
  private readonly noteLayouts = new NoteLayoutCache();
  // Small items of large boards come from tiles at the zoom level.
  private readonly tiles: BoardTileLayer;
  // The background and grid of a still view.
  private readonly backdrop = new BoardBackdrop();
  private readonly onDrawError: (item: BoardItem, error: unknown) => void;
  private readonly reportedDrawFaults = new Set<string>();
  private readonly bitmapSource: ItemBitmapSource;
  private readonly boardOptions: DrawBoardOptions;
  private chromeSuppressedValue = false;
  private suppressImageControlsValue = false;
  private showTooltipsValue = true;
  private readonly windowListeners: [string, EventListener, boolean][] = [];
  private readonly canvasListeners: [string, EventListener, AddEventListenerOptions | boolean][] = [];
  private readonly hostCall: ((command: string, args?: Record<string, unknown>) => Promise<unknown>) | null;
  // A mouse press on the blank board, decided by the mouse-down that follows it.
  private blankPress: { board: Point; isDouble: boolean; additive: boolean } | null = null;
  // The press opened the note editor: the mouse-down after it must not take the focus back.
  private keepFocusFromMouseDown = false;
  private readonly thumbnailBack = (): void => this.invalidate();
  private readonly stopThumbnailBack: () => void;

  constructor(options: BoardViewOptions) {
    this.canvas = options.canvas;
    this.session = options.session;
    this.tiles = new BoardTileLayer({ memory: this.session.memory });
    this.onToast = options.onToast ?? nothing;
    this.onSelectionChange = options.onSelectionChange ?? nothing;
    this.onDocumentChanged = options.onDocumentChanged ?? nothing;
    this.onCameraChange = options.onCameraChange ?? nothing;
    this.steps = new BoardHistory({
      scene: () => this.scene,
      focusState: () => this.focusStateProvider?.() ?? null,
      onDocumentChanged: (scene) => this.onDocumentChanged(scene),
    });
    this.itemEdits = new BoardItemEdits({
      scene: () => this.scene,
      history: this.steps,
      onEdited: () => {
        this.onSelectionChange(this.scene);
        this.invalidate();
      },
      onItemsAdded: (items) => this.requestThumbnails(items),
    });
    this.frameResize = new FrameResize({
      scene: () => this.scene,
      input: this,
      history: this.steps,
      screenPoint: (p) => this.screenPoint(p),
      viewport: () => this.viewport(),
      onCursorChange: () => this.syncCursor(),
      onChange: () => {
        this.onSelectionChange(this.scene);
        this.invalidate();
      },
    });
    this.imageControls = new BoardImageControls({
      scene: () => this.scene,
      input: this,
      history: this.steps,
      screenPoint: (p) => this.screenPoint(p),
      viewport: () => this.viewport(),
      canShow: () =>
        this.chromeEnabled &&
        this.active &&
        !this.boardLocked &&
        !this.chromeSuppressedValue &&
        !this.suppressImageControlsValue &&
        !this.frameResize.active,
      overlayRect: () => this.hoverOverlayRect,
      onCursorChange: () => this.syncCursor(),
      onChange: () => this.invalidate(),
    });
    this.notes = new NoteEditing({
      scene: () => this.scene,
      history: this.steps,
      boardPoint: (p) => this.boardPoint(p),
      screenPoint: (p) => this.screenPoint(p),
      canvasOrigin: () => this.canvas.getBoundingClientRect(),
      measure: (fontSize) => this.noteMeasure(fontSize),
      insertionPoint: () => this.insertionPoint(),
      visibleBoardRect: (insetPx) => this.visibleBoardRect(insetPx),
      onEditStart: () => this.resetHeldKeys(),
      onSelectionChange: () => this.onSelectionChange(this.scene),
      invalidate: () => this.invalidate(),
    });
    this.hover = new BoardHover({
      scene: () => this.scene,
      input: this,
      target: this.canvas,
      boardPoint: (p) => this.boardPoint(p),
      screenPoint: (p) => this.screenPoint(p),
      frameResize: this.frameResize,
      imageControls: this.imageControls,
      isActive: () => this.active,
      isChromeSuppressed: () => this.chromeSuppressedValue,
      showTooltips: () => this.showTooltipsValue,
      invalidate: () => this.invalidate(),
    });
    this.onDrawError =
      options.onDrawError ??
      ((item, error) => console.error(`Could not draw “${item.name || item.id}”; it shows as unavailable.`, error));
    this.services = {
      requestAnimationFrame: options.services?.requestAnimationFrame ?? ((cb) => window.requestAnimationFrame(cb)),
      cancelAnimationFrame: options.services?.cancelAnimationFrame ?? ((h) => window.cancelAnimationFrame(h)),
      timers: options.services?.timers ?? globalTimers,
    };

    // A board window's start may have readied this context already: the
    // engine answers the same one.
    const context = boardCanvasContext(this.canvas);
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
        // Not while tiles or reduced copies of a new zoom level are still
        // being made: a wheel spun through levels would start a decode of
        // every large picture at each, in the workers the drawing shares
        // the machine with.
        canArm: () => !this.detailSettle.gestureActive && !this.detailSettle.pending && this.tiles.pending === 0 && (this.session.previews.deferred ?? 0) === 0,
        isDisposed: () => this.disposed,
        invalidate: () => this.invalidate(),
      },
      this.services.timers,
    );

    const session = this.session;
    const pixelsPerUnit = () => this.scene.camera.zoom * this.dpr;
    this.bitmapSource = {
      bitmapFor(item: BoardItem): ItemBitmap | null {
        if (item.supportsPlayback) session.frames.ensureCurrent(item, drawnContentSide(item, pixelsPerUnit()));
        return session.bitmapProvider.bitmapFor(item);
      },
      peek(item: BoardItem): ItemBitmap | null {
        const provider = session.bitmapProvider;
        return provider.peek ? provider.peek(item) : provider.bitmapFor(item);
      },
    };
    // A thumbnail evicted while off screen is decoded again when drawn.
    this.stopThumbnailBack = session.bitmaps.addThumbnailBackListener(this.thumbnailBack);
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
      tiles: this.tiles,
      backdrop: this.backdrop,
      onItemError: (item, error) => this.reportDrawFault(item, error),
    };

    this.resize();
    if (typeof ResizeObserver === 'function') {
      this.canvasObserver = new ResizeObserver(() => this.handleLayoutChange());
      this.canvasObserver.observe(this.canvas);
    }
    this.canvas.tabIndex = -1;
    // Touches belong to the board's own gestures, not to page scrolling or zoom.
    this.canvas.style.touchAction = 'none';
    this.hostCall = options.hostCall ?? null;

    this.listenWindow('resize', () => this.handleWindowResize());
    this.listenWindow('keydown', (e) => this.handleCaptureKey(e as KeyboardEvent), true);
    this.listenWindow('keyup', (e) => this.handleCaptureKey(e as KeyboardEvent), true);
    this.listenWindow('keydown', (e) => this.handleKeyDown(e as KeyboardEvent));
    this.listenWindow('keyup', (e) => this.handleKeyUp(e as KeyboardEvent));
    this.listenWindow('blur', () => this.handleBlur());
    this.listenWindow('paste', (e) => this.handlePaste(e as ClipboardEvent));
    this.watchPixelRatio();
    this.listenCanvas('pointerdown', (e) => this.handlePointerDown(e as PointerEvent));
    this.listenCanvas('mousedown', (e) => this.handleMouseDown(e as MouseEvent));
    this.listenCanvas('pointermove', (e) => this.handlePointerMove(e as PointerEvent));
    this.listenCanvas('pointerup', (e) => this.handlePointerUp(e as PointerEvent));
    this.listenCanvas('pointercancel', (e) => this.handlePointerUp(e as PointerEvent));
    this.listenCanvas('wheel', (e) => this.handleWheel(e as WheelEvent), { passive: false });
    this.listenCanvas('contextmenu', (e) => this.handleContextMenu(e as MouseEvent));
    this.listenCanvas('pointerleave', (e) => this.handlePointerLeave(e as PointerEvent));
    for (const type of MIDDLE_CLICK_EVENTS) this.listenCanvas(type, preventMiddleClickPaste);
  }

  /** The board session's open board. */
  get scene(): BoardDocument {
    return this.session.scene;
  }

  /** The picture in frame resize, or null outside the mode. */
  get frameResizeItemId(): string | null {
    return this.frameResize.itemId;
  }

  set frameResizeItemId(value: string | null) {
    this.frameResize.itemId = value;
  }

  /** The picture before frame resize's first change, or null while unchanged. */
  get frameResizePending(): FrameRestorePoint | null {
    return this.frameResize.pending;
  }

  set frameResizePending(value: FrameRestorePoint | null) {
    this.frameResize.pending = value;
  }

  /** The image control under the pointer, or null. */
  get hoverControl(): ImageControl | null {
    return this.hover.control;
  }

  set hoverControl(value: ImageControl | null) {
    this.hover.control = value;
  }

  /** The handle tooltip under the pointer, or null. */
  get gizmoTooltip(): string | null {
    return this.hover.gizmoTooltip;
  }

  set gizmoTooltip(value: string | null) {
    this.hover.gizmoTooltip = value;
  }

  /** The note editor while a note is edited, else null. */
  get noteEditor(): NoteEditorView | null {
    return this.notes.editor;
  }

  set noteEditor(value: NoteEditorView | null) {
    this.notes.editor = value;
  }

  /** The note being edited, which the drawing leaves out. */
  get editingNoteId(): string | null {
    return this.notes.noteId;
  }

  set editingNoteId(value: string | null) {
    this.notes.noteId = value;
  }

  get editingNoteIsNew(): boolean {
    return this.notes.isNew;
  }

  set editingNoteIsNew(value: boolean) {
    this.notes.isNew = value;
  }

  get editingNoteOrigin(): NoteEditOrigin | null {
    return this.notes.origin;
  }

  set editingNoteOrigin(value: NoteEditOrigin | null) {
    this.notes.origin = value;
  }

  get editingNoteLayoutUserChanged(): boolean {
    return this.notes.layoutUserChanged;
  }

  set editingNoteLayoutUserChanged(value: boolean) {
    this.notes.layoutUserChanged = value;
  }

  /** The running drag of the editor's width handles, or null. */
  get noteWidthDrag(): NoteWidthDrag | null {
    return this.notes.widthDrag;
  }

  /** The running drag of the editor's move edges, or null. */
  get noteMoveDrag(): NoteMoveDrag | null {
    return this.notes.moveDrag;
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
      this.tiles.clear();
      this.backdrop.clear();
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
    this.session.memory.beginFrame();
    // Reduced copies a zoom level change asks for are made a few at a time.
    this.session.previews.beginSlice?.(PREVIEW_BUILD_BUDGET_MS);
    drawBoard(context, options);
    this.session.previews.endSlice?.();
    // Over budget, what this drawing did not draw goes.
    this.session.memory.trim();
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
    // Tiles and reduced copies left to make are made in the drawings that follow.
    if (this.tiles.pending > 0 || (this.session.previews.deferred ?? 0) > 0) this.invalidate();
  }

  /** Re-reads the canvas size and pixel ratio, keeps the content anchored and draws at once. */
  resize(): void {
    const { width, height, ratio } = this.measureCanvas();
    this.keepTopLeftOnResize(width, height);
    this.cssWidth = width;
    this.cssHeight = height;
    this.detailSettle.sizeChanged();
    this.dpr = ratio;
    const backingWidth = backingSide(width, ratio);
    const backingHeight = backingSide(height, ratio);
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
    return this.hover.visibleGizmo() !== null;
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
    return this.frameResize.handleScreenPoint(k);
  }

  /** The Apply/Cancel bar while a frame change is pending, else null. */
  frameConfirmBar(): ConfirmBarLayout | null {
    return this.frameResize.confirmBar();
  }

  /** Whether a note is being edited. */
  noteEditingActive(): boolean {
    return this.noteEditor !== null;
  }

  /** The edited note's id, or null. */
  editingNote(): string | null {
    return this.noteEditor ? this.editingNoteId : null;
  }

  /** The editor's current text, or null when nothing is edited. */
  editingNoteText(): string | null {
    return this.noteEditor ? this.noteEditor.text() : null;
  }

  /** The middle of the edited note's right (3) or left (7) edge on the canvas, else null. */
  noteWidthHandleScreenPoint(k: number): Point | null {
    return this.notes.widthHandleScreenPoint(k);
  }

  /** A text measure in the note font at a size, in the context's units. */
  noteMeasure(fontSize: number): TextMeasure {
    return noteMeasureIn(this.context, fontSize);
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
    this.backdrop.clear();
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
    this.stopThumbnailBack();
  }

  // ---- History -------------------------------------------------------

  /** The undo and redo stacks with the open step. */
  get history(): UndoHistory {
    return this.steps.stacks;
  }

  /** Opens an undo step unless one is open (the open one keeps its snapshot). */
  beginUndoIfNeeded(): void {
    this.steps.begin();
  }

  /**
   * Closes the open step; a change records it and marks the board edited.
   * A change reported without an open step records nothing but still
   * marks the board edited, so the close guard knows about it.
   */
  commitUndoIfNeeded(changed: boolean): void {
    this.steps.commit(changed);
  }

  /** Records a tile reorder of the focus grid: undoable, never dirty. */
  recordGridMove(tileId: string, from: number, to: number): void {
    this.steps.recordGridMove(tileId, from, to);
  }

  /** Replays the newest undo entry; false when there is none. */
  undo(): boolean {
    return this.replay('undo');
  }

  /** Replays the newest redo entry; false when there is none. */
  redo(): boolean {
    return this.replay('redo');
  }

  canUndo(): boolean {
    return this.steps.canUndo();
  }

  canRedo(): boolean {
    return this.steps.canRedo();
  }

  undoDepth(): number {
    return this.steps.undoDepth();
  }

  /** Empties both stacks and drops the open step. */
  clearHistory(): void {
    this.steps.clear();
  }

  isDirty(): boolean {
    return this.steps.isDirty();
  }

  /** Marks the board saved. */
  markSaved(): void {
    this.steps.markSaved();
  }

  // Undo and redo in the middle of an action would replace the items under
  // it, and whatever it changed afterwards could never be undone: the note
  // edit is committed, the frame resize and the drag are cancelled first.
  private replay(direction: 'undo' | 'redo'): boolean {
    this.commitNoteEditing();
    this.cancelFrameResize();
    this.cancelInteractionForHistory();
    const replayed = this.steps.replay(direction);
    if (replayed.kind === 'none') return false;
    if (replayed.kind === 'gridMove') {
      this.onGridMoveRestored?.(replayed.tileId, replayed.index);
      return true;
    }
    this.session.releaseFull();
    this.onSelectionChange(this.scene);
    this.onDocumentChanged(this.scene);
    this.onFocusRestored?.(replayed.focusState);
    this.invalidate();
    return true;
  }

  // Puts the items back where the running drag's press found them and drops its step.
  private cancelInteractionForHistory(): void {
    const interaction = this.interaction;
    if (!interaction) return;
    this.interaction = null;
    this.marquee = null;
    this.pendingAdd = null;
    this.pendingDeselect = null;
    this.pendingItemFocus = null;
    if (this.selectionBeforeMarquee) {
      this.scene.selection = this.selectionBeforeMarquee;
      this.selectionBeforeMarquee = null;
    }
    // Pans, zoom drags and marquees change no items and own no step.
    if (interaction.kind !== 'pan' && interaction.kind !== 'zoomDrag' && interaction.kind !== 'marquee') {
      this.steps.restoreOpenStep();
    }
    this.syncCursor();
  }

  // ---- Item operations -------------------------------------------------

  /** Selects the items with these ids that exist. */
  selectItems(ids: Iterable<string>): void {
    const present = new Set(this.scene.items.map((it) => it.id));
    this.scene.selection = new Set([...ids].filter((id) => present.has(id)));
    this.onSelectionChange(this.scene);
    this.invalidate();
  }

  /** Adds an item on top as one edit, optionally as the only selection. */
  insertItem(item: BoardItem, select = true): void {
    this.itemEdits.insert(item, select);
  }

  /** Removes the items with these ids as one edit; the number removed. */
  deleteItems(ids: Iterable<string>): number {
    return this.itemEdits.delete(ids);
  }

  /** All pictures grey, or all in colour when all were grey; false without pictures. */
  toggleGrayscale(): boolean {
    return this.itemEdits.toggleGrayscale();
  }

  /** Gives the selected pictures their pixel size back; always one edit. */
  resetSelectedSize(): void {
    this.itemEdits.resetSelectedSize();
  }

  /** Turns the selected cards upright; always one edit. */
  resetSelectedRotation(): void {
    this.itemEdits.resetSelectedRotation();
  }

  /** The view's own clipboard of item copies; not the system clipboard. */
  get itemClipboard(): ItemClipboard {
    return this.itemEdits.clipboard;
  }

  /** Copies the selected items to the item clipboard; the number copied. */
  copySelection(): number {
    return this.itemEdits.copySelection();
  }

  /** Copies the items to the item clipboard; an empty list keeps it. */
  copyItems(items: readonly BoardItem[]): number {
    return this.itemEdits.copyItems(items);
  }

  /** Pastes the item clipboard 20 units right and below the copied items; the number pasted. */
  pasteClipboard(): number {
    return this.itemEdits.paste();
  }

  hasItemClipboard(): boolean {
    return this.itemClipboard.count > 0;
  }

  itemClipboardCount(): number {
    return this.itemClipboard.count;
  }

  // Pasted and inserted pictures carry ids the caches never saw: decode their
  // thumbnails and redraw, unless the board was replaced meanwhile.
  private requestThumbnails(items: readonly BoardItem[]): void {
    const board = this.scene;
    for (const item of items) {
      if (item.kind !== 'image' || !item.originalData) continue;
      this.session.bitmaps.ensureThumbnail(item).then(
        () => {
          if (this.disposed) return;
          if (this.scene === board) this.invalidate();
          else if (!this.scene.items.some((it) => it.id === item.id)) this.session.bitmaps.releaseItem(item.id);
        },
        // The cache records the failure; the card stays empty.
        nothing,
      );
    }
  }

  // ---- Camera commands -------------------------------------------------

  /** Zooms by a factor about a canvas point, keeping the board point under it. */
  zoomAt(factor: number, p: Point): void {
    const next = zoomAtPoint(this.scene.camera, this.scene, this.viewport(), factor, p);
    this.scene.camera = { center: next.center, zoom: next.zoom };
    this.cameraChanged();
  }

  /** Fits every picture and note into the view; "Nothing to fit" when there is nothing. */
  fitBoard(): void {
    this.focusSession = null;
    const bounds = this.scene.sceneBounds();
    const camera = bounds ? fitCamera(bounds, this.viewport(), this.scene) : null;
    if (!camera) {
      this.onToast(NOTHING_TO_FIT);
      return;
    }
    this.scene.camera = camera;
    this.cameraChanged();
  }

  /** Mirrors the board about x (the camera centre by default), or unmirrors it; no edit. */
  flipBoard(centerX: number | null = null): void {
    if (this.scene.boardFlipped) {
      this.scene.boardFlipped = false;
    } else {
      this.scene.flipCenterX = centerX ?? this.scene.camera.center.x;
      this.scene.boardFlipped = true;
    }
    this.cameraChanged();
  }

  /** Zooms to a picture, or back to where the first zoom started when it is the zoomed one. */
  toggleItemFocus(id: string): void {
    const item = this.scene.item(id);
    if (!item || item.kind !== 'image') return;
    const result = toggleItemFocusCamera(this.itemFocusState(), id, item.bounds(), this.scene.camera, this.viewport(), this.scene);
    this.focusSession = result.state;
    this.scene.camera = result.camera;
    this.cameraChanged();
  }

  /** Selects a picture alone and frames it, keeping an earlier return camera. */
  focusItem(id: string): void {
    const item = this.scene.item(id);
    if (!item || item.kind !== 'image') return;
    const state = this.itemFocusState();
    this.scene.selection = new Set([id]);
    this.focusSession = { itemId: id, returnCamera: state ? state.returnCamera : { center: { ...this.scene.camera.center }, zoom: this.scene.camera.zoom } };
    this.scene.camera = frameCamera(item.bounds(), this.viewport(), this.scene);
    this.onSelectionChange(this.scene);
    this.cameraChanged();
  }

  /** The zoomed-to item, or null. */
  focusedItemId(): string | null {
    return this.itemFocusState()?.itemId ?? null;
  }

  // The zoom-to-item state of the current board: dropped for a replaced board or a vanished item.
  private itemFocusState(): ItemFocusState | null {
    if (this.focusSessionScene !== this.scene) {
      this.focusSession = null;
      this.focusSessionScene = this.scene;
    }
    if (this.focusSession && !this.scene.item(this.focusSession.itemId)) this.focusSession = null;
    return this.focusSession;
  }

  private viewport(): { width: number; height: number } {
    return { width: this.cssWidth, height: this.cssHeight };
  }

  // ---- Image controls --------------------------------------------------

  /** The picture the image controls belong to, or null when none show. */
  imageControlsOwner(): BoardItem | null {
    return this.imageControls.owner();
  }

  /** Where the owner's controls are, or null without an owner. */
  imageControlsPlacement(): PlacedImageControls | null {
    return this.imageControls.placement();
  }

  /** The controls as automation reads them. */
  hoverControlsState(): {
    ownerId: string | null;
    bar: Rect | null;
    button: number;
    buttons: { control: ImageControl; rect: Rect; active: boolean }[];
    move: Rect | null;
    flipDot: Rect | null;
    hovered: ImageControl | null;
    tooltip: string | null;
    panHeld: boolean;
    chromeEnabled: boolean;
    emptyHintVisible: boolean;
    cursor: string;
  } {
    const placed = this.imageControlsPlacement();
    const flip = placed?.placement.buttons.find((b) => b.control === 'flip');
    return {
      ownerId: placed?.owner.id ?? null,
      bar: placed ? { ...placed.placement.layout.bar } : null,
      button: placed ? placed.placement.layout.button : 0,
      buttons: placed ? placed.placement.buttons.map((b) => ({ control: b.control, rect: { ...b.rect }, active: b.active })) : [],
      move: placed?.placement.move ? { ...placed.placement.move } : null,
      flipDot: placed && flip && placed.owner.flipX ? { x: flip.rect.x + flip.rect.width - 6, y: flip.rect.y + 2, width: 4, height: 4 } : null,
      hovered: this.hoverControl,
      tooltip: this.canvas.getAttribute('title'),
      panHeld: this.panHeld,
      chromeEnabled: this.chromeEnabled,
      emptyHintVisible: this.emptyHintVisible(),
      cursor: cursorName(this.canvas.style.cursor),
    };
  }

  // ---- Frame resize ----------------------------------------------------

  /** Starts changing the selected picture's frame; false unless exactly one picture is selected. */
  beginFrameResize(): boolean {
    if (!this.frameResize.begin()) return false;
    this.gizmoTooltip = null;
    this.hoverControl = null;
    this.updateCanvasTooltip();
    this.syncCursor();
    this.onSelectionChange(this.scene);
    this.invalidate();
    return true;
  }

  /** Applies a pending frame change as one edit; without one it cancels. */
  confirmFrameResize(): void {
    this.frameResize.confirm();
  }

  /** Leaves frame resize, putting the picture back as it was before the first change. */
  cancelFrameResize(): void {
    this.frameResize.cancel();
  }

  // ---- Note editing ----------------------------------------------------

  /** Creates a note at the point (the insertion point by default) and starts editing it. */
  addNote(point?: Point): true {
    return this.notes.add(point);
  }

  /** Starts editing a note; false when the id is no note. */
  beginNoteEditing(id: string, isNew: boolean): boolean {
    return this.notes.begin(id, isNew);
  }

  /** Finishes the edit: one step when something changed, else the note as it was. */
  commitNoteEditing(): void {
    this.notes.commit();
  }

  /** Sets the editor's text as if typed. */
  noteTextDidChangeForTesting(text: string): void {
    this.notes.typeText(text);
  }

  /** Applies an alignment (flag set) or a font size, as the format menus do. */
  applyNoteFormatForTesting(value: number, alignment = false): void {
    this.notes.applyFormat(value, alignment);
  }

  // The board point of the last pointer inside the canvas, else of the canvas centre.
  private insertionPoint(): Point {
    const p = this.lastPointer;
    if (p && p.x >= 0 && p.y >= 0 && p.x <= this.cssWidth && p.y <= this.cssHeight) return this.boardPoint(p);
    return this.boardPoint({ x: this.cssWidth / 2, y: this.cssHeight / 2 });
  }

  private clientToCanvas(event: { clientX: number; clientY: number }): Point {
    const rect = this.canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  // ---- Input -----------------------------------------------------------

  /** Closes an open arrow-key nudge step, recording it when it moved anything. */
  endNudge(): void {
    closeNudge(this, { commitUndo: (changed) => this.commitUndoIfNeeded(changed) });
  }

  /** The number of selected items. */
  selectedCount(): number {
    return this.scene.selection.size;
  }

  /** The selected items in document order. */
  selectedItems(): BoardItem[] {
    return this.scene.sortedSelection();
  }

  /**
   * Drops all input state (a mode switch). A running drag is finished as
   * its release would, without a click's pending selection change or
   * zoom-to-item, so what it changed stays undoable and marks the board.
   */
  releaseInputState(): void {
    this.endNudge();
    this.gizmoTooltip = null;
    this.releaseKeys();
    this.hoverControl = null;
    this.updateCanvasTooltip();
    this.dragKeyboardShift = null;
    this.pointers.clear();
    this.pinchDistance = 0;
    this.finishInteractionQuietly();
    clearPressEffects(this);
    this.blankPress = null;
    this.syncCursor();
    this.invalidate();
  }

  /** The board point of the last pointer position, or null. */
  lastPointerBoardPoint(): Point | null {
    return this.lastPointer ? this.boardPoint(this.lastPointer) : null;
  }

  /** Recomputes the canvas's cursor; written only when it changes. */
  syncCursor(): void {
    this.hover.syncCursor();
  }

  /** The hover update at the last pointer, unless hover chrome is suppressed. */
  refreshHoverFromPointer(): void {
    if (this.chromeSuppressedValue || this.suppressImageControlsValue) return;
    if (this.lastPointer) this.updateHover(this.lastPointer);
    this.syncCursor();
  }

  // Hover update at a canvas point: the control under it, the handle tooltip and the cursor.
  protected updateHover(p: Point): void {
    this.hover.update(p);
  }

  /** Sets or removes the canvas's tooltip; written only when it changes. */
  protected updateCanvasTooltip(): void {
    this.hover.updateTooltip();
  }

  private resetHeldKeys(): void {
    this.modifiers = { shift: false, alt: false, ctrl: false, meta: false };
    this.pressedKeys.clear();
    this.modifierCodes.clear();
    this.panHeld = false;
  }

  private canvasPoint(event: { clientX: number; clientY: number }): Point {
    return this.clientToCanvas(event);
  }

  // Tests a press for a double click and records it as the last tested one.
  protected recordClick(event: MouseEvent, p: Point, key: string): boolean {
    const result = isDoubleClick(this.lastClick, { clickCount: event.detail, timeMs: performance.now(), point: p, key });
    this.lastClick = result.lastClick;
    return result.isDouble;
  }

  // The Shift of a drag: a keyboard override wins over the event's flag.
  private dragShift(event: { shiftKey: boolean }): boolean {
    return this.dragKeyboardShift ?? event.shiftKey;
  }

  private releaseKeys(): void {
    const panWasHeld = this.panHeld;
    releaseHeldKeys(this);
    if (panWasHeld) this.panKeyChanged();
  }

  // A change of the pan key shows in the cursor, the tooltip and the drawing.
  private panKeyChanged(): void {
    this.updateCanvasTooltip();
    this.syncCursor();
    this.invalidate();
  }

  // Tracks a key and, when a gesture key or modifier changed, lets it take
  // over the press or re-applies the drag with the new keys.
  private trackGestureKey(event: KeyboardEvent, isDown: boolean): void {
    const change = trackKey(this, event, isDown, this.panGesture, this.boardLocked);
    if (change.panChanged) this.panKeyChanged();
    if (change.changed) this.keysChanged();
  }

  private keysChanged(): void {
    if (!this.takeOverPress()) {
      const interaction = this.interaction;
      if (interaction && interaction.kind !== 'zoomDrag' && this.pointers.size === 1 && this.lastPointer) {
        this.dragUpdate(interaction, this.lastPointer, this.dragKeyboardShift ?? this.modifiers.shift);
      }
    }
    this.syncCursor();
  }

  // A held key takes over a move or marquee that has not become a drag yet.
  private takeOverPress(): boolean {
    const interaction = this.interaction;
    const p = this.lastPointer;
    if (!interaction || !p) return false;
    const b = this.boardPoint(p);
    const kind = chooseTakeOver({
      interactionKind: interaction.kind,
      panHeld: this.panHeld,
      zoomGesture: this.zoomGesture,
      rotateGesture: this.rotateGesture,
      alt: this.modifiers.alt,
      nearPress: interaction.kind === 'move' && isNearPress(p, this.screenPoint(interaction.startBoard)),
      hasItems: this.scene.items.length > 0,
      hasSelectionFrame: this.currentSelectionFrame() !== null,
      selectedCount: this.scene.selection.size,
      imageUnderPointer: () => this.scene.hitTest(b)?.kind === 'image',
    });
    if (!kind) return false;
    this.cancelPress();
    switch (kind) {
      case 'pan':
        this.interaction = startPan(p, b);
        break;
      case 'zoomDrag':
        this.interaction = startZoomDrag(p, this.scene.camera.zoom, b);
        break;
      case 'rKeyRotation':
        this.startRKeyRotation(b);
        break;
      case 'contentPan': {
        const item = this.scene.hitTest(b);
        if (item) this.imageControls.startContentPan(item, b);
        break;
      }
      default:
        assertNever(kind);
    }
    this.syncCursor();
    return true;
  }

  // Cancels a move or marquee press: items and selection back, step dropped
  // (kept when the press brought items to the front).
  private cancelPress(): void {
    cancelPressOf(this.scene, this, {
      selectionChanged: () => this.onSelectionChange(this.scene),
      commitUndo: (changed) => this.commitUndoIfNeeded(changed),
    });
    this.invalidate();
  }

  // Ends the running drag where it stands, recording what it changed as its
  // release would; nothing else a release does (the click's selection
  // change, zoom-to-item) happens.
  private finishInteractionQuietly(): void {
    const interaction = this.interaction;
    if (!interaction) return;
    this.interaction = null;
    switch (interaction.kind) {
      case 'move':
      case 'scale':
      case 'rotateCards':
      case 'contentPan':
      case 'controlZoom':
      case 'controlRotate':
        this.commitUndoIfNeeded(interaction.didChange);
        break;
      case 'frameScale':
        this.endInteraction(interaction, false);
        break;
      case 'marquee':
      case 'pan':
      case 'zoomDrag':
        break;
      default:
        assertNever(interaction);
    }
  }

  private startRKeyRotation(b: Point): void {
    const rotation = startRKeyRotationOf(this.scene, b, {
      beginUndo: () => this.beginUndoIfNeeded(),
      selectionChanged: () => this.onSelectionChange(this.scene),
    });
    if (rotation) this.startRotation(rotation);
    this.invalidate();
  }

  private startRotation(rotation: RotateCardsInteraction): void {
    this.interaction = rotation;
    this.syncCursor();
    if (this.hostCall) this.startShiftPoll(rotation, this.hostCall);
  }

  // Inside the host the window can miss Shift events during a rotation, so
  // the physical key is asked for once a frame while the rotation runs.
  private startShiftPoll(rotation: RotateCardsInteraction, hostCall: (command: string) => Promise<unknown>): void {
    new ShiftPoll({
      queryShift: () => hostCall('rotation_shift_state'),
      requestFrame: (callback) => this.services.requestAnimationFrame(callback),
      isCurrent: () => this.interaction === rotation && !this.disposed,
      shiftKeyRevision: () => this.shiftKeyRevision,
      onShift: (shift) => {
        this.dragKeyboardShift = shift;
        if (shift === this.modifiers.shift) return;
        this.modifiers = { ...this.modifiers, shift };
        if (rotation.didChange && this.lastPointer) this.dragUpdate(rotation, this.lastPointer, shift);
      },
    }).start();
  }

  // The second pointer of a pinch ends the running drag where it stands.
  private beginPinch(): void {
    this.finishInteractionQuietly();
    clearPressEffects(this);
    this.blankPress = null;
    const [a, b] = [...this.pointers.values()];
    this.pinchDistance = Math.hypot(b.x - a.x, b.y - a.y);
    this.syncCursor();
    this.invalidate();
  }

  private updatePinch(): void {
    const [a, b] = [...this.pointers.values()];
    const step = pinchStep(this.pinchDistance, a, b);
    if (step.factor !== null) this.zoomAt(step.factor, step.center);
    this.pinchDistance = step.distance;
  }

  // Shift during a drag, seen before anything else handles the key.
  protected handleCaptureKey(event: KeyboardEvent): void {
    if (!this.active || event.key !== 'Shift' || !this.interaction || this.pointers.size !== 1) return;
    this.shiftKeyRevision += 1;
    const wasShift = this.modifiers.shift;
    trackModifiers(this, event, event.type === 'keydown');
    const shift = this.modifiers.shift;
    this.dragKeyboardShift = shift;
    if (shift === wasShift) return;
    const panHeld = isPanHeld(this.panGesture, this.modifiers, this.pressedKeys);
    if (panHeld !== this.panHeld) {
      this.panHeld = panHeld;
      this.panKeyChanged();
    }
    this.keysChanged();
  }

  protected handleKeyDown(event: KeyboardEvent): void {
    if (!this.active) return;
    if (this.noteEditor) {
      this.resetHeldKeys();
      return;
    }
    if (isTextEntry(event.target)) return;
    this.trackGestureKey(event, true);
    if (this.panHeld && event.key === ' ') event.preventDefault();
    const action = routeKeyDown({
      key: event.key,
      shift: event.shiftKey,
      alt: event.altKey,
      ctrl: event.ctrlKey,
      meta: event.metaKey,
      frameResize: this.frameResizeItemId !== null,
      loneNoteSelected: isLoneNote(this.selectedLoneItem()),
      hasRouter: this.commandRouter !== null,
      boardLocked: this.boardLocked,
      isGestureKey: this.isGestureKey(event),
    });
    switch (action.kind) {
      case 'cancelFrameResize':
        event.preventDefault();
        this.cancelFrameResize();
        break;
      case 'finishFrameResize':
        event.preventDefault();
        if (this.frameResizePending) this.confirmFrameResize();
        else this.cancelFrameResize();
        break;
      case 'editNote': {
        event.preventDefault();
        const [id] = this.scene.selection;
        this.beginNoteEditing(id, false);
        break;
      }
      case 'router':
        if (this.commandRouter?.(event)) event.preventDefault();
        else if (action.nudge) this.nudge(event, action.nudge);
        break;
      case 'copy':
        if (this.copySelection() > 0) event.preventDefault();
        break;
      case 'paste':
        if (this.pasteClipboard() > 0) event.preventDefault();
        break;
      case 'nudge':
        this.nudge(event, action.vector);
        break;
      case 'none':
        break;
      default:
        assertNever(action);
    }
  }

  // The single selected item, as a list of at most one (for the lone-note test).
  private selectedLoneItem(): BoardItem[] {
    if (this.scene.selection.size !== 1) return [];
    const [id] = this.scene.selection;
    const item = this.scene.item(id);
    return item ? [item] : [];
  }

  // R, Z and the pan key belong to the view's gestures, never to commands.
  private isGestureKey(event: KeyboardEvent): boolean {
    if (gestureKeyOf(event) !== null && !event.ctrlKey && !event.metaKey && !event.altKey) return true;
    const name = keyNameFromEvent(event);
    return name !== null && name === this.panGesture;
  }

  private nudge(event: KeyboardEvent, vector: Point): void {
    event.preventDefault();
    nudgeSelection(this.scene, vector, this, {
      beginUndo: () => this.beginUndoIfNeeded(),
      commitUndo: (changed) => this.commitUndoIfNeeded(changed),
    });
    this.invalidate();
  }

  protected handleKeyUp(event: KeyboardEvent): void {
    if (nudgeVector(event.key, false)) this.endNudge();
    if (!this.active) {
      releaseHeldKeys(this);
      return;
    }
    this.trackGestureKey(event, false);
  }

  protected handleBlur(): void {
    this.dragKeyboardShift = null;
    this.endNudge();
    this.releaseKeys();
    this.syncCursor();
  }

  protected handlePaste(event: ClipboardEvent): void {
    if (!this.active || this.noteEditor || isTextEntry(event.target)) return;
    event.preventDefault();
    const files = event.clipboardData ? [...event.clipboardData.files] : [];
    if (files.length > 0) this.onPasteFiles?.(files, this.boardPoint({ x: this.cssWidth / 2, y: this.cssHeight / 2 }));
    else this.onPasteRequest?.();
  }

  protected handleContextMenu(event: MouseEvent): void {
    if (!this.active) return;
    event.preventDefault();
    this.commitNoteEditing();
    const p = this.canvasPoint(event);
    this.lastPointer = p;
    const b = this.boardPoint(p);
    if (!this.boardLocked) {
      const hit = this.scene.hitTest(b);
      if (hit && !this.scene.selection.has(hit.id)) {
        this.scene.selection = new Set([hit.id]);
        this.onSelectionChange(this.scene);
        this.invalidate();
      }
    }
    this.onContextMenu?.({ screen: p, board: b });
  }

  protected handlePointerDown(event: PointerEvent): void {
    if (!this.active) return;
    if (event.pointerType === 'mouse' && event.button !== 0 && event.button !== 1) return;
    // A press joins no nudge step: a still release would close it unrecorded.
    this.endNudge();
    this.blankPress = null;
    this.keepFocusFromMouseDown = false;
    if (this.pointers.size === 0) this.dragKeyboardShift = null;
    // A third finger changes nothing.
    if (this.pointers.size >= 2) return;
    this.canvas.focus({ preventScroll: true });
    try {
      this.canvas.setPointerCapture(event.pointerId);
    } catch {
      // A pointer the platform no longer tracks cannot be captured; the drag still works.
    }
    const p = this.canvasPoint(event);
    this.pointers.set(event.pointerId, p);
    if (this.pointers.size === 2) {
      this.beginPinch();
      return;
    }
    const b = this.boardPoint(p);
    this.lastPointer = p;
    this.pendingDeselect = null;
    this.pendingAdd = null;
    this.selectionBeforeMarquee = null;
    this.commitNoteEditing();
    if (event.pointerType !== 'touch') {
      this.modifiers = { shift: this.dragKeyboardShift ?? event.shiftKey, alt: event.altKey, ctrl: event.ctrlKey, meta: event.metaKey };
    }
    const panHeld = isPanHeld(this.panGesture, this.modifiers, this.pressedKeys);
    if (panHeld !== this.panHeld) {
      this.panHeld = panHeld;
      this.panKeyChanged();
    }
    this.pressAt(event, p, b);
    this.syncCursor();
  }

  // The press's step: the first rule that matches, in a fixed order.
  private pressAt(event: PointerEvent, p: Point, b: Point): void {
    const scene = this.scene;
    const placed = this.frameResizeItemId === null ? this.imageControlsPlacement() : null;
    let frame: OrientedBox | null | undefined;
    const gizmo = (): OrientedBox | null => (frame === undefined ? (frame = this.currentSelectionFrame()) : frame);
    const toScreen = (q: Point) => this.screenPoint(q);
    const zoom = scene.camera.zoom;
    const step = decidePress({
      frameResize: this.frameResizeItemId !== null,
      panHeld: this.panHeld,
      middleButton: event.pointerType === 'mouse' && event.button === 1,
      zoomGesture: this.zoomGesture,
      hasItems: scene.items.length > 0,
      boardLocked: this.boardLocked,
      rotateGesture: this.rotateGesture,
      onActiveControl: () => placed !== null && imageControlAt(placed.placement, p) !== null,
      insideControlsBar: () => placed !== null && inImageControlsBar(placed.placement, p),
      greenHit: () => {
        const f = gizmo();
        return f !== null && greenHandleHit(scene.sortedSelection(), f, toScreen, p);
      },
      knobHit: () => {
        const f = gizmo();
        return f && knobHit(scene.sortedSelection(), f, toScreen, zoom, p);
      },
      handleHit: () => {
        const f = gizmo();
        return f && handleHit(scene.sortedSelection(), f, toScreen, p);
      },
      bandHit: () => {
        const f = gizmo();
        return f !== null && frameBandHit(f, toScreen, zoom, b);
      },
    });
    if (step.kind !== 'frameResize') this.hoverControl = null;
    switch (step.kind) {
      case 'frameResize':
        this.frameResize.press(p, b, (key) => this.recordClick(event, p, key));
        return;
      case 'pan':
        this.interaction = startPan(p, b);
        return;
      case 'zoomDrag':
        this.interaction = startZoomDrag(p, zoom, b);
        return;
      case 'nothing':
        return;
      case 'lockedPan': {
        const hit = scene.hitTest(b);
        if (hit?.kind === 'image' && this.recordClick(event, p, `card:${hit.id}`)) this.pendingItemFocus = { itemId: hit.id, start: p };
        this.interaction = startPan(p, b);
        return;
      }
      case 'rKeyRotation':
        this.startRKeyRotation(b);
        return;
      case 'control': {
        const control = placed && imageControlAt(placed.placement, p);
        if (placed && control) this.imageControls.start(control, placed.owner, p, b);
        return;
      }
      case 'controlsBar':
        this.updateHover(p);
        return;
      case 'green': {
        if (this.recordClick(event, p, 'green')) {
          this.resetSelectedSize();
          return;
        }
        this.interaction = startScaleDrag(scene, gizmo() as OrientedBox, 4, b, () => this.beginUndoIfNeeded());
        return;
      }
      case 'knob': {
        if (this.recordClick(event, p, `knob-${step.knob}`)) {
          this.resetSelectedRotation();
          return;
        }
        const f = gizmo() as OrientedBox;
        this.startRotation(startCardRotation(scene, f.center, b, KNOB_SNAP_STEP_RAD, () => this.beginUndoIfNeeded()));
        return;
      }
      case 'handle':
        // A double click on a handle does nothing more than a press.
        this.recordClick(event, p, `handle-${step.handle}`);
        this.interaction = startScaleDrag(scene, gizmo() as OrientedBox, step.handle, b, () => this.beginUndoIfNeeded());
        return;
      case 'band':
        this.startMoveOn(null, b, false, false);
        return;
      case 'itemOrBlank':
        this.pressItemOrBlank(event, p, b);
        return;
      default:
        assertNever(step);
    }
  }

  private pressItemOrBlank(event: PointerEvent, p: Point, b: Point): void {
    const scene = this.scene;
    const hit = scene.hitTest(b);
    const additive = this.modifiers.shift || this.modifiers.ctrl || this.modifiers.meta;
    if (hit && this.modifiers.alt && hit.kind === 'image' && scene.selection.size <= 1) {
      this.imageControls.startContentPan(hit, b);
      return;
    }
    if (hit) {
      if (this.recordClick(event, p, `card:${hit.id}`)) {
        if (hit.kind === 'note') {
          // The edit owns the undo step now; a move would close it on a still release.
          this.beginNoteEditing(hit.id, false);
          this.keepFocusFromMouseDown = true;
          return;
        }
        scene.selection = new Set([hit.id]);
        this.onSelectionChange(scene);
        this.pendingItemFocus = { itemId: hit.id, start: p };
      }
      this.startMoveOn(hit, b, additive, this.modifiers.shift);
      return;
    }
    const isDouble = this.recordClick(event, p, 'blank');
    if (event.pointerType !== 'mouse') {
      if (isDouble && event.detail >= 2 && !additive) {
        this.addNote(b);
        return;
      }
    } else {
      // Chromium's pointer-down carries no click count; the mouse-down after it decides.
      this.blankPress = { board: b, isDouble, additive };
    }
    if (!additive) {
      this.selectionBeforeMarquee = new Set(scene.selection);
      scene.selection = new Set();
      this.onSelectionChange(scene);
    }
    this.interaction = { kind: 'marquee', start: b, base: additive ? new Set(scene.selection) : new Set(), additive, moved: false };
    this.marquee = { x: b.x, y: b.y, width: 0, height: 0 };
    this.invalidate();
  }

  // The mouse-down after a pointer-down carries the click count: a real
  // double click on the blank board adds a note there instead of a marquee.
  private handleMouseDown(event: MouseEvent): void {
    const blank = this.blankPress;
    this.blankPress = null;
    if (this.keepFocusFromMouseDown) {
      this.keepFocusFromMouseDown = false;
      event.preventDefault();
    }
    if (!this.active || !blank || !blank.isDouble || blank.additive || event.detail < 2) return;
    if (this.interaction?.kind !== 'marquee') return;
    this.cancelPress();
    this.addNote(blank.board);
    // The default would take the focus from the new note's text.
    event.preventDefault();
  }

  private startMoveOn(item: BoardItem | null, b: Point, additive: boolean, shift: boolean): void {
    const start = startMove(this.scene, item, b, additive, shift, {
      beginUndo: () => this.beginUndoIfNeeded(),
      selectionChanged: () => this.onSelectionChange(this.scene),
    });
    this.pendingAdd = start.pendingAdd;
    this.pendingDeselect = start.pendingDeselect;
    this.interaction = start.interaction;
    this.invalidate();
  }

  protected handlePointerMove(event: PointerEvent): void {
    if (!this.active) return;
    const p = this.canvasPoint(event);
    this.lastPointer = p;
    const focus = this.pendingItemFocus;
    if (focus && Math.hypot(p.x - focus.start.x, p.y - focus.start.y) > ITEM_FOCUS_SLOP_PX) this.pendingItemFocus = null;
    if (this.pointers.has(event.pointerId)) this.pointers.set(event.pointerId, p);
    if (this.pointers.size >= 2) {
      this.updatePinch();
      return;
    }
    const interaction = this.interaction;
    if (!interaction) {
      this.updateHover(p);
      return;
    }
    const shift = event.pointerType === 'touch' ? this.modifiers.shift : event.shiftKey;
    this.dragUpdate(interaction, p, this.dragKeyboardShift ?? shift);
  }

  protected dragUpdate(interaction: Interaction, p: Point, shift: boolean): void {
    const b = this.boardPoint(p);
    switch (interaction.kind) {
      case 'contentPan':
      case 'controlZoom':
      case 'controlRotate':
        if (!this.imageControls.drag(interaction, p, b, shift)) return;
        break;
      case 'frameScale':
        this.frameResize.drag(interaction, b, this.keepAspectRatio !== shift);
        break;
      case 'pan':
        this.scene.camera = {
          center: panCameraCenter(interaction, p, shift, this.viewport(), this.scene.camera.zoom, this.scene),
          zoom: this.scene.camera.zoom,
        };
        this.cameraChanged();
        return;
      case 'zoomDrag':
        this.scene.camera = zoomDragCamera(interaction, p.x, this.viewport(), this.scene);
        this.cameraChanged();
        return;
      case 'marquee': {
        const { rect, selectionChanged } = applyMarqueeDrag(this.scene, interaction, b);
        this.marquee = rect;
        if (selectionChanged) this.onSelectionChange(this.scene);
        break;
      }
      case 'move':
        if (applyMoveDrag(this.scene, interaction, this, b, { zoom: this.scene.camera.zoom, shift })) this.onSelectionChange(this.scene);
        break;
      case 'scale':
        applyScaleDrag(this.scene, interaction, b, shift, this.keepAspectRatio);
        break;
      case 'rotateCards':
        applyRotationDrag(this.scene, interaction, b, shift);
        break;
      default:
        assertNever(interaction);
    }
    this.invalidate();
  }

  protected handlePointerUp(event: PointerEvent): void {
    if (!this.active) return;
    this.dragKeyboardShift = null;
    const tracked = this.pointers.delete(event.pointerId);
    const focus = event.type === 'pointercancel' ? null : this.pendingItemFocus;
    this.pendingItemFocus = null;
    try {
      if (this.canvas.hasPointerCapture(event.pointerId)) this.canvas.releasePointerCapture(event.pointerId);
    } catch {
      // Releasing a pointer the platform already dropped is harmless.
    }
    if (this.pointers.size < 2) this.pinchDistance = 0;
    // The pointer a pinch left behind, or a third finger, starts and ends nothing.
    if (!tracked) return;
    const p = this.canvasPoint(event);
    const interaction = this.interaction;
    if (!interaction) {
      this.selectionBeforeMarquee = null;
      if (!this.panHeld) this.updateHover(p);
      this.syncCursor();
      return;
    }
    this.interaction = null;
    this.endInteraction(interaction, this.dragShift(event));
    this.selectionBeforeMarquee = null;
    if (focus) this.toggleItemFocus(focus.itemId);
    if (!this.panHeld) this.updateHover(p);
    this.syncCursor();
    this.invalidate();
  }

  protected endInteraction(interaction: Interaction, shift: boolean): void {
    switch (interaction.kind) {
      case 'contentPan':
      case 'controlZoom':
      case 'controlRotate':
        this.imageControls.release(interaction, shift);
        break;
      case 'frameScale':
        this.frameResize.release(interaction);
        break;
      case 'marquee':
        this.marquee = null;
        break;
      case 'move':
        if (finishClick(this.scene, this)) this.onSelectionChange(this.scene);
        this.commitUndoIfNeeded(interaction.didChange);
        break;
      case 'scale':
      case 'rotateCards':
        this.commitUndoIfNeeded(interaction.didChange);
        break;
      case 'pan':
      case 'zoomDrag':
        break;
      default:
        assertNever(interaction);
    }
  }

  protected handlePointerLeave(_event: PointerEvent): void {
    if (!this.active) return;
    this.hover.leave();
  }

  protected handleWheel(event: WheelEvent): void {
    if (!this.active) return;
    event.preventDefault();
    if (this.scene.items.length === 0) return;
    const factor = wheelZoomFactor(event);
    if (factor === 1) return;
    this.zoomAt(factor, this.canvasPoint(event));
    this.scheduler.wheelTurned();
  }

  /** Draws the empty-board hint and the image controls. */
  protected drawHoverChrome(context: CanvasRenderingContext2D): void {
    if (!this.chromeEnabled || !this.active) return;
    if (this.emptyHintVisible()) drawEmptyHint(context, { width: this.cssWidth, height: this.cssHeight });
    this.drawImageControls(context);
  }

  /** The image controls over one selected picture. */
  protected drawImageControls(context: CanvasRenderingContext2D): void {
    const placed = this.imageControlsPlacement();
    if (placed) drawImageControls(context, placed.placement, this.hoverControl, placed.owner.flipX);
  }

  /** Places the note editor over its note at once. */
  protected placeNoteEditor(): void {
    this.notes.place();
  }

  /** Removes the note editor without committing. */
  protected destroyNoteEditor(): void {
    this.notes.destroy();
  }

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

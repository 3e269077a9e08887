// The controller of a board window's canvas: drawing loop, backing store,
// full-resolution schedule, the edit machinery (undo history, item
// operations, item clipboard, image controls, frame resize, note editing)
// and the input that drives them.
import type { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import type { FocusState } from '../model/BoardSnapshot.ts';
import { boardToScreen, fitCamera, screenToBoard, wheelZoomFactor, zoomAtPoint } from '../model/camera.ts';
import { clamp, dragDelta, NOTE_METRICS, noteScale, type Point, type Rect } from '../model/geometry.ts';
import { keyNameFromEvent } from '../model/keyNames.ts';
import { BoardBackdrop } from './BoardBackdrop.ts';
import { BoardTileLayer } from './BoardTileLayer.ts';
import type { BoardViewSession } from './BoardViewSession.ts';
import { panCameraCenter, startPan, startZoomDrag, zoomDragCamera } from './cameraDrag.ts';
import { confirmBarLayout, type ConfirmBarLayout } from './confirmBarLayout.ts';
import { cursorName, resizeCursorForHandle, rotateCursor, zoomCursor } from './cursors.ts';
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
import {
  IMAGE_CONTROL_TOOLTIPS,
  imageControlAt,
  inImageControlsBar,
  placeImageControls,
  type ImageControl,
  type ImageControlsPlacement,
} from './imageControls.ts';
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
import {
  insertOnTop,
  ItemClipboard,
  pasteCopies,
  removeItems,
  resetRotationOfSelection,
  resetSizeOfSelection,
  toggleGrayscaleOf,
} from './itemEdits.ts';
import { NoteEditor } from './NoteEditor.ts';
import { noteEditOrigin, noteEditOutcome, refitNote, revertNote, type NoteEditOrigin } from './noteEditRules.ts';
import {
  clampCenterInto,
  dragNoteWidth,
  fitNoteSize,
  layoutNoteText,
  newNoteFontSize,
  NoteLayoutCache,
  stripTrailingNewlines,
  type NoteWidthDragStart,
  type TextMeasure,
} from './noteLayout.ts';
import { rectsIntersect } from './rectsIntersect.ts';
import {
  anchorHandle,
  applyFrameScale,
  frameBandHit,
  frameIsLarge,
  frameRestorePoint,
  greenHandleHit,
  greenHandleShown,
  handleHit,
  handlePoint,
  isLoneNote,
  knobHit,
  nudgeVector,
  knobPoint,
  restoreFrame,
  rotateVector,
  selectionFrame,
  type FrameRestorePoint,
  type OrientedBox,
} from './selectionGeometry.ts';
import { SettleTimer } from './SettleTimer.ts';
import { globalTimers, type TimerService } from '../model/timerService.ts';
import { isSnapshotEntry, UndoHistory } from './UndoHistory.ts';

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

/** The toast of a fit without anything to fit. */
export const NOTHING_TO_FIT = 'Nothing to fit';
export const GREEN_HANDLE_TOOLTIP = 'Double-click to reset resize';
export const KNOB_TOOLTIP = 'Double-click to reset rotation';

// Frame resize: how near a press must be to a handle, in pixels.
const FRAME_HANDLE_HIT_PX = 9;
// Image controls: drag thresholds (pixels) and factors.
const CONTROL_ZOOM_THRESHOLD_PX = 2;
const CONTROL_ZOOM_RATE = 0.008;
const CONTROL_ZOOM_CLICK = 1.25;
const CONTROL_ZOOM_SHIFT_CLICK = 0.8;
const CONTENT_ZOOM_MIN = 0.1;
const CONTENT_ZOOM_MAX = 8;
const CONTROL_ROTATE_THRESHOLD_PX = 3;
const QUARTER_PI = Math.PI / 4;
// An armed zoom-to-item is dropped once the pointer leaves its press by this many pixels.
const ITEM_FOCUS_SLOP_PX = 4;
// A drag counts once the pointer left its press by this many board units.
const DRAG_CHANGE_EPSILON = 0.01;
const NEW_NOTE_VIEW_INSET_PX = 12;
const NOTE_FONT_MIN = 4;
const NOTE_FONT_MAX = 800;

function nothing(): void {}

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

function holds(rect: Rect, p: Point): boolean {
  return p.x >= rect.x && p.x <= rect.x + rect.width && p.y >= rect.y && p.y <= rect.y + rect.height;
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
  frameResizeItemId: string | null = null;
  frameResizePending: FrameRestorePoint | null = null;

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
  hoverControl: ImageControl | null = null;
  gizmoTooltip: string | null = null;

  // Note editing; the edited note is not drawn on the canvas.
  noteEditor: NoteEditor | null = null;
  editingNoteId: string | null = null;
  editingNoteIsNew = false;
  editingNoteOrigin: NoteEditOrigin | null = null;
  editingNoteLayoutUserChanged = false;
  noteWidthDrag: { itemId: string; start: NoteWidthDragStart; didChange: boolean } | null = null;
  noteMoveDrag: { itemId: string; startBoard: Point; startCenter: Point } | null = null;

  // History, item clipboard and zoom-to-item.
  readonly history = new UndoHistory();
  readonly itemClipboard = new ItemClipboard();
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
  private inHoverPass = false;
  private hoverGizmo: { frame: OrientedBox; selected: BoardItem[] } | null | undefined = undefined;
  private readonly thumbnailBack = (): void => this.invalidate();

  constructor(options: BoardViewOptions) {
    this.canvas = options.canvas;
    this.session = options.session;
    this.tiles = new BoardTileLayer({ memory: this.session.memory });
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
    // The board is drawn in memory rather than on the GPU: WebKitGTK's
    // accelerated canvas took 0.2-0.5 ms for each picture drawn into it
    // (Mesa's GL; 700 small pictures 280-380 ms a frame against 4-9 ms in
    // memory), and Chromium draws it as fast either way.
    const context = this.canvas.getContext('2d', { alpha: false, willReadFrequently: true });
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
      peek(item: BoardItem): ItemBitmap | null {
        const provider = session.bitmapProvider;
        return provider.peek ? provider.peek(item) : provider.bitmapFor(item);
      },
    };
    // A thumbnail evicted while off screen is decoded again when drawn.
    session.bitmaps.onThumbnailBack = this.thumbnailBack;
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
    drawBoard(context, options);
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
    // Tiles left to draw anew are drawn in the drawings that follow.
    if (this.tiles.pending > 0) this.invalidate();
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
    return this.visibleGizmo() !== null;
  }

  // The shown frame and the selection it frames, or null. One hover asks
  // for it several times, so within a hover it is computed once.
  private visibleGizmo(): { frame: OrientedBox; selected: BoardItem[] } | null {
    if (this.hoverGizmo !== undefined) return this.hoverGizmo;
    const selected = this.scene.sortedSelection();
    let gizmo: { frame: OrientedBox; selected: BoardItem[] } | null = null;
    if (!selected.some((item) => item.kind === 'note')) {
      const frame = selectionFrame(this.scene);
      if (frame && frameIsLarge(frame, (p) => this.screenPoint(p))) gizmo = { frame, selected };
    }
    if (this.inHoverPass) this.hoverGizmo = gizmo;
    return gizmo;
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
    if (k !== 3 && k !== 7) return null;
    const note = this.editedNote();
    if (!note) return null;
    const half = rotateVector({ x: ((k === 3 ? 1 : -1) * note.size.width) / 2, y: 0 }, note.cardRotation);
    return this.screenPoint({ x: note.center.x + half.x, y: note.center.y + half.y });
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
    if (this.session.bitmaps.onThumbnailBack === this.thumbnailBack) this.session.bitmaps.onThumbnailBack = null;
  }

  // ---- History -------------------------------------------------------

  /** Opens an undo step unless one is open (the open one keeps its snapshot). */
  beginUndoIfNeeded(): void {
    this.history.begin(this.scene, () => this.focusStateProvider?.() ?? null);
  }

  /**
   * Closes the open step; a change records it and marks the board edited.
   * A change reported without an open step records nothing but still
   * marks the board edited, so the close guard knows about it.
   */
  commitUndoIfNeeded(changed: boolean): void {
    const hadStep = this.history.pendingUndo !== null;
    const recorded = this.history.commit(changed);
    if (!recorded && !(changed && !hadStep)) return;
    this.scene.markEdited();
    this.onDocumentChanged(this.scene);
  }

  /** Records a tile reorder of the focus grid: undoable, never dirty. */
  recordGridMove(tileId: string, from: number, to: number): void {
    this.history.recordGridMove(tileId, from, to);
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
    return this.history.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.history.redoStack.length > 0;
  }

  undoDepth(): number {
    return this.history.undoStack.length;
  }

  /** Empties both stacks and drops the open step. */
  clearHistory(): void {
    this.history.clear();
  }

  isDirty(): boolean {
    return this.scene.dirty;
  }

  /** Marks the board saved. */
  markSaved(): void {
    this.scene.dirty = false;
    this.onDocumentChanged(this.scene);
  }

  // Undo and redo in the middle of an action would replace the items under
  // it, and whatever it changed afterwards could never be undone: the note
  // edit is committed, the frame resize and the drag are cancelled first.
  private replay(direction: 'undo' | 'redo'): boolean {
    this.commitNoteEditing();
    this.cancelFrameResize();
    this.cancelInteractionForHistory();
    const entry = this.history.step(direction, this.scene, () => this.focusStateProvider?.() ?? null);
    if (!entry) return false;
    if (!isSnapshotEntry(entry)) {
      this.onGridMoveRestored?.(entry.tileId, entry.from);
      return true;
    }
    entry.apply(this.scene);
    this.scene.markEdited();
    this.session.releaseFull();
    this.onSelectionChange(this.scene);
    this.onDocumentChanged(this.scene);
    this.onFocusRestored?.(entry.focusState());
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
      this.history.pendingUndo?.apply(this.scene);
      this.history.drop();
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
    this.recordEdit(() => insertOnTop(this.scene, item, select));
    this.requestThumbnails([item]);
  }

  /** Removes the items with these ids as one edit; the number removed. */
  deleteItems(ids: Iterable<string>): number {
    const wanted = new Set(ids);
    if (!this.scene.items.some((it) => wanted.has(it.id))) return 0;
    const removed = this.recordEdit(() => removeItems(this.scene, wanted));
    return removed.length;
  }

  /** All pictures grey, or all in colour when all were grey; false without pictures. */
  toggleGrayscale(): boolean {
    if (!this.scene.items.some((it) => it.kind === 'image')) return false;
    this.recordEdit(() => toggleGrayscaleOf(this.scene));
    return true;
  }

  /** Gives the selected pictures their pixel size back; always one edit. */
  resetSelectedSize(): void {
    if (this.scene.selection.size === 0) return;
    this.recordEdit(() => resetSizeOfSelection(this.scene));
  }

  /** Turns the selected cards upright; always one edit. */
  resetSelectedRotation(): void {
    if (this.scene.selection.size === 0) return;
    this.recordEdit(() => resetRotationOfSelection(this.scene));
  }

  // One edit: open a step, change, record it, tell the page and redraw.
  private recordEdit<T>(change: () => T): T {
    this.beginUndoIfNeeded();
    const result = change();
    this.commitUndoIfNeeded(true);
    this.onSelectionChange(this.scene);
    this.invalidate();
    return result;
  }

  /** Copies the selected items to the item clipboard; the number copied. */
  copySelection(): number {
    return this.itemClipboard.copy(this.scene.sortedSelection());
  }

  /** Copies the items to the item clipboard; an empty list keeps it. */
  copyItems(items: readonly BoardItem[]): number {
    return this.itemClipboard.copy(items);
  }

  /** Pastes the item clipboard 20 units right and below the copied items; the number pasted. */
  pasteClipboard(): number {
    if (this.itemClipboard.count === 0) return 0;
    const pasted = this.recordEdit(() => pasteCopies(this.scene, this.itemClipboard.contents));
    this.requestThumbnails(pasted);
    return pasted.length;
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
    if (!this.chromeEnabled || !this.active || this.boardLocked) return null;
    if (this.chromeSuppressedValue || this.suppressImageControlsValue || this.frameResizeItemId !== null) return null;
    if (this.scene.selection.size !== 1) return null;
    const [id] = this.scene.selection;
    const item = this.scene.item(id);
    return item && item.kind === 'image' ? item : null;
  }

  /** Where the owner's controls are, or null without an owner. */
  imageControlsPlacement(): { owner: BoardItem; placement: ImageControlsPlacement } | null {
    const owner = this.imageControlsOwner();
    if (!owner) return null;
    return { owner, placement: placeImageControls(owner, this.itemScreenRect(owner), this.viewport(), this.hoverOverlayRect) };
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

  // The screen bounding box of an item's card bounds.
  private itemScreenRect(item: BoardItem): Rect {
    const b = item.bounds();
    const a = this.screenPoint({ x: b.x, y: b.y });
    const c = this.screenPoint({ x: b.x + b.width, y: b.y + b.height });
    const x = Math.min(a.x, c.x);
    const y = Math.min(a.y, c.y);
    return { x, y, width: Math.abs(c.x - a.x), height: Math.abs(c.y - a.y) };
  }

  private startImageControl(control: ImageControl, owner: BoardItem, p: Point, b: Point): void {
    switch (control) {
      case 'move':
        if (!owner.contentPannable) return;
        this.beginUndoIfNeeded();
        this.interaction = { kind: 'contentPan', itemId: owner.id, startOffset: { ...owner.contentOffset }, startBoard: b, didChange: false };
        break;
      case 'zoom':
        this.beginUndoIfNeeded();
        this.interaction = { kind: 'controlZoom', itemId: owner.id, startZoom: owner.contentZoom, startView: p, moved: false, didChange: false };
        break;
      case 'rotate':
        this.beginUndoIfNeeded();
        this.interaction = {
          kind: 'controlRotate',
          itemId: owner.id,
          startAngle: Math.atan2(b.y - owner.center.y, b.x - owner.center.x),
          startRotation: owner.rotation,
          startView: p,
          moved: false,
          didChange: false,
        };
        break;
      case 'flip':
        this.beginUndoIfNeeded();
        owner.flipX = !owner.flipX;
        owner.syncFocusFromBoard();
        this.commitUndoIfNeeded(true);
        this.invalidate();
        break;
      case 'resetImage':
        if (!owner.hasImageTransformChanges) return;
        this.beginUndoIfNeeded();
        owner.resetImageTransform();
        this.commitUndoIfNeeded(true);
        this.invalidate();
        break;
      default:
        assertNever(control);
    }
    this.syncCursor();
  }

  // ---- Frame resize ----------------------------------------------------

  /** Starts changing the selected picture's frame; false unless exactly one picture is selected. */
  beginFrameResize(): boolean {
    if (this.frameResizeItemId !== null) this.cancelFrameResize();
    if (this.scene.selection.size !== 1) return false;
    const [id] = this.scene.selection;
    const item = this.scene.item(id);
    if (!item || item.kind !== 'image') return false;
    this.frameResizeItemId = id;
    this.frameResizePending = null;
    this.interaction = null;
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
    if (this.frameResizeItemId === null || !this.frameResizePending) {
      this.cancelFrameResize();
      return;
    }
    this.frameResizeItemId = null;
    this.frameResizePending = null;
    this.interaction = null;
    this.syncCursor();
    this.commitUndoIfNeeded(true);
    this.onSelectionChange(this.scene);
    this.invalidate();
  }

  /** Leaves frame resize, putting the picture back as it was before the first change. */
  cancelFrameResize(): void {
    if (this.frameResizeItemId === null) return;
    if (this.interaction?.kind === 'frameScale') {
      restoreFrame(this.scene, this.interaction.original);
      this.interaction = null;
    }
    if (this.frameResizePending) restoreFrame(this.scene, this.frameResizePending);
    this.history.drop();
    this.frameResizeItemId = null;
    this.frameResizePending = null;
    this.syncCursor();
    this.onSelectionChange(this.scene);
    this.invalidate();
  }

  private frameResizeCard(): OrientedBox | null {
    const item = this.frameResizeItemId !== null ? this.scene.item(this.frameResizeItemId) : undefined;
    return item ? { center: item.center, size: item.size, rotation: item.cardRotation } : null;
  }

  // The frame-resize handle within 9 px of a canvas point, or null.
  private frameHandleAt(p: Point): number | null {
    for (let k = 0; k < 8; k++) {
      const s = this.frameResizeHandleScreenPoint(k);
      if (s && Math.hypot(s.x - p.x, s.y - p.y) < FRAME_HANDLE_HIT_PX) return k;
    }
    return null;
  }

  // Any press in frame resize: Apply, Cancel, a handle drag, or leaving the mode.
  private frameResizePress(p: Point, b: Point, event: PointerEvent): void {
    const bar = this.frameConfirmBar();
    if (bar && holds(bar.apply, p)) {
      this.confirmFrameResize();
      return;
    }
    if (bar && holds(bar.cancel, p)) {
      this.cancelFrameResize();
      return;
    }
    const handle = this.frameHandleAt(p);
    const card = this.frameResizeCard();
    const item = this.frameResizeItemId !== null ? this.scene.item(this.frameResizeItemId) : undefined;
    if (handle === null || !card || !item) {
      this.cancelFrameResize();
      return;
    }
    if (!this.frameResizePending) this.beginUndoIfNeeded();
    this.recordClick(event, p, `frame-handle-${handle}`);
    this.interaction = {
      kind: 'frameScale',
      handle,
      anchor: handlePoint(card, anchorHandle(handle)) as Point,
      rotation: card.rotation,
      startBoard: b,
      original: frameRestorePoint(item),
      didChange: false,
    };
    this.syncCursor();
  }

  // ---- Note editing ----------------------------------------------------

  /** Creates a note at the point (the insertion point by default) and starts editing it. */
  addNote(point?: Point): true {
    this.commitNoteEditing();
    const at = point ?? this.insertionPoint();
    const fontSize = newNoteFontSize(this.scene.camera.zoom);
    const s = noteScale(fontSize);
    this.beginUndoIfNeeded();
    const note = new BoardItem('note');
    note.fontSize = fontSize;
    note.name = 'Note';
    note.size = fitNoteSize('', fontSize, NOTE_METRICS.newNoteWidth * s, this.noteMeasure(fontSize));
    note.center = clampCenterInto(at, note.size, this.visibleBoardRect(NEW_NOTE_VIEW_INSET_PX));
    this.scene.items.push(note);
    this.scene.bringToFront([note.id]);
    this.scene.selection = new Set([note.id]);
    this.onSelectionChange(this.scene);
    this.beginNoteEditing(note.id, true);
    this.invalidate();
    return true;
  }

  /** Starts editing a note; false when the id is no note. */
  beginNoteEditing(id: string, isNew: boolean): boolean {
    const found = this.scene.item(id);
    if (!found || found.kind !== 'note') return false;
    this.commitNoteEditing();
    const note = this.scene.item(id);
    if (!note) return false;
    this.resetHeldKeys();
    this.beginUndoIfNeeded();
    this.scene.selection = new Set([id]);
    this.editingNoteId = id;
    this.editingNoteIsNew = isNew;
    this.editingNoteOrigin = noteEditOrigin(note);
    this.editingNoteLayoutUserChanged = false;
    this.noteEditor = new NoteEditor(note, this.scene.camera.zoom, {
      onInput: (text) => this.noteTextChanged(text),
      onFinish: () => this.commitNoteEditing(),
      onFormatSize: (size) => this.applyNoteFormat(size, false),
      onFormatAlignment: (value) => this.applyNoteFormat(value, true),
      onWidthDragStart: (side, event) => this.startNoteWidthDrag(side, event),
      onMoveDragStart: (event) => this.startNoteMoveDrag(event),
    });
    this.refitEditedNote();
    this.noteEditor.focus(!isNew && note.text !== '');
    this.onSelectionChange(this.scene);
    this.invalidate();
    return true;
  }

  /** Finishes the edit: one step when something changed, else the note as it was. */
  commitNoteEditing(): void {
    const editor = this.noteEditor;
    if (!editor) return;
    const note = this.editedNote();
    const origin = this.editingNoteOrigin;
    if (!note || !origin) {
      this.history.drop();
    } else {
      note.text = stripTrailingNewlines(editor.text());
      switch (noteEditOutcome(note, origin, this.editingNoteIsNew, this.editingNoteLayoutUserChanged)) {
        case 'remove':
          this.scene.items = this.scene.items.filter((it) => it.id !== note.id);
          this.scene.selection.delete(note.id);
          this.history.drop();
          break;
        case 'commit':
          refitNote(note, this.noteMeasure(note.fontSize));
          this.commitUndoIfNeeded(true);
          break;
        case 'revert':
          revertNote(note, origin);
          this.history.drop();
          break;
      }
    }
    this.destroyNoteEditor();
    this.onSelectionChange(this.scene);
    this.invalidate();
  }

  /** Sets the editor's text as if typed. */
  noteTextDidChangeForTesting(text: string): void {
    if (!this.noteEditor) return;
    this.noteEditor.setText(text);
    this.noteTextChanged(this.noteEditor.text());
  }

  /** Applies an alignment (flag set) or a font size, as the format menus do. */
  applyNoteFormatForTesting(value: number, alignment = false): void {
    this.applyNoteFormat(value, alignment);
  }

  private editedNote(): BoardItem | null {
    if (!this.noteEditor || this.editingNoteId === null) return null;
    const note = this.scene.item(this.editingNoteId);
    return note && note.kind === 'note' ? note : null;
  }

  // The board point of the last pointer inside the canvas, else of the canvas centre.
  private insertionPoint(): Point {
    const p = this.lastPointer;
    if (p && p.x >= 0 && p.y >= 0 && p.x <= this.cssWidth && p.y <= this.cssHeight) return this.boardPoint(p);
    return this.boardPoint({ x: this.cssWidth / 2, y: this.cssHeight / 2 });
  }

  private noteTextChanged(text: string): void {
    const note = this.editedNote();
    if (!note) return;
    note.text = text;
    this.refitEditedNote();
    this.invalidate();
  }

  private applyNoteFormat(value: number, alignment: boolean): void {
    const note = this.editedNote();
    if (!note) return;
    if (alignment) note.noteAlignment = value;
    else note.fontSize = clamp(value, NOTE_FONT_MIN, NOTE_FONT_MAX);
    this.editingNoteLayoutUserChanged = true;
    this.refitEditedNote();
    this.invalidate();
  }

  private refitEditedNote(): void {
    const note = this.editedNote();
    if (!note) return;
    refitNote(note, this.noteMeasure(note.fontSize));
    this.placeNoteEditor();
  }

  private clientToCanvas(event: { clientX: number; clientY: number }): Point {
    const rect = this.canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  private startNoteWidthDrag(side: 'left' | 'right', event: PointerEvent): void {
    const note = this.editedNote();
    if (!note) return;
    this.endNoteDrags();
    this.noteWidthDrag = {
      itemId: note.id,
      start: {
        startBoard: this.boardPoint(this.clientToCanvas(event)),
        startSize: { ...note.size },
        startCenter: { ...note.center },
        side: side === 'right' ? 3 : 7,
      },
      didChange: false,
    };
    this.listenNoteDrag(
      (e) => {
        const drag = this.noteWidthDrag;
        const current = drag ? this.scene.item(drag.itemId) : undefined;
        if (!drag || !current) return;
        if (dragNoteWidth(current, drag.start, this.boardPoint(this.clientToCanvas(e)), this.noteMeasure(current.fontSize))) {
          drag.didChange = true;
          this.editingNoteLayoutUserChanged = true;
        }
        this.placeNoteEditor();
        this.invalidate();
      },
      () => {
        const changed = this.noteWidthDrag?.didChange ?? false;
        this.endNoteDrags();
        if (changed) this.invalidate();
      },
    );
  }

  private startNoteMoveDrag(event: PointerEvent): void {
    const note = this.editedNote();
    if (!note || event.button !== 0) return;
    this.endNoteDrags();
    this.noteMoveDrag = { itemId: note.id, startBoard: this.boardPoint(this.clientToCanvas(event)), startCenter: { ...note.center } };
    this.noteEditor?.setDragging(true);
    this.listenNoteDrag(
      (e) => {
        const drag = this.noteMoveDrag;
        const current = drag ? this.scene.item(drag.itemId) : undefined;
        if (!drag || !current) return;
        const b = this.boardPoint(this.clientToCanvas(e));
        const dx = b.x - drag.startBoard.x;
        const dy = b.y - drag.startBoard.y;
        if (Math.abs(dx) < 0.001 && Math.abs(dy) < 0.001) return;
        current.center = { x: drag.startCenter.x + dx, y: drag.startCenter.y + dy };
        this.editingNoteLayoutUserChanged = true;
        this.placeNoteEditor();
        this.invalidate();
      },
      () => this.endNoteDrags(),
    );
  }

  private noteDragListeners: [string, EventListener][] = [];

  private listenNoteDrag(onMove: (event: PointerEvent) => void, onEnd: () => void): void {
    const move = (e: Event) => onMove(e as PointerEvent);
    const end = () => onEnd();
    this.noteDragListeners = [
      ['pointermove', move],
      ['pointerup', end],
      ['pointercancel', end],
    ];
    for (const [type, listener] of this.noteDragListeners) window.addEventListener(type, listener);
  }

  private endNoteDrags(): void {
    for (const [type, listener] of this.noteDragListeners) window.removeEventListener(type, listener);
    this.noteDragListeners = [];
    this.noteWidthDrag = null;
    if (this.noteMoveDrag) this.noteEditor?.setDragging(false);
    this.noteMoveDrag = null;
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
    if (!this.active) return;
    const cursor = this.chromeSuppressedValue ? 'default' : this.currentCursor();
    if (this.canvas.style.cursor !== cursor) this.canvas.style.cursor = cursor;
  }

  /** The hover update at the last pointer, unless hover chrome is suppressed. */
  refreshHoverFromPointer(): void {
    if (this.chromeSuppressedValue || this.suppressImageControlsValue) return;
    if (this.lastPointer) this.updateHover(this.lastPointer);
    this.syncCursor();
  }

  private currentCursor(): string {
    const interaction = this.interaction;
    if (interaction) {
      switch (interaction.kind) {
        case 'pan':
          return 'grabbing';
        case 'contentPan':
          return interaction.didChange ? 'grabbing' : 'grab';
        case 'scale':
        case 'frameScale':
          return resizeCursorForHandle(interaction.handle);
        case 'rotateCards':
          return rotateCursor;
        case 'zoomDrag':
          return zoomCursor;
        case 'marquee':
        case 'move':
        case 'controlZoom':
        case 'controlRotate':
          break;
        default:
          assertNever(interaction);
      }
    }
    const p = this.lastPointer;
    if (this.frameResizeItemId !== null) {
      if (!p) return 'default';
      const bar = this.frameConfirmBar();
      if (bar && (holds(bar.apply, p) || holds(bar.cancel, p))) return 'pointer';
      const handle = this.frameHandleAt(p);
      return handle !== null ? resizeCursorForHandle(handle) : 'default';
    }
    if (this.hoverControl) return this.hoverControl === 'move' ? 'grab' : 'default';
    const placed = this.imageControlsPlacement();
    if (p && placed && inImageControlsBar(placed.placement, p)) return 'default';
    const gizmo = p && !this.boardLocked ? this.visibleGizmo() : null;
    if (p && gizmo) {
      const { frame, selected } = gizmo;
      const toScreen = (q: Point) => this.screenPoint(q);
      if (knobHit(selected, frame, toScreen, this.scene.camera.zoom, p) !== null) return rotateCursor;
      const handle = this.handleAt(frame, p);
      if (handle !== null) return resizeCursorForHandle(handle);
      if (this.onFrameBand(frame, p)) return 'grab';
    }
    if (this.zoomGesture) return zoomCursor;
    if (this.rotateGesture) return rotateCursor;
    if (this.panHeld || this.boardLocked) return 'grab';
    return 'default';
  }

  private handleAt(frame: OrientedBox, p: Point): number | null {
    for (let k = 0; k < 8; k++) {
      const s = this.screenPoint(handlePoint(frame, k) as Point);
      if (Math.hypot(s.x - p.x, s.y - p.y) < 8) return k;
    }
    return null;
  }

  private onFrameBand(frame: OrientedBox, p: Point): boolean {
    const b = this.boardPoint(p);
    const r = 6 / Math.max(this.scene.camera.zoom, 0.01);
    const local = rotateVector({ x: b.x - frame.center.x, y: b.y - frame.center.y }, -frame.rotation);
    const hw = frame.size.width / 2;
    const hh = frame.size.height / 2;
    const ax = Math.abs(local.x);
    const ay = Math.abs(local.y);
    if (ax > hw + r || ay > hh + r) return false;
    return !(ax < hw - r && ay < hh - r);
  }

  // The handle tooltip: over the green handle or a knob of a visible gizmo.
  private computeGizmoTooltip(p: Point): string | null {
    if (!this.showTooltipsValue || this.boardLocked || this.frameResizeItemId !== null) return null;
    const gizmo = this.visibleGizmo();
    if (!gizmo) return null;
    const { frame, selected } = gizmo;
    const toScreen = (q: Point) => this.screenPoint(q);
    if (greenHandleHit(selected, frame, toScreen, p)) return GREEN_HANDLE_TOOLTIP;
    if (knobHit(selected, frame, toScreen, this.scene.camera.zoom, p) !== null) return KNOB_TOOLTIP;
    return null;
  }

  // Hover update at a canvas point: the control under it, the handle tooltip and the cursor.
  protected updateHover(p: Point): void {
    this.inHoverPass = true;
    try {
      const placed = this.imageControlsPlacement();
      const control = placed ? imageControlAt(placed.placement, p) : null;
      const changed = control !== this.hoverControl;
      this.hoverControl = control;
      this.gizmoTooltip = this.computeGizmoTooltip(p);
      this.updateCanvasTooltip();
      this.syncCursor();
      if (changed) this.invalidate();
    } finally {
      this.inHoverPass = false;
      this.hoverGizmo = undefined;
    }
  }

  /** Sets or removes the canvas's tooltip; written only when it changes. */
  protected updateCanvasTooltip(): void {
    let title: string | null = null;
    if (this.showTooltipsValue && !this.boardLocked && this.gizmoTooltip) title = this.gizmoTooltip;
    else if (this.showTooltipsValue && this.hoverControl && this.imageControlsOwner()) title = IMAGE_CONTROL_TOOLTIPS[this.hoverControl];
    if (title === null) {
      if (this.canvas.hasAttribute('title')) this.canvas.removeAttribute('title');
    } else if (this.canvas.getAttribute('title') !== title) {
      this.canvas.setAttribute('title', title);
    }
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
        if (item) this.startContentPan(item, b);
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

  private startContentPan(item: BoardItem, b: Point): void {
    this.beginUndoIfNeeded();
    this.interaction = { kind: 'contentPan', itemId: item.id, startOffset: { ...item.contentOffset }, startBoard: b, didChange: false };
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
        this.frameResizePress(p, b, event);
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
        if (placed && control) this.startImageControl(control, placed.owner, p, b);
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
      this.startContentPan(hit, b);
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
      case 'contentPan': {
        const item = this.scene.item(interaction.itemId);
        if (!item) return;
        const d = rotateVector(dragDelta(interaction.startBoard, b, shift), -(item.rotation + item.cardRotation));
        if (item.flipX) d.x = -d.x;
        item.contentOffset = { x: interaction.startOffset.x + d.x, y: interaction.startOffset.y + d.y };
        item.clampContentOffset();
        item.syncFocusFromBoard();
        interaction.didChange =
          item.contentOffset.x !== interaction.startOffset.x || item.contentOffset.y !== interaction.startOffset.y;
        this.syncCursor();
        break;
      }
      case 'controlZoom': {
        const item = this.scene.item(interaction.itemId);
        if (!item) return;
        const dx = p.x - interaction.startView.x;
        if (!interaction.moved && Math.abs(dx) <= CONTROL_ZOOM_THRESHOLD_PX) return;
        interaction.moved = true;
        item.contentZoom = clamp(interaction.startZoom * Math.exp(CONTROL_ZOOM_RATE * dx), CONTENT_ZOOM_MIN, CONTENT_ZOOM_MAX);
        item.clampContentOffset();
        item.syncFocusFromBoard();
        interaction.didChange = true;
        break;
      }
      case 'controlRotate': {
        const item = this.scene.item(interaction.itemId);
        if (!item) return;
        const moved = Math.hypot(p.x - interaction.startView.x, p.y - interaction.startView.y);
        if (!interaction.moved && moved <= CONTROL_ROTATE_THRESHOLD_PX) return;
        interaction.moved = true;
        let rotation = interaction.startRotation + Math.atan2(b.y - item.center.y, b.x - item.center.x) - interaction.startAngle;
        if (shift) rotation = Math.floor(rotation / QUARTER_PI + 0.5) * QUARTER_PI;
        item.rotation = rotation;
        item.syncFocusFromBoard();
        interaction.didChange = true;
        break;
      }
      case 'frameScale':
        applyFrameScale(
          this.scene,
          interaction.handle,
          interaction.anchor,
          interaction.rotation,
          interaction.startBoard,
          interaction.original,
          b,
          this.keepAspectRatio !== shift,
        );
        if (Math.hypot(b.x - interaction.startBoard.x, b.y - interaction.startBoard.y) > DRAG_CHANGE_EPSILON) interaction.didChange = true;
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
        this.commitUndoIfNeeded(interaction.didChange);
        break;
      case 'controlZoom': {
        if (interaction.moved) {
          this.commitUndoIfNeeded(interaction.didChange);
          break;
        }
        const item = this.scene.item(interaction.itemId);
        const zoom = clamp(interaction.startZoom * (shift ? CONTROL_ZOOM_SHIFT_CLICK : CONTROL_ZOOM_CLICK), CONTENT_ZOOM_MIN, CONTENT_ZOOM_MAX);
        if (!item || Math.abs(zoom - item.contentZoom) <= 1e-9) {
          this.commitUndoIfNeeded(false);
          break;
        }
        item.contentZoom = zoom;
        item.clampContentOffset();
        item.syncFocusFromBoard();
        this.commitUndoIfNeeded(true);
        break;
      }
      case 'controlRotate': {
        if (interaction.moved) {
          this.commitUndoIfNeeded(interaction.didChange);
          break;
        }
        const item = this.scene.item(interaction.itemId);
        if (!item) {
          this.commitUndoIfNeeded(false);
          break;
        }
        item.rotation = interaction.startRotation + (shift ? -QUARTER_PI : QUARTER_PI);
        item.syncFocusFromBoard();
        this.commitUndoIfNeeded(true);
        break;
      }
      case 'frameScale':
        if (interaction.didChange) {
          if (!this.frameResizePending) this.frameResizePending = interaction.original;
        } else {
          // A press that never left its point changes nothing, not even by rounding.
          restoreFrame(this.scene, interaction.original);
          if (!this.frameResizePending) this.history.drop();
        }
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
    this.gizmoTooltip = null;
    let changed = false;
    if (!this.interaction && this.hoverControl !== null) {
      this.hoverControl = null;
      changed = true;
    }
    this.updateCanvasTooltip();
    this.syncCursor();
    if (changed) this.invalidate();
  }

  protected handleWheel(event: WheelEvent): void {
    if (!this.active) return;
    event.preventDefault();
    if (this.scene.items.length === 0) return;
    const factor = wheelZoomFactor(event);
    if (factor === 1) return;
    this.zoomAt(factor, this.canvasPoint(event));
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
    const editor = this.noteEditor;
    const note = this.editedNote();
    if (!editor || !note) return;
    const rect = this.canvas.getBoundingClientRect();
    const c = this.screenPoint(note.center);
    editor.sync(note, this.scene.camera.zoom, { x: rect.left + c.x, y: rect.top + c.y }, this.scene.boardFlipped);
  }

  /** Removes the note editor without committing. */
  protected destroyNoteEditor(): void {
    this.endNoteDrags();
    this.noteEditor?.destroy();
    this.noteEditor = null;
    this.editingNoteId = null;
    this.editingNoteIsNew = false;
    this.editingNoteOrigin = null;
    this.editingNoteLayoutUserChanged = false;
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

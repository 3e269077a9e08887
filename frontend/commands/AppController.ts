// The one object of a board window that turns a command id into action:
// which commands are enabled and checked, what each does, how key presses
// reach them, the board lock and the settings. Menus, keys, the chrome and
// the automation interface all come through `isEnabled` and `execute`.
//
// Parts of the window that are not built yet arrive as null: a command that
// needs one is reported disabled, so nothing claims a change that never
// happened.
import { activeItems } from '../focus/activeItems.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { BoardDocument } from '../model/BoardDocument.ts';
import { clamp, type Point } from '../model/geometry.ts';
import type { FileService } from '../platform/FileService.ts';
import { checkForUpdates } from './checkForUpdates.ts';
import { CloseGuard, isCloseAllowed, type CloseChoice, type HungSaveChoice } from './CloseGuard.ts';
import type { FileFlows, FlowResult, ImageSource, ImportResult } from './FileFlows.ts';
import { COMMANDS, findCommand, GRID_COMMANDS, type CommandCategory } from './commandRegistry.ts';
import { isViewKeyCombo, type KeyComboEvent } from './keyCombos.ts';
import {
  boardContextEntries,
  focusContextEntries,
  gridBackgroundContextEntries,
  gridContextEntries,
  titlebarContextEntries,
} from './menuEntries.ts';
import { packItems } from './packItems.ts';
import { sendFeedback } from './sendFeedback.ts';
import { showCloseDialog, showCloseDuringSaveDialog } from './showCloseDialog.ts';
import { clampOpacity, type SettingsSnapshot, type SettingsStore } from './SettingsStore.ts';
import type { ShortcutStore } from './ShortcutStore.ts';
import type { ContextMenuOptions } from './showContextMenu.ts';

/** What a window shows: the board or the focus viewer. */
export type AppMode = 'board' | 'focus';
/** The kind of a toast. */
export type ToastKind = 'info' | 'error';

/** The toast texts of the controller. */
export const TOAST = {
  boardIsLocked: 'Board is locked',
  boardLocked: 'Board locked',
  boardUnlocked: 'Board unlocked',
  alwaysOnTop: 'Always on top',
  normalWindow: 'Normal window',
  fullscreenUnavailable: 'Fullscreen is unavailable',
  selectedOptimized: 'Selected images optimized',
  boardOptimized: 'Board optimized',
  newWindowFailed: 'Could not open a new window: ',
} as const;

/** Disabled while the board is locked. */
export const LOCK_DISABLED_COMMANDS: ReadonlySet<string> = new Set([
  'copy',
  'paste',
  'delete',
  'selectAll',
  'flipH',
  'optimize',
  'loadImages',
  'imageZoomIn',
  'imageZoomOut',
  'imageRotateLeft45',
  'imageRotateRight45',
  'resetImage',
  'resizeFrame',
  'extractFrame',
  'addNote',
]);

/** Refused by `execute` while the board is locked. */
export const LOCK_REFUSED_COMMANDS: ReadonlySet<string> = new Set([...LOCK_DISABLED_COMMANDS].filter((id) => id !== 'resizeFrame'));

/** Act on a note's text while it is edited; a focused text field keeps them. */
export const TEXT_EDIT_COMMANDS: ReadonlySet<string> = new Set(['copy', 'paste', 'delete', 'selectAll', 'undo', 'redo']);

const IMAGE_ZOOM_STEP = 1.25;
const CONTENT_ZOOM_MIN = 0.1;
const CONTENT_ZOOM_MAX = 8;
const OPACITY_STEP = 0.08;
const FIT_MARGIN_PX = 16;
const FIT_ZOOM_MIN = 0.02;
const FIT_ZOOM_MAX = 8;
const NEW_WINDOW_WIDTH = 900;
const NEW_WINDOW_HEIGHT = 600;
const NEW_WINDOW_PREFIX = 'kolvex-';

/** The board view as the controller drives it. */
export interface ControllerView {
  readonly scene: BoardDocument;
  readonly cssWidth: number;
  readonly cssHeight: number;
  frameResizeItemId: string | null;
  boardLocked: boolean;
  keepAspectRatio: boolean;
  showTooltips: boolean;
  panGesture: string | null;
  noteEditingActive(): boolean;
  commitNoteEditing(): void;
  endNudge(): void;
  beginFrameResize(): boolean;
  cancelFrameResize(): void;
  canUndo(): boolean;
  canRedo(): boolean;
  undo(): boolean;
  redo(): boolean;
  beginUndoIfNeeded(): void;
  commitUndoIfNeeded(changed: boolean): void;
  copyItems(items: readonly BoardItem[]): number;
  pasteClipboard(): number;
  hasItemClipboard(): boolean;
  deleteItems(ids: Iterable<string>): number;
  selectItems(ids: Iterable<string>): void;
  toggleGrayscale(): boolean;
  fitBoard(): void;
  flipBoard(centerX?: number | null): void;
  addNote(point?: Point): true;
  lastPointerBoardPoint(): Point | null;
  cameraChanged(): void;
  invalidate(): void;
  /** The canvas, whose top-left corner turns canvas points into window points. */
  readonly canvas?: { getBoundingClientRect(): { left: number; top: number } };
  /** Selects the item alone and frames it. */
  focusItem?(id: string): void;
  beginNoteEditing?(id: string, isNew: boolean): unknown;
}

/** The focus viewer as the controller drives it. */
export interface ControllerFocus {
  readonly isGridActive: boolean;
  readonly currentItem: BoardItem | null;
  /** The selected tiles, in selection order. */
  readonly gridSelection: ReadonlySet<string>;
  flipPivot: 'cursor' | 'center';
  deleteGridSelection(): void;
  gridSelectAll(): void;
  clearGridSelection(): void;
  toggleCurrentImageFlip(): void;
  zoomCurrentImage(factor: number): void;
  rotateCurrentImage(angleRad: number): void;
  resetCurrentImage(): void;
  toggleGrid(): void;
  refreshGridButtons(): void;
  sceneDidChange(): void;
  setShowTooltips(on: boolean): void;
  invalidate(): void;
  /** Shows the picture with this id. */
  select?(id: string): void;
}

/** The playback controller as the controller drives it. */
export interface ControllerPlayback {
  playbackItems(): readonly BoardItem[];
  isPlaying(item: BoardItem): boolean;
  setBoardLocked(locked: boolean): void;
  togglePlayback(): void;
  step(delta: number): void;
  cycleSpeed(backwards: boolean): void;
  copyCurrentFrame(): unknown;
  extractCurrentFrame(): unknown;
  setShowTooltips(on: boolean): void;
}

/** The export controller as the controller drives it. */
export interface ControllerExports {
  openPanel(): unknown;
  exportImagesInteractive(): unknown;
}

/** The window shell as the controller drives it. */
export interface ControllerWindowShell {
  applySettings(settings: { windowOpacity: number; alwaysOnTop: boolean }): void;
  toggleClickThrough(): unknown;
  isClickThrough(): boolean;
  requestClose(): unknown;
}

/** The file flows: open, add images, save and the system-clipboard paste. */
export interface ControllerFlows {
  open(): Promise<unknown>;
  loadImages(): Promise<unknown>;
  save(asNew: boolean): Promise<unknown>;
  /** A paste from the system clipboard, after the item clipboard had nothing. */
  pasteSystemClipboard(): Promise<unknown>;
}

/** The dialog windows: in-page or panel windows. */
export interface ControllerDialogs {
  openAbout(): Promise<unknown> | void;
  openSettings(): Promise<unknown> | void;
  openShortcuts(): Promise<unknown> | void;
  closeAll(): void;
}

/** The window's operations that the host or the browser carries out. */
export interface ControllerPlatform {
  readonly isHost: boolean;
  /** Whether the window is fullscreen now (host) or an element is (browser). */
  isFullscreen(): Promise<boolean>;
  setFullscreen(on: boolean): Promise<void>;
  /** Creates a board window in the host; rejects with the failure. */
  createBoardWindow(label: string, url: string): Promise<void>;
  /** Opens the address in a new browsing context. */
  openBrowsingContext(url: string): void;
  /** The document's path without its query. */
  documentPath(): string;
  now(): number;
  setTitle(title: string): void;
  setTooltipsAttribute(on: boolean): void;
  /** Runs the document's editing command on the focused note text; false when it fails. */
  execEditCommand(name: string): boolean;
  /** Whether the system clipboard can be read (through the host or the browser). */
  canReadClipboard?(): boolean;
  /** Whether the system clipboard holds a picture (host only). */
  hasClipboardImage?(): Promise<boolean>;
}

/** The menu bar as the controller refreshes it. */
export interface ControllerMenu {
  refresh(): void;
  setCompact(on: boolean): void;
}

/** The window chrome as the controller refreshes it. */
export interface ControllerChrome {
  refresh(): void;
  setShowTooltips(on: boolean): void;
}

export interface AppControllerOptions {
  session: { readonly scene: BoardDocument };
  view: ControllerView;
  focus?: ControllerFocus | null;
  playback?: ControllerPlayback | null;
  exports?: ControllerExports | null;
  flows?: ControllerFlows | null;
  /** The window's file service; the automation interface may replace it. */
  files?: FileService | null;
  dialogs?: ControllerDialogs | null;
  windowShell?: ControllerWindowShell | null;
  /** Replaces the in-page close dialog; answers "save", "discard" or "cancel". */
  closePrompt?: () => Promise<CloseChoice>;
  /** Replaces the in-page question asked when a close comes while a save has not answered for a while. */
  closeDuringSavePrompt?: () => Promise<HungSaveChoice>;
  /** Closes the window for good once the guard allows it; false when it stayed open. */
  closeWindow?: () => Promise<boolean>;
  shortcuts: ShortcutStore;
  settings: SettingsStore;
  platform: ControllerPlatform;
  toast(text: string, kind?: ToastKind): void;
  error?: (title: string, message: string) => void;
  getMode(): AppMode;
  setMode(mode: AppMode): void;
  refreshUi(): void;
  /** Whether a page-wide modal dialog is open; keys then reach nothing. */
  isModalOpen?: () => boolean;
  /** Opens a context menu; without it the context menus open nothing. */
  openContextMenu?: ((menu: ContextMenuOptions) => void) | null;
}

/** The record the menu bar works through. */
export interface MenuHost {
  execute(id: string): void;
  isEnabled(id: string): boolean;
  state(id: string): boolean;
  comboFor(id: string): string | null;
  checkForUpdates(): void;
  sendFeedback(): void;
  openAbout(): void;
  exitApp(): void;
}

/** The record the context menus work through. */
export type ContextMenuHost = Pick<MenuHost, 'execute' | 'isEnabled' | 'state' | 'comboFor'>;

/** A key event as the key handlers read it. */
export interface ControllerKeyEvent extends KeyComboEvent {
  readonly repeat: boolean;
  readonly target: unknown;
  preventDefault(): void;
}

const CATEGORY_OF: ReadonlyMap<string, CommandCategory> = new Map(COMMANDS.map((command) => [command.id, command.category]));

function nothing(): void {}

/** Whether a key's target keeps text-editing keys for itself. @internal */
export function isTextEntryTarget(target: unknown): boolean {
  if (typeof target !== 'object' || target === null) return false;
  const element = target as { tagName?: unknown; isContentEditable?: unknown; closest?: (selector: string) => unknown };
  const tag = typeof element.tagName === 'string' ? element.tagName.toUpperCase() : '';
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (element.isContentEditable === true) return true;
  return typeof element.closest === 'function' && element.closest('[contenteditable="true"]') != null;
}

/** Runs commands of one board window. */
export class AppController {
  // New command areas (focus viewer, grid, playback, export) go into modules beside this one; the class forwards to them.
  readonly options: AppControllerOptions;
  readonly shortcuts: ShortcutStore;
  readonly settings: SettingsStore;
  menu: ControllerMenu | null = null;
  chrome: ControllerChrome | null = null;
  boardLocked = false;
  lastError: { title: string; message: string } | null = null;
  lastExecuted: string | null = null;
  contextBoardPoint: Point | null = null;
  /** The file service the flows use. */
  files: FileService | null;
  #fileFlows: FileFlows | null = null;
  /** Guards the window's close and the replacement of its board while it has changes. */
  readonly closeGuard: CloseGuard;
  #lastWindowLabelMs = 0;

  constructor(options: AppControllerOptions) {
    this.options = options;
    this.shortcuts = options.shortcuts;
    this.settings = options.settings;
    this.files = options.files ?? null;
    this.closeGuard = new CloseGuard({
      host: {
        commit: () => this.view.commitNoteEditing(),
        isDirty: () => this.scene.dirty,
        save: () => this.#saveForClose(),
        prompt: options.closePrompt ?? showCloseDialog,
      },
    });
    this.shortcuts.migrateDefaultsIfNeeded();
    this.applySettings(this.settings.snapshot());
  }

  get scene(): BoardDocument {
    return this.options.session.scene;
  }

  get view(): ControllerView {
    return this.options.view;
  }

  get focus(): ControllerFocus | null {
    return this.options.focus ?? null;
  }

  /** The board's file location, or null. */
  filePath(): string | null {
    return this.scene.fileURL;
  }

  /** Gives the controller its open, import, paste and save flows. */
  attachFlows(flows: FileFlows): void {
    this.#fileFlows = flows;
  }

  /** The file flows as the commands call them. */
  get flows(): ControllerFlows | null {
    const flows = this.#fileFlows;
    if (!flows) return this.options.flows ?? null;
    return {
      open: () => flows.openFiles(),
      loadImages: () => flows.openImages(),
      save: (asNew) => flows.save(asNew),
      pasteSystemClipboard: () => flows.pasteFromOsClipboard(),
    };
  }

  attachMenu(menu: ControllerMenu): void {
    this.menu = menu;
  }

  attachChrome(chrome: ControllerChrome): void {
    this.chrome = chrome;
    chrome.refresh();
  }

  isLocked(): boolean {
    return this.boardLocked;
  }

  isClickThrough(): boolean {
    return this.options.windowShell?.isClickThrough() ?? false;
  }

  /** The last reported failure. */
  errors(): { title: string; message: string } | null {
    return this.lastError;
  }

  /** Records and shows a failure: an error toast and the file service's error dialog. */
  reportError(title: string, message: string): void {
    this.lastError = { title, message };
    this.options.toast(`${title}: ${message}`, 'error');
    void this.files?.showError(title, message).catch(nothing);
    this.options.error?.(title, message);
  }

  // ---- File flows --------------------------------------------------------

  #requireFlows(): FileFlows {
    if (!this.#fileFlows) throw new Error('The file flows are not attached');
    return this.#fileFlows;
  }

  openFiles(): Promise<FlowResult> {
    return this.#requireFlows().openFiles();
  }

  openImages(): Promise<FlowResult> {
    return this.#requireFlows().openImages();
  }

  openPaths(paths: readonly string[]): Promise<FlowResult> {
    return this.#requireFlows().openPaths(paths);
  }

  openScenePath(path: string): Promise<FlowResult> {
    return this.#requireFlows().openScenePath(path);
  }

  loadPaths(paths: readonly string[], point?: Point): Promise<FlowResult> {
    return this.#requireFlows().loadPaths(paths, point);
  }

  importPathsAt(paths: readonly string[], point: Point): Promise<FlowResult> {
    return this.#requireFlows().importPathsAt(paths, point);
  }

  importFilesAt(files: readonly File[], point: Point, pasted = false): Promise<ImportResult> {
    return this.#requireFlows().importFilesAt(files, point, pasted);
  }

  collectImageSources(paths: readonly string[]): Promise<{ sources: ImageSource[]; failed: number }> {
    return this.#requireFlows().collectImageSources(paths);
  }

  addImageSources(sources: readonly ImageSource[], point: Point, options: { refit: boolean; failed: number }): Promise<ImportResult> {
    return this.#requireFlows().addImageSources(sources, point, options);
  }

  reportOpenFailures(count: number, message?: string): void {
    this.#requireFlows().reportOpenFailures(count, message);
  }

  pasteFromOsClipboard(): Promise<number> {
    return this.#requireFlows().pasteFromOsClipboard();
  }

  save(asNew: boolean): Promise<boolean> {
    return this.#requireFlows().save(asNew);
  }

  writeScene(board: BoardDocument, asNew: boolean): Promise<boolean> {
    return this.#requireFlows().writeScene(board, asNew);
  }

  saveToPath(path: string): Promise<boolean> {
    return this.#requireFlows().saveToPath(path);
  }

  /** Closes the dialog windows and asks the close guard whether the board may be given up. */
  async canProceed(): Promise<boolean> {
    this.closeAllWindows();
    // "Don't Save" is not marked clean here: the board is only given up
    // once an Open replaces it, and a failed Open keeps it changed.
    return this.closeGuard.canProceed();
  }

  // ---- Active items ----------------------------------------------------

  /** The items Copy, Delete, Flip Image and the image commands act on. */
  activeItems(): BoardItem[] {
    return activeItems(this.scene, this.options.getMode(), this.focus);
  }

  activeImageItems(): BoardItem[] {
    return this.activeItems().filter((item) => item.kind === 'image');
  }

  // ---- Enabled and checked ----------------------------------------------

  /** The checked mark of a menu row. */
  state(id: string): boolean {
    const grid = this.scene.grid;
    switch (id) {
      case 'alwaysOnTop':
        return this.settings.alwaysOnTop;
      case 'clickThrough':
        return this.isClickThrough();
      case 'toggleSubViewGrid':
        return this.focus?.isGridActive ?? false;
      case 'lockBoard':
        return this.boardLocked;
      case 'resizeFrame':
        return this.view.frameResizeItemId !== null;
      case 'toggleGrid':
        return grid.visible;
      case 'gridLines':
        return grid.visible && grid.style === 'lines';
      case 'gridDots':
        return grid.visible && grid.style === 'dots';
      case 'snapToGrid':
        return grid.snap;
      case 'togglePlayback': {
        const playback = this.options.playback;
        return playback ? playback.playbackItems().some((item) => playback.isPlaying(item)) : false;
      }
      case 'grayscaleImages': {
        const pictures = this.scene.items.filter((item) => item.kind === 'image');
        return pictures.length > 0 && pictures.every((item) => item.grayscale);
      }
      default:
        return false;
    }
  }

  /** Whether the command can run now. */
  isEnabled(id: string): boolean {
    const mode = this.options.getMode();
    const isFocus = mode === 'focus';
    const focus = this.focus;
    const isGridShown = isFocus && (focus?.isGridActive ?? false);
    const category = CATEGORY_OF.get(id);
    if (this.view.noteEditingActive() && TEXT_EDIT_COMMANDS.has(id)) return true;
    if (isGridShown && (category === 'Images' || category === 'Playback')) return false;
    if (this.boardLocked && LOCK_DISABLED_COMMANDS.has(id)) return false;
    if (id === 'addNote') return !isFocus && !this.boardLocked;
    const hasPicture = this.scene.items.some((item) => item.kind === 'image');
    const hasContent = this.scene.items.some((item) => item.kind === 'image' || item.kind === 'note');
    if (!hasContent && !isFocus && GRID_COMMANDS.includes(id)) return true;
    // A locked board must stay unlockable even when it is empty (undone to
    // nothing, or an empty board opened), or it could never take items again.
    if (id === 'lockBoard' && this.boardLocked && !isFocus) return true;
    if (category === 'Board') {
      if (!hasContent) return false;
      if (isFocus && id !== 'grayscaleImages') return false;
    }
    return this.#isEnabledByCommand(id, isFocus, isGridShown, hasPicture, hasContent);
  }

  #isEnabledByCommand(id: string, isFocus: boolean, isGridShown: boolean, hasPicture: boolean, hasContent: boolean): boolean {
    const o = this.options;
    switch (id) {
      case 'open':
      case 'loadImages':
      case 'save':
      case 'saveAs':
        return this.flows != null;
      case 'exportBoard':
        return o.exports != null && hasContent;
      case 'exportImages':
        return o.exports != null && hasPicture;
      case 'settings':
        return o.dialogs != null;
      case 'alwaysOnTop':
      case 'clickThrough':
      case 'increaseOpacity':
      case 'decreaseOpacity':
        return o.windowShell != null;
      case 'undo':
        return this.view.canUndo();
      case 'redo':
        return this.view.canRedo();
      case 'selectAll':
        return isFocus ? isGridShown && hasPicture : this.scene.items.length > 0;
      case 'clearSelection':
        return isFocus ? isGridShown && (this.focus?.gridSelection.size ?? 0) > 0 : this.scene.selection.size > 0;
      case 'copy':
      case 'delete':
        return this.activeItems().length > 0;
      case 'flipH':
      case 'imageZoomIn':
      case 'imageZoomOut':
      case 'imageRotateLeft45':
      case 'imageRotateRight45':
        return this.activeImageItems().length > 0;
      case 'resetImage':
        return this.activeImageItems().some((item) => (isFocus ? item.hasFocusTransformChanges : item.hasImageTransformChanges));
      case 'toggleSubViewGrid':
        return isFocus && this.focus != null;
      case 'resizeFrame':
        return !isFocus && this.scene.selection.size === 1 && this.activeImageItems().length === 1;
      case 'optimize':
      case 'grayscaleImages':
        return hasPicture;
      case 'togglePlayback':
      case 'playbackNextFrame':
      case 'playbackPrevFrame':
      case 'playbackSpeedUp':
      case 'playbackSpeedDown':
      case 'copyFrame':
      case 'extractFrame':
        return (o.playback?.playbackItems().length ?? 0) > 0;
      default:
        return true;
    }
  }

  // ---- Execute ---------------------------------------------------------

  /** Runs a command; asynchronous ones finish later. */
  execute(id: string): void {
    const view = this.view;
    view.endNudge();
    if (id !== 'resizeFrame' && view.frameResizeItemId !== null) view.cancelFrameResize();
    if (view.noteEditingActive()) {
      if (TEXT_EDIT_COMMANDS.has(id)) {
        try {
          this.options.platform.execEditCommand(id);
        } catch {
          // The note keeps its text; nothing else to do.
        }
        this.refresh();
        return;
      }
      view.commitNoteEditing();
    }
    if (this.boardLocked && LOCK_REFUSED_COMMANDS.has(id)) {
      this.options.toast(TOAST.boardIsLocked);
      return;
    }
    this.lastExecuted = id;
    this.#perform(id);
    this.refresh();
  }

  #perform(id: string): void {
    const o = this.options;
    const view = this.view;
    const isFocus = o.getMode() === 'focus';
    const focus = this.focus;
    const isGridShown = isFocus && (focus?.isGridActive ?? false);
    switch (id) {
      case 'open':
        return this.#runAsync(this.flows?.open());
      case 'loadImages':
        return this.#runAsync(this.flows?.loadImages());
      case 'save':
        return this.#runAsync(this.flows?.save(false));
      case 'saveAs':
        return this.#runAsync(this.flows?.save(true));
      case 'exportBoard':
        return void o.exports?.openPanel();
      case 'exportImages':
        return void o.exports?.exportImagesInteractive();
      case 'settings':
        return this.openSettings();
      case 'undo':
        view.undo();
        return this.afterEdit();
      case 'redo':
        view.redo();
        return this.afterEdit();
      case 'copy':
        return void view.copyItems(this.activeItems());
      case 'paste':
        return this.pasteNow();
      case 'delete':
        if (isGridShown && focus) return focus.deleteGridSelection();
        if (this.activeItems().length === 0) return;
        view.deleteItems(this.activeItems().map((item) => item.id));
        return this.afterEdit();
      case 'selectAll':
        if (isGridShown && focus) return focus.gridSelectAll();
        return view.selectItems(this.scene.items.map((item) => item.id));
      case 'clearSelection':
        if (isGridShown && focus) return focus.clearGridSelection();
        return view.selectItems([]);
      case 'flipH':
        if (isFocus) return focus?.toggleCurrentImageFlip();
        return this.#asOneEdit(this.activeItems(), (item) => {
          item.flipX = !item.flipX;
        });
      case 'imageZoomIn':
      case 'imageZoomOut': {
        const factor = id === 'imageZoomIn' ? IMAGE_ZOOM_STEP : 1 / IMAGE_ZOOM_STEP;
        if (isFocus) return focus?.zoomCurrentImage(factor);
        return this.#asOneEdit(this.activeImageItems(), (item) => {
          item.contentZoom = clamp(item.contentZoom * factor, CONTENT_ZOOM_MIN, CONTENT_ZOOM_MAX);
          item.clampContentOffset();
        });
      }
      case 'imageRotateLeft45':
      case 'imageRotateRight45': {
        const angleRad = id === 'imageRotateLeft45' ? -Math.PI / 4 : Math.PI / 4;
        if (isFocus) return focus?.rotateCurrentImage(angleRad);
        return this.#asOneEdit(this.activeImageItems(), (item) => {
          item.rotation += angleRad;
        });
      }
      case 'resetImage':
        if (isFocus) return focus?.resetCurrentImage();
        return this.#asOneEdit(this.activeImageItems(), (item) => item.resetImageTransform(), false);
      case 'resizeFrame':
        return void view.beginFrameResize();
      case 'addNote':
        if (!isFocus) view.addNote();
        return;
      case 'newWindow':
        return this.#runAsync(this.newWindow());
      case 'alwaysOnTop':
        return this.toggleAlwaysOnTop();
      case 'clickThrough':
        return void o.windowShell?.toggleClickThrough();
      case 'increaseOpacity':
        return this.adjustOpacity(OPACITY_STEP);
      case 'decreaseOpacity':
        return this.adjustOpacity(-OPACITY_STEP);
      case 'fullscreen':
        return this.#runAsync(this.toggleFullscreen());
      case 'toggleSubViewGrid':
        if (isFocus) focus?.toggleGrid();
        return;
      case 'lockBoard':
        return this.toggleBoardLock();
      case 'toggleGrid':
        this.scene.grid.visible = !this.scene.grid.visible;
        return view.invalidate();
      case 'gridLines':
      case 'gridDots':
        this.scene.grid.style = id === 'gridLines' ? 'lines' : 'dots';
        this.scene.grid.visible = true;
        return view.invalidate();
      case 'snapToGrid': {
        const grid = this.scene.grid;
        grid.snap = !grid.snap;
        if (grid.snap) {
          grid.visible = true;
          if (grid.style === 'none') grid.style = 'lines';
        }
        return view.invalidate();
      }
      case 'flipBoard':
        return this.toggleBoardFlip();
      case 'optimize':
        return this.optimize();
      case 'grayscaleImages':
        view.toggleGrayscale();
        return this.afterEdit();
      case 'fitBoard':
        return view.fitBoard();
      case 'togglePlayback':
        return o.playback?.togglePlayback();
      case 'playbackNextFrame':
        return o.playback?.step(1);
      case 'playbackPrevFrame':
        return o.playback?.step(-1);
      case 'playbackSpeedUp':
        return o.playback?.cycleSpeed(false);
      case 'playbackSpeedDown':
        return o.playback?.cycleSpeed(true);
      case 'copyFrame':
        return void o.playback?.copyCurrentFrame();
      case 'extractFrame':
        return void o.playback?.extractCurrentFrame();
      default:
        return;
    }
  }

  // Asynchronous commands report their own failures; whatever still escapes
  // is dropped here on purpose, so no rejection goes unhandled.
  #runAsync(work: Promise<unknown> | undefined): void {
    void work?.catch(nothing);
  }

  // One edit over the items: one undo step, committed as changed even when
  // every value was already at its limit; nothing at all without items.
  #asOneEdit(items: readonly BoardItem[], change: (item: BoardItem) => void, syncFocus = true): void {
    if (items.length === 0) return;
    this.view.beginUndoIfNeeded();
    for (const item of items) {
      change(item);
      if (syncFocus && item.kind === 'image') item.syncFocusFromBoard();
    }
    this.view.commitUndoIfNeeded(true);
    this.afterEdit();
  }

  /** Tells the focus viewer the board changed, then refreshes. */
  afterEdit(): void {
    this.focus?.sceneDidChange();
    this.refresh();
  }

  /** Pastes the board's own item clipboard; the system clipboard when that is empty. */
  pasteNow(): void {
    if (this.#fileFlows) {
      this.#runAsync(this.#fileFlows.pasteNow());
      return;
    }
    if (this.boardLocked) {
      this.options.toast(TOAST.boardIsLocked);
      return;
    }
    if (this.view.hasItemClipboard()) {
      this.view.pasteClipboard();
      this.afterEdit();
      return;
    }
    this.#runAsync(this.options.flows?.pasteSystemClipboard());
  }

  /** Arranges the pictures (or the selected ones) in rows. */
  optimize(): void {
    const scene = this.scene;
    const pictures = scene.items.filter((item) => item.kind === 'image');
    if (pictures.length === 0) return;
    const selected = pictures.filter((item) => scene.selection.has(item.id));
    const isAll = selected.length === pictures.length || selected.length < 2;
    const targets = isAll ? pictures : selected;
    const view = this.view;
    view.beginUndoIfNeeded();
    const bounds = packItems(targets, { ...scene.camera.center }, { width: view.cssWidth, height: view.cssHeight });
    if (bounds && isAll) {
      const availableWidth = Math.max(1, view.cssWidth - FIT_MARGIN_PX);
      const availableHeight = Math.max(1, view.cssHeight - FIT_MARGIN_PX);
      const zoom = clamp(Math.min(availableWidth / Math.max(1, bounds.width), availableHeight / Math.max(1, bounds.height)), FIT_ZOOM_MIN, FIT_ZOOM_MAX);
      scene.camera = { center: { x: bounds.x + bounds.width / 2, y: bounds.y + bounds.height / 2 }, zoom };
      view.cameraChanged();
    } else {
      scene.bringToFront(targets.map((item) => item.id));
    }
    view.commitUndoIfNeeded(true);
    this.options.toast(isAll ? TOAST.boardOptimized : TOAST.selectedOptimized);
    this.afterEdit();
  }

  /** Locks or unlocks the board. */
  toggleBoardLock(): void {
    this.view.commitNoteEditing();
    this.boardLocked = !this.boardLocked;
    this.view.boardLocked = this.boardLocked;
    if (this.focus?.isGridActive) this.focus.refreshGridButtons();
    this.options.playback?.setBoardLocked(this.boardLocked);
    if (this.boardLocked) this.view.selectItems([]);
    this.options.toast(this.boardLocked ? TOAST.boardLocked : TOAST.boardUnlocked);
    this.view.invalidate();
    this.refresh();
  }

  /** Mirrors the board about the pointer or the view's centre, or unmirrors it. */
  toggleBoardFlip(): void {
    if (this.options.getMode() !== 'board') return;
    const pivot = this.settings.flipPivot === 'cursor' ? this.view.lastPointerBoardPoint() : null;
    this.view.flipBoard(pivot ? pivot.x : null);
    this.view.invalidate();
    this.refresh();
  }

  // ---- Window commands -------------------------------------------------

  toggleAlwaysOnTop(): void {
    const isOn = !this.settings.alwaysOnTop;
    this.settings.setAlwaysOnTop(isOn);
    this.applySettings(this.settings.snapshot());
    this.options.toast(isOn ? TOAST.alwaysOnTop : TOAST.normalWindow);
  }

  adjustOpacity(delta: number): void {
    const value = clampOpacity(this.settings.windowOpacity + delta);
    this.setWindowOpacity(value);
    this.options.toast(`Opacity ${Math.round(value * 100)}%`);
  }

  setWindowOpacity(value: number): void {
    this.settings.setWindowOpacity(clampOpacity(value));
    this.applySettings(this.settings.snapshot());
  }

  /** Enters or leaves fullscreen; "Fullscreen is unavailable" on failure. */
  async toggleFullscreen(): Promise<void> {
    const platform = this.options.platform;
    try {
      await platform.setFullscreen(!(await platform.isFullscreen()));
    } catch {
      this.options.toast(TOAST.fullscreenUnavailable);
    }
  }

  /** Leaves fullscreen on Escape; failures are of no interest. */
  async exitFullscreenOnEscape(): Promise<void> {
    const platform = this.options.platform;
    try {
      if (await platform.isFullscreen()) await platform.setFullscreen(false);
    } catch {
      // Escape has nothing to undo when fullscreen cannot be read or left.
    }
  }

  /** The label of a new board window, unique even within one millisecond. @internal */
  nextWindowLabel(): string {
    const nowMs = Math.floor(this.options.platform.now());
    this.#lastWindowLabelMs = nowMs > this.#lastWindowLabelMs ? nowMs : this.#lastWindowLabelMs + 1;
    return `${NEW_WINDOW_PREFIX}${this.#lastWindowLabelMs}`;
  }

  /** Opens another board window with an empty board. */
  async newWindow(): Promise<void> {
    const platform = this.options.platform;
    const path = platform.documentPath();
    if (platform.isHost) {
      // The host's web views refuse window.open, so a failed creation has no
      // fallback there: say so instead of failing silently.
      try {
        await platform.createBoardWindow(this.nextWindowLabel(), path);
      } catch (failure) {
        const message = failure instanceof Error ? failure.message : String(failure);
        this.options.toast(`${TOAST.newWindowFailed}${message}`, 'error');
      }
      return;
    }
    platform.openBrowsingContext(`${path}?new=${Math.floor(platform.now())}`);
  }

  toggleClickThrough(): void {
    void this.options.windowShell?.toggleClickThrough();
  }

  exitApp(): void {
    const shell = this.options.windowShell;
    if (shell) void shell.requestClose();
    else this.#runAsync(this.requestClose());
  }

  // ---- Dialog windows --------------------------------------------------

  openAbout(): void {
    this.#runAsync(this.options.dialogs?.openAbout() ?? undefined);
  }

  openSettings(): void {
    this.#runAsync(this.options.dialogs?.openSettings() ?? undefined);
  }

  openShortcuts(): void {
    this.#runAsync(this.options.dialogs?.openShortcuts() ?? undefined);
  }

  closeAllWindows(): void {
    this.options.dialogs?.closeAll();
  }

  // ---- Settings, title and refresh -------------------------------------

  /** Applies a settings snapshot to every part of the window. */
  applySettings(snapshot: SettingsSnapshot): void {
    const view = this.view;
    view.keepAspectRatio = snapshot.keepAspectRatio;
    view.showTooltips = snapshot.showTooltips;
    view.panGesture = this.shortcuts.effectiveGesture('gesturePan');
    const focus = this.focus;
    if (focus) {
      focus.setShowTooltips(snapshot.showTooltips);
      focus.flipPivot = snapshot.focusFlipPivot;
    }
    this.options.playback?.setShowTooltips(snapshot.showTooltips);
    this.options.platform.setTooltipsAttribute(snapshot.showTooltips);
    this.options.windowShell?.applySettings({ windowOpacity: snapshot.windowOpacity, alwaysOnTop: snapshot.alwaysOnTop });
    this.chrome?.setShowTooltips(snapshot.showTooltips);
    this.menu?.setCompact(snapshot.menuBarMode === 'compact');
    view.invalidate();
    focus?.invalidate();
    this.refresh();
  }

  /** Sets the document title from the board's file and dirty mark. */
  updateTitle(): void {
    const path = this.filePath();
    this.options.platform.setTitle(path === null ? 'Untitled*' : `${fileStem(path)}${this.scene.dirty ? '*' : ''}`);
  }

  /** Re-renders an open menu, the chrome and the title, and redraws. */
  refresh(): void {
    this.menu?.refresh();
    this.chrome?.refresh();
    this.updateTitle();
    this.options.refreshUi();
  }

  /**
   * The close decision without closing: closes the dialog windows, asks the
   * close guard, answers whether the window may close. "Don't Save" leaves
   * the board changed here; only a close that happens marks it clean
   * (`requestClose`), so a window that stays still asks next time.
   */
  async confirmClose(): Promise<boolean> {
    this.closeAllWindows();
    return isCloseAllowed(await this.closeGuard.confirmClose());
  }

  /**
   * The window's close road (its close button, the window manager, Exit,
   * Ctrl+Q): asks the close guard, then closes the window; true when it
   * went. A board given up with "Don't Save" is marked changed again when
   * the window stays open after all.
   */
  async requestClose(): Promise<boolean> {
    this.closeAllWindows();
    const closeWindow = this.options.closeWindow ?? (async () => false);
    let givenUp: BoardDocument | null = null;
    const result = await this.closeGuard.requestClose({
      closeWindow,
      markClean: () => {
        givenUp = this.scene;
        this.#setDirty(givenUp, false);
      },
      markDirty: () => {
        if (givenUp) this.#setDirty(givenUp, true);
      },
      askCloseDuringSave: this.options.closeDuringSavePrompt ?? showCloseDuringSaveDialog,
    });
    return result.isClosed;
  }

  #setDirty(scene: BoardDocument, dirty: boolean): void {
    scene.dirty = dirty;
    this.refresh();
  }

  // The close guard's save: the board's own file, not as a new one.
  async #saveForClose(): Promise<boolean> {
    return (await this.flows?.save(false)) === true;
  }

  menuHost(): MenuHost {
    return {
      ...this.contextMenuHost(),
      // Both flows report their own failures and never reject.
      checkForUpdates: () => void checkForUpdates(),
      sendFeedback: () => void sendFeedback(),
      openAbout: () => this.openAbout(),
      exitApp: () => this.exitApp(),
    };
  }

  contextMenuHost(): ContextMenuHost {
    return {
      execute: (id) => this.execute(id),
      isEnabled: (id) => this.isEnabled(id),
      state: (id) => this.state(id),
      comboFor: (id) => this.shortcuts.effectiveCombo(id),
    };
  }

  // ---- Context menus ---------------------------------------------------

  #openContextMenu(menu: Omit<ContextMenuOptions, 'host'>): void {
    this.options.openContextMenu?.({ ...menu, host: this.contextMenuHost() });
  }

  /** The board's menu at a canvas point; its board point is where a note goes. */
  showBoardContextMenu(canvasPoint: Point, boardPoint: Point): void {
    this.contextBoardPoint = { ...boardPoint };
    const origin = this.view.canvas?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const view = this.view;
    const selected = this.scene.sortedSelection();
    const focus = this.focus;
    const picture = selected.filter((item) => item.kind === 'image');
    const entries = boardContextEntries({
      host: this.contextMenuHost(),
      mode: this.options.getMode(),
      isLocked: this.boardLocked,
      selectedKinds: selected.map((item) => item.kind),
      addNoteHere: () => {
        view.endNudge();
        view.addNote(this.contextBoardPoint ?? undefined);
        this.refresh();
      },
      editNote: () => {
        const note = this.scene.sortedSelection()[0];
        view.endNudge();
        if (note?.kind === 'note') view.beginNoteEditing?.(note.id, false);
        this.refresh();
      },
      // Only a window with a focus viewer can show a picture there.
      showInFocus:
        focus?.select && picture.length === 1
          ? () => {
              this.options.setMode('focus');
              focus.select?.(picture[0].id);
              this.refresh();
            }
          : null,
    });
    this.#openContextMenu({ kind: 'board', x: canvasPoint.x + origin.left, y: canvasPoint.y + origin.top, entries });
  }

  /** The focus viewer's menu at a window point. */
  showFocusContextMenu(point: Point): void {
    const entries = focusContextEntries(this.contextMenuHost(), this.scene.items.length > 0, () => this.#showInBoard(this.focus?.currentItem ?? null));
    this.#openContextMenu({ kind: 'focus', x: point.x, y: point.y, entries });
  }

  /** The tile grid's menu at a window point: of a tile ("grid") or of its background. */
  showGridContextMenu(point: Point, kind: 'grid' | 'grid-background'): void {
    if (kind === 'grid') {
      const current = this.focus?.currentItem ?? null;
      const entries = gridContextEntries(this.contextMenuHost(), current !== null, () => {
        if (current?.kind === 'image') this.#showInBoard(current);
      });
      this.#openContextMenu({ kind, x: point.x, y: point.y, entries });
      return;
    }
    const platform = this.options.platform;
    const { entries, checksClipboard } = gridBackgroundContextEntries(this.contextMenuHost(), {
      isItemClipboardEmpty: !this.view.hasItemClipboard(),
      hasHostFiles: platform.isHost,
      canReadClipboard: platform.canReadClipboard?.() ?? false,
    });
    const ask = platform.hasClipboardImage?.bind(platform);
    this.#openContextMenu({ kind, x: point.x, y: point.y, entries, pasteCheck: checksClipboard && ask ? ask : null });
  }

  /** The header's menu at a window point. */
  showTitlebarContextMenu(point: Point): void {
    const entries = titlebarContextEntries(this.contextMenuHost(), this.settings.windowOpacity, (value) => this.setWindowOpacity(value));
    this.#openContextMenu({ kind: 'titlebar', x: point.x, y: point.y, entries });
  }

  #showInBoard(item: BoardItem | null): void {
    this.options.setMode('board');
    if (item) this.view.focusItem?.(item.id);
    this.refresh();
  }

  // ---- Keys ------------------------------------------------------------

  /** The window's key handler, ahead of the page's others; whether it handled the key. */
  handleGlobalKey(event: ControllerKeyEvent): boolean {
    if (this.options.isModalOpen?.()) return false;
    if ((event.ctrlKey || event.metaKey) && !event.altKey && !event.shiftKey && event.key.toLowerCase() === 'q') {
      event.preventDefault();
      this.exitApp();
      return true;
    }
    const match = this.shortcuts.commandForEvent(event);
    if (!match || isViewKeyCombo(match.combo)) return false;
    if (event.repeat && !findCommand(match.id)?.repeatable) return true;
    if (TEXT_EDIT_COMMANDS.has(match.id) && isTextEntryTarget(event.target)) return false;
    if (!this.isEnabled(match.id)) return false;
    // The system's paste event brings pasted files to the board view; in
    // focus mode the board view listens to nothing, so Paste runs here.
    if (match.id === 'paste' && !this.view.hasItemClipboard() && this.options.getMode() === 'board') return false;
    event.preventDefault();
    this.execute(match.id);
    return true;
  }

  /** The views' key router for keys without Ctrl or Meta; whether it handled the key. */
  handleViewKey(event: ControllerKeyEvent): boolean {
    if (this.options.isModalOpen?.()) return false;
    if (this.view.noteEditingActive() || event.ctrlKey || event.metaKey) return false;
    const match = this.shortcuts.commandForEvent(event);
    if (!match || !isViewKeyCombo(match.combo)) return false;
    if (event.repeat && !findCommand(match.id)?.repeatable) return true;
    if (!this.isEnabled(match.id)) return false;
    this.execute(match.id);
    return true;
  }
}

// The file name without folder and last extension.
function fileStem(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? path;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// The automation interface `__kolvex`: one record through which an outside
// harness drives a board window. Nearly every member forwards to one
// operation of the window's parts and passes the answer back unchanged.
// Coordinates are points in the board canvas's CSS pixels. Members of parts
// the window does not have yet answer an empty value.
import type { AppController, AppMode } from '../commands/AppController.ts';
import type { CommandCategory } from '../commands/commandRegistry.ts';
import type { MenuBar } from '../commands/MenuBar.ts';
import { isContextMenuOpen } from '../commands/showContextMenu.ts';
import type { InPageDialogs } from '../commands/createControllerDialogs.ts';
import type { SettingsStore } from '../commands/SettingsStore.ts';
import type { ShortcutStore } from '../commands/ShortcutStore.ts';
import type { BoardView } from '../board/BoardView.ts';
import type { FocusViewer } from '../focus/FocusViewer.ts';
import { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardSession, ItemLoadError } from '../model/BoardSession.ts';
import type { Point } from '../model/geometry.ts';
import { serializeScene } from '../model/board-file/sceneFile.ts';
import { encodeBase64 } from '../model/board-file/base64.ts';
import type { ExportController } from '../playback-export/ExportController.ts';
import { defaultExportOptions, readExportFormat, type ExportOptions } from '../playback-export/exportOptions.ts';
import { MemoryExportTarget } from '../playback-export/exportTargets.ts';
import type { PlaybackController } from '../playback-export/PlaybackController.ts';
import { exportDataUrl } from '../playback-export/renderBoardExport.ts';
import { MemoryFileService } from '../platform/MemoryFileService.ts';
import type { Toaster, ToastKind } from './showToast.ts';
import type { WindowChrome } from './WindowChrome.ts';
import { WindowShell } from './WindowShell.ts';
import { restoredWindowSize, savableWindowSize, type WindowBridge } from '../platform/WindowBridge.ts';

/** The parts of a board window the automation interface reaches. */
export interface AutomationParts {
  session: BoardSession;
  view: BoardView;
  /** The focus viewer, or null until it exists. */
  focus: FocusViewer | null;
  controller: AppController | null;
  /** The menu bar and the chrome, null with the chrome off. */
  menuBar?: MenuBar | null;
  chrome?: WindowChrome | null;
  /** The window shell, or null until it exists. */
  windowShell?: WindowShell | null;
  settings: SettingsStore;
  shortcuts: ShortcutStore;
  toaster: Toaster;
  getMode(): AppMode;
  setMode(mode: AppMode): void;
  applyFullscreen(state: boolean): void;
  loadFixtureScene(name: string): Promise<{ scene: BoardDocument; errors: ItemLoadError[] }>;
  buildStressScene(count: number, huge: number): Promise<BoardDocument>;
  /** Tells the parts that the board was replaced: focus viewer, redraw, playback. */
  boardReplaced(): void;
  playback?: PlaybackController | null;
  exports?: ExportController | null;
  /** The in-page About, Settings and Keyboard Shortcuts windows. */
  dialogs?: InPageDialogs | null;
}

const nothing = (): void => undefined;

// The close dialog while it asks, as {title, detail, buttons: their texts}.
function openCloseDialog(): { title: string; detail: string; buttons: string[] } | null {
  const dialog = document.querySelector('[data-testid="close-dialog"]');
  if (!dialog) return null;
  return {
    title: dialog.querySelector('#close-dialog-title')?.textContent ?? '',
    detail: dialog.querySelector('#close-dialog-detail')?.textContent ?? '',
    buttons: [...dialog.querySelectorAll('button')].map((button) => button.textContent ?? ''),
  };
}

// The close dialog's button "close-" + which ("save", "discard" or "cancel"), or null.
function closeDialogButton(which: string): HTMLButtonElement | null {
  if (!['save', 'discard', 'cancel'].includes(which)) return null;
  return document.querySelector<HTMLButtonElement>(`[data-testid="close-dialog"] [data-testid="close-${which}"]`);
}

interface ContextRow {
  id: string | null;
  title: string;
  enabled: boolean;
  checked: boolean;
}

// The rows of the open context menu: outside its submenus, or inside them.
function contextRows(inSubmenus: boolean): ContextRow[] {
  const menu = document.querySelector('.board-context-menu');
  if (!menu) return [];
  return [...menu.querySelectorAll<HTMLElement>('.menu-item')]
    .filter((row) => (row.closest('.menu-submenu') !== null) === inSubmenus)
    .map((row) => ({
      id: row.getAttribute('data-command'),
      title: row.querySelector('.menu-item-title')?.textContent ?? '',
      enabled: row.getAttribute('data-enabled') !== 'false',
      checked: row.getAttribute('data-checked') === 'true',
    }));
}

function clickContextRow(title: string): boolean {
  const menu = document.querySelector('.board-context-menu');
  const row = [...(menu?.querySelectorAll<HTMLElement>('.menu-item') ?? [])].find(
    (candidate) => candidate.querySelector('.menu-item-title')?.textContent === title,
  );
  if (!row || row.getAttribute('data-enabled') === 'false') return false;
  row.click();
  return true;
}

/** Builds the record published as `__kolvex`. */
export function buildAutomation(parts: AutomationParts): Record<string, unknown> {
  const { session, view, controller, toaster } = parts;
  const focus = parts.focus;
  const playback = parts.playback ?? null;
  const exports = parts.exports ?? null;
  const storage = (): Storage | null => {
    try {
      return window.localStorage;
    } catch {
      return null;
    }
  };
  const exportOptions = (options: Partial<ExportOptions> = {}): ExportOptions => ({ ...defaultExportOptions(storage()), ...options });
  const filesOf = (target: MemoryExportTarget): Record<string, string> =>
    Object.fromEntries([...target.files].map(([name, bytes]) => [name, encodeBase64(bytes)]));
  const menuBar = parts.menuBar ?? null;
  const chrome = parts.chrome ?? null;
  const point = (x: number, y: number): Point => ({ x, y });
  const boardPointOf = (x: unknown, y: unknown): Point | undefined =>
    typeof x === 'number' && typeof y === 'number' ? view.boardPoint(point(x, y)) : undefined;
  const toastElement = () => toaster.element();
  const testService = (): MemoryFileService | null => (controller?.files instanceof MemoryFileService ? controller.files : null);
  const withTestService = (change: (service: MemoryFileService) => void): boolean => {
    const service = testService();
    if (!service) return false;
    change(service);
    return true;
  };

  const loadWith = async (load: () => Promise<{ scene: BoardDocument; errors: ItemLoadError[] }>) => {
    const result = await load();
    parts.boardReplaced();
    return result;
  };

  const api: Record<string, unknown> = {
    // Start objects
    session,
    view,
    focus: parts.focus,
    get scene() {
      return session.scene;
    },
    get focusView() {
      return parts.focus;
    },

    // Board loading
    async loadSceneText(text: string) {
      // The board shows as soon as it is read; the answer comes when its thumbnails are all in.
      const result = await loadWith(() => session.loadText(text, { onReplaced: () => parts.boardReplaced() }));
      for (const error of result.errors) toaster.show(error.message, 'error');
      return result;
    },
    loadFixture: (name: string) => loadWith(() => parts.loadFixtureScene(name)),
    async stress(count = 40, huge = 4) {
      const scene = await parts.buildStressScene(count, huge);
      parts.boardReplaced();
      return { scene, errors: [] };
    },
    saveText: () => serializeScene(session.scene),
    isDirty: () => view.isDirty(),
    markSaved() {
      view.markSaved();
      controller?.updateTitle();
    },
    resetSceneToEmpty() {
      session.scene = new BoardDocument();
      view.clearHistory();
      view.markSaved();
      parts.boardReplaced();
      controller?.refresh();
      return true;
    },

    // Board view
    zoomAt: (factor: number, x: number, y: number) => view.zoomAt(factor, point(x, y)),
    fitBoard: () => view.fitBoard(),
    flipBoard: () => view.flipBoard(),
    boardFocusItem: (id: string) => view.focusItem(id),
    boardToggleItemFocus: (id: string) => view.toggleItemFocus(id),
    boardFocusedItem: () => view.focusedItemId(),
    boardCamera: () => ({ center: { ...session.scene.camera.center }, zoom: session.scene.camera.zoom }),
    drawNow: () => view.drawNow(),
    // After every thumbnail of the open board is in.
    loadFull: async () => {
      await session.whenFilled();
      return view.loadFullResolutionNow();
    },
    thumbnailsIn: () => session.whenFilled(),
    stats: () => session.bitmaps.stats(),
    undoDepth: () => view.undoDepth(),
    hoverControls: () => view.hoverControlsState(),
    undo: () => view.undo(),
    redo: () => view.redo(),
    canUndo: () => view.canUndo(),
    canRedo: () => view.canRedo(),
    setKeepAspectRatio(flag: boolean) {
      view.keepAspectRatio = flag;
    },
    getKeepAspectRatio: () => view.keepAspectRatio,
    beginFrameResize: () => view.beginFrameResize(),
    confirmFrameResize: () => view.confirmFrameResize(),
    cancelFrameResize: () => view.cancelFrameResize(),
    frameResizeActive: () => view.frameResizeItemId !== null,
    frameResizePending: () => view.frameResizePending !== null,
    frameConfirmBar: () => view.frameConfirmBar(),
    frameResizeHandlePoint: (k: number) => view.frameResizeHandleScreenPoint(k),
    addNote: (x?: number, y?: number) => view.addNote(boardPointOf(x, y)),
    beginNoteEditing: (id: string) => view.beginNoteEditing(id, false),
    editingNote: () => view.editingNote(),
    noteEditingActive: () => view.noteEditingActive(),
    noteEditingText: () => view.editingNoteText(),
    typeNoteText(text: string) {
      if (!view.noteEditingActive()) return false;
      view.noteTextDidChangeForTesting(text);
      return true;
    },
    commitNote: () => view.commitNoteEditing(),
    noteFormatSize: (size: number) => view.applyNoteFormatForTesting(size, false),
    noteFormatAlignment: (alignment: number) => view.applyNoteFormatForTesting(alignment, true),
    noteWidthHandlePoint: (k: number) => view.noteWidthHandleScreenPoint(k),
    noteMetrics: (text: string, fontSize: number, width: number) => view.noteMetrics(text, fontSize, width),
    copySelection: () => view.copySelection(),
    pasteClipboard() {
      const count = view.pasteClipboard();
      playback?.autoplaySelection();
      return count;
    },
    toggleGrayscale: () => view.toggleGrayscale(),
    selectItems: (ids: string[]) => view.selectItems(ids),
    sceneItemIDs: () => session.scene.items.map((item) => item.id),
    selectionFrame: () => view.currentSelectionFrame(),
    gizmoVisible: () => view.gizmoVisible(),
    greenHandlePoint: () => view.greenHandleScreenPoint(),
    handlePoint: (k: number) => view.handleScreenPoint(k),
    knobPoint: (k: number) => view.knobScreenPoint(k),
    screenToBoard: (x: number, y: number) => view.boardPoint(point(x, y)),
    boardToScreen: (x: number, y: number) => view.screenPoint(point(x, y)),
    get dpr() {
      return view.dpr;
    },
    get viewport() {
      return { width: view.cssWidth, height: view.cssHeight };
    },

    // Toasts
    toast: () => toastElement().textContent ?? '',
    toastKind: () => toastElement().getAttribute('data-kind') ?? 'info',
    toastVisible: () => toastElement().getAttribute('data-visible') === 'true',
    showToast: (text: string, kind: ToastKind = 'info') => toaster.show(text, kind),

    // Mode
    setMode: (mode: AppMode) => parts.setMode(mode),
    toggleMode: () => parts.setMode(parts.getMode() === 'board' ? 'focus' : 'board'),
    getMode: () => parts.getMode(),

    // Import and paste
    async importPathsAt(paths: string[], x?: number, y?: number) {
      if (!controller) return { ok: false, error: null };
      const at = boardPointOf(x, y);
      return at ? controller.importPathsAt(paths, at) : controller.loadPaths(paths);
    },
    async importFilesAt(files: File[], x?: number, y?: number) {
      if (!controller) return { added: 0, failed: 0 };
      return controller.importFilesAt(files, boardPointOf(x, y) ?? view.boardPoint(point(view.cssWidth / 2, view.cssHeight / 2)));
    },
    pasteNow: () => controller?.pasteNow(),
    hasItemClipboard: () => view.hasItemClipboard(),
    itemClipboardCount: () => view.itemClipboardCount(),

    // Context menus
    boardContextMenuAt(x: number, y: number) {
      controller?.showBoardContextMenu(point(x, y), view.boardPoint(point(x, y)));
    },
    focusContextMenuAt: (x: number, y: number) => controller?.showFocusContextMenu(point(x, y)),
    titlebarContextMenuAt: (x: number, y: number) => controller?.showTitlebarContextMenu(point(x, y)),
    contextMenuRows: () => contextRows(false),
    contextMenuSubmenuRows: () => contextRows(true).map(({ id, title, enabled }) => ({ id, title, enabled })),
    clickContextMenuTitle: (title: string) => clickContextRow(title),
    contextMenuOpen: () => isContextMenuOpen(),
    dismissContextMenu() {
      document.documentElement.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }));
    },

    // Focus viewer and tile grid.
    isFocusActive: () => focus?.isActive ?? false,
    isGridActive: () => focus?.isGridActive ?? false,
    focusStatus: () => focus?.focusStatus() ?? null,
    focusIndex: () => focus?.focusIndex() ?? null,
    focusImageIDs: () => focus?.focusImageIDs() ?? [],
    focusSelect: (id: string) => focus?.select(id),
    focusNext: () => focus?.step(1),
    focusPrevious: () => focus?.step(-1),
    focusZoomAt: (value: number, x: number, y: number, absolute = false) => focus?.focusZoomAt(value, point(x, y), absolute),
    focusSetPan: (x: number, y: number) => focus?.focusSetPan(x, y),
    focusSetRotation: (radians: number) => focus?.focusSetRotation(radians),
    focusPanLimits: () => focus?.viewerPanLimits() ?? null,
    focusDrawnExtent: () => focus?.viewerDrawnExtent() ?? null,
    focusFitScale: () => focus?.viewerFitScale() ?? null,
    focusImageLocal: (x: number, y: number) => focus?.viewerImageLocal(point(x, y)) ?? null,
    focusDisplayVector: (x: number, y: number) => focus?.viewerDisplayVector(point(x, y)) ?? null,
    focusFlip: () => focus?.toggleCurrentImageFlip(),
    focusRotate: (radians: number) => focus?.rotateCurrentImage(radians),
    focusReset: () => focus?.resetCurrentImage(),
    focusFit: () => focus?.focusFit(),
    toggleGrid: () => focus?.toggleGrid(),
    openGrid() {
      if (focus && !focus.isGridActive) focus.toggleGrid();
    },
    closeGrid: () => focus?.closeGridDisplay(),
    gridState() {
      if (!focus) return null;
      const state = focus.gridState();
      return { ...state, gridSelection: [...state.gridSelection] };
    },
    gridSelectAll: () => focus?.gridSelectAll(),
    gridClearSelection: () => focus?.clearGridSelection(),
    gridToggleMulti: () => focus?.toggleMultiSelect(),
    gridClick: (id: string, modifiers: { shift?: boolean; command?: boolean } = {}) => focus?.clickTileForTesting(id, modifiers),
    gridArrow(direction: string, extend = false) {
      if (direction === 'up' || direction === 'down') focus?.moveGridVertically(direction === 'up' ? -1 : 1, extend);
      else focus?.stepGridHorizontally(direction === 'left' ? -1 : 1, extend);
    },
    gridDelete: () => focus?.deleteGridSelection(),
    gridReorder: (id: string, index: number) => focus?.reorderGridItem(id, index),
    gridSetTileScale: (value: number) => focus?.setTileScale(value),
    gridTileScale: () => focus?.tileScaleValue ?? null,
    gridMetrics: () => focus?.gridMetricsForTesting() ?? null,
    gridTileCenter: (id: string) => focus?.tileCenter(id) ?? null,
    gridSelection: () => (focus ? [...focus.gridSelection] : []),
    gridOrder: () => (focus ? [...focus.gridOrder] : []),
    gridMultiSelect: () => focus?.gridMultiSelect ?? false,
    gridAnchor: () => focus?.gridSelectionAnchor ?? null,

    // Playback
    togglePlayback: () => playback?.togglePlayback(),
    playbackNextFrame: () => playback?.step(1),
    playbackPrevFrame: () => playback?.step(-1),
    playbackSpeedUp: () => playback?.cycleSpeed(false),
    playbackSpeedDown: () => playback?.cycleSpeed(true),
    playbackCycleSpeed: (backwards = false) => playback?.cycleSpeed(backwards),
    setPlaybackSpeed: (speed: number) => playback?.setSpeed(speed),
    copyCurrentFrame: async () => (playback ? playback.copyCurrentFrame() : false),
    extractCurrentFrame: async () => (playback ? playback.extractCurrentFrame() : null),
    playbackScrub: (index: number) => playback?.scrub(index),
    toggleFilmstrip: () => playback?.toggleFilmstrip(),
    setFilmstrip(shown: boolean) {
      if (playback && playback.bar.isShowingStrip !== shown) playback.toggleFilmstrip();
    },
    playbackState: () => playback?.state() ?? null,
    playbackFrameStats: () => session.frames.stats(),
    setBoardLocked: (flag: boolean) => playback?.setBoardLocked(flag),
    isBoardLocked: () => playback?.isBoardLocked() ?? false,

    // Export
    openExportPanel() {
      if (!exports) return false;
      exports.openPanel();
      return true;
    },
    closeExportPanel: () => exports?.closePanel(),
    exportPanelOptions: () => (exports?.panel ? { ...exports.panel.options } : null),
    exportPanelField(name: string, value: string) {
      const panel = exports?.panel;
      const control = panel?.overlay.querySelector<HTMLInputElement | HTMLSelectElement>(`[data-testid="export-${name}"]`);
      if (!panel || !control) return null;
      if (control instanceof HTMLInputElement) control.checked = value === 'true';
      else control.value = value;
      control.dispatchEvent(new Event('change', { bubbles: true }));
      return { ...panel.options };
    },
    exportPanelConfirm: () => exports?.panel?.overlay.querySelector<HTMLButtonElement>('.export-confirm')?.click(),
    exportPanelCancel: () => exports?.panel?.overlay.querySelector<HTMLButtonElement>('.export-cancel')?.click(),
    exportDefaults: () => exportOptions(),
    async exportBoardDataURL(options: Partial<ExportOptions> = {}) {
      if (!exports) return null;
      const result = await exports.exportBoard(exportOptions(options));
      const dataURL = result.canvas ? exportDataUrl(result.canvas, result.format) : null;
      if (result.canvas) result.canvas.width = result.canvas.height = 0;
      return { dataURL, width: result.width, height: result.height, bounds: result.bounds, scale: result.scale, format: result.format, name: result.suggestedName, road: result.road };
    },
    async exportBoardToMemory(options: Partial<ExportOptions> = {}) {
      const failed = (error: string) => ({ ok: false, error, files: {}, name: '', width: 0, height: 0 });
      if (!exports) return failed('Export is unavailable');
      try {
        const result = await exports.exportBoard(exportOptions(options), false);
        const target = new MemoryExportTarget();
        await target.writeFile(result.suggestedName, result.data);
        return { ok: true, error: null, files: filesOf(target), name: result.suggestedName, width: result.width, height: result.height, road: result.road };
      } catch (error) {
        return failed(error instanceof Error ? error.message : String(error));
      }
    },
    exportBudget: async (options: Partial<ExportOptions> = {}) => (exports ? exports.checkBudget(exportOptions(options)) : null),
    async exportImagesToMemory(existing: string[] = []) {
      if (!exports) return { written: 0, failures: [], names: [], files: {} };
      const target = new MemoryExportTarget({ existing });
      const result = await exports.exportImages(target);
      return { written: result.written.length, failures: result.failures, names: result.written, files: filesOf(target) };
    },
    exportImagesResult: () => exports?.lastImagesResult ?? null,
    exportLastFormat: () => readExportFormat(storage()),

    // Pictures
    async addAnimatedImage(bytes: Uint8Array, name: string) {
      const item = await session.addImageBytes(bytes, name, { x: 0, y: 0 });
      view.selectItems([item.id]);
      playback?.autoplay([item]);
      playback?.update();
      return item;
    },

    // Commands
    commandIDs: () => parts.shortcuts.table().filter((row) => !row.isGesture).map((row) => row.id),
    commandTable: () => parts.shortcuts.table(),
    command(id: string) {
      controller?.execute(id);
      return true;
    },
    commandEnabled: (id: string) => controller?.isEnabled(id) ?? false,
    commandState: (id: string) => controller?.state(id) ?? false,
    lastExecutedCommand: () => controller?.lastExecuted ?? null,

    // Window and chrome
    chromeState: () => chrome?.snapshot() ?? null,
    windowShellState: () => parts.windowShell?.state() ?? null,
    windowShellKind: () => parts.windowShell?.bridge.kind ?? null,
    windowShellToggle: async () => parts.windowShell?.toggleClickThrough(),
    windowShellExit: async () => parts.windowShell?.exitClickThrough(),
    windowShellRefreshHotkey: () => parts.windowShell?.refreshHotkey(),
    windowSaveSize: async () => parts.windowShell?.saveWindowSize(),
    requestClose: async () => (parts.windowShell ? parts.windowShell.requestClose() : false),
    confirmClose: async () => (controller ? controller.confirmClose() : false),
    closeDialog: () => openCloseDialog(),
    closeDialogClick: (which: string) => {
      const button = closeDialogButton(which);
      button?.click();
      return button !== null;
    },
    createShellForBridge: (bridge: WindowBridge) =>
      new WindowShell({
        bridge,
        settings: parts.settings,
        shortcuts: parts.shortcuts,
        toast: (text) => parts.toaster.show(text),
        setChromeHidden: nothing,
        restoreFocus: nothing,
        confirmClose: async () => true,
      }),
    windowRestoreSize: (size: unknown) => restoredWindowSize(size),
    windowSavableSize: (size: unknown) => savableWindowSize(size),
    chromeSetPointer(inside: boolean) {
      chrome?.setPointerInside(inside);
      return chrome !== null;
    },
    chromeSetFullscreen(state: boolean) {
      parts.applyFullscreen(state);
      return chrome?.snapshot() ?? null;
    },

    // Menus
    menuSnapshot: () => menuBar?.snapshot() ?? [],
    menuCategories: () => (menuBar?.snapshot() ?? []).map((menu) => menu.category),
    openMenu: (category: CommandCategory) => menuBar?.openMenu(category),
    closeMenu: () => menuBar?.closeMenu(),
    menuClick: (id: string) => menuBar?.click(id) ?? false,

    // Dialog windows
    openAbout: () => controller?.openAbout(),
    closeAbout: () => controller?.closeAllWindows(),
    closeWindows: () => controller?.closeAllWindows(),
    aboutInfo() {
      const about = parts.dialogs?.about;
      if (!about) return null;
      const rect = about.root.getBoundingClientRect();
      return { title: about.title, width: rect.width, height: rect.height, hasIcon: about.hasIcon, open: about.isOpen };
    },
    openSettings: () => controller?.openSettings(),
    settingsSnapshot: () => parts.settings.snapshot(),
    settingsSet: (key: string, value: string) => parts.dialogs?.settingsWindow.setField(key, value) ?? parts.settings.snapshot(),
    settingsReset() {
      parts.dialogs?.settingsWindow.clickReset();
      return parts.settings.snapshot();
    },
    openShortcutEditor: () => controller?.openShortcuts(),
    setGesture(id: string, binding: string | null) {
      parts.shortcuts.setGesture(binding, id);
      controller?.applySettings(parts.settings.snapshot());
      return parts.shortcuts.effectiveGesture(id);
    },
    shortcutRows: () =>
      [...(parts.dialogs?.shortcutEditor.list.querySelectorAll<HTMLElement>('.shortcut-row') ?? [])].map((row) => ({
        id: row.dataset.editorId ?? '',
        text: row.querySelector('.shortcut-action')?.textContent ?? '',
        binding: row.querySelector('.shortcut-binding')?.textContent ?? '',
      })),
    shortcutSelect(id: string) {
      const editor = parts.dialogs?.shortcutEditor;
      const row = editor?.list.querySelector<HTMLElement>(`.shortcut-row[data-editor-id="${CSS.escape(id)}"]`);
      row?.click();
      return row != null;
    },
    shortcutArm: () => parts.dialogs?.shortcutEditor.setButton.click(),
    shortcutClear: () => parts.dialogs?.shortcutEditor.clearButton.click(),
    shortcutReset: () => parts.dialogs?.shortcutEditor.resetButton.click(),
    shortcutStatus: () => parts.dialogs?.shortcutEditor.statusText ?? '',
    shortcutBinding: (id: string) => parts.shortcuts.effectiveCombo(id),
    shortcutValidation: (id: string, combo: string | null) => parts.shortcuts.validationError(combo, id),
    gestureValidation: (id: string, binding: string) => parts.shortcuts.gestureValidationError(binding, id),

    // Files
    title: () => document.title,
    filePath: () => session.scene.fileURL,
    openPath: async (path: string) => (controller ? controller.openScenePath(path) : { ok: false, error: null }),
    saveToPath: async (path: string) => (controller ? controller.saveToPath(path) : false),
    useTestFileService(seed: Record<string, string> = {}) {
      if (!controller) return false;
      const service = new MemoryFileService();
      for (const [path, text] of Object.entries(seed)) service.seedText(path, text);
      controller.files = service;
      return true;
    },
    testService: () => controller?.files ?? null,
    setNextOpenPaths: (paths: string[] | null) => withTestService((service) => (service.nextOpenPaths = paths === null ? null : [...paths])),
    setNextSavePath: (path: string | null) => withTestService((service) => (service.nextSavePath = path)),
    setNextFolderPath: (path: string | null) => withTestService((service) => (service.nextFolderPath = path)),
    testFileGet: (path: string) => testService()?.text(path) ?? null,
    lastError: () => controller?.lastError ?? null,
  };

  return api;
}

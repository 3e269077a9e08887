// Turns the loaded page into a working board window: builds its parts in a
// fixed order, wires their callbacks, loads the first board, shows the
// window and publishes the automation interface. Later steps rely on the
// order; a part that does not exist yet is skipped and its callbacks do
// nothing.
import { ExportController } from '../playback-export/ExportController.ts';
import { PlaybackController } from '../playback-export/PlaybackController.ts';
import { itemPngBytes } from '../playback-export/itemPngBytes.ts';
import { BoardView } from '../board/BoardView.ts';
import { AppController, type AppMode, type ControllerPlatform } from '../commands/AppController.ts';
import { FileFlows } from '../commands/FileFlows.ts';
import { FocusViewer } from '../focus/FocusViewer.ts';
import { MenuBar } from '../commands/MenuBar.ts';
import { createControllerDialogs } from '../commands/createControllerDialogs.ts';
import { menuKeys } from '../commands/menuKeyboard.ts';
import { showContextMenu } from '../commands/showContextMenu.ts';
import { SettingsStore } from '../commands/SettingsStore.ts';
import { ShortcutStore } from '../commands/ShortcutStore.ts';
import { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { BoardSession } from '../model/BoardSession.ts';
import { setPngEncoder } from '../model/board-file/sceneFile.ts';
import { buildAutomation } from './automation.ts';
import { createFileService } from '../platform/createFileService.ts';
import { DropImporter, takeHostClipboardFiles, takeHostClipboardPicture } from './DropImporter.ts';
import { FullscreenTracker } from '../platform/FullscreenTracker.ts';
import { getHostChannel, WINDOW_CONTROLS_ATTRIBUTE, type HostChannel } from '../platform/hostChannel.ts';
import { MemoryFileService } from '../platform/MemoryFileService.ts';
import { isModalOpen } from '../model/modalFlag.ts';
import { ModeSwitch } from './modeSwitch.ts';
import { closeOwnedPanels, listenPanelChanges, openPanelWindow } from './panelWindows.ts';
import { buildStressScene, loadFixtureScene } from './sampleBoards.ts';
import { WindowChrome } from './WindowChrome.ts';
import { pageToast, showToast } from './showToast.ts';
import { START_MARKS } from './startMarks.ts';
import { exportBaseName, readStartQuery } from './startQuery.ts';
import { hookWindowClose } from './windowClose.ts';
import { listenResizeGesture, WindowShell } from './WindowShell.ts';
import { createWindowBridge } from '../platform/WindowBridge.ts';
import { failureMessage } from '../model/failureMessage.ts';

export { buildStressScene, FIXTURE_SCENES, loadFixtureScene } from './sampleBoards.ts';
export { showToast, TOAST_ERROR_MS, TOAST_INFO_MS } from './showToast.ts';

/** What a started board window holds. */
export interface StartResult {
  session: BoardSession;
  view: BoardView;
  focus: FocusViewer;
  scene: BoardDocument;
}

declare global {
  interface Window {
    __kolvex?: Record<string, unknown>;
    __kolvexReady?: boolean;
  }
}

/** What the controller asks of the host or the browser. @internal */
export function pagePlatform(channel: HostChannel | null, doc: Document = document): ControllerPlatform {
  return {
    isHost: channel !== null,
    async isFullscreen() {
      return channel ? channel.currentWindow().isFullscreen() : doc.fullscreenElement !== null;
    },
    async setFullscreen(on) {
      if (channel) return channel.currentWindow().setFullscreen(on);
      if (on) await doc.documentElement.requestFullscreen();
      else await doc.exitFullscreen();
    },
    async createBoardWindow(label, url) {
      const creation = channel!.createWindow(label, {
        url,
        decorations: false,
        minWidth: 320,
        minHeight: 240,
        width: 900,
        height: 600,
        title: 'Untitled*',
      });
      // The host rejects with a plain message.
      await creation.created.catch((failure: unknown) => {
        throw new Error(failureMessage(failure));
      });
    },
    openBrowsingContext(url) {
      window.open(url, '_blank', 'width=900,height=600');
    },
    documentPath: () => location.pathname,
    now: () => Date.now(),
    setTitle(title) {
      doc.title = title;
    },
    setTooltipsAttribute(on) {
      doc.getElementById('app-shell')?.setAttribute('data-tooltips', on ? 'true' : 'false');
    },
    execEditCommand(name) {
      return doc.execCommand(name);
    },
    canReadClipboard: () => channel !== null || typeof navigator.clipboard?.read === 'function',
    async hasClipboardImage() {
      return (await channel?.invoke('clipboard_has_image')) === true;
    },
  };
}

/**
 * Resolves once the page's frame of everything built so far has been made:
 * the second animation frame only comes after the first has been drawn, so
 * the host, which shows the window with the next frame it receives, shows
 * the lit board. A page that gets no frames (a window the engine does not
 * draw) goes on after a short while.
 */
function nextFramesDrawn(limitMs = 200): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        performance.mark(START_MARKS.drawn);
        resolve();
      }),
    );
  });
}

/** Starts the board window of this document. Fails without the canvas "board". */
export async function startApp(doc: Document = document): Promise<StartResult> {
  performance.mark(START_MARKS.start);
  let allBuilt = () => {};
  const built = new Promise<void>((resolve) => {
    allBuilt = resolve;
  });
  try {
    return await buildBoardWindow(doc, built, allBuilt);
  } catch (failure) {
    // The window shell, started while the parts were still being built,
    // waits for the build to show the window: a failed build ends that
    // wait too, so the window shows the failure's toast at once rather than
    // when the host's reveal gives up on the page.
    allBuilt();
    throw failure;
  }
}

/** Builds the parts in order; `allBuilt` lets the window shell show the window. */
async function buildBoardWindow(doc: Document, built: Promise<void>, allBuilt: () => void): Promise<StartResult> {
  // 1-2: the query, the canvas and the chrome.
  const query = readStartQuery(location.search);
  const canvas = doc.getElementById('board');
  if (!(canvas instanceof HTMLCanvasElement)) throw new Error('#board canvas is missing');
  if (!query.isChromeOn) {
    doc.documentElement.style.setProperty('--menu-height', '0px');
    doc.documentElement.style.setProperty('--header-height', '0px');
  }
  const toaster = pageToast();
  let controller: AppController | null = null;
  let menuBar: MenuBar | null = null;
  let chrome: WindowChrome | null = null;
  let playback: PlaybackController | null = null;

  // 3: the board session; decoded animation frames go to playback once it exists.
  const session = new BoardSession(
    (item, error) => {
      const message = (error as { message?: unknown } | null)?.message;
      showToast(`“${item.name}”: ${typeof message === 'string' ? message : String(error)}`, 'error');
    },
    (itemId) => playback?.frameDidBecomeReady(itemId),
  );

  // 4: the board view; it asks the host for the Shift key's state.
  const channel = getHostChannel();
  const view = new BoardView({
    canvas,
    session,
    hostCall: channel ? (command, args) => channel.invoke(command, args) : undefined,
    onToast: (text) => showToast(text),
    onSelectionChange: () => {
      playback?.update();
      controller?.refresh();
    },
    onDocumentChanged: () => controller?.refresh(),
    onCameraChange: () => chrome?.refresh(),
  });
  view.chromeEnabled = query.isChromeOn;

  // 4: the host's resize gestures hold back the view's detail pass.
  void listenResizeGesture(view, channel ? (event, handler) => channel.listen(event, () => handler()) : null);

  // 5: the focus viewer; its callbacks do nothing for parts not made yet.
  const focus = new FocusViewer({
    session,
    board: view,
    onToast: (text) => showToast(text),
    onPlaybackSelectionChange: () => {
      playback?.update();
      controller?.refresh();
    },
    onPointerWindowChange: () => playback?.update(),
    onContextMenu: ({ x, y, kind }) => {
      if (kind === 'viewer') controller?.showFocusContextMenu({ x, y });
      else controller?.showGridContextMenu({ x, y }, kind);
    },
  });

  // 6: the PNG of an item without stored bytes.
  setPngEncoder((item) => itemPngBytes(item, session, session.grayscale, doc));

  // 7: both stores report a problem once, as an error toast.
  const onProblem = (message: string) => showToast(message, 'error');
  const settings = new SettingsStore({ onProblem });
  const shortcuts = new ShortcutStore({ onProblem });
  // Read the bindings now, so damaged ones are reported at start and not at
  // the first key press.
  shortcuts.table();
  // The file service: the host's files and dialogs, or the browser's.
  const files = createFileService();

  // 9: the window bridge and the window shell. Click-through hides the
  // chrome and the board's own controls, and closes the dialog windows.
  // The window shows only once every part is built (step 21).
  const shell = new WindowShell({
    bridge: createWindowBridge(),
    settings,
    shortcuts,
    toast: (text) => showToast(text),
    setChromeHidden(on) {
      if (on) doc.documentElement.setAttribute('data-click-through', 'true');
      else doc.documentElement.removeAttribute('data-click-through');
      view.chromeSuppressed = on;
      view.suppressImageControls = on;
      focus.setClickThrough(on);
      playback?.setClickThrough(on);
      if (on) controller?.closeAllWindows();
      chrome?.refresh();
      view.resize();
      view.drawNow();
    },
    restoreFocus: () => canvas.focus(),
    // Asked before the controller exists, nothing the user made can be
    // lost yet (the window is still hidden): the close goes ahead.
    confirmClose: async () => (controller ? controller.requestClose() : true),
    // Only a host window waits to be shown; a browser page never holds its
    // start on frames, which a hidden tab may not get for a long while.
    painted: channel ? () => built.then(() => nextFramesDrawn()) : () => built,
  });
  // The shell's round trips to the host (its subscriptions, the saved size,
  // the size and the centring) run while the page builds the rest: the host
  // waits idle for the page's files meanwhile.
  const shellStarted = shell.start();

  // 8: the mode starts on the board.
  const modes = new ModeSwitch({
    view,
    focus: () => focus,
    onModeChanged: () => {
      playback?.modeChanged();
      controller?.refresh();
    },
  });
  const setMode = (mode: AppMode) => modes.setMode(mode);
  const getMode = () => modes.mode;

  // 10: playback, which plays what the board or the focus viewer shows.
  playback = new PlaybackController({
    session,
    board: view,
    focus: () => focus,
    getMode,
    toast: (text) => showToast(text),
    onUiChange: () => chrome?.refresh(),
  });
  const player = playback;
  const flowPlayback = {
    stopAll: () => player.engine.stopAll(),
    autoplayAll: () => player.autoplayAll(),
    autoplay(item: BoardItem) {
      player.autoplay([item]);
      player.update();
    },
    autoplaySelection: () => player.autoplaySelection(),
  };

  // 11: export, with the file service the automation interface may replace.
  const exports = new ExportController({
    session,
    board: view,
    focus: () => focus,
    getMode,
    toast: (text) => showToast(text),
    error: (title, message) => showToast(`${title}: ${message}`, 'error'),
    baseName: () => exportBaseName(query.scene),
    files: () => controller?.files ?? files,
    progress: (text) => toaster.progress(text),
  });

  // 12: the first board; a failure leaves whatever board the session holds.
  const samples = { toast: (text: string, kind: 'error') => showToast(text, kind) };
  try {
    if (query.stress) await buildStressScene(session, query.stress.count, query.stress.huge, samples);
    else if (query.scene !== null) await loadFixtureScene(session, query.scene, samples);
    else session.scene = new BoardDocument();
  } catch (failure) {
    showToast(failureMessage(failure), 'error');
  }

  // 13: draw at once and start every animation.
  view.resize();
  view.drawNow();
  player.autoplayAll();

  // 14: the application controller with its dialog windows: panel windows
  // in the host, else in-page ones. The menus' key handler goes in first, so
  // Alt with a menu letter opens its menu rather than being recorded.
  menuKeys();
  const dialogs = createControllerDialogs({
    settings,
    shortcuts,
    apply: (snapshot) => controller?.applySettings(snapshot),
    refresh: () => controller?.refresh(),
    openPanel: (name) => openPanelWindow(name),
    closePanels: () => void closeOwnedPanels(),
    restoreFocus: () => canvas.focus({ preventScroll: true }),
    doc,
  });
  controller = new AppController({
    dialogs,
    session,
    view,
    focus,
    shortcuts,
    settings,
    platform: pagePlatform(channel, doc),
    files,
    playback: player,
    exports,
    toast: showToast,
    getMode,
    setMode,
    refreshUi: () => view.invalidate(),
    isModalOpen,
    windowShell: shell,
    closeWindow: () => shell.closeWindow(),
    openContextMenu: (menu) => void showContextMenu(menu),
  });
  const app = controller;
  app.attachFlows(
    new FileFlows({
      app,
      session,
      view,
      focus: () => ({
        get currentID() {
          return focus.currentID;
        },
        clearCurrent() {
          focus.currentID = null;
        },
        sceneDidChange: () => focus.sceneDidChange(),
        reload: (id) => focus.reload(id),
        select(id) {
          if (id !== '') focus.select(id);
        },
      }),
      toast: showToast,
      progress: (text) => toaster.progress(text),
      getMode,
      setMode,
      playback: () => flowPlayback,
      // The automation interface may put the in-memory service in place.
      isTestService: (service) => service instanceof MemoryFileService,
      clipboardFiles: takeHostClipboardFiles,
      clipboardPicture: takeHostClipboardPicture,
    }),
  );

  // 15: the menu bar and the chrome around it.
  if (query.isChromeOn) {
    menuBar = new MenuBar(app.menuHost());
    app.attachMenu(menuBar);
    chrome = new WindowChrome({
      view,
      scene: () => session.scene,
      getMode,
      isPinned: () => app.state('alwaysOnTop'),
      isLocked: () => app.isLocked(),
      isClickThrough: () => app.isClickThrough(),
      isFilmstripOpen: () => player.bar.isShowingStrip,
      showTooltips: settings.showTooltips,
      setMode,
      execute: (id) => app.execute(id),
      toggleLock: () => app.toggleBoardLock(),
      menuRoot: menuBar.root,
      titlebarMenu: (point) => app.showTitlebarContextMenu(point),
    });
    app.attachChrome(chrome);
    menuBar.attach();
  }

  // 16: the host's window buttons have no context menu.
  doc.querySelector(`[${WINDOW_CONTROLS_ATTRIBUTE}]`)?.addEventListener('contextmenu', (event) => event.preventDefault());

  // 17: the views' keys and paste reach the controller.
  view.commandRouter = (event) => (shell.isClickThrough() ? true : app.handleViewKey(event));
  focus.commandRouter = (event) => (shell.isClickThrough() ? true : app.handleViewKey(event));
  view.onContextMenu = ({ screen, board }) => app.showBoardContextMenu(screen, board);
  view.onPasteRequest = () => app.pasteNow();
  view.onPasteFiles = (pasted, point) => void app.importFilesAt(pasted, point, true);

  // 18: drops of files, folders and picture addresses import at the drop point.
  new DropImporter({
    targets: [canvas, focus.root],
    native: files.native,
    pointFromEvent(event) {
      if (event.currentTarget === focus.root) return { ...session.scene.camera.center };
      const rect = canvas.getBoundingClientRect();
      return view.boardPoint({ x: event.clientX - rect.left, y: event.clientY - rect.top });
    },
    reportFailure: () => showToast('Could not open 1 image', 'error'),
    importFiles: async (dropped, point) => void (await app.importFilesAt(dropped, point)),
    importPaths: async (paths, point) => void (await app.importPathsAt(paths, point)),
  }).attach();

  // 19: the window's keys, ahead of every other handler but the menus'.
  // The keyboard focus stays with a window the mouse passes through, so in
  // click-through only the command that leaves it acts.
  window.addEventListener(
    'keydown',
    (event) => {
      if (shell.isClickThrough()) {
        event.preventDefault();
        event.stopPropagation();
        if (!event.repeat && shortcuts.commandForEvent(event)?.id === 'clickThrough') app.execute('clickThrough');
        return;
      }
      if (!event.defaultPrevented && !menuBar?.isOpen()) app.handleGlobalKey(event);
    },
    true,
  );
  window.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented && !event.repeat && !event.ctrlKey && !event.metaKey && !event.altKey) {
      void app.exitFullscreenOnEscape();
    }
  });

  // 20: settings and title.
  app.applySettings(settings.snapshot());
  app.updateTitle();

  // 21: everything is built: the window shell, which took the close
  // requests and restored the size since step 9, shows the window. A plain
  // browser guards a changed board with its own question.
  performance.mark(START_MARKS.built);
  allBuilt();
  await shellStarted;
  if (!channel) await hookWindowClose({ channel: null, requestClose: () => shell.requestClose(), isDirty: () => session.scene.dirty }).catch(() => undefined);

  // 22: fullscreen tracking.
  const tracker = new FullscreenTracker({
    isFullscreen: () => pagePlatform(channel, doc).isFullscreen(),
    onChange(isFullscreen) {
      menuBar?.closeMenu();
      if (isFullscreen) doc.documentElement.setAttribute('data-fullscreen', 'true');
      else doc.documentElement.removeAttribute('data-fullscreen');
      chrome?.setFullscreen(isFullscreen);
      focus.setChromeFloating(isFullscreen);
      view.resize();
      view.drawNow();
      if (modes.mode === 'focus') focus.layout();
    },
  });
  window.addEventListener('resize', () => tracker.resized());
  doc.addEventListener('fullscreenchange', () => void tracker.check());
  void tracker.check();

  // 23: the Settings and Keyboard Shortcuts windows write local storage and
  // then broadcast; every board window reads it again. New bindings may move
  // the pan gesture, and applying the settings also refreshes the menus and
  // their accelerators. A failed subscription only leaves the stores as read.
  void listenPanelChanges({
    settings() {
      settings.reload();
      app.applySettings(settings.snapshot());
    },
    shortcuts() {
      shortcuts.reload();
      app.applySettings(settings.snapshot());
    },
  });

  // 24: the automation interface and the ready marks.
  const boardReplaced = () => {
    focus.currentID = null;
    focus.sceneDidChange();
    player.engine.stopAll();
    view.resize();
    view.drawNow();
    player.autoplayAll();
    app.refresh();
  };
  window.__kolvex = buildAutomation({
    session,
    view,
    focus,
    controller: app,
    menuBar,
    chrome,
    windowShell: shell,
    settings,
    shortcuts,
    toaster,
    getMode,
    setMode,
    applyFullscreen: (state) => tracker.apply(state),
    loadFixtureScene: (name) => loadFixtureScene(session, name, samples),
    buildStressScene: (count, huge) => buildStressScene(session, count, huge, samples),
    boardReplaced,
    playback: player,
    exports,
    dialogs,
  });
  performance.mark(START_MARKS.ready);
  window.__kolvexReady = true;
  doc.documentElement.setAttribute('data-ready', 'true');
  return { session, view, focus, scene: session.scene };
}

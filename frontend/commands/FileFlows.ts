// The flows that bring boards and pictures into a board window and write
// the board out: Open, Add Images, the import of dropped and pasted files,
// the paste from the system clipboard, Save and Save As. They wait on
// dialogs, files and decodes, so every one of them checks, after each wait,
// that the board it started on is still the window's board before it
// changes or writes anything.
//
// Imports run one at a time through an import chain and saves through a
// save chain; an Open first waits for the imports, so an import never
// spreads over two boards.
import type { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { ItemLoadError } from '../model/BoardSession.ts';
import type { Point } from '../model/geometry.ts';
import { HEIC_MESSAGE, UnsupportedFormatError } from '../model/decoding/ImageDecodeError.ts';
import { engineHasImageDecoder } from '../model/decoding/engineHasImageDecoder.ts';
import type { SerializeOptions } from '../model/board-file/sceneFile.ts';
import { parseScenePiecesOffThread } from '../model/board-file/parseSceneOffThread.ts';
import { serializeSceneBytesInSlices } from '../model/board-file/sceneFileBytes.ts';
import { yieldToPage } from '../model/yieldToPage.ts';
import type { SceneRecord } from '../model/board-file/SceneRecord.ts';
import type { FileService } from '../platform/FileService.ts';
import { BOARD_EXTENSION, hasExtension, isHeicPath, isSupportedImagePath, pathBaseName, pathStem, type OpenKind } from '../model/filePaths.ts';
import { addingProgressText, openingProgressText, savingProgressText, withProgressToast, type ProgressToaster } from './fileProgress.ts';
import { packItems } from './packItems.ts';
import { failureMessage } from '../model/failureMessage.ts';
import type { ReadAheadThumbnails } from '../model/decoding/ReadAheadThumbnails.ts';

/** What the open and load flows answer; a cancelled dialog is not ok and has no error. */
export interface FlowResult {
  ok: boolean;
  error: string | null;
}

/** One picture to import. */
export interface ImageSource {
  /** The item's name. */
  name: string;
  /** The file's media type, when it has one. */
  type?: string;
  read(): Promise<Uint8Array>;
}

/** What an import placed and what it could not use. */
export interface ImportResult {
  added: number;
  failed: number;
}

/** The texts the flows show. */
export const FLOW_TEXT = {
  boardIsLocked: 'Board is locked',
  pastedImage: 'Pasted image',
  openSceneFailed: 'Could not open scene',
  addImagesFailed: 'Could not add images',
  saveFailed: 'Save failed',
  saved: 'Saved',
  savedWithNewerEdits: 'Saved. Newer edits are still unsaved.',
  boardChangedDuringImport: 'Board changed during import',
  clipboardUnreadable: 'Could not read the clipboard: ',
  clipboardHoldsNoPicture: 'The clipboard holds no picture',
  untitled: 'Untitled',
  boardDescription: 'Kolvex board',
  saveToPathNeedsTestService: 'saveToPath needs the test file service',
} as const;

const HEIC_MEDIA_TYPES: ReadonlySet<string> = new Set(['image/heic', 'image/heif', 'image/heic-sequence', 'image/heif-sequence']);
const REFIT_MARGIN_PX = 80;
const REFIT_ZOOM_MIN = 0.02;
const NOT_OPENED: FlowResult = { ok: false, error: null };

/** A board opened, once all its thumbnails are in. */
export interface LoadedBoard {
  scene: BoardDocument;
  errors: ItemLoadError[];
  /** Another board replaced it before its thumbnails were all in. */
  isReplaced?: boolean;
}

/** The board session as the flows use it. */
export interface FlowSession {
  readonly scene: BoardDocument;
  /** Decodes every picture's thumbnail, then replaces the board if `stillCurrent` agrees; `onProgress` hears the pictures done. */
  /**
   * Replaces the board if `stillCurrent` agrees (`onReplaced` hears it),
   * then decodes every picture's thumbnail; the answer comes when the last
   * is in, or says `isReplaced` when another board replaced this one
   * meanwhile. `onProgress` hears the pictures done.
   */
  loadDocument(
    record: SceneRecord,
    stillCurrent: () => boolean,
    onProgress?: (done: number, total: number) => void,
    options?: { onReplaced?(scene: BoardDocument): void; viewport?: { width: number; height: number }; readAhead?: ReadAheadThumbnails },
  ): Promise<LoadedBoard>;
  addImageBytes(bytes: Uint8Array, name: string, center: Point): Promise<BoardItem>;
  /** Pictures an import reads and decodes side by side; one when absent. */
  readonly decodeLanes?: number;
  /**
   * Told that a board file is being read, before its board is known; may
   * answer what begins its pictures' thumbnails as the read gives them.
   */
  prepareToOpen?(): ReadAheadThumbnails | void;
}

/** The board view as the flows use it. */
export interface FlowView {
  readonly cssWidth: number;
  readonly cssHeight: number;
  frameResizeItemId: string | null;
  frameResizePending?: unknown;
  commitNoteEditing(): void;
  endNudge(): void;
  beginUndoIfNeeded(): void;
  commitUndoIfNeeded(changed: boolean): void;
  clearHistory(): void;
  markSaved(): void;
  selectItems(ids: Iterable<string>): void;
  hasItemClipboard(): boolean;
  pasteClipboard(): number;
  /** The board point under a point of the canvas (CSS pixels). */
  boardPoint(point: Point): Point;
  cameraChanged(): void;
  resize(): void;
  drawNow(): void;
  /** Asks for a drawing in the next frame; drawNow serves where absent. */
  invalidate?(): void;
}

/** The focus viewer as the flows use it; absent until it exists. */
export interface FlowFocus {
  /** The shown picture's id, or null. */
  readonly currentID: string | null;
  /** Forgets the shown picture (the board was replaced). */
  clearCurrent(): void;
  sceneDidChange(): void;
  /** Rebuilds its picture list, keeping the given one current when it is there. */
  reload(currentID: string | null): void;
  /** Shows the picture ("" for none). */
  select(id: string): void;
}

/** The playback controller as the flows use it; absent until it exists. */
export interface FlowPlayback {
  stopAll(): void;
  autoplayAll(): void;
  autoplay(item: BoardItem): void;
  autoplaySelection(): void;
}

/** What the flows ask of the application controller. */
export interface FlowApp {
  readonly files: FileService | null;
  isLocked(): boolean;
  reportError(title: string, message: string): void;
  /** Closes the dialog windows and asks whether the board may be given up. */
  canProceed(): Promise<boolean>;
  afterEdit(): void;
  updateTitle(): void;
  refresh(): void;
}

/** One item of the system clipboard. */
export interface ClipboardEntry {
  readonly types: readonly string[];
  getType(type: string): Promise<Blob>;
}

/**
 * The heavy steps of Open and Save, each one replaceable as a whole (for
 * example by work done off the page thread, with progress).
 */
export interface FlowSteps {
  /**
   * Reads and validates a board file's bytes, given in pieces as they are
   * read; `onPicture` may hear each picture's bytes as soon as they are read.
   */
  parseBoard(pieces: AsyncIterable<Uint8Array>, path: string, onPicture?: (bytes: Uint8Array) => void): Promise<SceneRecord>;
  /**
   * Replaces the board when `stillCurrent` agrees (`onReplaced` hears it at
   * once), then decodes its thumbnails; `onProgress` hears the pictures done.
   */
  loadBoard(
    record: SceneRecord,
    stillCurrent: () => boolean,
    path: string,
    onProgress: (done: number, total: number) => void,
    onReplaced?: (scene: BoardDocument) => void,
    readAhead?: ReadAheadThumbnails,
  ): Promise<LoadedBoard>;
  /** The board file's bytes, as pieces in order. */
  serializeBoard(board: BoardDocument, options: SerializeOptions, path: string): Promise<readonly Uint8Array[]>;
}

export interface FileFlowsOptions {
  app: FlowApp;
  session: FlowSession;
  view: FlowView;
  focus?: () => FlowFocus | null;
  playback?: () => FlowPlayback | null;
  toast(text: string, kind?: 'info' | 'error'): void;
  /**
   * A toast that stays while an open or a save runs (shown once it has run
   * a while; the flow's own final toast follows it). None by default.
   */
  progress?: ProgressToaster['progress'];
  getMode(): 'board' | 'focus';
  setMode(mode: 'board' | 'focus'): void;
  /** The system clipboard's reader; null where it cannot be read. Default: the page's. */
  readClipboard?: (() => Promise<readonly ClipboardEntry[]>) | null;
  /**
   * The files copied to the system clipboard (a file manager's copy),
   * granted to the page as a drop's are; null or none without any. Default: none.
   */
  clipboardFiles?: () => Promise<readonly string[] | null>;
  /** The system clipboard's picture in a type the board reads, where the page's reader offers none (the host's). */
  clipboardPicture?: () => Promise<Uint8Array | null>;
  /** Whether the file service is the page's in-memory one (automation's saveToPath). */
  isTestService?: (files: FileService) => boolean;
  steps?: Partial<FlowSteps>;
}

function nothing(): void {}

function pageClipboardReader(): (() => Promise<readonly ClipboardEntry[]>) | null {
  const clipboard = (globalThis.navigator as { clipboard?: { read?: () => Promise<readonly ClipboardEntry[]> } } | undefined)?.clipboard;
  return clipboard && typeof clipboard.read === 'function' ? () => clipboard.read!() : null;
}

// The media types of the pictures the board reads.
const READABLE_PICTURE_TYPES: ReadonlySet<string> = new Set([
  'image/png',
  'image/jpeg',
  'image/jpg',
  'image/pjpeg',
  'image/webp',
  'image/gif',
  'image/bmp',
  'image/x-bmp',
  'image/x-ms-bmp',
  'image/tiff',
  'image/svg+xml',
]);

/** The picture type to take of a clipboard entry's types: one the board reads, else any picture type, else none. @internal */
export function clipboardPictureType(types: readonly string[]): string | undefined {
  return types.find((type) => READABLE_PICTURE_TYPES.has(type.toLowerCase())) ?? types.find((type) => type.startsWith('image/'));
}

/** Whether a source is a HEIC or HEIF photo by its name or media type. */
function isHeicSource(source: ImageSource): boolean {
  return isHeicPath(source.name) || HEIC_MEDIA_TYPES.has((source.type ?? '').toLowerCase());
}

/** "Loaded 3 images", "Loaded 1 image". */
function imageCount(count: number): string {
  return `${count} image${count === 1 ? '' : 's'}`;
}

/** Why a save failed, with what became of the file. @internal */
export function saveFailureMessage(path: string, reason: string, hadFile: boolean): string {
  const outcome = hadFile ? 'The file on disk was not changed.' : 'Nothing was written.';
  return `Could not save “${pathBaseName(path)}”: ${reason.replace(/[.\s]+$/, '')}. ${outcome}`;
}

/** The open, import, paste and save flows of one board window. */
export class FileFlows {
  readonly options: FileFlowsOptions;
  readonly steps: FlowSteps;
  #saving: Promise<unknown> = Promise.resolve();
  #importing: Promise<unknown> = Promise.resolve();

  constructor(options: FileFlowsOptions) {
    this.options = options;
    const session = options.session;
    this.steps = {
      // A large board takes seconds to read and write: it is read in a
      // worker as its pieces come and written in slices, so the window
      // keeps answering and never holds the whole file in one array.
      parseBoard: (pieces, _path, onPicture) => parseScenePiecesOffThread(pieces, undefined, onPicture),
      loadBoard: (record, stillCurrent, _path, onProgress, onReplaced, readAhead) =>
        session.loadDocument(record, stillCurrent, onProgress, {
          onReplaced,
          viewport: { width: options.view.cssWidth, height: options.view.cssHeight },
          readAhead,
        }),
      serializeBoard: (board, serializeOptions) => serializeSceneBytesInSlices(board, serializeOptions, yieldToPage),
      ...options.steps,
    };
  }

  get #app(): FlowApp {
    return this.options.app;
  }

  get #progressToaster(): ProgressToaster {
    return { progress: this.options.progress ?? (() => ({ update: nothing, end: nothing })) };
  }

  get #view(): FlowView {
    return this.options.view;
  }

  get #scene(): BoardDocument {
    return this.options.session.scene;
  }

  #files(): FileService {
    const files = this.#app.files;
    if (!files) throw new Error('No file service');
    return files;
  }

  #focus(): FlowFocus | null {
    return this.options.focus?.() ?? null;
  }

  #playback(): FlowPlayback | null {
    return this.options.playback?.() ?? null;
  }

  #viewCenter(): Point {
    const view = this.#view;
    return view.boardPoint({ x: view.cssWidth / 2, y: view.cssHeight / 2 });
  }

  // ---- Open ------------------------------------------------------------

  /** The Open command: boards and pictures in one dialog. */
  openFiles(): Promise<FlowResult> {
    return this.#afterOpenDialog('scene', FLOW_TEXT.openSceneFailed, (paths) => this.openPaths(paths));
  }

  /** The Add Images command. */
  openImages(): Promise<FlowResult> {
    return this.#afterOpenDialog('images', FLOW_TEXT.addImagesFailed, (paths) => this.loadPaths(paths));
  }

  // A dialog that fails is reported under the command's title; a cancelled one does nothing.
  async #afterOpenDialog(kind: OpenKind, failureTitle: string, then: (paths: string[]) => Promise<FlowResult>): Promise<FlowResult> {
    let paths: string[] | null;
    try {
      paths = await this.#files().openPaths({ kind });
    } catch (failure) {
      this.#app.reportError(failureTitle, failureMessage(failure));
      return { ok: false, error: failureMessage(failure) };
    }
    return paths ? then(paths) : NOT_OPENED;
  }

  /** Opens the first board file among the paths and imports the rest. */
  async openPaths(paths: readonly string[]): Promise<FlowResult> {
    const boardIndex = paths.findIndex((path) => hasExtension(path, BOARD_EXTENSION));
    if (boardIndex < 0) return this.loadPaths(paths);
    const opened = await this.openScenePath(paths[boardIndex]);
    if (!opened.ok) return opened;
    const rest = paths.filter((_path, index) => index !== boardIndex);
    return rest.length > 0 ? this.loadPaths(rest) : opened;
  }

  /** Replaces the window's board by the board file at the path. */
  async openScenePath(path: string): Promise<FlowResult> {
    const app = this.#app;
    const view = this.#view;
    // An import still running would finish on the new board without its
    // undo step or changed mark; the close guard asks once it is done.
    await this.#importing;
    if (!(await app.canProceed())) return NOT_OPENED;
    view.commitNoteEditing();
    const board = this.#scene;
    const revision = board.editRevision;
    let readAhead: ReadAheadThumbnails | undefined;
    try {
      const name = pathBaseName(path);
      const { errors, isReplaced } = await withProgressToast(this.#progressToaster, openingProgressText(name), async (update) => {
        // The pictures' thumbnails begin as the file gives them; an open
        // that fails ends those begun.
        readAhead = this.options.session.prepareToOpen?.() ?? undefined;
        const taking = readAhead;
        const record = await this.steps.parseBoard(this.#files().readPieces(path), path, taking ? (bytes) => taking.add(bytes) : undefined);
        // The reader's answer of a big board takes the page a while to take
        // in; the board is built and swapped in from a later task.
        await yieldToPage();
        const stillCurrent = () => {
          view.commitNoteEditing();
          return this.#scene === board && board.editRevision === revision;
        };
        // The board shows as soon as it is read; its pictures come as their
        // thumbnails do, and it is a board like any other meanwhile.
        let opened = false;
        const onReplaced = (scene: BoardDocument) => {
          opened = true;
          this.#boardOpened(scene, board, path, record);
          app.updateTitle();
          app.refresh();
        };
        const loaded = await this.steps.loadBoard(record, stillCurrent, path, (done, total) => update(openingProgressText(name, done, total)), onReplaced, readAhead);
        // A load step that replaced the board without saying so.
        if (!opened && !loaded.isReplaced) onReplaced(loaded.scene);
        return loaded;
      });
      // Another open replaced this board before its pictures were all in:
      // that open speaks for itself.
      if (isReplaced) return { ok: true, error: null };
      const loaded = `Loaded ${pathBaseName(path)}`;
      if (errors.length > 0) this.options.toast([loaded, ...errors.map((error) => error.message)].join('\n'), 'error');
      else this.options.toast(loaded);
      app.updateTitle();
      app.refresh();
      return { ok: true, error: null };
    } catch (failure) {
      const message = failureMessage(failure);
      app.reportError(FLOW_TEXT.openSceneFailed, message);
      return { ok: false, error: message };
    } finally {
      // Taken by the board when it opened; else nothing of it stays.
      readAhead?.drop();
    }
  }

  // The new board takes the window's grid (the grid belongs to the window),
  // starts clean with no history, and the views start over on it.
  #boardOpened(scene: BoardDocument, old: BoardDocument, path: string, record: SceneRecord): void {
    const view = this.#view;
    const focus = this.#focus();
    const playback = this.#playback();
    playback?.stopAll();
    scene.grid = { ...old.grid };
    scene.fileURL = path;
    scene.dirty = false;
    view.clearHistory();
    view.selectItems([]);
    view.frameResizeItemId = null;
    if ('frameResizePending' in view) view.frameResizePending = null;
    focus?.clearCurrent();
    focus?.sceneDidChange();
    const pictures = scene.items.filter((item) => item.kind === 'image');
    if (record.viewMode === 2 && focus) {
      const index = record.focusImageIndex;
      const shown = (index !== undefined ? pictures[index] : undefined) ?? (record.focusCurrentID !== undefined ? scene.item(record.focusCurrentID) : undefined);
      this.options.setMode('focus');
      focus.reload(shown?.id ?? null);
      focus.select(shown?.id ?? pictures[0]?.id ?? '');
    } else {
      this.options.setMode('board');
    }
    playback?.autoplayAll();
    view.resize();
    view.drawNow();
  }

  // ---- Import ----------------------------------------------------------

  /** Imports picture files (and folders one level deep) at a point, or at the view's centre with a refit. */
  async loadPaths(paths: readonly string[], point?: Point): Promise<FlowResult> {
    const view = this.#view;
    view.endNudge();
    view.commitNoteEditing();
    if (this.#app.isLocked()) {
      this.options.toast(FLOW_TEXT.boardIsLocked);
      return { ok: false, error: FLOW_TEXT.boardIsLocked };
    }
    const at = point ?? this.#viewCenter();
    const { sources, failed } = await this.collectImageSources(paths);
    const result = await this.addImageSources(sources, at, { refit: point === undefined, failed });
    return { ok: result.added > 0 || result.failed === 0, error: result.failed > 0 ? `Could not open ${result.failed} file(s)` : null };
  }

  /** The same as `loadPaths` with a point. */
  importPathsAt(paths: readonly string[], point: Point): Promise<FlowResult> {
    return this.loadPaths(paths, point);
  }

  /** The pictures among the paths (a folder gives its pictures), and how many paths were none. */
  async collectImageSources(paths: readonly string[]): Promise<{ sources: ImageSource[]; failed: number }> {
    const files = this.#files();
    const sources: ImageSource[] = [];
    let failed = 0;
    const fileSource = (path: string, name: string): ImageSource => ({ name, read: () => files.readBytes(path) });
    for (const path of paths) {
      if (await files.isDirectory(path).catch(() => false)) {
        const entries = await files.readDir(path).catch(() => null);
        for (const entry of entries ?? []) {
          if (!entry.isDirectory && isSupportedImagePath(entry.name)) sources.push(fileSource(entry.path, entry.name));
        }
      } else if (!isSupportedImagePath(pathBaseName(path))) {
        failed += 1;
      } else {
        sources.push(fileSource(path, pathBaseName(path)));
      }
    }
    return { sources, failed };
  }

  /** Imports dropped or pasted files at a point. */
  async importFilesAt(files: readonly File[], point: Point, pasted = false): Promise<ImportResult> {
    const view = this.#view;
    view.endNudge();
    if (this.#app.isLocked()) {
      this.options.toast(FLOW_TEXT.boardIsLocked);
      return { added: 0, failed: 0 };
    }
    view.commitNoteEditing();
    const sources: ImageSource[] = [];
    let failed = 0;
    for (const file of files) {
      if (!isSupportedImagePath(file.name) && !file.type.startsWith('image/')) {
        failed += 1;
        continue;
      }
      const name = pasted || file.name === '' ? FLOW_TEXT.pastedImage : file.name;
      sources.push({ name, type: file.type, read: async () => new Uint8Array(await file.arrayBuffer()) });
    }
    return this.addImageSources(sources, point, { refit: false, failed });
  }

  /**
   * Adds the pictures one at a time as one undo step, arranged about the
   * point. Imports run one after another; one whose board was replaced
   * while it waited stops, and what it had not placed counts as failed.
   */
  addImageSources(sources: readonly ImageSource[], point: Point, options: { refit: boolean; failed: number }): Promise<ImportResult> {
    const board = this.#scene;
    const run = this.#importing.then(() => this.#addSources(board, sources, point, options));
    this.#importing = run.catch(nothing);
    return run;
  }

  async #addSources(board: BoardDocument, sources: readonly ImageSource[], point: Point, options: { refit: boolean; failed: number }): Promise<ImportResult> {
    const view = this.#view;
    const session = this.options.session;
    let failures = options.failed;
    if (sources.length === 0) {
      if (failures > 0) this.reportOpenFailures(failures);
      return { added: 0, failed: failures };
    }
    const isReplaced = () => session.scene !== board;
    // Nothing of an import whose board went away may touch the new board:
    // no item, no placement, no undo step.
    const stop = (from: number): ImportResult => {
      const failed = failures + sources.length - from;
      this.reportOpenFailures(failed, FLOW_TEXT.boardChangedDuringImport);
      return { added: 0, failed };
    };
    if (isReplaced()) return stop(0);
    view.beginUndoIfNeeded();
    const total = sources.length;
    const viewSize = { width: view.cssWidth, height: view.cssHeight };
    // Laid out and framed again as each picture comes, so the first shows
    // at once; the last layout is the one of all of them.
    const place = (added: BoardItem[]) => {
      const bounds = packItems(added, point, viewSize);
      if (options.refit && bounds) {
        const camera = board.camera;
        const zoom = Math.min((view.cssWidth - REFIT_MARGIN_PX) / Math.max(1, bounds.width), (view.cssHeight - REFIT_MARGIN_PX) / Math.max(1, bounds.height));
        // A refit only ever zooms out, to show what came in.
        const nextZoom = zoom > 0 && zoom < camera.zoom ? Math.max(REFIT_ZOOM_MIN, zoom) : camera.zoom;
        board.camera = { center: { x: bounds.x + bounds.width / 2, y: bounds.y + bounds.height / 2 }, zoom: nextZoom };
        view.cameraChanged();
      }
      if (view.invalidate) view.invalidate();
      else view.drawNow();
    };
    // Large pictures take seconds each: the import shows its progress like
    // an open, reads and decodes a few side by side, and places each
    // picture as its thumbnail is ready.
    const read = await withProgressToast(this.#progressToaster, addingProgressText(0, total), async (update) => {
      const placed: (BoardItem | null)[] = sources.map(() => null);
      let failed = 0;
      let finished = 0;
      let message: string | null = null;
      let isStopped = false;
      let next = 0;
      // Where the engine decodes whole pictures only (no ImageDecoder, as in
      // WebKitGTK), the first picture is read alone and decoded alone: side
      // by side with the others its decode took its turn among theirs, and
      // the first photo of 20 showed after 3.3 s. The others are read while
      // it decodes. Where thumbnails decode at a reduced scale (Chromium),
      // side by side brought the first of 12 photos sooner and all in half
      // the time, so there all start together.
      const isFirstAlone = !engineHasImageDecoder();
      let firstRead!: () => void;
      const isFirstRead = new Promise<void>((resolve) => (firstRead = resolve));
      let firstDone!: () => void;
      const isFirstDone = new Promise<void>((resolve) => (firstDone = resolve));
      const lane = async () => {
        while (next < total && !isStopped) {
          // The page gets a turn before each picture of a lane, the first
          // too: lanes that began their reads in one task copied and
          // zero-filled a photo each there (12 photos of 6000 x 4500: a
          // 0.75 s stall at the start of an Add Images).
          await yieldToPage();
          if (next >= total || isStopped) return;
          const index = next++;
          if (index > 0 && isFirstAlone) await isFirstRead;
          if (isStopped) return;
          const source = sources[index];
          try {
            let bytes: Uint8Array;
            try {
              bytes = await source.read();
            } finally {
              if (index === 0) firstRead();
            }
            if (index > 0 && isFirstAlone) {
              await isFirstDone;
              // The waiting lanes go on a task each: their decodes, started
              // together, copied a photo each in one task.
              await yieldToPage();
            }
            if (isReplaced()) {
              isStopped = true;
              return;
            }
            const item = await session.addImageBytes(bytes, source.name, point);
            item.size = item.imageSize();
            placed[index] = item;
            place(placed.filter((one): one is BoardItem => one !== null));
          } catch (failure) {
            if (isReplaced()) {
              isStopped = true;
              return;
            }
            failed += 1;
            if (failure instanceof UnsupportedFormatError) message = failure.userMessage;
            if (isHeicSource(source)) message = HEIC_MESSAGE;
          } finally {
            if (index === 0) {
              firstRead();
              firstDone();
            }
          }
          finished += 1;
          update(addingProgressText(finished, total));
        }
      };
      const lanes = Math.max(1, Math.min(total, session.decodeLanes ?? 1));
      await Promise.all(Array.from({ length: lanes }, lane));
      const added = placed.filter((one): one is BoardItem => one !== null);
      return { added, failed, message, stoppedAt: isStopped ? added.length : null };
    });
    if (read.stoppedAt !== null) return stop(read.stoppedAt);
    const { added, message } = read;
    failures += read.failed;
    if (added.length === 0) {
      view.commitUndoIfNeeded(false);
      if (failures > 0) this.reportOpenFailures(failures, message ?? undefined);
      return { added: 0, failed: failures };
    }
    const ids = added.map((item) => item.id);
    board.bringToFront(ids);
    view.selectItems(ids);
    const revision = board.editRevision;
    view.commitUndoIfNeeded(true);
    // An edit made while the import waited committed its step already; the
    // pictures added since must still mark the board changed, or a save
    // could leave them unsaved on a board that looks clean.
    if (board.editRevision === revision) board.markEdited();
    const playback = this.#playback();
    for (const item of added) if (item.supportsPlayback) playback?.autoplay(item);
    const focus = this.#focus();
    focus?.sceneDidChange();
    if (focus && this.options.getMode() === 'focus') focus.select(added[added.length - 1].id);
    this.options.toast(`Loaded ${imageCount(added.length)}`);
    if (failures > 0) this.reportOpenFailures(failures, message ?? undefined);
    this.#app.refresh();
    return { added: added.length, failed: failures };
  }

  /** The error toast of pictures that could not be opened. */
  reportOpenFailures(count: number, message?: string): void {
    const base = `Could not open ${imageCount(count)}`;
    const text = message === undefined ? base : count > 1 ? `${base}. ${message}` : message;
    this.options.toast(text, 'error');
  }

  // ---- Paste -----------------------------------------------------------

  /** Pastes the board's own item clipboard, else the pictures of the system clipboard. */
  async pasteNow(): Promise<void> {
    const view = this.#view;
    view.endNudge();
    if (this.#app.isLocked()) {
      this.options.toast(FLOW_TEXT.boardIsLocked);
      return;
    }
    if (view.hasItemClipboard()) {
      if (view.pasteClipboard() > 0) {
        this.#playback()?.autoplaySelection();
        this.#app.afterEdit();
      }
      return;
    }
    await this.pasteFromOsClipboard();
  }

  /** Imports the pictures on the system clipboard at the view's centre; how many were added. */
  async pasteFromOsClipboard(): Promise<number> {
    if (this.#app.isLocked()) {
      this.options.toast(FLOW_TEXT.boardIsLocked);
      return 0;
    }
    const read = this.options.readClipboard === undefined ? pageClipboardReader() : this.options.readClipboard;
    if (!read) return 0;
    let entries: readonly ClipboardEntry[];
    try {
      entries = await read();
    } catch (failure) {
      this.options.toast(`${FLOW_TEXT.clipboardUnreadable}${failureMessage(failure)}`, 'error');
      return 0;
    }
    const sources: ImageSource[] = [];
    for (const entry of entries) {
      const type = clipboardPictureType(entry.types);
      if (type === undefined) continue;
      let blob: Blob;
      try {
        blob = await entry.getType(type);
      } catch {
        continue;
      }
      sources.push({ name: FLOW_TEXT.pastedImage, type, read: async () => new Uint8Array(await blob.arrayBuffer()) });
    }
    if (sources.length === 0) return this.#pasteClipboardFiles();
    return (await this.addImageSources(sources, this.#viewCenter(), { refit: false, failed: 0 })).added;
  }

  // Files copied in a file manager come as paths the host granted, and are
  // imported as a drop's are; then a picture the page's reader left out
  // (WebKitGTK offers a PNG only) comes through the host; a clipboard
  // without any of these says so.
  async #pasteClipboardFiles(): Promise<number> {
    const paths = (await this.options.clipboardFiles?.().catch(() => null)) ?? null;
    if (paths === null || paths.length === 0) {
      const bytes = (await this.options.clipboardPicture?.().catch(() => null)) ?? null;
      if (bytes !== null) {
        const source: ImageSource = { name: FLOW_TEXT.pastedImage, read: async () => bytes };
        return (await this.addImageSources([source], this.#viewCenter(), { refit: false, failed: 0 })).added;
      }
      this.options.toast(FLOW_TEXT.clipboardHoldsNoPicture);
      return 0;
    }
    const { sources, failed } = await this.collectImageSources(paths);
    return (await this.addImageSources(sources, this.#viewCenter(), { refit: false, failed })).added;
  }

  // ---- Save ------------------------------------------------------------

  /**
   * Saves the window's board: one step of the save chain, run after every
   * earlier step has settled and only while the board is still the one of
   * this call. `path` writes there without a dialog.
   */
  save(asNew: boolean, path: string | null = null): Promise<boolean> {
    const board = this.#scene;
    const step = this.#saving.then(() => (this.#scene === board ? this.writeScene(board, asNew, path) : false));
    this.#saving = step.catch(nothing);
    return step;
  }

  /** Saves as a new file at the path (automation). */
  saveToPath(path: string): Promise<boolean> {
    const files = this.#app.files;
    // The browser's service would turn the path into a download.
    if (files && !files.native && !(this.options.isTestService?.(files) ?? false)) {
      return Promise.reject(new Error(FLOW_TEXT.saveToPathNeedsTestService));
    }
    return this.save(true, path);
  }

  /** Writes the board to its file, asking for one when it has none or `asNew`; whether it was written. */
  async writeScene(board: BoardDocument, asNew: boolean, givenPath: string | null = null): Promise<boolean> {
    const view = this.#view;
    const app = this.#app;
    let path: string | null = null;
    let hadFile = false;
    try {
      view.commitNoteEditing();
      path = givenPath ?? (asNew ? null : board.fileURL);
      if (path === null) {
        const location = board.fileURL;
        path = await this.#files().savePath({
          suggestedName: `${location === null ? FLOW_TEXT.untitled : pathStem(location)}.${BOARD_EXTENSION}`,
          extension: BOARD_EXTENSION,
          description: FLOW_TEXT.boardDescription,
        });
        if (path === null) return false;
      }
      if (this.#scene !== board) return false;
      const files = this.#files();
      hadFile = await files.exists(path).catch(() => false);
      const revision = board.editRevision;
      const focus = this.#focus();
      const options = { viewMode: this.options.getMode() === 'focus' ? 2 : 1, focusCurrentID: focus?.currentID ?? null };
      const target = path;
      await withProgressToast(this.#progressToaster, savingProgressText(pathBaseName(target)), async () => {
        await files.writeBytes(target, await this.steps.serializeBoard(board, options, target));
      });
      if (this.#scene !== board) return false;
      board.fileURL = path;
      const isUnchanged = board.editRevision === revision;
      if (isUnchanged) view.markSaved();
      app.updateTitle();
      this.options.toast(isUnchanged ? FLOW_TEXT.saved : FLOW_TEXT.savedWithNewerEdits);
      app.refresh();
      return true;
    } catch (failure) {
      const reason = failureMessage(failure);
      app.reportError(FLOW_TEXT.saveFailed, path === null ? reason : saveFailureMessage(path, reason, hadFile));
      return false;
    }
  }
}

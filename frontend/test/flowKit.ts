// A board window for the file flows in Node: the real board model and
// session (with stand-in decoders), the real controller and flows, the
// in-memory file service, and fakes of the view, focus viewer, playback
// and close guard that record what they were asked. Decodes, writes and
// dialogs can be held by the test to interleave the flows.
import { UndoHistory } from '../board/UndoHistory.ts';
import { AppController } from '../commands/AppController.ts';
import type { CloseChoice } from '../commands/CloseGuard.ts';
import { FileFlows, type ClipboardEntry, type FlowFocus, type FlowPlayback, type FlowSteps, type FlowView } from '../commands/FileFlows.ts';
import { MemoryStorage } from '../commands/pageStorage.ts';
import { SettingsStore } from '../commands/SettingsStore.ts';
import { ShortcutStore } from '../commands/ShortcutStore.ts';
import type { FileBytes, SavePathOptions } from '../platform/FileService.ts';
import { MemoryFileService } from '../platform/MemoryFileService.ts';
import type { BitmapDecoders } from '../model/caches/BitmapCache.ts';
import { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import { BoardSession } from '../model/BoardSession.ts';
import type { Point } from '../model/geometry.ts';
import { ImageDecodeError, UnsupportedFormatError } from '../model/decoding/ImageDecodeError.ts';
import { probeImageSize } from '../model/decoding/probeImageSize.ts';
import { sniffHeic } from '../model/decoding/sniffContainer.ts';
import { FakeControllerView, FakeFocus, FakePlatform } from './controllerKit.ts';
import { fakeCanvases, fakeDecoded } from './cacheDoubles.ts';

/** @internal A gate the test opens: work waits on it while it is set. */
export class Gate {
  #waiters: (() => void)[] = [];
  isClosed = false;

  async pass(): Promise<void> {
    if (!this.isClosed) return;
    await new Promise<void>((resolve) => this.#waiters.push(resolve));
  }

  /** How many are waiting. */
  get waiting(): number {
    return this.#waiters.length;
  }

  /** Lets the oldest waiter through. */
  releaseOne(): void {
    this.#waiters.shift()?.();
  }

  open(): void {
    this.isClosed = false;
    for (const waiter of this.#waiters.splice(0)) waiter();
  }
}

/**
 * @internal The board view over the real undo history, with one
 * difference from the page's view: a change committed without an open step
 * records nothing and marks nothing, so the flows must mark a board
 * changed themselves when their step was taken by another edit.
 */
export class FlowTestView extends FakeControllerView implements FlowView {
  readonly history = new UndoHistory();
  frameResizePending: unknown = null;
  resizes = 0;

  override beginUndoIfNeeded(): void {
    this.history.begin(this.scene, () => null);
  }
  override commitUndoIfNeeded(changed: boolean): void {
    if (this.history.commit(changed)) this.scene.markEdited();
  }
  override canUndo(): boolean {
    return this.history.undoStack.length > 0;
  }
  override canRedo(): boolean {
    return this.history.redoStack.length > 0;
  }
  clearHistory(): void {
    this.history.clear();
  }
  markSaved(): void {
    this.scene.dirty = false;
  }
  boardPoint(point: Point): Point {
    const camera = this.scene.camera;
    return { x: camera.center.x + (point.x - this.cssWidth / 2) / camera.zoom, y: camera.center.y + (point.y - this.cssHeight / 2) / camera.zoom };
  }
  resize(): void {
    this.resizes += 1;
  }
  drawNow(): void {}
  /** A user's edit: one undo step that moves the first item. */
  userEdit(): void {
    this.beginUndoIfNeeded();
    const item = this.scene.items[0];
    if (item) item.center = { x: item.center.x + 5, y: item.center.y };
    this.commitUndoIfNeeded(true);
  }
}

/** @internal The focus viewer's part the flows drive. */
export class FlowTestFocus extends FakeFocus implements FlowFocus {
  currentID: string | null = null;
  clearCurrent(): void {
    this.calls.push('clearCurrent');
    this.currentID = null;
  }
  reload(currentID: string | null): void {
    this.calls.push(`reload ${currentID}`);
  }
  select(id: string): void {
    this.calls.push(`select ${id}`);
    this.currentID = id;
  }
}

/** @internal Playback as a record of calls. */
export class FlowTestPlayback implements FlowPlayback {
  readonly calls: string[] = [];
  stopAll(): void {
    this.calls.push('stopAll');
  }
  autoplayAll(): void {
    this.calls.push('autoplayAll');
  }
  autoplay(item: BoardItem): void {
    this.calls.push(`autoplay ${item.name}`);
  }
  autoplaySelection(): void {
    this.calls.push('autoplaySelection');
  }
}

/** @internal The in-memory service whose save dialog and writes the test can hold and fail. */
export class FlowTestFiles extends MemoryFileService {
  readonly saveDialogs: SavePathOptions[] = [];
  readonly writes: string[] = [];
  readonly dialogGate = new Gate();
  readonly writeGate = new Gate();
  readonly readGate = new Gate();
  failWrite: string | null = null;
  failOpenDialog: string | null = null;

  override async openPaths(): Promise<string[] | null> {
    if (this.failOpenDialog !== null) throw new Error(this.failOpenDialog);
    return super.openPaths();
  }
  override async savePath(options: SavePathOptions): Promise<string | null> {
    this.saveDialogs.push(options);
    await this.dialogGate.pass();
    return super.savePath(options);
  }
  override async readBytes(path: string): Promise<Uint8Array> {
    await this.readGate.pass();
    return super.readBytes(path);
  }
  override async *readPieces(path: string): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    await this.readGate.pass();
    yield* super.readPieces(path);
  }
  override async writeBytes(path: string, bytes: FileBytes): Promise<void> {
    await this.writeGate.pass();
    if (this.failWrite !== null) throw new Error(this.failWrite);
    this.writes.push(path);
    return super.writeBytes(path, bytes);
  }
  /** Stores bytes under a path. */
  put(path: string, bytes: Uint8Array): void {
    this.files.set(path, bytes.slice());
  }
}

/** @internal Everything a flow test reaches. */
export interface FlowWorld {
  controller: AppController;
  flows: FileFlows;
  session: BoardSession;
  view: FlowTestView;
  focus: FlowTestFocus;
  playback: FlowTestPlayback;
  files: FlowTestFiles;
  platform: FakePlatform;
  /** Every toast in order. */
  toasts: { text: string; kind: 'info' | 'error' }[];
  /** The progress toasts: "start …", "update …", and "end" with how many toasts were shown by then. */
  progress: string[];
  mode: { current: 'board' | 'focus' };
  /** Thumbnail decodes wait on it. */
  decodeGate: Gate;
  /** The close dialog's answer for the controller's real close guard, and how often it asked. */
  guard: { choice: CloseChoice; asked: number };
  clipboard: { entries: ClipboardEntry[]; failure: string | null; reads: number };
  /** The text of the last toast. */
  lastToast(): string | undefined;
}

/** @internal Options of a flow world. */
export interface FlowWorldOptions {
  /** Without them the focus viewer and playback do not exist yet. */
  withFocus?: boolean;
  withPlayback?: boolean;
  steps?: Partial<FlowSteps>;
  /** The host's answer of the files copied to the clipboard. */
  clipboardFiles?: () => Promise<readonly string[] | null>;
  /** The host's answer of the clipboard's picture bytes. */
  clipboardPicture?: () => Promise<Uint8Array | null>;
  /** Decodes side by side; from the machine by default. */
  decodeWorkers?: number;
}

/** @internal A board window with the file flows over the real board model. */
export function flowWorld(options: FlowWorldOptions = {}): FlowWorld {
  const decodeGate = new Gate();
  // Stand-in decoders: the picture's own size from its header, HEIC refused
  // as the page's decoder refuses it, anything else unreadable fails.
  const decoders: BitmapDecoders = {
    async thumbnail(bytes) {
      await decodeGate.pass();
      if (sniffHeic(bytes)) throw new UnsupportedFormatError('HEIC');
      const size = probeImageSize(bytes);
      if (!size) throw new ImageDecodeError('');
      return fakeDecoded(size.width, size.height);
    },
    full: async (_bytes, size) => fakeDecoded(size.width, size.height),
  };
  const session = new BoardSession(undefined, undefined, { decoders, canvasFactory: fakeCanvases().factory, decodeWorkers: options.decodeWorkers });
  session.scene = new BoardDocument();
  const view = new FlowTestView(session);
  const focus = new FlowTestFocus();
  const playback = new FlowTestPlayback();
  const files = new FlowTestFiles();
  const platform = new FakePlatform();
  const toasts: FlowWorld['toasts'] = [];
  const mode: FlowWorld['mode'] = { current: 'board' };
  const guard: FlowWorld['guard'] = { choice: 'discard', asked: 0 };
  const clipboard: FlowWorld['clipboard'] = { entries: [], failure: null, reads: 0 };
  const toast = (text: string, kind: 'info' | 'error' = 'info') => toasts.push({ text, kind });
  const progressLog: string[] = [];
  const progress = (text: string) => {
    progressLog.push(`start ${text}`);
    return { update: (next: string) => progressLog.push(`update ${next}`), end: () => progressLog.push(`end after ${toasts.length} toasts`) };
  };
  const controller = new AppController({
    session,
    view,
    focus: options.withFocus ? focus : null,
    files,
    shortcuts: new ShortcutStore({ storage: new MemoryStorage() }),
    settings: new SettingsStore({ storage: new MemoryStorage() }),
    platform,
    toast,
    getMode: () => mode.current,
    setMode: (next) => {
      mode.current = next;
    },
    refreshUi: () => undefined,
    async closePrompt() {
      guard.asked += 1;
      return guard.choice;
    },
  });
  const flows = new FileFlows({
    app: controller,
    session,
    view,
    focus: () => (options.withFocus ? focus : null),
    playback: () => (options.withPlayback ? playback : null),
    toast,
    progress,
    getMode: () => mode.current,
    setMode: (next) => {
      mode.current = next;
    },
    readClipboard: async () => {
      clipboard.reads += 1;
      if (clipboard.failure !== null) throw new Error(clipboard.failure);
      return clipboard.entries;
    },
    isTestService: (service) => service instanceof MemoryFileService,
    clipboardFiles: options.clipboardFiles,
    clipboardPicture: options.clipboardPicture,
    steps: options.steps,
  });
  controller.attachFlows(flows);
  return {
    controller,
    flows,
    session,
    view,
    focus,
    playback,
    files,
    platform,
    toasts,
    progress: progressLog,
    mode,
    decodeGate,
    guard,
    clipboard,
    lastToast: () => toasts.at(-1)?.text,
  };
}

/** @internal Lets every pending promise run (timers included). */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

// A controller over a real board document with fakes of the parts around
// it: the board view's edits, undo steps and item clipboard as plain
// records, stores on memory storage and a platform that records titles.
import { AppController, type AppControllerOptions, type AppMode, type ControllerFocus, type ControllerPlatform, type ControllerView, type ToastKind } from '../commands/AppController.ts';
import { MemoryStorage } from '../commands/pageStorage.ts';
import { SettingsStore } from '../commands/SettingsStore.ts';
import { ShortcutStore } from '../commands/ShortcutStore.ts';
import { BoardDocument } from '../model/BoardDocument.ts';
import type { BoardItem } from '../model/BoardItem.ts';
import type { Point } from '../model/geometry.ts';

/** @internal The board view as far as the controller reaches it, over a real board. */
export class FakeControllerView implements ControllerView {
  frameResizeItemId: string | null = null;
  boardLocked = false;
  keepAspectRatio = false;
  showTooltips = true;
  panGesture: string | null = 'space';
  cssWidth = 800;
  cssHeight = 600;
  editingNoteId: string | null = null;
  clipboard: BoardItem[] = [];
  undoSteps = 0;
  redoSteps = 0;
  openStep = false;
  /** Every call the controller made, by name, in order. */
  readonly calls: string[] = [];
  lastPointer: Point | null = null;

  constructor(readonly session: { scene: BoardDocument }) {}

  get scene(): BoardDocument {
    return this.session.scene;
  }

  noteEditingActive(): boolean {
    return this.editingNoteId !== null;
  }
  commitNoteEditing(): void {
    if (this.editingNoteId !== null) this.calls.push('commitNoteEditing');
    this.editingNoteId = null;
  }
  endNudge(): void {
    this.calls.push('endNudge');
  }
  beginFrameResize(): boolean {
    this.calls.push('beginFrameResize');
    this.frameResizeItemId = [...this.scene.selection][0] ?? null;
    return this.frameResizeItemId !== null;
  }
  cancelFrameResize(): void {
    this.calls.push('cancelFrameResize');
    this.frameResizeItemId = null;
  }
  canUndo(): boolean {
    return this.undoSteps > 0;
  }
  canRedo(): boolean {
    return this.redoSteps > 0;
  }
  undo(): boolean {
    this.calls.push('undo');
    if (this.undoSteps === 0) return false;
    this.undoSteps -= 1;
    this.redoSteps += 1;
    return true;
  }
  redo(): boolean {
    this.calls.push('redo');
    if (this.redoSteps === 0) return false;
    this.redoSteps -= 1;
    this.undoSteps += 1;
    return true;
  }
  beginUndoIfNeeded(): void {
    this.openStep = true;
  }
  commitUndoIfNeeded(changed: boolean): void {
    if (this.openStep && changed) {
      this.undoSteps += 1;
      this.redoSteps = 0;
      this.scene.markEdited();
    }
    this.openStep = false;
  }
  copyItems(items: readonly BoardItem[]): number {
    if (items.length > 0) this.clipboard = items.map((item) => item.copy());
    return items.length;
  }
  pasteClipboard(): number {
    this.beginUndoIfNeeded();
    const pasted = this.clipboard.map((item) => {
      const copy = item.copy(true);
      copy.center = { x: item.center.x + 20, y: item.center.y + 20 };
      return copy;
    });
    this.scene.items.push(...pasted);
    this.scene.selection = new Set(pasted.map((item) => item.id));
    this.commitUndoIfNeeded(true);
    return pasted.length;
  }
  hasItemClipboard(): boolean {
    return this.clipboard.length > 0;
  }
  deleteItems(ids: Iterable<string>): number {
    const wanted = new Set(ids);
    this.beginUndoIfNeeded();
    const before = this.scene.items.length;
    this.scene.items = this.scene.items.filter((item) => !wanted.has(item.id));
    for (const id of wanted) this.scene.selection.delete(id);
    this.commitUndoIfNeeded(true);
    return before - this.scene.items.length;
  }
  selectItems(ids: Iterable<string>): void {
    this.scene.selection = new Set(ids);
  }
  toggleGrayscale(): boolean {
    const pictures = this.scene.items.filter((item) => item.kind === 'image');
    if (pictures.length === 0) return false;
    const isAll = pictures.every((item) => item.grayscale);
    this.beginUndoIfNeeded();
    for (const item of pictures) item.grayscale = !isAll;
    this.commitUndoIfNeeded(true);
    return true;
  }
  fitBoard(): void {
    this.calls.push('fitBoard');
  }
  flipBoard(centerX: number | null = null): void {
    this.calls.push(`flipBoard ${centerX}`);
    this.scene.boardFlipped = !this.scene.boardFlipped;
  }
  addNote(): true {
    this.calls.push('addNote');
    return true;
  }
  lastPointerBoardPoint(): Point | null {
    return this.lastPointer;
  }
  cameraChanged(): void {
    this.calls.push('cameraChanged');
  }
  invalidate(): void {}
}

/** @internal The focus viewer's state as the controller reads it. */
export class FakeFocus implements ControllerFocus {
  isGridActive = false;
  currentItem: BoardItem | null = null;
  gridSelection: ReadonlySet<string> = new Set();
  flipPivot: 'cursor' | 'center' = 'center';
  readonly calls: string[] = [];
  deleteGridSelection(): void {
    this.calls.push('deleteGridSelection');
  }
  gridSelectAll(): void {
    this.calls.push('gridSelectAll');
  }
  clearGridSelection(): void {
    this.calls.push('clearGridSelection');
  }
  toggleCurrentImageFlip(): void {
    this.calls.push('toggleCurrentImageFlip');
  }
  zoomCurrentImage(factor: number): void {
    this.calls.push(`zoomCurrentImage ${factor}`);
  }
  rotateCurrentImage(angleRad: number): void {
    this.calls.push(`rotateCurrentImage ${angleRad}`);
  }
  resetCurrentImage(): void {
    this.calls.push('resetCurrentImage');
  }
  toggleGrid(): void {
    this.isGridActive = !this.isGridActive;
  }
  refreshGridButtons(): void {
    this.calls.push('refreshGridButtons');
  }
  sceneDidChange(): void {
    this.calls.push('sceneDidChange');
  }
  setShowTooltips(): void {}
  invalidate(): void {}
}

/** @internal A platform that records what the controller asked of it. */
export class FakePlatform implements ControllerPlatform {
  isHost = false;
  fullscreen = false;
  failFullscreen = false;
  failCreate: string | null = null;
  nowMs = 1_700_000_000_000;
  title = '';
  tooltips: boolean | null = null;
  readonly created: string[] = [];
  readonly opened: string[] = [];
  readonly editCommands: string[] = [];

  async isFullscreen(): Promise<boolean> {
    if (this.failFullscreen) throw new Error('no fullscreen here');
    return this.fullscreen;
  }
  async setFullscreen(on: boolean): Promise<void> {
    if (this.failFullscreen) throw new Error('no fullscreen here');
    this.fullscreen = on;
  }
  async createBoardWindow(label: string): Promise<void> {
    if (this.failCreate !== null) throw new Error(this.failCreate);
    this.created.push(label);
  }
  openBrowsingContext(url: string): void {
    this.opened.push(url);
  }
  documentPath(): string {
    return '/index.html';
  }
  now(): number {
    return this.nowMs;
  }
  setTitle(title: string): void {
    this.title = title;
  }
  setTooltipsAttribute(on: boolean): void {
    this.tooltips = on;
  }
  execEditCommand(name: string): boolean {
    this.editCommands.push(name);
    return true;
  }
}

/** @internal One controller with its fakes, its toast history and its mode. */
export interface ControllerWorld {
  controller: AppController;
  session: { scene: BoardDocument };
  view: FakeControllerView;
  focus: FakeFocus;
  platform: FakePlatform;
  settings: SettingsStore;
  shortcuts: ShortcutStore;
  toasts: { text: string; kind: ToastKind }[];
  mode: { current: AppMode };
}

/** @internal A controller over the board with fakes around it. */
export function controllerWorld(scene = new BoardDocument(), options: Partial<AppControllerOptions> = {}): ControllerWorld {
  const session = { scene };
  const view = new FakeControllerView(session);
  const focus = new FakeFocus();
  const platform = new FakePlatform();
  const settings = new SettingsStore({ storage: new MemoryStorage() });
  const shortcuts = new ShortcutStore({ storage: new MemoryStorage() });
  const toasts: { text: string; kind: ToastKind }[] = [];
  const mode = { current: 'board' as AppMode };
  const controller = new AppController({
    session,
    view,
    focus,
    shortcuts,
    settings,
    platform,
    toast: (text, kind = 'info') => toasts.push({ text, kind }),
    getMode: () => mode.current,
    setMode: (next) => {
      mode.current = next;
    },
    refreshUi: () => undefined,
    ...options,
  });
  return { controller, session, view, focus, platform, settings, shortcuts, toasts, mode };
}

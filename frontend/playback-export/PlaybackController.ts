// Decides which pictures the transport acts on and when the bar shows, and
// offers the playback commands, copying and extracting frames among them.
import type { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import type { DecodedImage } from '../model/decoding/DecodedImage.ts';
import type { Rect } from '../model/geometry.ts';
import { placeholderImage, withSize } from '../model/ImageRecord.ts';
import { PlaybackBar, type PlaybackBarFrames } from './PlaybackBar.ts';
import { PlaybackEngine, type PlaybackClock } from './PlaybackEngine.ts';
import { formatPlaybackSpeed, nextPlaybackSpeed } from './playbackSpeed.ts';

/** What playback needs of the frame cache. */
export interface PlaybackFrames extends PlaybackBarFrames {
  ensureCurrent(item: BoardItem): void;
  ensureNext?(item: BoardItem): void;
  ensureAhead?(item: BoardItem): void;
  /** The stored frame on show of that index, or null, without counting as a use. */
  peekFrame?(item: BoardItem, index: number): unknown;
  decodeFrame(item: BoardItem, index: number, maxDimension: number): Promise<DecodedImage | null>;
}

/** What playback needs of the board session. */
export interface PlaybackSession {
  readonly frames: PlaybackFrames;
  /** What drawing would get for the item now, without counting as a use. */
  peek(item: BoardItem): unknown;
  /** Decodes the item's still picture again after the picture caches let it go. */
  readonly bitmaps: { ensureThumbnail(item: BoardItem): Promise<unknown> };
}

/** What playback needs of the board view. */
export interface PlaybackBoard {
  readonly scene: BoardDocument;
  readonly canvas: { getBoundingClientRect(): { left: number; top: number } };
  suppressImageControls: boolean;
  hoverOverlayRect: Rect | null;
  readonly frameResizeItemId: string | null;
  isItemVisible(item: BoardItem): boolean;
  invalidate(): void;
  insertItem(item: BoardItem): void;
  selectItems(ids: Iterable<string>): void;
}

/** What playback needs of the focus viewer; null until the viewer exists. */
export interface PlaybackFocus {
  readonly root: HTMLElement;
  readonly currentItem: BoardItem | null;
  readonly isGridActive: boolean;
  readonly pointerInsideWindow: boolean;
  setBarsSuppressed(on: boolean): void;
  invalidate(): void;
  /** Told after a new picture lands on the board in focus mode. */
  sceneDidChange?(): void;
}

/** The system clipboard as copying a frame uses it. */
export interface FrameClipboard {
  /** Makes one clipboard item of a PNG given as a promise; null when the page has no clipboard item type. */
  makeItem(png: Promise<Blob>): unknown;
  /** Writes the items; null when the page cannot write to the clipboard. */
  write: ((items: unknown[]) => Promise<void>) | null;
}

export interface PlaybackControllerOptions {
  session: PlaybackSession;
  board: PlaybackBoard;
  /** The focus viewer, or null while there is none. */
  focus: () => PlaybackFocus | null;
  getMode(): 'board' | 'focus';
  toast(text: string): void;
  onUiChange?(): void;
  clock?: PlaybackClock;
  clipboard?: FrameClipboard;
  /** Encodes a canvas as PNG; the browser's toBlob by default. */
  encodePng?(canvas: HTMLCanvasElement): Promise<Blob | null>;
  document?: Document;
  window?: Pick<Window, 'innerWidth' | 'innerHeight' | 'requestAnimationFrame' | 'addEventListener'>;
}

/** The page's clipboard, when it can hold pictures. */
export function pageClipboard(win: Window = window): FrameClipboard {
  const Item = (win as { ClipboardItem?: typeof ClipboardItem }).ClipboardItem;
  const clipboard = win.navigator.clipboard as Clipboard | undefined;
  return {
    makeItem: (png) => (Item ? new Item({ 'image/png': png }) : null),
    write: clipboard && typeof clipboard.write === 'function' ? (items) => clipboard.write(items as ClipboardItem[]) : null,
  };
}

function canvasPng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob((blob) => resolve(blob), 'image/png'));
}

function isAnimated(item: BoardItem): boolean {
  return item.supportsPlayback && item.animation !== null;
}

const EXTRACT_OFFSET = 24;

/** Playback of one board window. */
export class PlaybackController {
  readonly engine: PlaybackEngine;
  readonly bar: PlaybackBar;
  readonly frames: PlaybackFrames;
  boardLocked = false;
  clickThrough = false;
  pendingExtract = false;
  #resizePending = false;
  readonly #o: PlaybackControllerOptions;
  readonly #win: NonNullable<PlaybackControllerOptions['window']>;
  readonly #doc: Document;

  constructor(options: PlaybackControllerOptions) {
    this.#o = options;
    this.#doc = options.document ?? document;
    this.#win = options.window ?? window;
    this.frames = options.session.frames;
    this.engine = new PlaybackEngine({
      clock: options.clock,
      resolve: (id) => this.#scene.item(id),
      onAdvance: (item) => this.#advanced(item),
      onStateChange: () => this.bar.setPlaying(this.#anyPlaying()),
      isPrepared: (item) => this.#isPrepared(item),
    });
    this.bar = new PlaybackBar({
      host: {
        cycleSpeed: (backwards) => this.cycleSpeed(backwards),
        step: (delta) => this.step(delta),
        togglePlayback: () => this.togglePlayback(),
        scrub: (index) => this.scrub(index),
        stripVisibilityChanged: () => this.update(),
      },
      frames: this.frames,
      document: this.#doc,
    });
    this.#win.addEventListener('resize', () => {
      if (this.#resizePending) return;
      this.#resizePending = true;
      this.#win.requestAnimationFrame(() => {
        this.#resizePending = false;
        this.update();
      });
    });
  }

  get #scene(): BoardDocument {
    return this.#o.board.scene;
  }

  get #focus(): PlaybackFocus | null {
    return this.#o.focus();
  }

  /** The items the transport acts on; the first is the primary. */
  playbackItems(): BoardItem[] {
    if (this.#o.getMode() === 'focus') {
      const current = this.#focus?.currentItem ?? null;
      return current && isAnimated(current) ? [current] : [];
    }
    const selected = this.#scene.sortedSelection();
    return selected.length > 0 && selected.every(isAnimated) ? selected : [];
  }

  isPlaying(item: BoardItem): boolean {
    return this.engine.isPlaying(item);
  }

  togglePlayback(): void {
    this.engine.toggle(this.playbackItems());
  }

  step(delta: number): void {
    this.engine.step(delta, this.playbackItems());
  }

  scrub(index: number): void {
    this.engine.scrub(index, this.playbackItems());
  }

  setSpeed(speed: number): void {
    this.engine.setSpeed(speed, this.playbackItems());
    this.update();
  }

  cycleSpeed(backwards = false): void {
    const items = this.playbackItems();
    if (items.length === 0) return;
    const speed = nextPlaybackSpeed(items[0].playbackSpeed, backwards);
    this.engine.setSpeed(speed, items);
    this.#o.toast(`Playback speed ${formatPlaybackSpeed(speed)}`);
    this.update();
  }

  toggleFilmstrip(): void {
    if (this.bar.currentItems.length > 0) this.bar.toggleStrip();
  }

  autoplay(items: readonly BoardItem[]): void {
    if (!this.boardLocked) this.engine.play(items.filter(isAnimated));
    this.bar.setPlaying(this.#anyPlaying());
  }

  autoplayAll(): void {
    this.autoplay(this.#scene.items);
    this.update();
  }

  autoplaySelection(): void {
    this.autoplay(this.playbackItems());
    this.update();
  }

  modeChanged(): void {
    this.update();
  }

  setClickThrough(on: boolean): void {
    this.clickThrough = on;
    this.update();
  }

  setBoardLocked(on: boolean): void {
    this.boardLocked = on;
    if (on && this.#o.getMode() === 'board') {
      this.#o.board.selectItems([]);
      this.#o.board.invalidate();
    }
    this.update();
  }

  isBoardLocked(): boolean {
    return this.boardLocked;
  }

  setShowTooltips(on: boolean): void {
    this.bar.setShowTooltips(on);
  }

  frameDidBecomeReady(id: string): void {
    const item = this.#scene.item(id);
    if (!item) return;
    this.engine.framesReady(item);
    if (this.#needsDisplayFrame(item)) this.#redraw();
    if (this.bar.isVisible && this.bar.items.includes(item)) this.bar.refresh();
  }

  /** Re-evaluates the items, the bar and what the views must leave room for. */
  update(): void {
    const mode = this.#o.getMode();
    const focus = this.#focus;
    const home = mode === 'focus' && focus ? focus.root : this.#doc.body;
    if (this.bar.element.parentElement !== home) home.append(this.bar.element);
    this.engine.prune(new Set(this.#scene.items.map((item) => item.id)));
    const items = this.playbackItems();
    this.bar.update(items);
    for (const item of this.#scene.items) {
      if (isAnimated(item) && this.#needsDisplayFrame(item)) this.#ensureDisplay(item);
    }
    const allowed = this.#transportAllowed(items);
    if (!allowed || this.clickThrough) {
      this.bar.setVisible(false);
    } else {
      this.bar.setVisible(true);
      this.bar.layout({ width: Math.max(this.#win.innerWidth, 1), height: Math.max(this.#win.innerHeight, 1) });
      this.bar.setPlaying(items.some((item) => this.engine.isPlaying(item)));
      this.bar.refresh();
    }
    const stripOpen = allowed && this.bar.isShowingStrip;
    focus?.setBarsSuppressed(stripOpen);
    this.#o.board.suppressImageControls = stripOpen || this.clickThrough;
    this.#o.board.hoverOverlayRect = this.#overlayRect(mode);
    this.#o.onUiChange?.();
  }

  /** The state automation reads. */
  state(): {
    items: string[];
    playing: string[];
    running: boolean;
    speeds: number[];
    frames: number[];
    visible: boolean;
    stripOpen: boolean;
    bar: ReturnType<PlaybackBar['state']>;
  } {
    const items = this.playbackItems();
    return {
      items: items.map((item) => item.id),
      playing: this.engine.playingIds(),
      running: this.engine.isRunning,
      speeds: items.map((item) => item.playbackSpeed),
      frames: items.map((item) => item.frameIndex),
      visible: this.bar.isVisible,
      stripOpen: this.bar.isShowingStrip,
      bar: this.bar.state(),
    };
  }

  /**
   * Puts the primary's current frame on the clipboard as PNG. The clipboard
   * item is written before anything is awaited: WebKitGTK refuses a write
   * made after an await, outside the click's task, but takes a promise of
   * the bytes written within it.
   */
  async copyCurrentFrame(): Promise<boolean> {
    const primary = this.playbackItems()[0];
    if (!primary) return false;
    const clipboard = this.#o.clipboard ?? pageClipboard();
    const frameNumber = primary.frameIndex + 1;
    let pngFailed = false;
    const png = this.#framePng(primary).then((bytes) => {
      if (!bytes) {
        pngFailed = true;
        throw new Error('The frame could not be encoded');
      }
      return new Blob([bytes as BlobPart], { type: 'image/png' });
    });
    const clipboardItem = clipboard.write ? clipboard.makeItem(png) : null;
    if (!clipboard.write || clipboardItem === null) {
      png.catch(() => undefined);
      // Without a clipboard there is nothing to copy into; an undecodable
      // frame stays silent as it would with one.
      if (await png.then(() => true, () => false)) this.#o.toast('Clipboard image writing is unavailable');
      return false;
    }
    try {
      await clipboard.write([clipboardItem]);
    } catch {
      await png.catch(() => undefined);
      if (pngFailed) return false;
      this.#o.toast('Clipboard image writing is unavailable');
      return false;
    }
    this.#o.toast(`Copied frame ${frameNumber}`);
    return true;
  }

  /** Adds the primary's current frame as a new still picture, one undo step; null when it cannot. */
  async extractCurrentFrame(): Promise<BoardItem | null> {
    if (this.pendingExtract) return null;
    this.pendingExtract = true;
    try {
      const primary = this.playbackItems()[0];
      if (!primary?.animation) return null;
      // An Open during the decodes replaces the board: the frame must not
      // land on the new one as an undo step.
      const scene = this.#scene;
      const index = primary.frameIndex;
      // One decode gives both the bytes and the pixel size.
      const frame = await this.#frameImage(primary, index);
      if (!frame) return null;
      const { bytes } = frame;
      const record = placeholderImage(bytes);
      if (!record) return null;
      const size = { width: frame.width, height: frame.height };
      if (this.#scene !== scene || scene.item(primary.id) !== primary) return null;
      const item = new BoardItem('image');
      item.name = `${primary.name === '' ? 'Frame' : primary.name} ${index + 1}`;
      item.originalData = bytes;
      item.originalUTI = 'public.png';
      item.image = withSize(record, size.width, size.height);
      item.size = { width: size.width, height: size.height };
      item.center = { x: primary.center.x + EXTRACT_OFFSET, y: primary.center.y + EXTRACT_OFFSET };
      item.bilinear = primary.bilinear;
      this.#o.board.insertItem(item);
      if (this.#o.getMode() === 'focus') this.#focus?.sceneDidChange?.();
      this.#o.toast(`Extracted frame ${index + 1}`);
      this.update();
      return item;
    } finally {
      this.pendingExtract = false;
    }
  }

  #anyPlaying(): boolean {
    return this.playbackItems().some((item) => this.engine.isPlaying(item));
  }

  #transportAllowed(items: readonly BoardItem[]): boolean {
    if (items.length === 0) return false;
    const mode = this.#o.getMode();
    if (mode === 'board' && this.boardLocked) return false;
    if (this.#o.board.frameResizeItemId !== null) return false;
    if (mode === 'focus') {
      const focus = this.#focus;
      if (!focus || focus.isGridActive || !focus.pointerInsideWindow) return false;
    }
    return true;
  }

  #needsDisplayFrame(item: BoardItem): boolean {
    if (this.#o.getMode() === 'focus') {
      const focus = this.#focus;
      return focus !== null && !focus.isGridActive && focus.currentItem === item;
    }
    return this.#o.board.isItemVisible(item);
  }

  // A picture on show starts playing once its frame on show and the next
  // are decoded; one not drawn needs no frames.
  #isPrepared(item: BoardItem): boolean {
    const peek = this.frames.peekFrame?.bind(this.frames);
    if (!peek || !item.animation || !this.#needsDisplayFrame(item)) return true;
    return peek(item, item.frameIndex) != null && peek(item, item.animation.wrapped(item.frameIndex + 1)) != null;
  }

  // Asks for the frame on show and a few after it; when neither a frame
  // nor the still picture is held (a frame that fails to decode after the
  // picture caches let the still go), the still is decoded again so the
  // picture never vanishes.
  #ensureDisplay(item: BoardItem): void {
    this.frames.ensureCurrent(item);
    if (this.frames.ensureAhead) this.frames.ensureAhead(item);
    else this.frames.ensureNext?.(item);
    if (this.#o.session.peek(item) == null) {
      void this.#o.session.bitmaps.ensureThumbnail(item).then(
        () => this.frameDidBecomeReady(item.id),
        () => undefined,
      );
    }
  }

  #redraw(): void {
    if (this.#o.getMode() === 'focus') this.#focus?.invalidate();
    else this.#o.board.invalidate();
  }

  #advanced(item: BoardItem): void {
    if (this.#needsDisplayFrame(item)) {
      this.#ensureDisplay(item);
      this.#redraw();
    }
    if (this.bar.isVisible && this.bar.items.includes(item)) {
      this.bar.refresh();
      if (this.bar.isShowingStrip && this.bar.primary === item) this.bar.scrollToCurrentFrame();
    }
  }

  #overlayRect(mode: 'board' | 'focus'): Rect | null {
    if (mode !== 'board' || !this.bar.isVisible || this.bar.isShowingStrip) return null;
    const bar = this.bar.element.getBoundingClientRect();
    if (!(bar.width > 0 && bar.height > 0)) return null;
    const canvas = this.#o.board.canvas.getBoundingClientRect();
    return { x: bar.left - canvas.left, y: bar.top - canvas.top, width: bar.width, height: bar.height };
  }

  async #framePng(item: BoardItem, index = item.frameIndex): Promise<Uint8Array | null> {
    return (await this.#frameImage(item, index))?.bytes ?? null;
  }

  // The frame decoded at its full size, as PNG bytes with its pixel size.
  async #frameImage(item: BoardItem, index: number): Promise<{ bytes: Uint8Array; width: number; height: number } | null> {
    const animation = item.animation;
    if (!animation) return null;
    const largest = Math.max(animation.pixelSize.width, animation.pixelSize.height);
    let decoded: DecodedImage | null = null;
    try {
      decoded = await this.frames.decodeFrame(item, index, largest);
      if (!decoded) return null;
      const canvas = this.#doc.createElement('canvas');
      canvas.width = decoded.sourceWidth;
      canvas.height = decoded.sourceHeight;
      const context = canvas.getContext('2d');
      if (!context) return null;
      context.drawImage(decoded.source, 0, 0, canvas.width, canvas.height);
      const blob = await (this.#o.encodePng ?? canvasPng)(canvas);
      const { width, height } = canvas;
      canvas.width = canvas.height = 0;
      return blob ? { bytes: new Uint8Array(await blob.arrayBuffer()), width, height } : null;
    } catch {
      return null;
    } finally {
      decoded?.close();
    }
  }
}

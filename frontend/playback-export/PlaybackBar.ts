// The transport column at the window's left edge with its filmstrip of
// frame thumbnails.
import type { BoardItem } from '../model/BoardItem.ts';
import { STRIP_THUMB_SIZE } from '../model/animation/AnimationFrameCache.ts';
import { formatPlaybackSpeed } from './playbackSpeed.ts';
import {
  BAR_HEIGHT,
  BAR_MARGIN,
  BAR_WIDTH,
  CELL_DEFAULT_WIDTH,
  CELL_GAP,
  COLUMN_HEIGHT,
  STRIP_GAP,
  STRIP_HEIGHT,
  barTop,
  scrollToCell,
  stripCellWidth,
  stripSize,
  stripTop,
  visibleCellRange,
} from './playbackBarLayout.ts';

/** What the bar's controls call. */
export interface PlaybackBarHost {
  cycleSpeed(backwards: boolean): void;
  step(delta: number): void;
  togglePlayback(): void;
  scrub(index: number): void;
  stripVisibilityChanged(open: boolean): void;
}

/** The filmstrip thumbnails the bar paints from. */
export interface PlaybackBarFrames {
  thumbnailSource(item: BoardItem, index: number): CanvasImageSource | null;
  ensureThumbnail(item: BoardItem, index: number): void;
}

export interface PlaybackBarOptions {
  host: PlaybackBarHost;
  frames: PlaybackBarFrames;
  document?: Document;
}

interface Cell {
  index: number;
  element: HTMLElement;
  thumb: HTMLCanvasElement;
  number: HTMLElement;
  isPainted: boolean;
}

type IconName = 'backward' | 'forward' | 'play' | 'pause' | 'film';

const SVG_NS = 'http://www.w3.org/2000/svg';
const ICON_PATHS: Readonly<Record<IconName, string[]>> = {
  backward: ['M10 2.5 L3.5 7 L10 11.5 Z', 'M11 2.5 H12.5 V11.5 H11 Z'],
  forward: ['M4 2.5 L10.5 7 L4 11.5 Z', 'M1.5 2.5 H3 V11.5 H1.5 Z'],
  play: ['M4 2 L12 7 L4 12 Z'],
  pause: ['M3.5 2.5 H6 V11.5 H3.5 Z', 'M8 2.5 H10.5 V11.5 H8 Z'],
  film: [
    'M1.5 2.5 H12.5 V11.5 H1.5 Z M2.5 3.5 V10.5 H11.5 V3.5 Z',
    'M4.5 3.5 H5.3 V10.5 H4.5 Z',
    'M8.7 3.5 H9.5 V10.5 H8.7 Z',
    'M2.8 4 H3.6 V5 H2.8 Z M2.8 9 H3.6 V10 H2.8 Z M10.4 4 H11.2 V5 H10.4 Z M10.4 9 H11.2 V10 H10.4 Z',
  ],
};

/** The transport column and filmstrip. */
export class PlaybackBar {
  readonly element: HTMLElement;
  items: BoardItem[] = [];
  primary: BoardItem | null = null;
  cells: Cell[] = [];
  stripCellWidth = CELL_DEFAULT_WIDTH;
  stripScrollerWidth = 0;
  stripOpen = false;
  visible = false;
  playing = false;
  showTooltips = true;
  viewport = { width: 1, height: 1 };

  readonly #host: PlaybackBarHost;
  readonly #frames: PlaybackBarFrames;
  readonly #doc: Document;
  readonly #backdrop: HTMLElement;
  readonly #strip: HTMLElement;
  readonly #scroller: HTMLElement;
  readonly #speed: HTMLButtonElement;
  readonly #previous: HTMLButtonElement;
  readonly #play: HTMLButtonElement;
  readonly #next: HTMLButtonElement;
  readonly #film: HTMLButtonElement;
  #builtFor: { id: string; bytes: Uint8Array | null; frameCount: number } | null = null;
  // The cell marked current, whether or not it is still in the painted span.
  #currentCell: Cell | null = null;

  constructor(options: PlaybackBarOptions) {
    this.#host = options.host;
    this.#frames = options.frames;
    const doc = (this.#doc = options.document ?? document);
    this.element = this.#div('playback-bar');
    this.element.id = 'playback-bar';
    this.element.style.display = 'none';
    this.#backdrop = this.#div('playback-strip-backdrop');
    this.#strip = this.#div('playback-strip');
    this.#scroller = this.#div('playback-strip-scroll');
    this.#scroller.addEventListener('scroll', () => this.refresh());
    this.#strip.append(this.#scroller);
    const column = this.#div('playback-column');
    this.#speed = doc.createElement('button');
    this.#speed.type = 'button';
    this.#speed.className = 'playback-speed';
    this.#speed.addEventListener('click', (event) => this.#host.cycleSpeed(event.shiftKey));
    this.#previous = this.#button('backward', () => this.#host.step(-1));
    this.#play = this.#button('play', () => this.#host.togglePlayback());
    this.#next = this.#button('forward', () => this.#host.step(1));
    this.#film = this.#button('film', () => this.toggleStrip());
    column.append(this.#speed, this.#previous, this.#play, this.#next, this.#film);
    this.element.append(this.#backdrop, this.#strip, column);
    Object.assign(column.style, { width: `${BAR_WIDTH}px`, height: `${COLUMN_HEIGHT}px` });
    this.#applyLabels();
    doc.body.append(this.element);
  }

  get isShowingStrip(): boolean {
    return this.stripOpen;
  }

  get isVisible(): boolean {
    return this.visible;
  }

  get currentItems(): BoardItem[] {
    return [...this.items];
  }

  update(items: readonly BoardItem[]): void {
    this.items = [...items];
    this.primary = this.items[0] ?? null;
    if (this.items.length === 0 && this.stripOpen) {
      this.stripOpen = false;
      this.#host.stripVisibilityChanged(false);
    }
    const none = this.items.length === 0;
    for (const button of [this.#previous, this.#play, this.#next, this.#film]) button.disabled = none;
    const p = this.primary;
    const built = this.#builtFor;
    const changed =
      (p === null) !== (built === null) ||
      (p !== null && built !== null && (p.id !== built.id || p.originalData !== built.bytes || (p.animation?.frameCount ?? 0) !== built.frameCount));
    if (changed) this.#rebuild();
    this.refresh();
  }

  setPlaying(on: boolean): void {
    if (this.playing === on) return;
    this.playing = on;
    this.#setIcon(this.#play, on ? 'pause' : 'play');
    this.#applyLabels();
  }

  setVisible(on: boolean): void {
    this.visible = on;
    this.element.style.display = on ? 'flex' : 'none';
    if (!on && this.stripOpen) {
      this.stripOpen = false;
      this.#rebuild();
      this.refresh();
      this.#host.stripVisibilityChanged(false);
    }
  }

  layout(viewport: { width: number; height: number }): void {
    this.viewport = { width: viewport.width, height: viewport.height };
    if (!this.visible) return;
    const strip = stripSize(this.cells.length, this.stripCellWidth, this.stripOpen, viewport.width);
    Object.assign(this.element.style, {
      left: `${BAR_MARGIN}px`,
      top: `${barTop(viewport.height)}px`,
      height: `${BAR_HEIGHT}px`,
      width: `${BAR_WIDTH + (this.stripOpen ? STRIP_GAP + strip.width : 0)}px`,
    });
    if (this.stripOpen) {
      const top = stripTop(strip.height);
      Object.assign(this.#strip.style, { display: 'block', left: `${BAR_WIDTH + STRIP_GAP}px`, top: `${top}px`, width: `${strip.width}px`, height: `${strip.height}px` });
      Object.assign(this.#backdrop.style, {
        display: 'block',
        left: `${BAR_WIDTH + STRIP_GAP - 2}px`,
        top: `${top - 2}px`,
        width: `${strip.width + 4}px`,
        height: `${strip.height + 4}px`,
      });
    } else {
      this.#strip.style.display = 'none';
      this.#backdrop.style.display = 'none';
    }
  }

  refresh(): void {
    const p = this.primary;
    this.#speed.textContent = formatPlaybackSpeed(p ? p.playbackSpeed : 1);
    this.#film.classList.toggle('is-on', this.stripOpen);
    this.#strip.classList.toggle('is-open', this.stripOpen);
    this.#backdrop.style.display = this.stripOpen ? 'block' : 'none';
    const strip = stripSize(this.cells.length, this.stripCellWidth, this.stripOpen, this.viewport.width);
    this.stripScrollerWidth = strip.width;
    if (this.stripOpen && p) {
      const current = p.animation ? p.animation.wrapped(p.frameIndex) : 0;
      const currentCell = this.cells[current] ?? null;
      // The cell marked before may have scrolled out of the painted span:
      // clear it by reference, or two cells would stay marked.
      if (this.#currentCell && this.#currentCell !== currentCell) this.#markCurrent(this.#currentCell, false);
      this.#currentCell = currentCell;
      if (currentCell) this.#markCurrent(currentCell, true);
      const range = visibleCellRange(this.#scroller.scrollLeft, strip.width, this.stripCellWidth, this.cells.length);
      for (let i = range.first; i < range.end; i++) {
        const cell = this.cells[i];
        if (!cell.isPainted) this.#paint(cell, p);
      }
    }
    this.#strip.classList.toggle('needs-scroller', strip.needsScroller);
    this.#strip.style.height = `${strip.height}px`;
    Object.assign(this.#scroller.style, { height: `${STRIP_HEIGHT}px`, overflowX: strip.needsScroller ? 'auto' : 'hidden' });
    this.layout(this.viewport);
  }

  toggleStrip(): void {
    if (!this.primary) return;
    this.stripOpen = !this.stripOpen;
    this.#rebuild();
    this.refresh();
    this.#host.stripVisibilityChanged(this.stripOpen);
    if (this.stripOpen) this.scrollToCurrentFrame();
  }

  setStripOpen(on: boolean): void {
    if (on !== this.stripOpen) this.toggleStrip();
  }

  scrollToCurrentFrame(): void {
    const p = this.primary;
    if (!this.stripOpen || !p) return;
    const index = p.animation ? p.animation.wrapped(p.frameIndex) : 0;
    const left = 6 + index * (this.stripCellWidth + CELL_GAP);
    const next = scrollToCell(left, this.stripCellWidth, this.#scroller.scrollLeft, this.stripScrollerWidth);
    if (next !== this.#scroller.scrollLeft) this.#scroller.scrollLeft = next;
  }

  setShowTooltips(on: boolean): void {
    this.showTooltips = on;
    this.#applyLabels();
  }

  /** The bar as automation reads it. */
  state(): { visible: boolean; stripOpen: boolean; cells: number; current: number | null; speed: string; playing: boolean } {
    const current = this.cells.findIndex((cell) => cell.element.classList.contains('is-current'));
    return {
      visible: this.visible,
      stripOpen: this.stripOpen,
      cells: this.cells.length,
      current: current < 0 ? null : current,
      speed: this.#speed.textContent ?? '',
      playing: this.playing,
    };
  }

  #rebuild(): void {
    this.#scroller.replaceChildren();
    this.cells = [];
    this.#currentCell = null;
    const p = this.primary;
    this.#builtFor = p ? { id: p.id, bytes: p.originalData, frameCount: p.animation?.frameCount ?? 0 } : null;
    if (!this.stripOpen || !p) return;
    this.stripCellWidth = stripCellWidth(p.animation?.pixelSize ?? null, STRIP_THUMB_SIZE);
    const count = p.animation?.frameCount ?? 0;
    for (let index = 0; index < count; index++) {
      const element = this.#div('playback-strip-cell');
      element.dataset.frame = String(index);
      element.style.width = `${this.stripCellWidth}px`;
      const thumb = this.#doc.createElement('canvas');
      thumb.className = 'playback-strip-thumb';
      thumb.width = 2 * this.stripCellWidth;
      thumb.height = 2 * STRIP_THUMB_SIZE;
      Object.assign(thumb.style, { width: `${this.stripCellWidth}px`, height: `${STRIP_THUMB_SIZE}px` });
      const number = this.#div('playback-strip-number');
      number.textContent = String(index + 1);
      element.append(thumb, number);
      element.addEventListener('click', () => this.#host.scrub(index));
      this.#scroller.append(element);
      this.cells.push({ index, element, thumb, number, isPainted: false });
    }
    this.#applyLabels();
  }

  #markCurrent(cell: Cell, on: boolean): void {
    cell.element.classList.toggle('is-current', on);
    cell.number.classList.toggle('is-current', on);
  }

  #paint(cell: Cell, item: BoardItem): void {
    const source = this.#frames.thumbnailSource(item, cell.index);
    if (!source) {
      this.#frames.ensureThumbnail(item, cell.index);
      return;
    }
    const context = cell.thumb.getContext('2d');
    if (!context) return;
    const sw = (source as { width: number }).width;
    const sh = (source as { height: number }).height;
    const { width, height } = cell.thumb;
    context.clearRect(0, 0, width, height);
    if (sw > 0 && sh > 0) {
      const k = Math.min(width / sw, height / sh);
      const dw = sw * k;
      const dh = sh * k;
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = 'high';
      context.drawImage(source, (width - dw) / 2, (height - dh) / 2, dw, dh);
    }
    cell.isPainted = true;
  }

  #applyLabels(): void {
    this.#label(this.#speed, 'Playback Speed — click cycles, Shift-click reverses');
    this.#label(this.#previous, 'Previous Frame');
    this.#label(this.#play, this.playing ? 'Pause Playback' : 'Play Playback');
    this.#label(this.#next, 'Next Frame');
    this.#label(this.#film, 'Playback Frames');
    const p = this.primary;
    for (const cell of this.cells) {
      const delay = p?.animation ? p.animation.delay(cell.index) : 0.1;
      this.#label(cell.element, `Frame ${cell.index + 1}\nDelay ${delay.toFixed(2)}s`);
    }
  }

  #label(element: HTMLElement, text: string): void {
    element.setAttribute('aria-label', text);
    if (this.showTooltips) element.title = text;
    else element.removeAttribute('title');
  }

  #div(className: string): HTMLElement {
    const element = this.#doc.createElement('div');
    element.className = className;
    return element;
  }

  #button(icon: IconName, onClick: () => void): HTMLButtonElement {
    const button = this.#doc.createElement('button');
    button.type = 'button';
    button.className = 'playback-button';
    this.#setIcon(button, icon);
    button.addEventListener('click', onClick);
    return button;
  }

  #setIcon(button: HTMLButtonElement, icon: IconName): void {
    const svg = this.#doc.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('width', '14');
    svg.setAttribute('height', '14');
    svg.setAttribute('viewBox', '0 0 14 14');
    svg.setAttribute('aria-hidden', 'true');
    for (const d of ICON_PATHS[icon]) {
      const path = this.#doc.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      path.setAttribute('fill', 'currentColor');
      path.setAttribute('fill-rule', 'evenodd');
      svg.append(path);
    }
    button.dataset.icon = icon;
    button.replaceChildren(svg);
  }
}

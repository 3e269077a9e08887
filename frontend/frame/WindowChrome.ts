// The board window's own chrome: the header (mode switch, menu bar, centred
// title, pin; the window is dragged by it), the status line, the item count,
// the bottom toolbar and the empty board's add button. Everything shown is
// recomputed from one input record at each refresh; a refresh that changes
// nothing writes nothing.
import { chromeIcon, type ChromeIconName } from './chromeIcons.ts';
import {
  boardToolbarModel,
  CHROME_TOOLTIPS,
  emptyBoardHint,
  itemCountText,
  middleEllipsis,
  statusVisible,
  titleBarModel,
  zoomStatusText,
  type BarAction,
  type ChromeInput,
  type ChromeMode,
} from './chromeModels.ts';

/** The attribute the host's title-bar script moves the window by. */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

/** The title's own font, for measuring it. */
const TITLE_FONT = '500 12px "Segoe UI", system-ui, sans-serif';
/** What a character measures without a measuring context. */
const FALLBACK_CHAR_WIDTH = 7;
const MIN_TITLE_WIDTH = 64;

/** What the chrome reads of the current board. */
export interface ChromeScene {
  items: { length: number };
  selection: { size: number };
  camera: { zoom: number };
  fileURL: string | null;
  dirty: boolean;
  boardFlipped: boolean;
}

export interface WindowChromeOptions {
  view: { syncCursor?(): void };
  scene: () => ChromeScene;
  getMode: () => ChromeMode;
  isPinned: () => boolean;
  isLocked: () => boolean;
  isClickThrough: () => boolean;
  isFilmstripOpen: () => boolean;
  showTooltips: boolean;
  setMode: (mode: ChromeMode) => void;
  execute: (id: string) => void;
  toggleLock: () => void;
  menuRoot: HTMLElement | null;
  titlebarMenu: (point: { x: number; y: number }) => void;
}

export interface ChromeRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ChromeButtonSnapshot {
  enabled: boolean;
  active: boolean;
  tooltip: string | null;
  rect: ChromeRect;
}

export interface ChromeSnapshot {
  mode: ChromeMode;
  headerVisible: boolean;
  fullscreen: boolean;
  headerFloating: boolean;
  header: ChromeRect;
  title: string;
  pinned: boolean;
  locked: boolean;
  flipped: boolean;
  statusVisible: boolean;
  status: string;
  itemCount: string;
  bottomBarVisible: boolean;
  bottomBar: ChromeRect;
  bottomBarAlpha: number;
  buttons: Record<BarAction, ChromeButtonSnapshot>;
  emptyButtonVisible: boolean;
  emptyButton: ChromeRect;
  tooltips: { pin: string; board: string; focus: string };
}

function setAttr(element: Element, name: string, value: string | null): void {
  if (value === null) {
    if (element.hasAttribute(name)) element.removeAttribute(name);
  } else if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function setShown(element: Element, isShown: boolean): void {
  if (element.classList.contains('chrome-hidden') === isShown) element.classList.toggle('chrome-hidden', !isShown);
}

function setText(element: Element, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

function setIcon(button: Element, name: ChromeIconName): void {
  if (button.querySelector('.chrome-icon')?.getAttribute('data-icon') === name) return;
  button.replaceChildren(chromeIcon(name));
}

function makeButton(className: string, testId: string): HTMLButtonElement {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.setAttribute('data-testid', testId);
  return button;
}

function rectOf(element: Element): ChromeRect {
  const r = element.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
}

function isShownElement(element: Element): boolean {
  return !element.classList.contains('chrome-hidden') && element.getClientRects().length > 0;
}

/** The window chrome of a board window. */
export class WindowChrome {
  readonly view: WindowChromeOptions['view'];
  readonly options: WindowChromeOptions;
  readonly header: HTMLElement;
  readonly pin: HTMLButtonElement;
  readonly modeNodes: { board: HTMLButtonElement; focus: HTMLButtonElement };
  readonly titleNode: HTMLElement;
  readonly modeNode: HTMLElement;
  readonly menuNode: HTMLElement | null;
  titleText = '';
  titleWidth = 0;
  readonly statusNode: HTMLElement;
  readonly countNode: HTMLElement;
  readonly bar: HTMLElement;
  readonly barButtons: Record<BarAction, HTMLButtonElement>;
  readonly emptyButton: HTMLButtonElement;
  readonly measureContext: CanvasRenderingContext2D | null;
  pointerInside = true;
  showTooltips: boolean;
  fullscreen = false;
  resizeFrame = 0;

  private hasAppliedTitle = false;
  private observers: ResizeObserver[] = [];
  private cleanups: (() => void)[] = [];

  constructor(options: WindowChromeOptions) {
    this.options = options;
    this.view = options.view;
    this.showTooltips = options.showTooltips;

    this.header = document.createElement('div');
    this.header.id = 'chrome-header';
    this.header.className = 'chrome-header';
    this.header.setAttribute('data-testid', 'chrome-header');
    this.header.setAttribute(DRAG_REGION_ATTRIBUTE, '');
    this.header.addEventListener('contextmenu', (event) => this.onHeaderContextMenu(event));

    this.pin = makeButton('chrome-pin', 'chrome-pin');
    this.pin.setAttribute('aria-label', CHROME_TOOLTIPS.pin);
    this.pin.addEventListener('click', () => options.execute('alwaysOnTop'));

    this.modeNode = document.createElement('div');
    this.modeNode.className = 'chrome-mode';
    this.modeNode.setAttribute('role', 'group');
    this.modeNode.setAttribute('aria-label', 'View mode');
    const modeButton = (mode: ChromeMode, icon: ChromeIconName, label: string) => {
      const button = makeButton('chrome-mode-button', `chrome-mode-${mode}`);
      button.setAttribute('aria-label', label);
      button.append(chromeIcon(icon));
      button.addEventListener('click', () => options.setMode(mode));
      return button;
    };
    this.modeNodes = { board: modeButton('board', 'grid', 'Board'), focus: modeButton('focus', 'photo', 'Focus') };
    this.modeNode.append(this.modeNodes.board, this.modeNodes.focus);

    this.titleNode = document.createElement('div');
    this.titleNode.className = 'chrome-title';
    this.titleNode.setAttribute('data-testid', 'chrome-title');
    this.titleNode.setAttribute(DRAG_REGION_ATTRIBUTE, '');

    this.menuNode = options.menuRoot;
    this.header.append(this.modeNode, ...(this.menuNode ? [this.menuNode] : []), this.titleNode, this.pin);
    this.observeSizes();

    this.statusNode = document.createElement('div');
    this.statusNode.className = 'chrome-status';
    this.statusNode.setAttribute('data-testid', 'chrome-status');
    this.countNode = document.createElement('div');
    this.countNode.className = 'chrome-item-count';
    this.countNode.setAttribute('data-testid', 'chrome-item-count');

    this.bar = document.createElement('div');
    this.bar.id = 'chrome-bottom-bar';
    this.bar.className = 'chrome-bottom-bar';
    this.bar.setAttribute('data-testid', 'chrome-bottom-bar');
    const barButton = (action: BarAction, icon: ChromeIconName, onClick: () => void) => {
      const button = makeButton('chrome-bar-button', `chrome-${action}`);
      button.setAttribute('data-action', action);
      if (action !== 'lock') {
        // Always named, whether or not tooltips show.
        button.setAttribute('aria-label', CHROME_TOOLTIPS[action]);
        button.append(chromeIcon(icon));
      }
      button.addEventListener('click', onClick);
      return button;
    };
    this.barButtons = {
      flip: barButton('flip', 'flip', () => options.execute('flipBoard')),
      fit: barButton('fit', 'fit', () => options.execute('fitBoard')),
      optimize: barButton('optimize', 'optimize', () => options.execute('optimize')),
      lock: barButton('lock', 'lockOpen', () => options.toggleLock()),
    };
    this.bar.append(this.barButtons.flip, this.barButtons.fit, this.barButtons.optimize, this.barButtons.lock);

    this.emptyButton = makeButton('chrome-empty-add', 'chrome-empty-add');
    this.emptyButton.setAttribute('aria-label', 'Open files…');
    this.emptyButton.append(chromeIcon('photoAdd'));
    this.emptyButton.addEventListener('click', () => options.execute('open'));

    document.body.append(this.header, this.statusNode, this.countNode, this.bar, this.emptyButton);
    this.measureContext = document.createElement('canvas').getContext('2d');
    if (this.measureContext) this.measureContext.font = TITLE_FONT;

    this.listen(window, 'resize', () => this.scheduleRefresh(), false);
    this.listen(document, 'pointermove', () => this.setPointerInside(true), true);
    this.listen(
      document,
      'pointerout',
      (event) => {
        if ((event as PointerEvent).relatedTarget === null) this.setPointerInside(false);
      },
      true,
    );
    this.listen(window, 'blur', (event) => event.target === window && this.setPointerInside(false), false);
    this.refresh();
  }

  private listen(target: EventTarget, type: string, listener: (event: Event) => void, capture: boolean): void {
    target.addEventListener(type, listener, capture);
    this.cleanups.push(() => target.removeEventListener(type, listener, capture));
  }

  private observeSizes(): void {
    if (typeof ResizeObserver !== 'function') return;
    const onOuter = () => {
      if (this.hasAppliedTitle) this.applyTitle(this.titleText);
      else this.updateTitleSpace();
    };
    const outer = new ResizeObserver(onOuter);
    outer.observe(this.header);
    if (this.menuNode) outer.observe(this.menuNode);
    const own = new ResizeObserver(() => {
      const width = this.titleNode.getBoundingClientRect().width;
      if (this.hasAppliedTitle && Math.abs(width - this.titleWidth) > 2) this.applyTitle(this.titleText);
    });
    own.observe(this.titleNode);
    this.observers.push(outer, own);
  }

  private onHeaderContextMenu(event: MouseEvent): void {
    event.preventDefault();
    const target = event.target instanceof Element ? event.target : null;
    if (target?.closest('button, [role="button"], input, textarea, select')) return;
    const bottom = this.header.getBoundingClientRect().bottom;
    this.options.titlebarMenu({ x: event.clientX, y: Math.max(event.clientY, bottom) });
  }

  private scheduleRefresh(): void {
    if (this.resizeFrame) return;
    this.resizeFrame = requestAnimationFrame(() => {
      this.resizeFrame = 0;
      this.refresh();
    });
  }

  /** Stores whether the pointer is over the window; refreshes on a change. */
  setPointerInside(inside: boolean): void {
    if (this.pointerInside === inside) return;
    this.pointerInside = inside;
    this.refresh();
  }

  /** Stores the tooltip setting and refreshes. */
  setShowTooltips(on: boolean): void {
    this.showTooltips = on;
    this.refresh();
  }

  /** Stores whether the window is fullscreen; refreshes on a change. */
  setFullscreen(on: boolean): void {
    if (this.fullscreen === on) return;
    this.fullscreen = on;
    this.refresh();
  }

  private measure(text: string): number {
    return this.measureContext ? this.measureContext.measureText(text).width : Array.from(text).length * FALLBACK_CHAR_WIDTH;
  }

  /** Sizes the title box so it stays centred and clear of the menu and the pin. */
  updateTitleSpace(): void {
    const header = this.header.getBoundingClientRect();
    const centre = header.left + header.width / 2;
    const left = (this.menuNode ?? this.modeNode).getBoundingClientRect().right;
    const right = this.pin.getBoundingClientRect().left;
    const width = Math.max(0, Math.floor(Math.min(centre - left, right - centre) * 2 - 12));
    const css = `${width}px`;
    if (this.titleNode.style.width !== css) this.titleNode.style.width = css;
    setAttr(this.titleNode, 'data-narrow', String(width < MIN_TITLE_WIDTH));
  }

  /** Shows the title, shortened in its middle when its box is too narrow. */
  applyTitle(text: string): void {
    this.titleText = text;
    this.hasAppliedTitle = true;
    this.updateTitleSpace();
    setText(this.titleNode, text);
    // The full title on hover, whatever the tooltip setting.
    setAttr(this.titleNode, 'title', text);
    const width = this.titleNode.getBoundingClientRect().width;
    this.titleWidth = width;
    if (width <= 0 || this.measure(text) <= width) return;
    setText(this.titleNode, middleEllipsis(text, width, (t) => this.measure(t)));
  }

  private input(): ChromeInput {
    const scene = this.options.scene();
    return {
      mode: this.options.getMode(),
      itemCount: scene.items.length,
      selectionCount: scene.selection.size,
      zoom: scene.camera.zoom,
      fileURL: scene.fileURL,
      dirty: scene.dirty,
      alwaysOnTop: this.options.isPinned(),
      locked: this.options.isLocked(),
      flipped: scene.boardFlipped,
      pointerInside: this.pointerInside,
      filmstripOpen: this.options.isFilmstripOpen(),
      clickThrough: this.options.isClickThrough(),
      showTooltips: this.showTooltips,
      fullscreen: this.fullscreen,
    };
  }

  /** Recomputes and applies everything. */
  refresh(): void {
    const input = this.input();
    const model = titleBarModel(input);
    const tip = (text: string) => (input.showTooltips ? text : null);

    setShown(this.header, model.visible);
    setAttr(this.header, 'data-floating', String(model.floating));
    setAttr(this.header, DRAG_REGION_ATTRIBUTE, model.floating ? null : '');
    setShown(this.titleNode, model.showTitle);
    setShown(this.pin, model.showPin);
    if (!this.hasAppliedTitle || model.title !== this.titleText) this.applyTitle(model.title);

    setIcon(this.pin, model.pinActive ? 'pinFilled' : 'pin');
    setAttr(this.pin, 'data-active', String(model.pinActive));
    setAttr(this.pin, 'aria-pressed', String(model.pinActive));
    setAttr(this.pin, 'title', tip(model.pinTooltip));

    for (const mode of ['board', 'focus'] as const) {
      const button = this.modeNodes[mode];
      const isCurrent = model.mode === mode;
      setAttr(button, 'data-active', String(isCurrent));
      setAttr(button, 'aria-pressed', String(isCurrent));
      setAttr(button, 'title', tip(mode === 'board' ? model.boardTooltip : model.focusTooltip));
    }

    const isStatusShown = statusVisible(input);
    setShown(this.statusNode, isStatusShown);
    setShown(this.countNode, isStatusShown);
    setText(this.statusNode, zoomStatusText(input.zoom, input.selectionCount));
    setText(this.countNode, itemCountText(input.itemCount));

    const toolbar = boardToolbarModel(input);
    setShown(this.bar, toolbar.visible);
    const alpha = String(toolbar.alpha);
    if (this.bar.style.opacity !== alpha) this.bar.style.opacity = alpha;
    for (const button of toolbar.buttons) {
      const element = this.barButtons[button.action];
      if (element.disabled === button.enabled) element.disabled = !button.enabled;
      setAttr(element, 'data-active', String(button.active));
      setAttr(element, 'title', button.tooltip);
    }
    const lock = this.barButtons.lock;
    if (lock.getAttribute('aria-pressed') !== String(input.locked)) {
      lock.setAttribute('aria-label', 'Lock board');
      lock.setAttribute('aria-pressed', String(input.locked));
      setIcon(lock, input.locked ? 'lockFilled' : 'lockOpen');
    }

    setShown(this.emptyButton, emptyBoardHint(input));
    this.view.syncCursor?.();
  }

  /** The chrome as data, for automation. */
  snapshot(): ChromeSnapshot {
    const input = this.input();
    const toolbar = boardToolbarModel(input);
    const buttons = {} as Record<BarAction, ChromeButtonSnapshot>;
    for (const button of toolbar.buttons) {
      const element = this.barButtons[button.action];
      buttons[button.action] = { enabled: !element.disabled, active: element.getAttribute('data-active') === 'true', tooltip: element.getAttribute('title'), rect: rectOf(element) };
    }
    return {
      mode: input.mode,
      headerVisible: isShownElement(this.header),
      fullscreen: this.fullscreen,
      headerFloating: this.header.getAttribute('data-floating') === 'true',
      header: rectOf(this.header),
      title: this.titleText,
      pinned: input.alwaysOnTop,
      locked: input.locked,
      flipped: input.flipped,
      statusVisible: isShownElement(this.statusNode),
      status: this.statusNode.textContent ?? '',
      itemCount: this.countNode.textContent ?? '',
      bottomBarVisible: isShownElement(this.bar),
      bottomBar: rectOf(this.bar),
      bottomBarAlpha: Number(this.bar.style.opacity || '1'),
      buttons,
      emptyButtonVisible: isShownElement(this.emptyButton),
      emptyButton: rectOf(this.emptyButton),
      tooltips: {
        pin: this.pin.getAttribute('title') ?? '',
        board: this.modeNodes.board.getAttribute('title') ?? '',
        focus: this.modeNodes.focus.getAttribute('title') ?? '',
      },
    };
  }

  /** Cancels a pending refresh and removes the listeners and the elements. */
  dispose(): void {
    if (this.resizeFrame) cancelAnimationFrame(this.resizeFrame);
    this.resizeFrame = 0;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    for (const observer of this.observers.splice(0)) observer.disconnect();
    for (const element of [this.header, this.statusNode, this.countNode, this.bar, this.emptyButton]) element.remove();
  }
}

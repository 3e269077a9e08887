// The frame every dialog window of the page is built on. In a panel window
// (native mode) it fills the document and the window's own title bar is its
// frame; in a board window (in-page) it has a title bar and a close button
// of its own and sits centred below the header, non-modal, so several may be
// open at once.

export interface DialogWindowOptions {
  /** Native mode: the dialog fills a panel window of its own. */
  native?: boolean;
  /** The close action in native mode (closes the panel window). */
  onClose?: (() => void) | null;
  /** Where the focus goes on close when the element that had it is gone (the board canvas). */
  restoreFocus?: (() => void) | null;
  doc?: Document;
}

let nextTitleId = 1;

/** A dialog window's frame, title bar and content. */
export class DialogWindow {
  readonly root: HTMLElement;
  readonly content: HTMLElement;
  readonly native: boolean;
  readonly onNativeClose: (() => void) | null;
  readonly titleNode: HTMLElement | null;
  readonly #doc: Document;
  readonly #title: string;
  readonly #restoreFocus: (() => void) | null;
  #returnFocus: HTMLElement | null = null;
  /** The element that takes the focus on open; the frame itself when not set. */
  focusTarget: HTMLElement | null = null;

  constructor(title: string, className: string, options: DialogWindowOptions = {}) {
    const doc = options.doc ?? document;
    this.#doc = doc;
    this.#title = title;
    this.native = options.native === true;
    this.onNativeClose = options.onClose ?? null;
    this.#restoreFocus = options.restoreFocus ?? null;

    const root = doc.createElement('div');
    root.className = `kova-window ${className}${this.native ? ' kova-window-native' : ''}`;
    root.dataset.testid = className;
    root.setAttribute('role', 'dialog');
    root.tabIndex = -1;
    this.root = root;

    if (this.native) {
      this.titleNode = null;
      root.setAttribute('aria-label', title);
    } else {
      const bar = doc.createElement('div');
      bar.className = 'kova-window-titlebar';
      const titleNode = doc.createElement('div');
      titleNode.className = 'kova-window-title';
      titleNode.id = `kova-window-title-${nextTitleId++}`;
      titleNode.textContent = title;
      const close = doc.createElement('button');
      close.type = 'button';
      close.className = 'kova-window-close';
      close.setAttribute('aria-label', 'Close');
      close.textContent = '×';
      close.addEventListener('click', () => this.close());
      bar.append(titleNode, close);
      root.append(bar);
      root.setAttribute('aria-labelledby', titleNode.id);
      this.titleNode = titleNode;
      root.hidden = true;
      // A press inside brings the window over the others.
      root.addEventListener('pointerdown', () => this.#bringToFront(false), true);
      // Escape closes the window that holds the focus; a key a handler
      // already took (recording) is left alone.
      root.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
        event.preventDefault();
        event.stopPropagation();
        this.close();
      });
    }

    const content = doc.createElement('div');
    content.className = 'kova-window-content';
    root.append(content);
    this.content = content;
    doc.body.append(root);
  }

  /** The title text. */
  get title(): string {
    return this.#title;
  }

  /** Whether the window shows: always in native mode. */
  get isOpen(): boolean {
    return this.native || !this.root.hidden;
  }

  /** Shows the window and gives it the focus; in-page, in front of the others. */
  open(): void {
    if (this.native) {
      this.root.hidden = false;
      this.#focusInside();
      return;
    }
    const active = this.#doc.activeElement;
    if (!this.isOpen && active instanceof HTMLElement && !this.root.contains(active) && active !== this.#doc.body) {
      this.#returnFocus = active;
    } else if (!this.isOpen) {
      this.#returnFocus = null;
    }
    this.root.hidden = false;
    this.#bringToFront(true);
  }

  /** Hides the in-page window, the focus going back where it was; in native mode runs the close action. */
  close(): void {
    if (this.native) {
      this.onNativeClose?.();
      return;
    }
    if (this.root.hidden) return;
    const hadFocus = this.root.contains(this.#doc.activeElement);
    this.root.hidden = true;
    if (!hadFocus) return;
    const back = this.#returnFocus;
    this.#returnFocus = null;
    if (back && back.isConnected && !back.closest('[hidden]')) back.focus({ preventScroll: true });
    else this.#restoreFocus?.();
  }

  // Moves the frame to the end of the body, so it stacks over every other
  // layer of its level, then focuses it. A press on the frontmost window
  // moves nothing, so its click lands where it was pressed.
  #bringToFront(isOpening: boolean): void {
    const body = this.#doc.body;
    const isFront = isOpening ? body.lastElementChild === this.root : !this.#hasOpenDialogAfter();
    if (!isFront) {
      const active = this.#doc.activeElement;
      body.append(this.root);
      if (!isOpening && active instanceof HTMLElement && this.root.contains(active)) active.focus({ preventScroll: true });
    }
    if (isOpening) this.#focusInside();
    else if (!isFront && !this.root.contains(this.#doc.activeElement)) this.root.focus({ preventScroll: true });
  }

  #hasOpenDialogAfter(): boolean {
    for (let next = this.root.nextElementSibling; next; next = next.nextElementSibling) {
      if (next.classList.contains('kova-window') && !(next as HTMLElement).hidden) return true;
    }
    return false;
  }

  #focusInside(): void {
    (this.focusTarget ?? this.root).focus({ preventScroll: true });
  }
}

// The editable text laid over a note while it is edited, with its
// formatting bar (font size, alignment), width handles and move edges.
// Note text comes from board files, the clipboard and drops: it only ever
// enters the page as text, and the element takes plain text only.
import type { BoardItem } from '../model/BoardItem.ts';
import { NOTE_METRICS, noteScale, type Point } from '../model/geometry.ts';
import { isTabKey } from '../model/keyNames.ts';
import { formatFontSize, NOTE_FONT_SIZES, noteFont, noteLineHeight } from './noteLayout.ts';

/** What the editor reports to the board view. */
export interface NoteEditorCallbacks {
  onInput(text: string): void;
  onFinish(): void;
  onFormatSize(size: number): void;
  onFormatAlignment(value: number): void;
  onWidthDragStart(side: 'left' | 'right', event: PointerEvent): void;
  onMoveDragStart(event: PointerEvent): void;
}

/** Alignment names by value; any other value shows as left. */
export const NOTE_ALIGNMENT_NAMES = ['left', 'right', 'center', 'justify'] as const;
export type NoteAlignmentName = (typeof NOTE_ALIGNMENT_NAMES)[number];

/** The alignment menu's entries, in order. */
export const NOTE_ALIGNMENT_MENU: readonly { value: number; label: string }[] = [
  { value: 0, label: 'Align Left' },
  { value: 2, label: 'Align Center' },
  { value: 1, label: 'Align Right' },
  { value: 3, label: 'Justify' },
];

const ALIGNMENT_ICON_PATHS: Readonly<Record<NoteAlignmentName, string>> = {
  left: 'M2 3h14 M2 7h9 M2 11h14 M2 15h9',
  center: 'M2 3h14 M4.5 7h9 M2 11h14 M4.5 15h9',
  right: 'M2 3h14 M7 7h9 M2 11h14 M7 15h9',
  justify: 'M2 3h14 M2 7h14 M2 11h14 M2 15h14',
};

const SVG_NS = 'http://www.w3.org/2000/svg';
const CHEVRON = '▾';
const MENU_GAP_PX = 4;

/** The name of an alignment value. */
export function alignmentName(value: number): NoteAlignmentName {
  return NOTE_ALIGNMENT_NAMES[value] ?? 'left';
}

/** The size menu's values: the standard sizes plus the note's own when none is within 0.01 of it. */
export function noteSizeMenuValues(fontSize: number): number[] {
  const sizes: number[] = [...NOTE_FONT_SIZES];
  if (!sizes.some((s) => Math.abs(s - fontSize) <= 0.01)) {
    sizes.push(fontSize);
    sizes.sort((a, b) => a - b);
  }
  return sizes;
}

function alignmentIcon(name: NoteAlignmentName): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('width', '18');
  svg.setAttribute('height', '18');
  svg.setAttribute('viewBox', '0 0 18 18');
  svg.setAttribute('aria-hidden', 'true');
  svg.dataset.alignment = name;
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', ALIGNMENT_ICON_PATHS[name]);
  path.setAttribute('fill', 'none');
  path.setAttribute('stroke', 'currentColor');
  path.setAttribute('stroke-width', '1.6');
  path.setAttribute('stroke-linecap', 'round');
  svg.append(path);
  return svg;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = className;
  return el;
}

// Plain text only where the engine offers it; elsewhere the paste and drop
// handlers below still insert text only.
function makePlainTextEditable(el: HTMLElement): void {
  try {
    // Engines without plain-text editing refuse the value with an error.
    el.contentEditable = 'plaintext-only';
  } catch {
    el.contentEditable = 'true';
  }
}

/** One note's editor; built when an edit begins and destroyed when it ends. */
export class NoteEditor {
  readonly root: HTMLDivElement;
  readonly textView: HTMLDivElement;
  readonly toolbar: HTMLDivElement;
  readonly sizeButton: HTMLButtonElement;
  readonly alignmentButton: HTMLButtonElement;
  readonly leftHandle: HTMLDivElement;
  readonly rightHandle: HTMLDivElement;
  readonly moveFrame: HTMLDivElement;
  readonly callbacks: NoteEditorCallbacks;
  item: BoardItem;
  zoom: number;
  menu: HTMLDivElement | null = null;
  ignoreInput = false;
  private destroyed = false;

  constructor(note: BoardItem, zoom: number, callbacks: NoteEditorCallbacks) {
    this.item = note;
    this.zoom = zoom;
    this.callbacks = callbacks;

    this.root = element('div', 'note-editor-root');
    this.textView = element('div', 'note-editor-text');
    makePlainTextEditable(this.textView);
    this.textView.spellcheck = false;
    this.textView.setAttribute('role', 'textbox');
    this.textView.setAttribute('aria-label', 'Note text');
    this.textView.dataset.noteEditor = 'true';

    this.moveFrame = element('div', 'note-move-frame');
    for (const side of ['top', 'right', 'bottom', 'left'] as const) {
      const edge = element('div', 'note-move-edge');
      edge.dataset.noteMoveEdge = side;
      edge.addEventListener('pointerdown', (event) => {
        if (event.button !== 0) return;
        event.preventDefault();
        event.stopPropagation();
        this.callbacks.onMoveDragStart(event);
      });
      this.moveFrame.append(edge);
    }

    this.toolbar = element('div', 'note-format-bar');
    this.toolbar.dataset.noteToolbar = 'true';
    this.sizeButton = element('button', 'note-format-button');
    this.sizeButton.type = 'button';
    this.sizeButton.dataset.noteFormat = 'size';
    this.alignmentButton = element('button', 'note-format-button');
    this.alignmentButton.type = 'button';
    this.alignmentButton.dataset.noteFormat = 'alignment';
    for (const [button, kind] of [
      [this.sizeButton, 'size'],
      [this.alignmentButton, 'alignment'],
    ] as const) {
      // A press on the bar never takes the focus from the text.
      button.addEventListener('mousedown', (event) => event.preventDefault());
      button.addEventListener('click', (event) => {
        event.preventDefault();
        event.stopPropagation();
        this.openMenu(kind);
      });
    }
    this.toolbar.append(this.sizeButton, this.alignmentButton);

    this.leftHandle = this.widthHandle('left');
    this.rightHandle = this.widthHandle('right');

    this.root.append(this.textView, this.moveFrame, this.toolbar, this.leftHandle, this.rightHandle);

    this.setText(note.text);
    this.textView.addEventListener('input', () => {
      if (this.ignoreInput) return;
      this.keepEndMarker();
      this.callbacks.onInput(this.text());
    });
    this.textView.addEventListener('keydown', (event) => this.handleKey(event));
    this.textView.addEventListener('paste', (event) => this.handlePaste(event));
    this.textView.addEventListener('drop', (event) => this.handleDrop(event));
    this.updateToolbar();
    document.body.append(this.root);
  }

  /** The editor's text: the element's text content. */
  text(): string {
    return this.textView.textContent ?? '';
  }

  /** Sets the text without reporting it as input. */
  setText(text: string): void {
    this.ignoreInput = true;
    try {
      this.textView.textContent = text;
      this.keepEndMarker();
    } finally {
      this.ignoreInput = false;
    }
  }

  // pre-wrap gives a trailing line break no line of its own, so the caret
  // after it would be drawn (and typed into) before it. A line break element
  // at the very end holds that last line; it adds nothing to the text.
  private keepEndMarker(): void {
    const last = this.textView.lastChild;
    if (last instanceof HTMLBRElement && last.dataset.noteEnd === 'true') return;
    const marker = document.createElement('br');
    marker.dataset.noteEnd = 'true';
    this.textView.append(marker);
  }

  /** Puts the keyboard focus in the text, with all of it selected when asked. */
  focus(selectAll = false): void {
    this.textView.focus({ preventScroll: true });
    const selection = document.getSelection();
    if (!selection) return;
    const range = document.createRange();
    const text = this.textView.firstChild;
    if (selectAll) range.selectNodeContents(this.textView);
    else if (text instanceof Text) range.setStart(text, text.length);
    else range.setStart(this.textView, 0);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  /** Places the editor over the note: centre in client pixels, the board's flip. */
  sync(note: BoardItem, zoom: number, center: Point, flipped: boolean): void {
    this.item = note;
    this.zoom = zoom;
    const z = Math.max(zoom, 0.01);
    const w = Math.max(note.size.width, 1) * z;
    const h = Math.max(note.size.height, 1) * z;
    const left = center.x - w / 2;
    const top = center.y - h / 2;
    const margin = NOTE_METRICS.margin * noteScale(note.fontSize) * z;
    const degrees = (note.cardRotation * 180) / Math.PI;
    Object.assign(this.textView.style, {
      left: `${left}px`,
      top: `${top}px`,
      width: `${w}px`,
      height: `${h}px`,
      padding: `${margin}px`,
      font: noteFont(note.fontSize * z),
      // The font shorthand resets the stylesheet's kerning rule.
      fontKerning: 'none',
      lineHeight: `${noteLineHeight(note.fontSize) * z}px`,
      textAlign: alignmentName(note.noteAlignment),
      opacity: String(note.opacity),
      transform: `scale(${flipped ? -1 : 1}, 1) rotate(${degrees}deg)`,
    });
    Object.assign(this.moveFrame.style, { left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${h}px` });
    this.updateToolbar();
    const f = flipped ? -1 : 1;
    const ox = (w / 2) * Math.cos(note.cardRotation) * f;
    const oy = (w / 2) * Math.sin(note.cardRotation);
    Object.assign(this.leftHandle.style, { left: `${center.x - ox}px`, top: `${center.y - oy}px` });
    Object.assign(this.rightHandle.style, { left: `${center.x + ox}px`, top: `${center.y + oy}px` });
  }

  /** Refreshes the size and alignment buttons from the note. */
  updateToolbar(): void {
    this.sizeButton.textContent = `${formatFontSize(this.item.fontSize)} ${CHEVRON}`;
    const name = alignmentName(this.item.noteAlignment);
    const label = `Text alignment: ${name}`;
    this.alignmentButton.dataset.alignment = name;
    this.alignmentButton.title = label;
    this.alignmentButton.setAttribute('aria-label', label);
    const icon = this.alignmentButton.querySelector('svg');
    if (icon && icon.dataset.alignment === name) return;
    const chevron = element('span', 'note-format-chevron');
    chevron.setAttribute('aria-hidden', 'true');
    chevron.textContent = CHEVRON;
    this.alignmentButton.replaceChildren(alignmentIcon(name), chevron);
  }

  /** Inserts text at the selection inside the text (else at the end) and reports the whole text. */
  insertText(text: string): void {
    const current = this.text();
    let start = current.length;
    let end = current.length;
    const selection = document.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
    if (range && this.textView.contains(range.startContainer) && this.textView.contains(range.endContainer)) {
      start = this.offsetOf(range.startContainer, range.startOffset);
      end = this.offsetOf(range.endContainer, range.endOffset);
    }
    // One text node holds the whole text, so the caret can sit after a
    // trailing line break instead of being pulled back before it.
    this.setText(current.slice(0, start) + text + current.slice(end));
    const node = this.textView.firstChild;
    if (node instanceof Text && selection) {
      const caret = document.createRange();
      caret.setStart(node, start + text.length);
      caret.collapse(true);
      selection.removeAllRanges();
      selection.addRange(caret);
    }
    this.callbacks.onInput(this.text());
  }

  /** Removes the editor's elements; nothing is reported. */
  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.setDragging(false);
    this.closeMenu();
    this.root.remove();
  }

  /** Marks the root while the note is moved by its edges. */
  setDragging(on: boolean): void {
    if (on) this.root.dataset.noteDragging = 'true';
    else delete this.root.dataset.noteDragging;
  }

  /** Closes the open menu, if any. */
  closeMenu(): void {
    this.menu?.remove();
    this.menu = null;
  }

  // The number of text characters before a boundary point inside the text.
  private offsetOf(container: Node, offset: number): number {
    const before = document.createRange();
    before.selectNodeContents(this.textView);
    before.setEnd(container, offset);
    return before.toString().length;
  }

  private widthHandle(side: 'left' | 'right'): HTMLDivElement {
    const handle = element('div', 'note-width-handle');
    handle.dataset.noteHandle = side;
    handle.title = 'Resize note width';
    handle.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      event.stopPropagation();
      this.callbacks.onWidthDragStart(side, event);
    });
    return handle;
  }

  private openMenu(kind: 'size' | 'alignment'): void {
    this.closeMenu();
    const button = kind === 'size' ? this.sizeButton : this.alignmentButton;
    const menu = element('div', 'note-format-menu');
    menu.dataset.noteMenu = kind;
    if (kind === 'size') {
      for (const size of noteSizeMenuValues(this.item.fontSize)) {
        const entry = this.menuEntry(Math.abs(size - this.item.fontSize) <= 0.01, () => this.callbacks.onFormatSize(size));
        entry.textContent = formatFontSize(size);
        menu.append(entry);
      }
    } else {
      menu.dataset.alignmentMenu = 'true';
      for (const { value, label } of NOTE_ALIGNMENT_MENU) {
        const active = alignmentName(this.item.noteAlignment) === alignmentName(value);
        const entry = this.menuEntry(active, () => this.callbacks.onFormatAlignment(value));
        entry.setAttribute('aria-pressed', String(active));
        entry.dataset.alignment = alignmentName(value);
        entry.title = label;
        entry.setAttribute('aria-label', label);
        entry.append(alignmentIcon(alignmentName(value)));
        menu.append(entry);
      }
    }
    menu.style.left = `${button.offsetLeft}px`;
    menu.style.top = `${button.offsetTop + button.offsetHeight + MENU_GAP_PX}px`;
    this.toolbar.append(menu);
    this.menu = menu;
  }

  private menuEntry(active: boolean, apply: () => void): HTMLButtonElement {
    const entry = element('button', 'note-format-item');
    entry.type = 'button';
    entry.dataset.active = String(active);
    entry.addEventListener('mousedown', (event) => event.preventDefault());
    entry.addEventListener('click', (event) => {
      event.preventDefault();
      event.stopPropagation();
      apply();
      this.closeMenu();
      this.textView.focus({ preventScroll: true });
    });
    return entry;
  }

  private handleKey(event: KeyboardEvent): void {
    // The board's own key handling never sees the editor's keys.
    event.stopPropagation();
    if (event.isComposing) return;
    if (event.key === 'Escape' || (event.key === 'Enter' && (event.ctrlKey || event.metaKey))) {
      event.preventDefault();
      this.callbacks.onFinish();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.insertText('\n');
    } else if (isTabKey(event)) {
      event.preventDefault();
      this.insertText('\t');
    }
  }

  private handlePaste(event: ClipboardEvent): void {
    event.preventDefault();
    const text = (event.clipboardData?.getData('text/plain') ?? '').replace(/\r\n?/g, '\n');
    if (text !== '') this.insertText(text);
  }

  // A drop of markup (a remote picture, say) never enters the note; its text does.
  private handleDrop(event: DragEvent): void {
    const data = event.dataTransfer;
    if (!data) return;
    event.preventDefault();
    const text = (data.getData('text/plain') ?? '').replace(/\r\n?/g, '\n');
    if (text !== '') this.insertText(text);
  }
}

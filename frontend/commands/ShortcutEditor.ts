import { DialogWindow, type DialogWindowOptions } from './DialogWindow.ts';
import { displayCombo, displayGesture, type KeyComboEvent } from './keyCombos.ts';
import { isModalOpen } from '../model/modalFlag.ts';
import { ShortcutEditing, type ShortcutEditorHost } from './ShortcutEditing.ts';
import type { ShortcutCategory } from './commandRegistry.ts';

export type { ShortcutEditorHost } from './ShortcutEditing.ts';

// The Keyboard Shortcuts window: a list of every command and drag gesture
// by category, three buttons and a status line. Recording takes the keys
// of the window only while its focus is inside the dialog; the rules live
// in ShortcutEditing.

/** A row as the automation interface lists it. */
export interface ShortcutRowForTesting {
  id: string;
  title: string;
  category: ShortcutCategory;
  isGesture: boolean;
}

const SET_TEXT = 'Set Shortcut…';
const RECORDING_TEXT = 'Press keys…';

let nextListId = 1;

/** The Keyboard Shortcuts window. */
export class ShortcutEditor extends DialogWindow {
  readonly host: ShortcutEditorHost;
  readonly list: HTMLElement;
  readonly status: HTMLElement;
  readonly setButton: HTMLButtonElement;
  readonly clearButton: HTMLButtonElement;
  readonly resetButton: HTMLButtonElement;
  readonly editing: ShortcutEditing;
  readonly #listId = `kova-shortcuts-${nextListId++}`;

  constructor(host: ShortcutEditorHost, options: DialogWindowOptions = {}) {
    super('Keyboard Shortcuts', 'shortcut-editor', options);
    this.host = host;
    this.editing = new ShortcutEditing(host);
    const doc = this.root.ownerDocument;

    const list = doc.createElement('div');
    list.className = 'shortcut-list';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Commands and drag gestures');
    list.tabIndex = 0;
    list.addEventListener('click', (event) => this.#safely(() => this.#clickRow(event)));
    list.addEventListener('dblclick', () => this.#safely(() => this.armRecording()));
    list.addEventListener('keydown', (event) => this.#safely(() => this.#listKey(event)));
    this.list = list;
    this.focusTarget = list;

    const buttons = doc.createElement('div');
    buttons.className = 'shortcut-buttons';
    this.setButton = this.#button('shortcut-set', SET_TEXT, () => this.armRecording());
    this.clearButton = this.#button('shortcut-clear', 'Clear', () => this.clearShortcut());
    this.resetButton = this.#button('shortcut-reset', 'Restore Defaults', () => this.resetShortcuts());
    buttons.append(this.setButton, this.clearButton, this.resetButton);

    const status = doc.createElement('div');
    status.className = 'shortcut-status';
    status.setAttribute('role', 'status');
    this.status = status;

    this.content.append(list, buttons, status);
    this.load();

    const view = doc.defaultView;
    view?.addEventListener('keydown', (event) => this.#safely(() => this.#recordingKey(event)), true);
    if (!this.native) {
      // A press outside, a menu opened by its key or another dialog takes
      // the focus away: the keys are no longer meant for this window. An
      // application switch keeps it.
      this.root.addEventListener('focusout', (event) => {
        const next = event.relatedTarget;
        if (next instanceof Node && this.root.contains(next)) return;
        queueMicrotask(() => this.#leaveRecordingIfFocusLeft());
      });
      doc.addEventListener('pointerdown', (event) => {
        if (this.isRecording && !(event.target instanceof Node && this.root.contains(event.target))) this.#cancelRecording();
      }, true);
    }
  }

  /** The id being recorded, or null. */
  get recordingId(): string | null {
    return this.editing.recordingId;
  }

  get recordingIsGesture(): boolean {
    return this.editing.recordingIsGesture;
  }

  get selectedId(): string | null {
    return this.editing.selectedId;
  }

  get rows() {
    return this.editing.rows;
  }

  get isRecording(): boolean {
    return this.editing.isRecording;
  }

  /** The status line's text. */
  get statusText(): string {
    return this.status.textContent ?? '';
  }

  /** Rows from the store, the selection kept. */
  load(): void {
    this.editing.load();
    this.#render();
  }

  /** Rereads the rows, as after another window's change. */
  reloadFromStore(): void {
    this.load();
  }

  override open(): void {
    this.load();
    super.open();
    if (this.editing.selectedId === null && this.editing.rows.length > 0) this.select(this.editing.rows[0].id);
  }

  select(id: string): boolean {
    if (!this.editing.select(id)) return false;
    this.#markSelection();
    return true;
  }

  armRecording(): void {
    this.editing.arm();
    this.#sync();
  }

  stopRecording(): void {
    this.editing.stop();
    this.#sync();
  }

  clearShortcut(): void {
    this.editing.clear();
    this.#render();
  }

  resetShortcuts(): void {
    this.editing.reset();
    this.#render();
  }

  /** The rows for the automation interface. */
  rowsForTesting(): ShortcutRowForTesting[] {
    return this.editing.rows.map(({ id, title, category, isGesture }) => ({ id, title, category, isGesture }));
  }

  /** Runs the recording rules on a key event and answers the status. */
  recordEvent(event: KeyComboEvent): string {
    this.editing.handleKey(event);
    this.#render();
    return this.statusText;
  }

  // The recording handler: window, capture phase, before every key handler
  // but the menus'.
  #recordingKey(event: KeyboardEvent): void {
    if (!this.isRecording || !this.isOpen || event.defaultPrevented || isModalOpen()) return;
    if (!this.native && !this.root.contains(this.root.ownerDocument.activeElement)) {
      this.#cancelRecording();
      return;
    }
    const wasRecording = this.editing.recordingId;
    const outcome = this.editing.handleKey(event);
    if (outcome === 'pass') return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (this.editing.recordingId === wasRecording) this.#sync();
    else this.#render();
  }

  #leaveRecordingIfFocusLeft(): void {
    const doc = this.root.ownerDocument;
    if (!this.isRecording || !doc.hasFocus()) return;
    if (!this.root.contains(doc.activeElement)) this.#cancelRecording();
  }

  #cancelRecording(): void {
    this.editing.cancel();
    this.#sync();
  }

  #clickRow(event: MouseEvent): void {
    const row = (event.target as Element | null)?.closest?.('.shortcut-row');
    const id = row?.getAttribute('data-editor-id');
    if (id) this.select(id);
  }

  #listKey(event: KeyboardEvent): void {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      this.armRecording();
      return;
    }
    const rows = this.editing.rows;
    if (rows.length === 0) return;
    const at = rows.findIndex((row) => row.id === this.editing.selectedId);
    const page = Math.max(1, Math.floor(this.list.clientHeight / 24) - 2);
    let next: number;
    switch (event.key) {
      case 'ArrowDown':
        next = at < 0 ? 0 : at + 1;
        break;
      case 'ArrowUp':
        next = at < 0 ? 0 : at - 1;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = rows.length - 1;
        break;
      case 'PageDown':
        next = at < 0 ? 0 : at + page;
        break;
      case 'PageUp':
        next = at < 0 ? 0 : at - page;
        break;
      default:
        return;
    }
    event.preventDefault();
    this.select(rows[Math.max(0, Math.min(rows.length - 1, next))].id);
  }

  #render(): void {
    const doc = this.root.ownerDocument;
    const groups: HTMLElement[] = [];
    let group: HTMLElement | null = null;
    let category: string | null = null;
    let index = 0;
    for (const row of this.editing.rows) {
      if (row.category !== category || group === null) {
        category = row.category;
        group = doc.createElement('div');
        group.setAttribute('role', 'group');
        const header = doc.createElement('div');
        header.className = 'shortcut-group';
        header.id = `${this.#listId}-group-${groups.length}`;
        header.textContent = row.category;
        group.setAttribute('aria-labelledby', header.id);
        group.append(header);
        groups.push(group);
        index = 0;
      }
      const element = doc.createElement('div');
      element.className = 'shortcut-row';
      element.id = `${this.#listId}-${row.id}`;
      element.setAttribute('role', 'option');
      element.dataset.editorId = row.id;
      element.dataset.odd = String(index++ % 2 === 1);
      const action = doc.createElement('span');
      action.className = 'shortcut-action';
      action.textContent = `${row.category} — ${row.title}`;
      const binding = doc.createElement('span');
      binding.className = 'shortcut-binding';
      binding.textContent = row.isGesture ? displayGesture(row.binding) : displayCombo(row.binding);
      element.append(action, binding);
      group.append(element);
    }
    const scroll = this.list.scrollTop;
    this.list.replaceChildren(...groups);
    this.list.scrollTop = scroll;
    this.#markSelection();
    this.#sync();
  }

  #markSelection(): void {
    const selected = this.editing.selectedId;
    let selectedRow: HTMLElement | null = null;
    for (const row of this.list.querySelectorAll<HTMLElement>('.shortcut-row')) {
      const isSelected = row.dataset.editorId === selected;
      row.dataset.selected = String(isSelected);
      row.setAttribute('aria-selected', String(isSelected));
      if (isSelected) selectedRow = row;
    }
    if (selectedRow) {
      this.list.setAttribute('aria-activedescendant', selectedRow.id);
      this.#reveal(selectedRow);
    } else {
      this.list.removeAttribute('aria-activedescendant');
    }
  }

  // Scrolls the row into view, clear of its group's sticky header.
  #reveal(row: HTMLElement): void {
    const list = this.list;
    const header = row.parentElement?.querySelector<HTMLElement>('.shortcut-group');
    const headerHeight = header?.offsetHeight ?? 0;
    const listTop = list.getBoundingClientRect().top + list.clientTop;
    const rowRect = row.getBoundingClientRect();
    const top = rowRect.top - listTop + list.scrollTop;
    const bottom = top + rowRect.height;
    if (top - headerHeight < list.scrollTop) list.scrollTop = top - headerHeight;
    else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
  }

  #sync(): void {
    this.setButton.textContent = this.editing.isRecording ? RECORDING_TEXT : SET_TEXT;
    if (this.status.textContent !== this.editing.status) this.status.textContent = this.editing.status;
  }

  #button(className: string, text: string, onClick: () => void): HTMLButtonElement {
    const element = this.root.ownerDocument.createElement('button');
    element.type = 'button';
    element.className = className;
    element.textContent = text;
    element.addEventListener('click', () => this.#safely(onClick));
    return element;
  }

  #safely(action: () => void): void {
    try {
      action();
    } catch (error) {
      console.error(error);
    }
  }
}

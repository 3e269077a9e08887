// The options panel of a board export.
import { holdModal } from '../model/modalFlag.ts';
import { isTabKey } from '../model/keyNames.ts';
import {
  BACKGROUND_LABELS,
  exportNote,
  FORMAT_LABELS,
  normalizeExportScale,
  SCOPE_LABELS,
  withExportBackground,
  withExportFormat,
  type ExportBackground,
  type ExportFormat,
  type ExportOptions,
  type ExportScope,
} from './exportOptions.ts';

export interface ExportPanelOptions {
  options: ExportOptions;
  /** How many active images or notes there are. */
  selectionCount: number;
  onConfirm(options: ExportOptions): void;
  onClose(): void;
  document?: Document;
}

const SCALE_LABELS: readonly [string, string][] = [
  ['1', '1× (100%)'],
  ['2', '2× (200%)'],
  ['3', '3× (300%)'],
  ['4', '4× (400%)'],
];

/** The panel; it holds the modal flag while open and gives the focus back when closed. */
export class ExportPanel {
  readonly overlay: HTMLElement;
  options: ExportOptions;
  readonly #o: ExportPanelOptions;
  readonly #doc: Document;
  readonly #format: HTMLSelectElement;
  readonly #scope: HTMLSelectElement;
  readonly #scale: HTMLSelectElement;
  readonly #background: HTMLSelectElement;
  readonly #box: HTMLInputElement;
  readonly #note: HTMLElement;
  readonly #releaseModal: () => void;
  readonly #focusBefore: Element | null;
  #isOpen = true;

  constructor(o: ExportPanelOptions) {
    this.#o = o;
    const doc = (this.#doc = o.document ?? document);
    this.options = { ...o.options, selectionOnly: o.options.selectionOnly && o.selectionCount > 0 };
    this.#focusBefore = doc.activeElement;
    this.overlay = this.#el('div', 'export-overlay');
    this.overlay.dataset.testid = 'export-options';
    this.overlay.tabIndex = -1;
    const panel = this.#el('div', 'export-panel');
    const heading = this.#el('h2', '');
    heading.textContent = 'Export Board';
    const grid = this.#el('div', 'export-grid');
    this.#format = this.#select('export-format', [
      ['png', FORMAT_LABELS.png],
      ['jpeg', FORMAT_LABELS.jpeg],
    ]);
    this.#scope = this.#select('export-scope', [
      ['entireBoard', SCOPE_LABELS.entireBoard],
      ['currentView', SCOPE_LABELS.currentView],
    ]);
    this.#scale = this.#select('export-scale', SCALE_LABELS);
    this.#background = this.#select(
      'export-background',
      (Object.keys(BACKGROUND_LABELS) as ExportBackground[]).map((key) => [key, BACKGROUND_LABELS[key]]),
    );
    grid.append(
      this.#label('Format'),
      this.#format,
      this.#label('Scope'),
      this.#scope,
      this.#label('Scale'),
      this.#scale,
      this.#label('Background'),
      this.#background,
    );
    const row = this.#el('div', 'export-selection-row');
    this.#box = doc.createElement('input');
    this.#box.type = 'checkbox';
    this.#box.id = 'export-selection-only';
    this.#box.dataset.testid = 'export-selection-only';
    this.#box.disabled = o.selectionCount === 0;
    const boxLabel = doc.createElement('label');
    boxLabel.htmlFor = 'export-selection-only';
    boxLabel.textContent = o.selectionCount > 0 ? `Selection only (${o.selectionCount})` : 'Selection only (no selection)';
    row.append(this.#box, boxLabel);
    this.#note = this.#el('div', 'export-note');
    grid.append(row, this.#note);
    const buttons = this.#el('div', 'export-buttons');
    const cancel = this.#el('button', 'export-cancel') as HTMLButtonElement;
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    const confirm = this.#el('button', 'export-confirm') as HTMLButtonElement;
    confirm.type = 'button';
    confirm.textContent = 'Export…';
    buttons.append(cancel, confirm);
    panel.append(heading, grid, buttons);
    this.overlay.append(panel);

    this.#format.addEventListener('change', () => this.#change(withExportFormat(this.options, this.#format.value as ExportFormat)));
    this.#background.addEventListener('change', () =>
      this.#change(withExportBackground(this.options, this.#background.value as ExportBackground)),
    );
    this.#scope.addEventListener('change', () => this.#change({ ...this.options, scope: this.#scope.value as ExportScope }));
    this.#scale.addEventListener('change', () => this.#change({ ...this.options, scale: normalizeExportScale(Number(this.#scale.value)) }));
    this.#box.addEventListener('change', () => this.#change({ ...this.options, selectionOnly: this.#box.checked }));
    cancel.addEventListener('click', () => this.close());
    confirm.addEventListener('click', () => {
      const chosen = { ...this.options };
      this.close();
      o.onConfirm(chosen);
    });
    this.overlay.addEventListener('keydown', (event) => this.#key(event));
    this.#show();
    this.#releaseModal = holdModal();
    doc.body.append(this.overlay);
    this.overlay.focus();
  }

  get isOpen(): boolean {
    return this.#isOpen;
  }

  /** Closes the panel and gives the focus back to where it was. */
  close(): void {
    if (!this.#isOpen) return;
    this.#isOpen = false;
    this.overlay.remove();
    this.#releaseModal();
    (this.#focusBefore as HTMLElement | null)?.focus?.();
    this.#o.onClose();
  }

  #change(next: ExportOptions): void {
    this.options = next;
    this.#show();
  }

  #show(): void {
    const o = this.options;
    this.#format.value = o.format;
    this.#scope.value = o.scope;
    this.#scale.value = String(o.scale);
    this.#background.value = o.background;
    if (!this.#box.disabled) this.#box.checked = o.selectionOnly;
    this.#note.textContent = exportNote(o);
  }

  // Keys stay in the panel: Escape cancels, Tab and Shift+Tab go round its
  // controls, and nothing reaches the board's commands (Ctrl+Z, Delete).
  #key(event: KeyboardEvent): void {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      this.close();
      return;
    }
    if (isTabKey(event)) {
      const focusable = [...this.overlay.querySelectorAll<HTMLElement>('select, input:not([disabled]), button')];
      if (focusable.length === 0) return;
      const at = focusable.indexOf(this.#doc.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? focusable.length - 1 : at - 1) : at < 0 || at === focusable.length - 1 ? 0 : at + 1;
      event.preventDefault();
      focusable[next].focus();
    }
    event.stopPropagation();
  }

  #select(id: string, entries: readonly (readonly [string, string])[]): HTMLSelectElement {
    const select = this.#doc.createElement('select');
    select.id = id;
    select.className = `export-field ${id}`;
    select.dataset.testid = id;
    for (const [value, text] of entries) {
      const option = this.#doc.createElement('option');
      option.value = value;
      option.textContent = text;
      select.append(option);
    }
    return select;
  }

  #label(text: string): HTMLElement {
    const label = this.#el('span', 'export-label');
    label.textContent = text;
    return label;
  }

  #el(tag: string, className: string): HTMLElement {
    const element = this.#doc.createElement(tag);
    if (className) element.className = className;
    return element;
  }
}

import { DialogWindow, type DialogWindowOptions } from './DialogWindow.ts';
import { SETTING_KEYS, type SettingsSnapshot, type SettingsStore } from './SettingsStore.ts';

// The Settings window: six controls over the settings store, each change
// written and applied at once.

/** The host record of the Settings window. */
export interface SettingsWindowHost {
  settings: SettingsStore;
  /** Makes the new settings take effect. */
  apply(snapshot: SettingsSnapshot): void;
  /** Opens the Keyboard Shortcuts window. */
  openShortcuts(): void;
}

const AUTOMATIC = 'Automatic';
const ALWAYS_COMPACT = 'Always compact';
const CURSOR = 'Cursor';
const CENTER = 'Center';

let nextControlId = 1;

/** The Settings window. */
export class SettingsWindow extends DialogWindow {
  readonly host: SettingsWindowHost;
  readonly opacity: HTMLInputElement;
  readonly menuBarMode: HTMLSelectElement;
  readonly flipPivot: HTMLSelectElement;
  readonly focusFlipPivot: HTMLSelectElement;
  readonly keepAspectRatio: HTMLInputElement;
  readonly showTooltips: HTMLInputElement;
  readonly resetButton: HTMLButtonElement;
  readonly shortcutsButton: HTMLButtonElement;

  constructor(host: SettingsWindowHost, options: DialogWindowOptions = {}) {
    super('Settings', 'settings-window', options);
    this.host = host;
    const doc = this.root.ownerDocument;
    const form = new RowBuilder(doc, this.content);

    this.opacity = form.control(SETTING_KEYS.windowOpacity, 'Window opacity', null, () => {
      const input = doc.createElement('input');
      input.type = 'range';
      input.min = '0.2';
      input.max = '1';
      input.step = '0.01';
      return input;
    });
    this.menuBarMode = form.control(SETTING_KEYS.menuBarMode, 'Menu bar', 'Automatic: one button when the menus do not fit.', () =>
      choice(doc, [AUTOMATIC, ALWAYS_COMPACT]),
    );
    this.flipPivot = form.control(SETTING_KEYS.flipPivot, 'Board flip pivot', null, () => choice(doc, [CURSOR, CENTER]));
    this.focusFlipPivot = form.control(SETTING_KEYS.focusFlipPivot, 'Focus flip pivot', null, () => choice(doc, [CURSOR, CENTER]));
    this.keepAspectRatio = form.check(
      SETTING_KEYS.keepAspectRatio,
      'Keep aspect ratio when resizing',
      "Keep the image's aspect ratio when resizing. Hold Shift to invert.",
    );
    this.showTooltips = form.check(SETTING_KEYS.showTooltips, 'Show tooltips', 'Show explanations when hovering controls and toolbar icons.');

    const buttons = doc.createElement('div');
    buttons.className = 'settings-buttons';
    this.resetButton = button(doc, 'settings-reset', 'Reset to Defaults', () => this.#reset());
    this.shortcutsButton = button(doc, 'settings-shortcuts', 'Edit Keyboard Shortcuts…', () => this.host.openShortcuts());
    buttons.append(this.resetButton, this.shortcutsButton);
    this.content.append(buttons);

    for (const control of this.#controls()) {
      control.addEventListener('input', () => this.#changedSafely());
      control.addEventListener('change', () => this.#changedSafely());
    }
    this.load();
  }

  /** Shows the store's values in the controls. */
  load(): void {
    const settings = this.host.settings.snapshot();
    this.opacity.value = String(settings.windowOpacity);
    this.#describeOpacity();
    this.keepAspectRatio.checked = settings.keepAspectRatio;
    this.showTooltips.checked = settings.showTooltips;
    this.menuBarMode.value = settings.menuBarMode === 'compact' ? ALWAYS_COMPACT : AUTOMATIC;
    this.flipPivot.value = settings.flipPivot === 'cursor' ? CURSOR : CENTER;
    this.focusFlipPivot.value = settings.focusFlipPivot === 'cursor' ? CURSOR : CENTER;
  }

  /** Writes every control into the store, then applies the settings when asked. */
  changed(apply = true): void {
    const settings = this.host.settings;
    settings.setWindowOpacity(Number(this.opacity.value));
    settings.setKeepAspectRatio(this.keepAspectRatio.checked);
    settings.setShowTooltips(this.showTooltips.checked);
    settings.setMenuBarMode(this.menuBarMode.value === ALWAYS_COMPACT ? 'compact' : 'auto');
    settings.setFlipPivot(this.flipPivot.value === CURSOR ? 'cursor' : 'center');
    settings.setFocusFlipPivot(this.focusFlipPivot.value === CURSOR ? 'cursor' : 'center');
    this.#describeOpacity();
    if (apply) this.host.apply(settings.snapshot());
  }

  /** Sets the control of a storage key as the user would, and answers the settings. */
  setField(key: string, value: string): SettingsSnapshot {
    const control = this.root.querySelector<HTMLInputElement | HTMLSelectElement>(`[data-testid="settings-${CSS.escape(key)}"]`);
    if (!control) return this.host.settings.snapshot();
    if (control instanceof HTMLInputElement && control.type === 'checkbox') control.checked = value === 'true';
    else control.value = value;
    this.#changedSafely();
    return this.host.settings.snapshot();
  }

  /** Presses "Reset to Defaults". */
  clickReset(): void {
    this.resetButton.click();
  }

  #reset(): void {
    try {
      this.host.settings.resetToDefaults();
      this.load();
      this.changed(true);
    } catch (error) {
      console.error(error);
    }
  }

  // A failing apply must not leave an exception in an input handler.
  #changedSafely(): void {
    try {
      this.changed(true);
    } catch (error) {
      console.error(error);
    }
  }

  #describeOpacity(): void {
    this.opacity.setAttribute('aria-valuetext', `${Math.round(Number(this.opacity.value) * 100)}%`);
  }

  #controls(): (HTMLInputElement | HTMLSelectElement)[] {
    return [this.opacity, this.menuBarMode, this.flipPivot, this.focusFlipPivot, this.keepAspectRatio, this.showTooltips];
  }
}

// Builds the rows: label and control side by side, or a check box with its
// title in one label; a hint below, named as the control's description.
class RowBuilder {
  readonly #doc: Document;
  readonly #parent: HTMLElement;

  constructor(doc: Document, parent: HTMLElement) {
    this.#doc = doc;
    this.#parent = parent;
  }

  control<T extends HTMLInputElement | HTMLSelectElement>(key: string, labelText: string, hint: string | null, make: () => T): T {
    const doc = this.#doc;
    const row = doc.createElement('div');
    row.className = 'settings-row';
    const control = make();
    control.id = `kova-settings-${key}-${nextControlId++}`;
    control.dataset.testid = `settings-${key}`;
    const label = doc.createElement('label');
    label.className = 'settings-label';
    label.htmlFor = control.id;
    label.textContent = labelText;
    const part = doc.createElement('div');
    part.className = 'settings-control';
    part.append(control);
    this.#hint(part, control, hint);
    row.append(label, part);
    this.#parent.append(row);
    return control;
  }

  check(key: string, title: string, hint: string): HTMLInputElement {
    const doc = this.#doc;
    const row = doc.createElement('div');
    row.className = 'settings-row settings-row-check';
    const control = doc.createElement('input');
    control.type = 'checkbox';
    control.id = `kova-settings-${key}-${nextControlId++}`;
    control.dataset.testid = `settings-${key}`;
    const label = doc.createElement('label');
    label.className = 'settings-check';
    const titleNode = doc.createElement('span');
    titleNode.className = 'settings-check-title';
    titleNode.textContent = title;
    label.append(control, titleNode);
    const part = doc.createElement('div');
    part.className = 'settings-control';
    part.append(label);
    this.#hint(part, control, hint);
    row.append(part);
    this.#parent.append(row);
    return control;
  }

  #hint(part: HTMLElement, control: HTMLElement, text: string | null): void {
    if (text === null) return;
    const hint = this.#doc.createElement('div');
    hint.className = 'settings-hint';
    hint.id = `${control.id}-hint`;
    hint.textContent = text;
    control.setAttribute('aria-describedby', hint.id);
    part.append(hint);
  }
}

function choice(doc: Document, texts: readonly string[]): HTMLSelectElement {
  const select = doc.createElement('select');
  for (const text of texts) {
    const option = doc.createElement('option');
    option.value = text;
    option.textContent = text;
    select.append(option);
  }
  return select;
}

function button(doc: Document, className: string, text: string, onClick: () => void): HTMLButtonElement {
  const element = doc.createElement('button');
  element.type = 'button';
  element.className = className;
  element.textContent = text;
  element.addEventListener('click', () => {
    try {
      onClick();
    } catch (error) {
      console.error(error);
    }
  });
  return element;
}

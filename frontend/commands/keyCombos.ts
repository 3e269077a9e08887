import { isSingleCharacter, keyNameFromEvent, latinKeyNameFromEvent, type KeyNameEvent } from '../model/keyNames.ts';

export { keyNameFromEvent };

// A key combination is stored, compared and matched as text: the modifiers
// present in the canonical order cmd, alt, shift, ctrl, then the key name,
// joined by "+" (cmd+shift+o, alt+ctrl+i, delete). "cmd" is the primary
// modifier (Ctrl or the Windows key here); "ctrl" names Control on its own.

/** A modifier name of a key combination. */
export type Modifier = 'cmd' | 'alt' | 'shift' | 'ctrl';

/** A parsed key combination. */
export interface ParsedCombo {
  readonly modifiers: readonly Modifier[];
  readonly key: string;
}

/** The parts of a key event that key combinations are made from. */
export interface KeyComboEvent extends KeyNameEvent {
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

/** A command's id with its effective combination, as menus list them. */
export interface CommandCombo {
  readonly id: string;
  readonly combo: string | null;
}

const CANONICAL_ORDER: readonly Modifier[] = ['cmd', 'alt', 'shift', 'ctrl'];
const NO_COMBO = '—';

const KEY_DISPLAY: Readonly<Record<string, string>> = {
  delete: 'Del',
  esc: 'Esc',
  space: 'Space',
  return: 'Enter',
  tab: 'Tab',
  left: 'Left',
  right: 'Right',
  up: 'Up',
  down: 'Down',
  plus: '+',
};

const GESTURE_DISPLAY: Readonly<Record<string, string>> = {
  alt: 'Alt',
  cmd: 'Ctrl',
  ctrl: 'Ctrl',
  shift: 'Shift',
  space: 'Space',
  delete: 'Del',
  esc: 'Esc',
  return: 'Enter',
  tab: 'Tab',
  plus: '+',
};

// A digit or symbol: a key value whose Shift the layout needs to type it,
// unlike a letter, whose Shift is part of the combination.
const CASELESS_SYMBOL = /^[\p{N}\p{P}\p{S}]$/u;

function displayName(table: Readonly<Record<string, string>>, name: string): string {
  return Object.hasOwn(table, name) ? table[name] : name.toUpperCase();
}

function isModifier(name: string): name is Modifier {
  return (CANONICAL_ORDER as readonly string[]).includes(name);
}

/** The text form of a combination: known modifiers once each in canonical order, then the key in lower case. */
export function formatCombo(modifiers: readonly string[], key: string): string {
  const present = CANONICAL_ORDER.filter((name) => modifiers.includes(name));
  return [...present, key.toLowerCase()].join('+');
}

/** The modifiers (known names only, canonical order) and key of a combination text, or null. */
export function parseCombo(text: string | null | undefined): ParsedCombo | null {
  if (!text) return null;
  const parts = text.split('+');
  const key = parts.pop();
  if (!key) return null;
  return { modifiers: CANONICAL_ORDER.filter((name) => parts.includes(name)), key };
}

/**
 * The canonical text of a combination, or null when the text is none: it
 * does not parse, or names something other than a modifier before its key
 * (such a text would otherwise quietly lose that part).
 */
export function canonicalCombo(text: string | null | undefined): string | null {
  const parsed = parseCombo(text);
  if (!parsed || !text!.split('+').slice(0, -1).every(isModifier)) return null;
  return formatCombo(parsed.modifiers, parsed.key);
}

/** Whether the combination parses and holds neither cmd nor ctrl: the views pass such keys on. */
export function isViewKeyCombo(text: string | null | undefined): boolean {
  const parsed = parseCombo(text);
  return parsed !== null && !parsed.modifiers.includes('cmd') && !parsed.modifiers.includes('ctrl');
}

/** The display text of a combination ("Ctrl+Alt+I"), "—" for none. */
export function displayCombo(text: string | null | undefined): string {
  const parsed = parseCombo(text);
  if (!parsed) return NO_COMBO;
  const shown: string[] = [];
  const add = (name: string) => {
    if (!shown.includes(name)) shown.push(name);
  };
  if (parsed.modifiers.includes('cmd') || parsed.modifiers.includes('ctrl')) add('Ctrl');
  if (parsed.modifiers.includes('alt')) add('Alt');
  if (parsed.modifiers.includes('shift')) add('Shift');
  return [...shown, displayName(KEY_DISPLAY, parsed.key)].join('+');
}

/** The combination as the host's hotkey commands take it (ctrl, alt, shift, key), or null. */
export function hostHotkeyCombo(text: string | null | undefined): string | null {
  const parsed = parseCombo(text);
  if (!parsed) return null;
  const has = (name: Modifier) => parsed.modifiers.includes(name);
  const parts: string[] = [];
  if (has('cmd') || has('ctrl')) parts.push('ctrl');
  if (has('alt')) parts.push('alt');
  if (has('shift')) parts.push('shift');
  parts.push(parsed.key);
  return parts.join('+');
}

/** Whether the combination parses and holds both cmd and ctrl (no key event yields one). */
export function isCmdCtrlCombo(text: string | null | undefined): boolean {
  const parsed = parseCombo(text);
  return parsed !== null && parsed.modifiers.includes('cmd') && parsed.modifiers.includes('ctrl');
}

/**
 * The accelerator a menu row shows for command `id` with combination
 * `combo`. A cmd+ctrl combination never fires, so it is hidden while
 * another command's working combination has the same host form.
 */
export function menuAccelerator(id: string, combo: string | null, all: readonly CommandCombo[]): string {
  const host = hostHotkeyCombo(combo);
  if (!combo || host === null) return '';
  if (isCmdCtrlCombo(combo)) {
    const isShadowed = all.some(
      (other) => other.id !== id && hostHotkeyCombo(other.combo) === host && !isCmdCtrlCombo(other.combo),
    );
    if (isShadowed) return '';
  }
  return displayCombo(combo);
}

/** The display text of a gesture binding ("Space", "Alt"), "—" for none. */
export function displayGesture(binding: string | null | undefined): string {
  if (!binding) return NO_COMBO;
  return displayName(GESTURE_DISPLAY, binding);
}

/**
 * The combinations a key event stands for, most preferred first. With Ctrl
 * or the Windows key: the cmd form, the canonical ctrl form and the
 * ctrl-first form; never cmd and ctrl together. After them come the forms
 * other layouts need: without Shift when Shift only typed a digit or symbol
 * (French digits, German "="), and with the key position's Latin letter when
 * the layout puts another alphabet there.
 */
export function combosForEvent(event: KeyComboEvent): string[] {
  const name = keyNameFromEvent(event);
  if (name === null) return [];
  const combos = formsFor(event, name, event.shiftKey);
  const append = (forms: string[]) => {
    for (const form of forms) if (!combos.includes(form)) combos.push(form);
  };
  if (event.shiftKey && isSingleCharacter(event.key) && CASELESS_SYMBOL.test(event.key)) {
    append(formsFor(event, name, false));
  }
  const latin = latinKeyNameFromEvent(event);
  if (latin !== null) append(formsFor(event, latin, event.shiftKey));
  return combos;
}

function formsFor(event: KeyComboEvent, name: string, isShiftHeld: boolean): string[] {
  const extras: Modifier[] = [];
  if (event.altKey) extras.push('alt');
  if (isShiftHeld) extras.push('shift');
  if (!event.ctrlKey && !event.metaKey) return [formatCombo(extras, name)];
  return [formatCombo(['cmd', ...extras], name), formatCombo(['ctrl', ...extras], name), ['ctrl', ...extras, name].join('+')];
}

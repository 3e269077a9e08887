// Key names are the keys of stored combinations and gesture bindings, so
// they come from the key value (what the key is labelled on the user's
// layout), never from its position. Only the fallback below reads `code`.

/** The parts of a key event that name its key. */
export interface KeyNameEvent {
  readonly key: string;
  readonly code?: string;
  readonly keyCode?: number;
}

const NAMED_KEYS: Readonly<Record<string, string>> = {
  ' ': 'space',
  Spacebar: 'space',
  '+': 'plus',
  Delete: 'delete',
  Backspace: 'delete',
  Escape: 'esc',
  Esc: 'esc',
  Enter: 'return',
  Tab: 'tab',
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
};

const FUNCTION_KEY = /^F(?:[1-9]|1[0-9]|20)$/;
const LATIN_KEY_CODE = /^Key([A-Z])$/;
const LETTER = /^\p{L}$/u;

/** The key name of a key event ("space", "plus", "f5", "z", …), or null for keys without one. */
export function keyNameFromEvent(event: KeyNameEvent): string | null {
  const key = event.key;
  if (Object.hasOwn(NAMED_KEYS, key)) return NAMED_KEYS[key];
  if (isTabKey(event)) return 'tab';
  if (FUNCTION_KEY.test(key) || isSingleCharacter(key)) return key.toLowerCase();
  return null;
}

/**
 * The Latin letter of the key's position when the layout puts a letter
 * outside a–z there (Cyrillic, Greek, …), so Ctrl+Z and the letter gesture
 * keys still work on such layouts; null otherwise.
 */
export function latinKeyNameFromEvent(event: KeyNameEvent): string | null {
  const latin = LATIN_KEY_CODE.exec(event.code ?? '');
  if (!latin || !isSingleCharacter(event.key) || !LETTER.test(event.key)) return null;
  const name = event.key.toLowerCase();
  if (name >= 'a' && name <= 'z' && name.length === 1) return null;
  return latin[1].toLowerCase();
}

/** The parts of a key event that say whether it is Tab. */
export interface TabKeyEvent {
  readonly key: string;
  readonly keyCode?: number;
}

/**
 * Whether the key is Tab, with or without modifiers. WebKitGTK reports
 * Shift+Tab (the keysym ISO_Left_Tab) with the key "Unidentified"; its key
 * code still says Tab.
 */
export function isTabKey(event: TabKeyEvent): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.keyCode === 9);
}

/** Whether the text is one code point (a letter outside the BMP counts as one). */
export function isSingleCharacter(text: string): boolean {
  if (text.length === 0 || text.length > 2) return false;
  return [...text].length === 1;
}

// The page's one key handler for menus. It runs before every other key
// handler of the page (window, capture phase, installed when this module
// first loads) and passes keys to the open context menu or the newest menu
// bar. While a menu is open it keeps every plain key from the board behind
// it; while an in-page modal dialog is open it does nothing at all.
import { isModalOpen } from '../model/modalFlag.ts';

/** A menu that takes keys while it is open. */
export interface MenuKeyTarget {
  isOpen(): boolean;
  /** Handles the key; consumed keys are marked with `consumeKey`. */
  handleKeyDown(event: KeyboardEvent): void;
}

interface MenuKeyRegistry {
  bar: MenuKeyTarget | null;
  context: MenuKeyTarget | null;
}

// Kept on the global object so that however often this module is loaded
// (the page bundle, the self-test's lazy modules) there is one listener and
// one registry.
const REGISTRY_KEY = Symbol.for('kolvex.menuKeyRegistry');

/** The page's menu key registry, installing the handler on first use. */
export function menuKeys(): MenuKeyRegistry {
  const global = globalThis as { [REGISTRY_KEY]?: MenuKeyRegistry };
  const existing = global[REGISTRY_KEY];
  if (existing) return existing;
  const registry: MenuKeyRegistry = { bar: null, context: null };
  global[REGISTRY_KEY] = registry;
  if (typeof window !== 'undefined') window.addEventListener('keydown', (event) => routeKey(registry, event), true);
  return registry;
}

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS', 'Super', 'Hyper']);

function routeKey(registry: MenuKeyRegistry, event: KeyboardEvent): void {
  if (event.defaultPrevented || isModalOpen()) return;
  const context = registry.context?.isOpen() ? registry.context : null;
  const target = context ?? registry.bar;
  if (!target) return;
  target.handleKeyDown(event);
  if (event.defaultPrevented || !target.isOpen()) return;
  // Keys typed into an open menu must not act on the board behind it.
  if (!event.ctrlKey && !event.metaKey && !MODIFIER_KEYS.has(event.key)) consumeKey(event);
}

/** Prevents the key's default and keeps it from every other handler. */
export function consumeKey(event: Event): void {
  event.preventDefault();
  event.stopImmediatePropagation();
}

/** Whether the key types one character (type-ahead). */
export function typedCharacter(event: KeyboardEvent): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  const chars = Array.from(event.key);
  return chars.length === 1 && chars[0] !== ' ' ? chars[0] : null;
}

/** The rows of a panel itself (not of panels nested in it) that are not disabled. */
export function enabledRows(panel: Element, panelSelector: string): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>('.menu-item')].filter(
    (row) => row.closest(panelSelector) === panel && row.getAttribute('data-enabled') !== 'false',
  );
}

function focusRow(row: HTMLElement | undefined): void {
  row?.focus({ preventScroll: true });
}

/** Moves the focus through the enabled rows, wrapping; "first" and "last" jump. */
export function stepFocus(rows: HTMLElement[], step: 'next' | 'previous' | 'first' | 'last'): void {
  if (rows.length === 0) return;
  const at = rows.indexOf(document.activeElement as HTMLElement);
  if (step === 'first' || (step === 'next' && at < 0)) return focusRow(rows[0]);
  if (step === 'last' || (step === 'previous' && at < 0)) return focusRow(rows[rows.length - 1]);
  const next = step === 'next' ? (at + 1) % rows.length : (at - 1 + rows.length) % rows.length;
  focusRow(rows[next]);
}

/** Focuses the next enabled row whose title starts with the character, after the focused one, wrapping. */
export function typeAhead(rows: HTMLElement[], char: string): void {
  const wanted = char.toLocaleLowerCase();
  const at = rows.indexOf(document.activeElement as HTMLElement);
  for (let i = 1; i <= rows.length; i++) {
    const row = rows[(at + i + rows.length) % rows.length];
    const title = row.querySelector('.menu-item-title')?.textContent ?? '';
    if (title.toLocaleLowerCase().startsWith(wanted)) return focusRow(row);
  }
}

// Installed as soon as the menus load, so it runs before the start-up's
// global key handler.
menuKeys();

// Context menus: one open at a time, placed at a window point, with
// submenus fixed in window coordinates beside their rows.
import { onModalOpen } from '../model/modalFlag.ts';
import { isTabKey } from '../model/keyNames.ts';
import {
  CHECKABLE_COMMANDS,
  gridBackgroundContextEntries,
  type ContextMenuHost,
  type MenuEntry,
  type PasteSource,
} from './menuEntries.ts';
import { rectOf, textSpan, viewSize } from './menuDom.ts';
import { consumeKey, enabledRows, menuKeys, stepFocus, typeAhead, typedCharacter } from './menuKeyboard.ts';
import { placeContextMenu, placeContextSubmenu } from './menuPlacement.ts';

export type ContextMenuKind = 'board' | 'focus' | 'grid' | 'grid-background' | 'titlebar';

export interface ContextMenuOptions {
  kind: ContextMenuKind;
  x: number;
  y: number;
  entries: MenuEntry[];
  /** Runs a row's command id, when given. */
  host?: { execute(id: string): void } | null;
  /**
   * Asked once the menu is open, when its Paste row waits for the system
   * clipboard: the row is enabled exactly when the answer is true and the
   * row is still shown; a failure leaves it disabled.
   */
  pasteCheck?: (() => Promise<boolean>) | null;
}

export interface OpenContextMenu {
  element: HTMLElement;
  close(): void;
}

const PANEL = '.menu-submenu, .board-context-menu';

interface Submenu {
  wrapper: HTMLElement;
  row: HTMLElement;
  panel: HTMLElement;
}

let openMenu: (OpenContextMenu & { keys: (event: KeyboardEvent) => void }) | null = null;




function roleOf(entry: MenuEntry): string {
  if (entry.isChoice) return 'menuitemradio';
  if (entry.id && CHECKABLE_COMMANDS.has(entry.id)) return 'menuitemcheckbox';
  return 'menuitem';
}

function openSubmenu(sub: Submenu): void {
  if (sub.panel.getAttribute('data-open') === 'true') return;
  sub.panel.hidden = false;
  sub.panel.setAttribute('data-open', 'true');
  sub.row.setAttribute('data-submenu-open', 'true');
  sub.row.setAttribute('aria-expanded', 'true');
  const parent = sub.row.parentElement?.closest(`${PANEL}, .menu-popup`) ?? sub.row;
  const { left, top } = placeContextSubmenu(rectOf(parent), rectOf(sub.row), rectOf(sub.panel), viewSize());
  sub.panel.style.left = `${left}px`;
  sub.panel.style.top = `${top}px`;
}

function closeSubmenu(sub: Submenu): void {
  sub.panel.hidden = true;
  sub.panel.setAttribute('data-open', 'false');
  sub.row.removeAttribute('data-submenu-open');
  sub.row.setAttribute('aria-expanded', 'false');
  for (const nested of sub.panel.querySelectorAll<HTMLElement>('.menu-submenu')) nested.hidden = true;
}

function buildPanel(
  panel: HTMLElement,
  entries: readonly MenuEntry[],
  host: ContextMenuOptions['host'],
  close: () => void,
  submenus: Map<HTMLElement, Submenu>,
): void {
  for (const entry of entries) {
    if (entry.separator) {
      const line = document.createElement('div');
      line.className = 'menu-separator';
      line.setAttribute('role', 'separator');
      panel.append(line);
      continue;
    }
    const row = document.createElement('button');
    row.type = 'button';
    row.className = 'menu-item';
    row.tabIndex = -1;
    row.setAttribute('role', roleOf(entry));
    if (entry.id) row.setAttribute('data-command', entry.id);
    const isEnabled = entry.enabled !== false;
    setRowEnabled(row, isEnabled);
    if (!isEnabled) setRowEnabled(row, false);
    if (entry.checked) row.setAttribute('data-checked', 'true');
    if (row.getAttribute('role') !== 'menuitem') row.setAttribute('aria-checked', String(entry.checked === true));
    row.append(textSpan('menu-item-title', entry.title ?? ''), textSpan('menu-item-accelerator', entry.submenu ? '›' : (entry.accelerator ?? '')));
    if (!entry.submenu) {
      row.addEventListener('click', (event) => {
        event.stopPropagation();
        if (row.getAttribute('data-enabled') !== 'true') return;
        close();
        if (entry.id && host) host.execute(entry.id);
        entry.action?.();
      });
      panel.append(row);
      continue;
    }
    row.setAttribute('data-submenu', 'true');
    row.setAttribute('aria-haspopup', 'true');
    row.setAttribute('aria-expanded', 'false');
    const wrapper = document.createElement('div');
    wrapper.className = 'menu-item-with-submenu';
    const sub = document.createElement('div');
    sub.className = 'menu-submenu';
    sub.setAttribute('role', 'menu');
    sub.setAttribute('data-open', 'false');
    sub.hidden = true;
    if (entry.submenu.some((e) => e.checked)) sub.setAttribute('data-checks', 'true');
    buildPanel(sub, entry.submenu, host, close, submenus);
    wrapper.append(row, sub);
    const record = { wrapper, row, panel: sub };
    submenus.set(row, record);
    wrapper.addEventListener('pointerenter', () => openSubmenu(record));
    wrapper.addEventListener('pointerleave', () => closeSubmenu(record));
    row.addEventListener('click', (event) => {
      event.stopPropagation();
      openSubmenu(record);
    });
    panel.append(wrapper);
  }
}

/** Opens a context menu at a window point, closing the one open before. */
export function showContextMenu(options: ContextMenuOptions): OpenContextMenu {
  closeContextMenu();
  const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const element = document.createElement('div');
  element.className = 'board-context-menu';
  element.setAttribute('data-context-menu', options.kind);
  element.setAttribute('data-testid', `${options.kind}-context-menu`);
  element.setAttribute('role', 'menu');
  element.tabIndex = -1;
  if (options.entries.some((e) => !e.separator && e.checked)) element.setAttribute('data-checks', 'true');
  element.style.left = `${Math.max(0, options.x)}px`;
  element.style.top = `${Math.max(0, options.y)}px`;

  const submenus = new Map<HTMLElement, Submenu>();
  let isClosed = false;
  const cleanups: (() => void)[] = [];
  const close = () => {
    if (isClosed) return;
    isClosed = true;
    for (const cleanup of cleanups) cleanup();
    const hadFocus = element.contains(document.activeElement) || document.activeElement === document.body;
    element.remove();
    if (openMenu?.element === element) openMenu = null;
    // Focus goes back where it was, unless something else took it meanwhile.
    if (hadFocus && returnTo?.isConnected) returnTo.focus({ preventScroll: true });
  };
  buildPanel(element, options.entries, options.host ?? null, close, submenus);
  document.body.append(element);
  const { left, top } = placeContextMenu(options.x, options.y, rectOf(element), viewSize());
  element.style.left = `${left}px`;
  element.style.top = `${top}px`;

  const onPointerDown = (event: Event) => {
    if (!(event.target instanceof Node && element.contains(event.target))) close();
  };
  const listen = (target: EventTarget, type: string, listener: (event: Event) => void, capture: boolean) => {
    target.addEventListener(type, listener, capture);
    cleanups.push(() => target.removeEventListener(type, listener, capture));
  };
  listen(document, 'pointerdown', onPointerDown, true);
  // The window's own blur only: elements' blurs do not bubble to it.
  listen(window, 'blur', (event) => event.target === window && close(), false);
  cleanups.push(onModalOpen(close));

  const activePanel = (): HTMLElement => {
    const focused = document.activeElement;
    const panel = focused instanceof Element && element.contains(focused) ? focused.closest<HTMLElement>(PANEL) : null;
    return panel ?? element;
  };
  const keys = (event: KeyboardEvent) => {
    const panel = activePanel();
    const rows = enabledRows(panel, PANEL);
    const focused = document.activeElement instanceof HTMLElement && rows.includes(document.activeElement) ? document.activeElement : null;
    const sub = focused ? submenus.get(focused) : undefined;
    const parentSub = panel === element ? undefined : [...submenus.values()].find((s) => s.panel === panel);
    const openAndEnter = (s: Submenu) => {
      openSubmenu(s);
      stepFocus(enabledRows(s.panel, PANEL), 'first');
    };
    switch (event.key) {
      case 'ArrowDown':
        return consumeAfter(event, () => stepFocus(rows, 'next'));
      case 'ArrowUp':
        return consumeAfter(event, () => stepFocus(rows, 'previous'));
      case 'Home':
        return consumeAfter(event, () => stepFocus(rows, 'first'));
      case 'End':
        return consumeAfter(event, () => stepFocus(rows, 'last'));
      case 'ArrowRight':
        return consumeAfter(event, () => sub && openAndEnter(sub));
      case 'Enter':
      case ' ':
        return consumeAfter(event, () => (sub ? openAndEnter(sub) : focused?.click()));
      case 'ArrowLeft':
        return consumeAfter(event, () => {
          if (!parentSub) return;
          closeSubmenu(parentSub);
          parentSub.row.focus({ preventScroll: true });
        });
      case 'Escape':
        return consumeAfter(event, () => {
          if (!parentSub) return close();
          closeSubmenu(parentSub);
          parentSub.row.focus({ preventScroll: true });
        });
    }
    if (isTabKey(event)) return consumeAfter(event, close);
    const char = typedCharacter(event);
    if (char) consumeAfter(event, () => typeAhead(rows, char));
  };
  const record = { element, close, keys };
  openMenu = record;
  menuKeys().context = { isOpen: () => openMenu !== null, handleKeyDown: (event) => openMenu?.keys(event) };
  element.focus({ preventScroll: true });
  if (options.pasteCheck) checkPasteRow(element, options.pasteCheck);
  return { element, close };
}

function consumeAfter(event: KeyboardEvent, act: () => void): void {
  consumeKey(event);
  act();
}

function setRowEnabled(row: HTMLButtonElement, isEnabled: boolean): void {
  row.disabled = !isEnabled;
  row.setAttribute('data-enabled', String(isEnabled));
  if (isEnabled) row.removeAttribute('aria-disabled');
  else row.setAttribute('aria-disabled', 'true');
}

/**
 * Opens the tile grid background's menu. When its Paste row depends on the
 * system clipboard, the host is asked after opening; the answer enables the
 * row only while it is still shown, and a failure leaves it disabled.
 */
export function showGridBackgroundContextMenu(options: {
  x: number;
  y: number;
  host: ContextMenuHost;
  paste: PasteSource;
  hasClipboardImage: () => Promise<boolean>;
}): OpenContextMenu {
  const { entries, checksClipboard } = gridBackgroundContextEntries(options.host, options.paste);
  return showContextMenu({
    kind: 'grid-background',
    x: options.x,
    y: options.y,
    entries,
    host: options.host,
    pasteCheck: checksClipboard ? options.hasClipboardImage : null,
  });
}

function checkPasteRow(menu: HTMLElement, pasteCheck: () => Promise<boolean>): void {
  const row = menu.querySelector<HTMLButtonElement>('.menu-item[data-command="paste"]');
  if (!row) return;
  let answer: Promise<boolean>;
  try {
    answer = pasteCheck();
  } catch {
    return;
  }
  answer.then(
    (hasImage) => {
      if (row.isConnected) setRowEnabled(row, hasImage === true);
    },
    () => undefined,
  );
}

/** Closes the open context menu, if any. */
export function closeContextMenu(): void {
  openMenu?.close();
}

/** Whether a context menu is open. */
export function isContextMenuOpen(): boolean {
  return openMenu !== null;
}

// A menu bar in a header like the window chrome's, over a fake application
// host, for the Chromium tests. Runs inside the page.
import { COMMANDS, defaultCombo } from '../commands/commandRegistry.ts';
import type { MenuHost } from '../commands/menuEntries.ts';
import { MenuBar } from '../commands/MenuBar.ts';

/** A host whose answers the test sets; it records what ran. */
export interface FakeMenuHost extends MenuHost {
  disabled: Set<string>;
  checked: Set<string>;
  ran: string[];
}

export function fakeMenuHost(): FakeMenuHost {
  const host: FakeMenuHost = {
    disabled: new Set(),
    checked: new Set(),
    ran: [],
    execute: (id) => host.ran.push(id),
    isEnabled: (id) => !host.disabled.has(id),
    state: (id) => host.checked.has(id),
    comboFor: (id) => {
      const command = COMMANDS.find((c) => c.id === id);
      return command ? defaultCombo(command) : null;
    },
    checkForUpdates: () => host.ran.push('checkForUpdates'),
    sendFeedback: () => host.ran.push('sendFeedback'),
    openAbout: () => host.ran.push('openAbout'),
    exitApp: () => host.ran.push('exitApp'),
  };
  return host;
}

export interface MenuWorld {
  bar: MenuBar;
  host: FakeMenuHost;
  header: HTMLElement;
  canvas: HTMLCanvasElement;
  /** Keys that reached a later window handler (the board's). */
  boardKeys: string[];
}

let world: MenuWorld | null = null;
let boardKeyListener: ((event: KeyboardEvent) => void) | null = null;

/** A fresh header with mode group, bar, title and pin; the canvas holds the focus. */
export function mountMenuBar(options: { headerWidth?: number; floating?: boolean } = {}): MenuWorld {
  world?.bar.dispose();
  world?.header.remove();
  world?.canvas.remove();
  const canvas = document.createElement('canvas');
  canvas.id = 'board';
  canvas.tabIndex = 0;
  document.body.append(canvas);
  const header = document.createElement('div');
  header.className = 'chrome-header';
  if (options.headerWidth) header.style.width = `${options.headerWidth}px`;
  if (options.floating) header.setAttribute('data-floating', 'true');
  const mode = document.createElement('div');
  mode.className = 'chrome-mode';
  const title = document.createElement('div');
  title.className = 'chrome-title';
  title.textContent = 'Untitled';
  const pin = document.createElement('button');
  pin.className = 'chrome-pin';
  const host = fakeMenuHost();
  const bar = new MenuBar(host);
  header.append(mode, bar.root, ...(options.floating ? [] : [title, pin]));
  document.body.append(header);
  bar.attach();
  canvas.focus();
  const boardKeys: string[] = [];
  if (boardKeyListener) window.removeEventListener('keydown', boardKeyListener);
  boardKeyListener = (event) => boardKeys.push(event.key);
  window.addEventListener('keydown', boardKeyListener);
  world = { bar, host, header, canvas, boardKeys };
  return world;
}

/** The world the last mount made. */
export function currentWorld(): MenuWorld | null {
  return world;
}

/** What the test reads back after keys and clicks. */
export function menuState() {
  const w = world!;
  const focused = document.activeElement as HTMLElement | null;
  const popup = w.bar.popup;
  return {
    open: w.bar.open,
    isOpen: w.bar.isOpen(),
    focused: focused?.querySelector('.menu-item-title')?.textContent ?? focused?.id ?? focused?.textContent ?? null,
    rows: [...popup.querySelectorAll('.menu-item')].map((row) => row.querySelector('.menu-item-title')?.textContent),
    ran: [...w.host.ran],
    boardKeys: [...w.boardKeys],
    shownTitles: [...w.bar.triggers].filter(([, b]) => b.getClientRects().length > 0).map(([, b]) => b.textContent),
    overflow: w.bar.overflowButton.getClientRects().length > 0,
    collapse: w.bar.collapseButton.getClientRects().length > 0,
  };
}

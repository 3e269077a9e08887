// A panel document: the About, Settings or Keyboard Shortcuts window in a
// host window of its own, owned by a board window.

import { createPanelDialog, type PanelDialog, type PanelDialogHost } from '../commands/createPanelDialog.ts';
import { SettingsStore } from '../commands/SettingsStore.ts';
import { createShortcutStore, type ShortcutStore } from '../commands/ShortcutStore.ts';
import { PANELS, isPanelName, type PanelName } from '../commands/panels.ts';
import { closeCurrentWindow, notifySettingsChanged, notifyShortcutsChanged, openPanelWindow, ownerFromQuery } from './panelWindows.ts';
import { getHostChannel, WINDOW_CONTROLS_ATTRIBUTE } from '../platform/hostChannel.ts';

export interface PanelStores {
  settings: SettingsStore;
  shortcuts: ShortcutStore;
}

export interface StartPanelOptions {
  /** The window's own stores (default: both on the page's local storage). */
  createStores?: () => PanelStores;
  createDialog?: (name: PanelName, host: PanelDialogHost) => PanelDialog;
  /** Closes this window (a close request, so its own close handling runs). */
  close?: () => void;
}

/** Starts a panel document for a panel name; anything else does nothing. */
export async function startPanel(name: unknown, options: StartPanelOptions = {}): Promise<void> {
  if (!isPanelName(name)) return;
  const owner = ownerFromQuery();

  document.documentElement.setAttribute('data-panel', name);
  document.body.classList.add('panel-mode');
  document.getElementById('app-shell')?.remove();
  document.querySelector(`[${WINDOW_CONTROLS_ATTRIBUTE}]`)?.remove();
  document.title = PANELS[name].title;

  const close = options.close ?? (() => void closeCurrentWindow());

  // Local storage is shared by all windows of the page: what another window
  // wrote is read here, and reread whenever this window gains focus.
  const stores = (options.createStores ?? createPageStores)();
  stores.shortcuts.migrateDefaultsIfNeeded();

  const dialog = (options.createDialog ?? createPanelDialog)(name, {
    ...stores,
    close,
    settingsChanged: notifySettingsChanged,
    shortcutsChanged: notifyShortcutsChanged,
    openShortcuts: () => void openPanelWindow('shortcuts', owner ?? undefined),
  });
  dialog.open();
  // The About text takes what its fonts need, which may be more than the
  // window was made with: the window grows once the page is laid out.
  if (dialog.neededHeight) void growToContent(dialog.neededHeight.bind(dialog));

  window.addEventListener('focus', () => {
    switch (name) {
      case 'settings':
        stores.settings.reload();
        dialog.reload();
        break;
      case 'shortcuts':
        stores.shortcuts.reload();
        dialog.reload();
        break;
      case 'about':
        break;
    }
  });

  // Bubble phase: a handler that got the key first (a dialog's own Escape)
  // prevents its default and keeps the window open.
  window.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    if (name === 'shortcuts' && dialog.isRecording()) return;
    event.preventDefault();
    close();
  });
}

async function growToContent(neededHeight: () => number | null): Promise<void> {
  try {
    await document.fonts?.ready;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const height = neededHeight();
    if (height !== null && height > window.innerHeight) await getHostChannel()?.currentWindow().setInnerSize(window.innerWidth, height);
  } catch (failure) {
    // A window that keeps its size still scrolls to its end.
    console.error(failure);
  }
}

// Panel windows show no toasts: a problem with stored values goes to the console.
function createPageStores(): PanelStores {
  return { settings: new SettingsStore(), shortcuts: createShortcutStore() };
}

import { AboutWindow } from './AboutWindow.ts';
import type { ControllerDialogs } from './AppController.ts';
import type { PanelName } from './panels.ts';
import { SettingsWindow } from './SettingsWindow.ts';
import type { SettingsSnapshot, SettingsStore } from './SettingsStore.ts';
import { ShortcutEditor } from './ShortcutEditor.ts';
import type { ShortcutStore } from './ShortcutStore.ts';

// A board window's dialog windows: each opens as a panel window of its own
// where the host can make one, else inside the board window.

export interface ControllerDialogsOptions {
  settings: SettingsStore;
  shortcuts: ShortcutStore;
  /** Makes a settings snapshot take effect in this window. */
  apply(snapshot: SettingsSnapshot): void;
  /** Refreshes menus and accelerators after a binding changed. */
  refresh(): void;
  /** Opens the named panel window; false when it cannot (always outside the host). */
  openPanel?: (name: PanelName) => Promise<boolean>;
  /** Asks this window's panel windows to close; not waited for. */
  closePanels?: () => void;
  /** Where the focus goes when a closed dialog cannot give it back (the board canvas). */
  restoreFocus?: () => void;
  doc?: Document;
}

/** The dialogs with the three in-page windows they fall back to. */
export interface InPageDialogs extends ControllerDialogs {
  readonly about: AboutWindow;
  readonly settingsWindow: SettingsWindow;
  readonly shortcutEditor: ShortcutEditor;
}

/** Builds the three in-page windows, hidden, and the operations that open them. */
export function createControllerDialogs(options: ControllerDialogsOptions): InPageDialogs {
  const windowOptions = { doc: options.doc, restoreFocus: options.restoreFocus ?? null };
  const openPanel = async (name: PanelName): Promise<boolean> => {
    if (!options.openPanel) return false;
    try {
      return await options.openPanel(name);
    } catch {
      return false;
    }
  };
  const about = new AboutWindow(windowOptions);
  const shortcutEditor = new ShortcutEditor(
    {
      store: options.shortcuts,
      commandsChanged() {
        options.refresh();
        options.apply(options.settings.snapshot());
      },
    },
    windowOptions,
  );
  const openShortcuts = async (): Promise<void> => {
    if (!(await openPanel('shortcuts'))) shortcutEditor.open();
  };
  const settingsWindow = new SettingsWindow(
    {
      settings: options.settings,
      apply: (snapshot) => options.apply(snapshot),
      openShortcuts: () => void openShortcuts(),
    },
    windowOptions,
  );
  return {
    about,
    settingsWindow,
    shortcutEditor,
    async openAbout() {
      if (!(await openPanel('about'))) about.open();
    },
    async openSettings() {
      if (await openPanel('settings')) return;
      settingsWindow.load();
      settingsWindow.open();
    },
    openShortcuts,
    closeAll() {
      shortcutEditor.stopRecording();
      about.close();
      settingsWindow.close();
      shortcutEditor.close();
      options.closePanels?.();
    },
  };
}

// The dialog a panel window shows, built in native mode: it fills the whole
// document, and the window's own title bar and frame are its frame.

import { AboutWindow } from './AboutWindow.ts';
import type { PanelName } from './panels.ts';
import { SettingsWindow } from './SettingsWindow.ts';
import { ShortcutEditor } from './ShortcutEditor.ts';
import type { SettingsStore } from './SettingsStore.ts';
import type { ShortcutStore } from './ShortcutStore.ts';

/** The panel window's side of its dialog. */
export interface PanelDialogHost {
  settings: SettingsStore;
  shortcuts: ShortcutStore;
  /** Closes the panel window. */
  close(): void;
  /** Tells the other windows the settings changed. */
  settingsChanged(): void;
  /** Tells the other windows the key bindings changed. */
  shortcutsChanged(): void;
  /** Opens the Keyboard Shortcuts panel of the same owner. */
  openShortcuts(): void;
}

/** A panel's dialog as the panel document drives it. */
export interface PanelDialog {
  open(): void;
  /** Reads the dialog's controls or rows again from its store. */
  reload(): void;
  /** Whether the dialog is recording a key combination (Escape then belongs to it). */
  isRecording(): boolean;
  /** The height its content needs, in CSS pixels, where the window should grow to hold it; null otherwise. */
  neededHeight?(): number | null;
}

/** Builds the named panel's dialog in native mode and appends it to the body. */
export function createPanelDialog(name: PanelName, host: PanelDialogHost, doc: Document = document): PanelDialog {
  const options = { native: true, onClose: () => host.close(), doc };
  switch (name) {
    case 'about': {
      const about = new AboutWindow(options);
      return {
        open: () => about.open(),
        reload: () => undefined,
        isRecording: () => false,
        neededHeight() {
          const { root, content } = about;
          return Math.ceil(root.offsetHeight - content.clientHeight + content.scrollHeight);
        },
      };
    }
    case 'settings': {
      const settings = new SettingsWindow(
        { settings: host.settings, apply: () => host.settingsChanged(), openShortcuts: () => host.openShortcuts() },
        options,
      );
      return { open: () => settings.open(), reload: () => settings.load(), isRecording: () => false };
    }
    case 'shortcuts': {
      const editor = new ShortcutEditor({ store: host.shortcuts, commandsChanged: () => host.shortcutsChanged() }, options);
      return { open: () => editor.open(), reload: () => editor.reloadFromStore(), isRecording: () => editor.isRecording };
    }
  }
}

// The dialog a panel window shows, built in native mode: it fills the whole
// document, and the window's own title bar and frame are its frame.

import { PANELS, type PanelName } from './panels.ts';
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
}

const DIALOG_CLASSES: Record<PanelName, string> = {
  about: 'about-window',
  settings: 'settings-window',
  shortcuts: 'shortcut-editor',
};

/** Builds the named panel's dialog in native mode and appends it to the body. */
export function createPanelDialog(name: PanelName, _host: PanelDialogHost, doc: Document = document): PanelDialog {
  // TODO: Fill the About, Settings and Keyboard Shortcuts windows; until then
  // the frame stands empty under the panel's title.
  const frame = doc.createElement('div');
  frame.className = `kova-window ${DIALOG_CLASSES[name]} kova-window-native`;
  frame.dataset.testid = DIALOG_CLASSES[name];
  frame.setAttribute('aria-label', PANELS[name].title);
  frame.hidden = true;
  const content = doc.createElement('div');
  content.className = 'kova-window-content';
  frame.append(content);
  doc.body.append(frame);
  return {
    open: () => void (frame.hidden = false),
    reload: () => undefined,
    isRecording: () => false,
  };
}

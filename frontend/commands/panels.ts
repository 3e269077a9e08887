// The panel windows (About, Settings, Keyboard Shortcuts): their names and
// how each window looks. The panels' contents and their host windows both
// read this one table.

export type PanelName = 'about' | 'settings' | 'shortcuts';

/** How one panel's window looks; sizes are logical pixels of the content. */
export interface PanelSpec {
  title: string;
  width: number;
  height: number;
  isResizable: boolean;
  minSize: { width: number; height: number } | null;
}

/** The panel table. */
export const PANELS: Readonly<Record<PanelName, PanelSpec>> = {
  about: { title: 'About Kolvex', width: 440, height: 164, isResizable: false, minSize: null },
  settings: { title: 'Settings', width: 420, height: 324, isResizable: false, minSize: null },
  shortcuts: { title: 'Keyboard Shortcuts', width: 640, height: 520, isResizable: true, minSize: { width: 500, height: 380 } },
};

/** Whether a value names a panel. */
export function isPanelName(value: unknown): value is PanelName {
  return value === 'about' || value === 'settings' || value === 'shortcuts';
}

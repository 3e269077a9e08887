import { formatCombo, type Modifier } from './keyCombos.ts';

// The fixed registry of named commands and drag gestures. The order of
// COMMANDS matters: it is the order of menu rows and of the Keyboard
// Shortcuts window, and the earlier of two commands sharing a combination
// wins.

/** The categories commands are grouped in. */
export type CommandCategory = 'File' | 'App' | 'Edit' | 'Images' | 'Window' | 'Board' | 'Playback';

/** The categories of the Keyboard Shortcuts window; the last holds the drag gestures. */
export type ShortcutCategory = CommandCategory | 'Modifier Keys';

/** One named command with its default key combination. */
export interface CommandDefinition {
  readonly id: string;
  readonly title: string;
  readonly category: CommandCategory;
  /** The default key as a key name, or null for no default combination. */
  readonly key: string | null;
  /** The default's modifiers; ["cmd"] when not given. */
  readonly modifiers?: readonly Modifier[];
  /** Whether a held key's auto-repeat runs the command again. */
  readonly repeatable?: boolean;
}

/** One drag gesture: a key held while dragging. */
export interface GestureDefinition {
  readonly id: string;
  readonly title: string;
  readonly defaultBinding: string;
}

const NONE: readonly Modifier[] = [];

/** Every command, in menu and shortcut-window order. */
export const COMMANDS: readonly CommandDefinition[] = [
  { id: 'open', title: 'Open…', category: 'File', key: 'o' },
  { id: 'loadImages', title: 'Add Images…', category: 'File', key: 'o', modifiers: ['cmd', 'shift'] },
  { id: 'save', title: 'Save', category: 'File', key: 's' },
  { id: 'saveAs', title: 'Save As…', category: 'File', key: 's', modifiers: ['cmd', 'shift'] },
  { id: 'exportBoard', title: 'Export Board…', category: 'File', key: 'e', modifiers: ['cmd', 'shift'] },
  { id: 'exportImages', title: 'Export Images…', category: 'File', key: 'e', modifiers: ['cmd', 'alt'] },
  { id: 'newWindow', title: 'New Window', category: 'File', key: 'n' },
  { id: 'settings', title: 'Settings…', category: 'App', key: ',' },
  { id: 'undo', title: 'Undo', category: 'Edit', key: 'z', repeatable: true },
  { id: 'redo', title: 'Redo', category: 'Edit', key: 'z', modifiers: ['cmd', 'shift'], repeatable: true },
  { id: 'copy', title: 'Copy', category: 'Edit', key: 'c' },
  { id: 'paste', title: 'Paste', category: 'Edit', key: 'v' },
  { id: 'delete', title: 'Delete', category: 'Edit', key: 'delete', modifiers: NONE },
  { id: 'selectAll', title: 'Select All', category: 'Edit', key: 'a' },
  { id: 'clearSelection', title: 'Clear Selection', category: 'Edit', key: 'd' },
  { id: 'flipH', title: 'Flip Image', category: 'Images', key: 'f', modifiers: NONE },
  { id: 'imageRotateLeft45', title: 'Rotate Left', category: 'Images', key: '[', modifiers: NONE },
  { id: 'imageRotateRight45', title: 'Rotate Right', category: 'Images', key: ']', modifiers: NONE },
  { id: 'imageZoomIn', title: 'Zoom In', category: 'Images', key: '=', modifiers: NONE },
  { id: 'imageZoomOut', title: 'Zoom Out', category: 'Images', key: '-', modifiers: NONE },
  { id: 'resetImage', title: 'Reset Image', category: 'Images', key: '0', modifiers: NONE },
  { id: 'resizeFrame', title: 'Resize Frame', category: 'Images', key: null },
  { id: 'alwaysOnTop', title: 'Always on Top', category: 'Window', key: 't' },
  { id: 'clickThrough', title: 'Ignore Mouse', category: 'Window', key: 'i', modifiers: ['ctrl', 'alt'] },
  { id: 'increaseOpacity', title: 'Increase Opacity', category: 'Window', key: 'up', modifiers: ['cmd', 'alt'] },
  { id: 'decreaseOpacity', title: 'Decrease Opacity', category: 'Window', key: 'down', modifiers: ['cmd', 'alt'] },
  // Holds both cmd and ctrl, which no key event yields: Toggle Fullscreen
  // has no working key until the user gives it one.
  { id: 'fullscreen', title: 'Toggle Fullscreen', category: 'Window', key: 'f', modifiers: ['cmd', 'ctrl'] },
  { id: 'toggleSubViewGrid', title: 'Grid', category: 'Window', key: null },
  { id: 'optimize', title: 'Optimize', category: 'Board', key: null },
  { id: 'grayscaleImages', title: 'Grayscale Images', category: 'Board', key: 'g' },
  { id: 'flipBoard', title: 'Flip Board', category: 'Board', key: 'f' },
  { id: 'fitBoard', title: 'Fit Board to Window', category: 'Board', key: '0' },
  { id: 'lockBoard', title: 'Lock Board', category: 'Board', key: 'l' },
  { id: 'toggleGrid', title: 'Show Grid', category: 'Board', key: null },
  { id: 'addNote', title: 'Add Note', category: 'Board', key: null },
  { id: 'gridLines', title: 'Line Grid', category: 'Board', key: null },
  { id: 'gridDots', title: 'Dot Grid', category: 'Board', key: null },
  { id: 'snapToGrid', title: 'Snap to Grid', category: 'Board', key: null },
  { id: 'togglePlayback', title: 'Toggle Playback', category: 'Playback', key: null },
  { id: 'playbackNextFrame', title: 'Next Frame', category: 'Playback', key: null, repeatable: true },
  { id: 'playbackPrevFrame', title: 'Previous Frame', category: 'Playback', key: null, repeatable: true },
  { id: 'playbackSpeedUp', title: 'Playback Speed Up', category: 'Playback', key: null },
  { id: 'playbackSpeedDown', title: 'Playback Speed Down', category: 'Playback', key: null },
  { id: 'copyFrame', title: 'Copy Current Frame', category: 'Playback', key: null },
  { id: 'extractFrame', title: 'Extract Current Frame', category: 'Playback', key: null },
];

/** The Board menu shows these in its "Grid" submenu, in this order. */
export const GRID_COMMANDS: readonly string[] = ['toggleGrid', 'gridLines', 'gridDots', 'snapToGrid'];

/** Menu bar order of the categories (App shows as "Help"). */
export const menuCategories: readonly CommandCategory[] = [
  'File',
  'Edit',
  'Images',
  'Board',
  'Playback',
  'Window',
  'App',
];

/** Keyboard Shortcuts window order of the categories. */
export const shortcutCategories: readonly ShortcutCategory[] = [
  'App',
  'File',
  'Edit',
  'Images',
  'Board',
  'Playback',
  'Window',
  'Modifier Keys',
];

/** The drag gestures, in shortcut-window order. */
export const GESTURES: readonly GestureDefinition[] = [
  { id: 'gesturePan', title: 'Pan board', defaultBinding: 'space' },
  { id: 'gestureZoom', title: 'Zoom', defaultBinding: 'z' },
  { id: 'gestureRotate', title: 'Rotate', defaultBinding: 'r' },
  { id: 'gesturePanContent', title: 'Pan image content', defaultBinding: 'alt' },
];

/**
 * Combinations no command may take. Three are written ctrl-first, which is
 * not the canonical order; they are kept as written.
 */
export const RESERVED_COMBOS: readonly string[] = [
  'cmd+q',
  'cmd+h',
  'cmd+alt+h',
  'cmd+m',
  'cmd+w',
  'cmd+alt+w',
  'cmd+space',
  'cmd+tab',
  'cmd+shift+tab',
  'cmd+`',
  'cmd+shift+3',
  'cmd+shift+4',
  'cmd+shift+5',
  'ctrl+up',
  'ctrl+down',
  'ctrl+left',
  'ctrl+right',
  'cmd+alt+esc',
  'cmd+ctrl+q',
  'cmd+shift+q',
  'alt+tab',
  'alt+shift+tab',
  'alt+f4',
  'alt+space',
  'alt+esc',
  'ctrl+alt+delete',
  'ctrl+alt+esc',
  'ctrl+shift+esc',
  'ctrl+esc',
];

/** Keys no drag gesture may use: the view navigates with them. */
export const RESERVED_GESTURE_KEYS: readonly string[] = ['return', 'esc', 'tab', 'left', 'right', 'up', 'down'];

/** The defaults version stored overrides are migrated to. */
export const SHORTCUT_DEFAULTS_VERSION = 2;

/** Commands whose stored overrides the migration to version 2 drops. */
export const MIGRATED_SHORTCUT_IDS: readonly string[] = [
  'flipBoard',
  'grayscaleImages',
  'lockBoard',
  'flipH',
  'imageRotateLeft45',
  'imageRotateRight45',
  'imageZoomIn',
  'imageZoomOut',
  'resetImage',
  'fitBoard',
  'toggleSubViewGrid',
];

/** The version the About window shows. */
export { APP_VERSION } from './kolvexAddresses.ts';

/** The command with this id, or undefined. */
export function findCommand(id: string): CommandDefinition | undefined {
  return COMMANDS.find((command) => command.id === id);
}

/** The command's default combination in text form, or null when it has none. */
export function defaultCombo(definition: CommandDefinition): string | null {
  if (!definition.key) return null;
  return formatCombo(definition.modifiers ?? ['cmd'], definition.key);
}

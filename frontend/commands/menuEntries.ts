// The rows of the menu bar and the context menus, as data. Menus only show
// rows and call back: whether a command is enabled or checked, and what it
// does, is always the host's answer.
import { COMMANDS, GRID_COMMANDS, type CommandCategory } from './commandRegistry.ts';
import { menuAccelerator, type CommandCombo } from './keyCombos.ts';

/** What the context menus ask of the application. */
export interface ContextMenuHost {
  execute(id: string): void;
  isEnabled(id: string): boolean;
  state(id: string): boolean;
  comboFor(id: string): string | null;
}

/** What the menu bar asks of the application. */
export interface MenuHost extends ContextMenuHost {
  checkForUpdates(): void;
  sendFeedback(): void;
  openAbout(): void;
  exitApp(): void;
}

/** One context-menu row. */
export interface MenuEntry {
  id?: string;
  title?: string;
  accelerator?: string;
  enabled?: boolean;
  checked?: boolean;
  separator?: boolean;
  submenu?: MenuEntry[];
  action?: () => void;
  /** One of a group of exclusive choices (shown as a radio item). */
  isChoice?: boolean;
}

/** Commands whose rows carry a checked mark. */
export const CHECKABLE_COMMANDS: ReadonlySet<string> = new Set([
  'alwaysOnTop',
  'clickThrough',
  'toggleSubViewGrid',
  'lockBoard',
  'resizeFrame',
  'toggleGrid',
  'gridLines',
  'gridDots',
  'snapToGrid',
  'togglePlayback',
  'grayscaleImages',
]);

export type AppMenuAction = 'openAbout' | 'checkForUpdates' | 'settings' | 'sendFeedback' | 'exitApp';

export interface AppMenuEntry {
  id: string;
  title: string;
  action: AppMenuAction;
}

/** The rows of the Help menu; only Settings is a registry command. */
export const APP_MENU_ENTRIES: readonly AppMenuEntry[] = [
  { id: 'about', title: 'About Kolvex', action: 'openAbout' },
  { id: 'checkForUpdates', title: 'Check for Updates…', action: 'checkForUpdates' },
  { id: 'settings', title: 'Settings…', action: 'settings' },
  { id: 'sendFeedback', title: 'Send Feedback…', action: 'sendFeedback' },
  { id: 'exit', title: 'Exit', action: 'exitApp' },
];

/** A menu bar row as rendered. */
export interface MenuRow {
  id: string;
  title: string;
  accelerator: string;
  enabled: boolean;
  checked: boolean;
  isCheckable: boolean;
}

/** The menu title of a category: its name, App as "Help". */
export function menuTitle(category: CommandCategory): string {
  return category === 'App' ? 'Help' : category;
}

function allCombos(host: ContextMenuHost): CommandCombo[] {
  return COMMANDS.map((command) => ({ id: command.id, combo: host.comboFor(command.id) }));
}

/** The accelerator text of a command as menus show it. */
export function acceleratorFor(host: ContextMenuHost, id: string): string {
  return menuAccelerator(id, host.comboFor(id), allCombos(host));
}

/** A context-menu row for a command, enabled and checked by the host. */
export function commandEntry(host: ContextMenuHost, id: string, title: string): MenuEntry {
  return { id, title, accelerator: acceleratorFor(host, id), enabled: host.isEnabled(id), checked: host.state(id) };
}

function commandRow(host: ContextMenuHost, id: string, title: string): MenuRow {
  return {
    id,
    title,
    accelerator: acceleratorFor(host, id),
    enabled: host.isEnabled(id),
    checked: host.state(id),
    isCheckable: CHECKABLE_COMMANDS.has(id),
  };
}

/** The rows of one category, fresh from the host; Board's grid rows are `grid`. */
export function categoryRows(category: CommandCategory, host: ContextMenuHost): { rows: MenuRow[]; grid: MenuRow[] | null } {
  if (category === 'App') {
    const rows = APP_MENU_ENTRIES.map((entry) => ({
      id: entry.id,
      title: entry.title,
      accelerator: entry.id === 'settings' ? acceleratorFor(host, 'settings') : entry.id === 'exit' ? 'Ctrl+Q' : '',
      enabled: true,
      checked: false,
      isCheckable: false,
    }));
    return { rows, grid: null };
  }
  const rows = COMMANDS.filter((c) => c.category === category && !(category === 'Board' && GRID_COMMANDS.includes(c.id))).map((c) =>
    commandRow(host, c.id, c.title),
  );
  if (category !== 'Board') return { rows, grid: null };
  const grid = GRID_COMMANDS.map((id) => commandRow(host, id, COMMANDS.find((c) => c.id === id)?.title ?? id));
  return { rows, grid };
}

function fileSubmenu(host: ContextMenuHost): MenuEntry {
  return {
    title: 'File',
    submenu: COMMANDS.filter((c) => c.category === 'File').map((c) => commandEntry(host, c.id, c.title)),
  };
}

const SEPARATOR: MenuEntry = { separator: true };

function editRows(host: ContextMenuHost): MenuEntry[] {
  return [
    commandEntry(host, 'copy', 'Copy'),
    commandEntry(host, 'paste', 'Paste'),
    commandEntry(host, 'delete', 'Delete'),
    SEPARATOR,
    commandEntry(host, 'undo', 'Undo'),
    commandEntry(host, 'redo', 'Redo'),
  ];
}

/** What the board's context menu needs to know and do. */
export interface BoardMenuSubject {
  host: ContextMenuHost;
  mode: 'board' | 'focus';
  isLocked: boolean;
  /** The kinds of the selected items. */
  selectedKinds: readonly ('image' | 'note')[];
  addNoteHere(): void;
  editNote(): void;
  /** Null while the window has no focus viewer. */
  showInFocus: (() => void) | null;
}

/** The rows of the board's context menu. */
export function boardContextEntries(s: BoardMenuSubject): MenuEntry[] {
  const isOneNote = s.selectedKinds.length === 1 && s.selectedKinds[0] === 'note';
  const pictures = s.selectedKinds.filter((kind) => kind === 'image').length;
  return [
    fileSubmenu(s.host),
    SEPARATOR,
    { title: 'Add Note Here', enabled: s.mode === 'board' && !s.isLocked, action: s.addNoteHere },
    { title: 'Edit Note', enabled: !s.isLocked && isOneNote, action: s.editNote },
    SEPARATOR,
    ...editRows(s.host),
    SEPARATOR,
    { title: 'Show in Focus', enabled: pictures === 1 && s.showInFocus !== null, action: s.showInFocus ?? undefined },
  ];
}

/** The rows of the focus viewer's context menu. */
export function focusContextEntries(host: ContextMenuHost, hasItems: boolean, showInBoard: () => void): MenuEntry[] {
  return [fileSubmenu(host), SEPARATOR, ...editRows(host), SEPARATOR, { title: 'Show in Board', enabled: hasItems, action: showInBoard }];
}

/** The rows of a tile's context menu. */
export function gridContextEntries(host: ContextMenuHost, hasCurrent: boolean, showInBoard: () => void): MenuEntry[] {
  return [commandEntry(host, 'copy', 'Copy'), commandEntry(host, 'delete', 'Delete'), { title: 'Show in Board', enabled: hasCurrent, action: showInBoard }];
}

/** How the grid background's Paste row learns whether there is a picture to paste. */
export interface PasteSource {
  isItemClipboardEmpty: boolean;
  /** The page runs with the host's file service. */
  hasHostFiles: boolean;
  /** The system clipboard can be read here. */
  canReadClipboard: boolean;
}

/**
 * The rows of the tile grid's background. A paste from the system
 * clipboard is asked of the host after opening (`checksClipboard`); the
 * Paste row starts disabled until it answers.
 */
export function gridBackgroundContextEntries(host: ContextMenuHost, paste: PasteSource): { entries: MenuEntry[]; checksClipboard: boolean } {
  const pasteRow = commandEntry(host, 'paste', 'Paste');
  let checksClipboard = false;
  if (pasteRow.enabled && paste.isItemClipboardEmpty) {
    if (!paste.hasHostFiles) pasteRow.enabled = paste.canReadClipboard;
    else {
      pasteRow.enabled = false;
      checksClipboard = paste.canReadClipboard;
    }
  }
  return {
    entries: [
      commandEntry(host, 'loadImages', 'Add Images…'),
      pasteRow,
      SEPARATOR,
      commandEntry(host, 'undo', 'Undo'),
      commandEntry(host, 'redo', 'Redo'),
    ],
    checksClipboard,
  };
}

const OPACITY_STEPS = [20, 40, 60, 80, 100];

/** The rows of the header's context menu at the window's opacity (0..1). */
export function titlebarContextEntries(host: ContextMenuHost, opacity: number, setOpacity: (value: number) => void): MenuEntry[] {
  const percent = Math.round(opacity * 100);
  return [
    commandEntry(host, 'fullscreen', 'Fullscreen'),
    commandEntry(host, 'clickThrough', 'Ignore Mouse'),
    {
      title: `Opacity ${percent}%`,
      submenu: OPACITY_STEPS.map((step) => ({
        title: `${step}%`,
        checked: step === percent,
        isChoice: true,
        action: () => setOpacity(step / 100),
      })),
    },
    SEPARATOR,
    commandEntry(host, 'settings', 'Settings…'),
  ];
}

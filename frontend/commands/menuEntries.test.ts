import { describe, expect, it, vi } from 'vitest';
import { COMMANDS, defaultCombo } from './commandRegistry.ts';
import {
  boardContextEntries,
  categoryRows,
  commandEntry,
  focusContextEntries,
  gridBackgroundContextEntries,
  gridContextEntries,
  titlebarContextEntries,
  type BoardMenuSubject,
  type ContextMenuHost,
  type MenuEntry,
} from './menuEntries.ts';

// A host with the registry's default combinations and chosen answers.
function fakeHost(disabled: string[] = [], checked: string[] = [], combos: Record<string, string | null> = {}): ContextMenuHost {
  return {
    execute: vi.fn(),
    isEnabled: (id) => !disabled.includes(id),
    state: (id) => checked.includes(id),
    comboFor: (id) => (id in combos ? combos[id] : defaultCombo(COMMANDS.find((c) => c.id === id)!)),
  };
}

const titles = (entries: MenuEntry[]) => entries.map((e) => (e.separator ? '—' : e.title));
const enabledOf = (entries: MenuEntry[], title: string) => entries.find((e) => e.title === title)?.enabled !== false;

describe('menu bar rows', () => {
  it('lists Board without its grid rows and gives them to the Grid panel', () => {
    const { rows, grid } = categoryRows('Board', fakeHost());
    expect(rows.map((r) => r.title)).toEqual(['Optimize', 'Grayscale Images', 'Flip Board', 'Fit Board to Window', 'Lock Board', 'Add Note']);
    expect(grid?.map((r) => r.title)).toEqual(['Show Grid', 'Line Grid', 'Dot Grid', 'Snap to Grid']);
  });

  it('gives Help its five rows, Exit always Ctrl+Q and Settings its own binding', () => {
    const { rows } = categoryRows('App', fakeHost([], [], { settings: 'cmd+alt+p' }));
    expect(rows.map((r) => [r.title, r.accelerator, r.enabled, r.checked])).toEqual([
      ['About Kolvex', '', true, false],
      ['Check for Updates…', '', true, false],
      ['Settings…', 'Ctrl+Alt+P', true, false],
      ['Send Feedback…', '', true, false],
      ['Exit', 'Ctrl+Q', true, false],
    ]);
  });

  it('takes enablement, checks and accelerators from the host', () => {
    const { rows } = categoryRows('Window', fakeHost(['clickThrough'], ['alwaysOnTop']));
    const byId = Object.fromEntries(rows.map((r) => [r.id, r]));
    expect(byId.alwaysOnTop).toMatchObject({ checked: true, isCheckable: true, accelerator: 'Ctrl+T' });
    expect(byId.clickThrough).toMatchObject({ enabled: false, checked: false, isCheckable: true });
    expect(byId.increaseOpacity.isCheckable).toBe(false);
    // Toggle Fullscreen's cmd+ctrl+f never fires and hides behind Flip Board's Ctrl+F.
    expect(byId.fullscreen.accelerator).toBe('');
    expect(categoryRows('Board', fakeHost()).rows.find((r) => r.id === 'flipBoard')?.accelerator).toBe('Ctrl+F');
  });
});

describe('context menus', () => {
  const subject = (over: Partial<BoardMenuSubject>): BoardMenuSubject => ({
    host: fakeHost(),
    mode: 'board',
    isLocked: false,
    selectedKinds: [],
    addNoteHere: vi.fn(),
    editNote: vi.fn(),
    showInFocus: vi.fn(),
    ...over,
  });

  it('builds the board menu with the File commands in registry order', () => {
    const entries = boardContextEntries(subject({}));
    expect(titles(entries)).toEqual(['File', '—', 'Add Note Here', 'Edit Note', '—', 'Copy', 'Paste', 'Delete', '—', 'Undo', 'Redo', '—', 'Show in Focus']);
    expect(entries[0].submenu?.map((e) => [e.title, e.accelerator])).toEqual([
      ['Open…', 'Ctrl+O'],
      ['Add Images…', 'Ctrl+Shift+O'],
      ['Save', 'Ctrl+S'],
      ['Save As…', 'Ctrl+Shift+S'],
      ['Export Board…', 'Ctrl+Shift+E'],
      ['Export Images…', 'Ctrl+Alt+E'],
      ['New Window', 'Ctrl+N'],
    ]);
  });

  it.each([
    ['nothing selected', {}, { 'Add Note Here': true, 'Edit Note': false, 'Show in Focus': false }],
    ['one note', { selectedKinds: ['note'] }, { 'Add Note Here': true, 'Edit Note': true, 'Show in Focus': false }],
    ['one note, locked', { selectedKinds: ['note'], isLocked: true }, { 'Add Note Here': false, 'Edit Note': false, 'Show in Focus': false }],
    ['a picture and a note', { selectedKinds: ['image', 'note'] }, { 'Add Note Here': true, 'Edit Note': false, 'Show in Focus': true }],
    ['two pictures', { selectedKinds: ['image', 'image'] }, { 'Add Note Here': true, 'Edit Note': false, 'Show in Focus': false }],
    ['a picture, no focus viewer', { selectedKinds: ['image'], showInFocus: null }, { 'Add Note Here': true, 'Edit Note': false, 'Show in Focus': false }],
    ['focus mode', { mode: 'focus' }, { 'Add Note Here': false, 'Edit Note': false, 'Show in Focus': false }],
  ] as const)('board menu with %s', (_name, over, expected) => {
    const entries = boardContextEntries(subject(over as Partial<BoardMenuSubject>));
    for (const [title, enabled] of Object.entries(expected)) expect([title, enabledOf(entries, title)]).toEqual([title, enabled]);
  });

  it('builds the focus and tile menus', () => {
    const show = vi.fn();
    const focus = focusContextEntries(fakeHost(['delete']), false, show);
    expect(titles(focus)).toEqual(['File', '—', 'Copy', 'Paste', 'Delete', '—', 'Undo', 'Redo', '—', 'Show in Board']);
    expect([enabledOf(focus, 'Delete'), enabledOf(focus, 'Show in Board')]).toEqual([false, false]);
    const grid = gridContextEntries(fakeHost(), true, show);
    expect(titles(grid)).toEqual(['Copy', 'Delete', 'Show in Board']);
    grid[2].action?.();
    expect(show).toHaveBeenCalledOnce();
  });

  it.each([
    ['items on the board clipboard', { isItemClipboardEmpty: false, hasHostFiles: true, canReadClipboard: true }, [], true, false],
    ['a browser that can read the clipboard', { isItemClipboardEmpty: true, hasHostFiles: false, canReadClipboard: true }, [], true, false],
    ['a browser that cannot', { isItemClipboardEmpty: true, hasHostFiles: false, canReadClipboard: false }, [], false, false],
    ['the host: ask after opening', { isItemClipboardEmpty: true, hasHostFiles: true, canReadClipboard: true }, [], false, true],
    ['the host, clipboard unreadable', { isItemClipboardEmpty: true, hasHostFiles: true, canReadClipboard: false }, [], false, false],
    ['a locked board', { isItemClipboardEmpty: true, hasHostFiles: true, canReadClipboard: true }, ['paste'], false, false],
  ])('grid background Paste with %s', (_name, paste, disabled, enabled, checks) => {
    const { entries, checksClipboard } = gridBackgroundContextEntries(fakeHost(disabled), paste);
    expect(titles(entries)).toEqual(['Add Images…', 'Paste', '—', 'Undo', 'Redo']);
    expect([enabledOf(entries, 'Paste'), checksClipboard]).toEqual([enabled, checks]);
  });

  it('shows the opacity in whole percent and checks only an equal step', () => {
    const set = vi.fn();
    const at85 = titlebarContextEntries(fakeHost(), 0.85, set);
    expect(titles(at85)).toEqual(['Fullscreen', 'Ignore Mouse', 'Opacity 85%', '—', 'Settings…']);
    expect(at85[2].submenu?.some((e) => e.checked)).toBe(false);
    const at40 = titlebarContextEntries(fakeHost(), 0.4, set);
    expect(at40[2].submenu?.map((e) => [e.title, e.checked])).toEqual([
      ['20%', false],
      ['40%', true],
      ['60%', false],
      ['80%', false],
      ['100%', false],
    ]);
    at85[2].submenu?.[1].action?.();
    expect(set).toHaveBeenCalledWith(0.4);
  });

  it('commandEntry carries the host answers', () => {
    expect(commandEntry(fakeHost(['save'], ['save']), 'save', 'Save')).toEqual({
      id: 'save',
      title: 'Save',
      accelerator: 'Ctrl+S',
      enabled: false,
      checked: true,
    });
  });
});

import { describe, expect, it } from 'vitest';
import type { BoardDocument } from '../model/BoardDocument.ts';
import { controllerWorld } from '../test/controllerKit.ts';
import { board, card } from '../test/itemFixtures.ts';
import type { MenuEntry } from './menuEntries.ts';
import type { ContextMenuOptions } from './showContextMenu.ts';

// The controller's four context menus over its fakes: where each opens, what
// its own rows do, and how the grid background's Paste row learns about the
// system clipboard.

function world(scene: BoardDocument) {
  const opened: ContextMenuOptions[] = [];
  const w = controllerWorld(scene, { openContextMenu: (menu) => opened.push(menu) });
  const calls = w.view.calls;
  Object.assign(w.view, {
    canvas: { getBoundingClientRect: () => ({ left: 0, top: 34 }) },
    focusItem: (id: string) => calls.push(`focusItem ${id}`),
    beginNoteEditing: (id: string, isNew: boolean) => calls.push(`beginNoteEditing ${id} ${isNew}`),
    addNote: (at?: { x: number; y: number }) => calls.push(`addNote ${at ? `${at.x},${at.y}` : 'default'}`),
  });
  return { ...w, opened, last: () => opened[opened.length - 1] };
}

function row(entries: readonly MenuEntry[], title: string): MenuEntry {
  const found = entries.find((entry) => entry.title === title);
  if (!found) throw new Error(`no row ${title}`);
  return found;
}

function titles(entries: readonly MenuEntry[]): string[] {
  return entries.map((entry) => (entry.separator ? '—' : (entry.title ?? '')));
}

describe('the board context menu', () => {
  it('opens at the pointer in the window, below the header, with its rows', () => {
    const w = world(board(card('a'), card('n', 0, 0, 'note')));
    w.controller.showBoardContextMenu({ x: 60, y: 20 }, { x: 5, y: 7 });
    const menu = w.last();
    expect([menu.kind, menu.x, menu.y, menu.host != null]).toEqual(['board', 60, 54, true]);
    expect(titles(menu.entries)).toEqual(['File', '—', 'Add Note Here', 'Edit Note', '—', 'Copy', 'Paste', 'Delete', '—', 'Undo', 'Redo', '—', 'Show in Focus']);
    expect(row(menu.entries, 'File').submenu!.map((entry) => entry.id)).toEqual(['open', 'loadImages', 'save', 'saveAs', 'exportBoard', 'exportImages', 'newWindow']);
  });

  it('adds a note at the pressed board point and edits the one selected note', () => {
    const w = world(board(card('a'), card('n', 0, 0, 'note')));
    w.view.selectItems(['n']);
    w.controller.showBoardContextMenu({ x: 1, y: 1 }, { x: 5, y: 7 });
    const entries = w.last().entries;
    expect(row(entries, 'Edit Note').enabled).toBe(true);
    row(entries, 'Add Note Here').action!();
    row(entries, 'Edit Note').action!();
    expect(w.view.calls.filter((call) => call !== 'cameraChanged')).toEqual(['endNudge', 'addNote 5,7', 'endNudge', 'beginNoteEditing n false']);
  });

  it.each([
    ['a locked board', true, ['n'], { 'Add Note Here': false, 'Edit Note': false }],
    ['a selected picture', false, ['a'], { 'Add Note Here': true, 'Edit Note': false }],
    ['two selected notes', false, ['n', 'm'], { 'Add Note Here': true, 'Edit Note': false }],
  ])('enables its note rows for %s', (_name, locked, selection, expected) => {
    const w = world(board(card('a'), card('n', 0, 0, 'note'), card('m', 0, 0, 'note')));
    w.view.selectItems(selection);
    if (locked) w.controller.toggleBoardLock();
    w.view.selectItems(selection);
    w.controller.showBoardContextMenu({ x: 1, y: 1 }, { x: 0, y: 0 });
    const entries = w.last().entries;
    expect({ 'Add Note Here': row(entries, 'Add Note Here').enabled, 'Edit Note': row(entries, 'Edit Note').enabled }).toEqual(expected);
  });

  it('keeps Show in Focus disabled without a focus viewer that can show a picture', () => {
    const w = world(board(card('a')));
    w.view.selectItems(['a']);
    w.controller.showBoardContextMenu({ x: 1, y: 1 }, { x: 0, y: 0 });
    expect(row(w.last().entries, 'Show in Focus').enabled).toBe(false);

    const shown: string[] = [];
    Object.assign(w.focus, { select: (id: string) => shown.push(id) });
    w.controller.showBoardContextMenu({ x: 1, y: 1 }, { x: 0, y: 0 });
    const showInFocus = row(w.last().entries, 'Show in Focus');
    expect(showInFocus.enabled).toBe(true);
    showInFocus.action!();
    expect([w.mode.current, shown]).toEqual(['focus', ['a']]);
  });

  it('opens nothing while the window has no context menus', () => {
    const w = controllerWorld(board(card('a')));
    expect(() => w.controller.showBoardContextMenu({ x: 1, y: 1 }, { x: 0, y: 0 })).not.toThrow();
  });
});

describe('the focus and grid context menus', () => {
  it('shows the focus viewer’s picture on the board', () => {
    const scene = board(card('a'), card('b'));
    const w = world(scene);
    w.mode.current = 'focus';
    w.focus.currentItem = scene.items[1];
    w.controller.showFocusContextMenu({ x: 30, y: 40 });
    const menu = w.last();
    expect([menu.kind, menu.x, menu.y]).toEqual(['focus', 30, 40]);
    expect(titles(menu.entries)).toEqual(['File', '—', 'Copy', 'Paste', 'Delete', '—', 'Undo', 'Redo', '—', 'Show in Board']);
    row(menu.entries, 'Show in Board').action!();
    expect([w.mode.current, w.view.calls.includes('focusItem b')]).toEqual(['board', true]);
  });

  it('enables a tile’s Show in Board only with a current picture', () => {
    const scene = board(card('a'));
    const w = world(scene);
    w.mode.current = 'focus';
    w.controller.showGridContextMenu({ x: 1, y: 2 }, 'grid');
    expect(titles(w.last().entries)).toEqual(['Copy', 'Delete', 'Show in Board']);
    expect(row(w.last().entries, 'Show in Board').enabled).toBe(false);
    w.focus.currentItem = scene.items[0];
    w.controller.showGridContextMenu({ x: 1, y: 2 }, 'grid');
    expect(row(w.last().entries, 'Show in Board').enabled).toBe(true);
  });

  it.each([
    // host, clipboard readable, item clipboard filled -> Paste enabled at opening, asks the host
    ['the host with an empty item clipboard', true, true, false, false, true],
    ['the host with items to paste', true, true, true, true, false],
    ['a browser that can read the clipboard', false, true, false, true, false],
    ['a browser that cannot', false, false, false, false, false],
  ])('decides the grid background’s Paste row in %s', (_name, isHost, canRead, hasItems, enabled, asks) => {
    const w = world(board(card('a')));
    w.platform.isHost = isHost;
    const check = async () => true;
    Object.assign(w.platform, { canReadClipboard: () => canRead, hasClipboardImage: check });
    if (hasItems) w.view.clipboard = [card('c')];
    w.mode.current = 'focus';
    w.controller.showGridContextMenu({ x: 1, y: 2 }, 'grid-background');
    const menu = w.last();
    expect(titles(menu.entries)).toEqual(['Add Images…', 'Paste', '—', 'Undo', 'Redo']);
    expect([row(menu.entries, 'Paste').enabled, menu.pasteCheck != null]).toEqual([enabled, asks]);
  });
});

describe('the header context menu', () => {
  it('names the opacity in whole percent and sets the chosen step', () => {
    const w = world(board());
    w.settings.setWindowOpacity(0.85);
    w.controller.showTitlebarContextMenu({ x: 300, y: 34 });
    const menu = w.last();
    expect([menu.kind, menu.x, menu.y]).toEqual(['titlebar', 300, 34]);
    const opacity = row(menu.entries, 'Opacity 85%');
    expect(opacity.submenu!.filter((entry) => entry.checked)).toEqual([]);
    row(opacity.submenu!, '40%').action!();
    expect(w.settings.windowOpacity).toBe(0.4);
  });
});

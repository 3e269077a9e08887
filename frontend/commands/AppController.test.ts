import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHostChannel } from '../platform/FakeHostChannel.ts';
import { installHostChannelForTests } from '../platform/hostChannel.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { board, card } from '../test/itemFixtures.ts';
import { controllerWorld, type ControllerWorld } from '../test/controllerKit.ts';
import { keyEvent } from '../test/keyEvents.ts';
import { isTextEntryTarget, type ControllerKeyEvent, type ControllerWindowShell } from './AppController.ts';
import { packItems } from './packItems.ts';

function picture(id: string, width: number, height: number): BoardItem {
  const item = card(id);
  item.size = { width, height };
  return item;
}

function fakeShell(): ControllerWindowShell & { applied: { windowOpacity: number; alwaysOnTop: boolean }[]; closes: number } {
  return {
    applied: [],
    closes: 0,
    applySettings(settings) {
      this.applied.push(settings);
    },
    toggleClickThrough: () => undefined,
    isClickThrough: () => false,
    requestClose() {
      this.closes += 1;
    },
  };
}

/** A key event with the fields the handlers read; records whether its default was prevented. */
function key(name: string, held = '', extra: { code?: string; repeat?: boolean; target?: unknown } = {}): ControllerKeyEvent & { prevented: boolean } {
  const base = keyEvent(name, held, extra.code);
  const event = {
    ...base,
    repeat: extra.repeat ?? false,
    target: extra.target ?? null,
    prevented: false,
    preventDefault() {
      event.prevented = true;
    },
  };
  return event;
}

type Board = 'empty' | 'notes' | 'pictures';

function worldWith(content: Board, selected: boolean): ControllerWorld {
  const items = content === 'empty' ? [] : content === 'notes' ? [card('n', 0, 0, 'note')] : [card('a'), card('n', 200, 0, 'note')];
  const scene = board(...items);
  if (selected && items.length > 0) scene.selection = new Set([items[0].id]);
  return controllerWorld(scene);
}

describe('isEnabled', () => {
  // mode, grid shown, locked, note edited, board content, selection, then the expected row
  type Row = [mode: 'board' | 'focus', grid: boolean, locked: boolean, editing: boolean, content: Board, selected: boolean, expected: Record<string, boolean>];
  it.each<Row>([
    // An empty board in board mode: grid commands and Add Note, nothing that needs items.
    ['board', false, false, false, 'empty', false, { toggleGrid: true, gridDots: true, snapToGrid: true, addNote: true, optimize: false, flipBoard: false, fitBoard: false, lockBoard: false, selectAll: false, copy: false }],
    // Pictures, one selected: the image commands follow the selection.
    ['board', false, false, false, 'pictures', true, { copy: true, delete: true, flipH: true, imageZoomIn: true, resizeFrame: true, resetImage: false, optimize: true, lockBoard: true, clearSelection: true }],
    ['board', false, false, false, 'pictures', false, { copy: false, flipH: false, resizeFrame: false, selectAll: true, clearSelection: false }],
    // Notes only: Board commands on, picture-only ones off.
    ['board', false, false, false, 'notes', true, { flipH: false, copy: true, optimize: false, grayscaleImages: false, fitBoard: true, resizeFrame: false }],
    // Locked: the lock list is off, undo stays, Lock Board stays.
    ['board', false, true, false, 'pictures', true, { copy: false, paste: false, delete: false, addNote: false, resizeFrame: false, lockBoard: true, fitBoard: true }],
    // A locked board left empty can still be unlocked.
    ['board', false, true, false, 'empty', false, { lockBoard: true, flipBoard: false, addNote: false }],
    // Note editing enables the text commands, even while locked.
    ['board', false, false, true, 'notes', false, { copy: true, paste: true, delete: true, selectAll: true, undo: true, redo: true }],
    ['board', false, true, true, 'notes', false, { copy: true, delete: true, flipH: false }],
    // Focus mode: only Grayscale Images of the Board category.
    ['focus', false, false, false, 'pictures', false, { grayscaleImages: true, flipBoard: false, fitBoard: false, lockBoard: false, addNote: false, toggleSubViewGrid: true, flipH: true, selectAll: false }],
    // Focus mode with the grid: Images and Playback off, Delete and Select All follow the grid.
    ['focus', true, false, false, 'pictures', false, { flipH: false, imageZoomIn: false, togglePlayback: false, selectAll: true, delete: true, clearSelection: true }],
  ])('%s mode, grid %s, locked %s, editing %s, %s board, selected %s', (mode, grid, locked, editing, content, selected, expected) => {
    const world = worldWith(content, selected);
    world.mode.current = mode;
    world.focus.isGridActive = grid;
    if (content === 'pictures') {
      world.focus.currentItem = world.session.scene.items[0];
      world.focus.gridSelection = new Set(grid ? [world.session.scene.items[0].id, 'gone'] : []);
    }
    world.controller.boardLocked = locked;
    if (editing) world.view.editingNoteId = 'n';
    const actual = Object.fromEntries(Object.keys(expected).map((id) => [id, world.controller.isEnabled(id)]));
    expect(actual).toEqual(expected);
  });

  it('keeps commands of parts not built yet disabled', () => {
    const { controller } = worldWith('pictures', true);
    for (const id of ['open', 'loadImages', 'save', 'saveAs', 'exportBoard', 'exportImages', 'alwaysOnTop', 'increaseOpacity', 'clickThrough', 'togglePlayback', 'settings']) {
      expect(controller.isEnabled(id), id).toBe(false);
    }
    expect(controller.isEnabled('newWindow')).toBe(true);
    expect(controller.isEnabled('fullscreen')).toBe(true);
  });

  it('enables Undo and Redo as the view can', () => {
    const { controller, view } = worldWith('pictures', false);
    expect([controller.isEnabled('undo'), controller.isEnabled('redo')]).toEqual([false, false]);
    view.undoSteps = 1;
    view.redoSteps = 1;
    expect([controller.isEnabled('undo'), controller.isEnabled('redo')]).toEqual([true, true]);
  });

  it('enables Reset Image for board-side changes in board mode and focus changes in focus mode', () => {
    const world = worldWith('pictures', true);
    const item = world.session.scene.items[0];
    world.focus.currentItem = item;
    expect(world.controller.isEnabled('resetImage')).toBe(false);
    item.contentZoom = 2;
    expect(world.controller.isEnabled('resetImage')).toBe(true);
    world.mode.current = 'focus';
    expect(world.controller.isEnabled('resetImage')).toBe(false);
    item.focusZoom = 2;
    expect(world.controller.isEnabled('resetImage')).toBe(true);
  });
});

describe('state', () => {
  it('checks the grid rows from the board grid and snapping', () => {
    const { controller, session } = worldWith('pictures', false);
    const grid = session.scene.grid;
    const rows = () => ['toggleGrid', 'gridLines', 'gridDots', 'snapToGrid'].map((id) => controller.state(id));
    grid.visible = true;
    grid.style = 'dots';
    expect(rows()).toEqual([true, false, true, false]);
    grid.visible = false;
    grid.snap = true;
    expect(rows()).toEqual([false, false, false, true]);
  });

  it('checks Grayscale Images only when every picture is grey', () => {
    const { controller, session } = worldWith('pictures', false);
    expect(controller.state('grayscaleImages')).toBe(false);
    session.scene.items[0].grayscale = true;
    expect(controller.state('grayscaleImages')).toBe(true);
    expect(controller.state('copy')).toBe(false);
  });

  it('checks Lock Board, Resize Frame and the focus grid as they are', () => {
    const world = worldWith('pictures', true);
    world.controller.execute('lockBoard');
    world.focus.isGridActive = true;
    world.view.frameResizeItemId = 'a';
    expect(['lockBoard', 'resizeFrame', 'toggleSubViewGrid'].map((id) => world.controller.state(id))).toEqual([true, true, true]);
  });
});

describe('execute', () => {
  it('ends a nudge and cancels frame resize before any other command', () => {
    const { controller, view } = worldWith('pictures', true);
    view.frameResizeItemId = 'a';
    controller.execute('resizeFrame');
    expect(view.calls).toEqual(['endNudge', 'beginFrameResize']);
    controller.execute('fitBoard');
    expect(view.calls.slice(2)).toEqual(['endNudge', 'cancelFrameResize', 'fitBoard']);
  });

  it('runs text commands on the edited note and commits it before any other command', () => {
    const { controller, view, platform } = worldWith('notes', false);
    view.editingNoteId = 'n';
    controller.execute('copy');
    controller.execute('delete');
    expect(platform.editCommands).toEqual(['copy', 'delete']);
    expect(controller.lastExecuted).toBeNull();
    controller.execute('fitBoard');
    expect(view.calls).toContain('commitNoteEditing');
    expect(controller.lastExecuted).toBe('fitBoard');
  });

  it('refuses locked commands with a toast and records nothing', () => {
    const { controller, toasts, view } = worldWith('pictures', true);
    controller.execute('lockBoard');
    expect(view.scene.selection.size).toBe(0);
    view.scene.selection = new Set(['a']);
    controller.execute('copy');
    expect(view.clipboard).toEqual([]);
    expect(controller.lastExecuted).toBe('lockBoard');
    expect(toasts.map((t) => t.text)).toEqual(['Board locked', 'Board is locked']);
    controller.execute('lockBoard');
    expect(toasts.at(-1)?.text).toBe('Board unlocked');
    expect(view.boardLocked).toBe(false);
  });

  it('zooms content to its limit and still records the step', () => {
    const { controller, view, session } = worldWith('pictures', true);
    const item = session.scene.items[0];
    item.contentZoom = 7;
    for (let i = 0; i < 5; i++) controller.execute('imageZoomIn');
    expect(item.contentZoom).toBe(8);
    expect(view.undoSteps).toBe(5);
    expect(session.scene.dirty).toBe(true);
  });

  it('rotates the picture, not its frame, and flips notes too', () => {
    const { controller, session } = worldWith('pictures', false);
    const [image, note] = session.scene.items;
    session.scene.selection = new Set([image.id, note.id]);
    controller.execute('imageRotateLeft45');
    expect(image.rotation).toBeCloseTo(-Math.PI / 4);
    expect(image.cardRotation).toBe(0);
    controller.execute('flipH');
    expect([image.flipX, note.flipX]).toEqual([true, true]);
  });

  it('makes no undo step for image commands without active items', () => {
    const { controller, view } = worldWith('pictures', false);
    controller.execute('imageZoomIn');
    controller.execute('delete');
    expect(view.undoSteps).toBe(0);
  });

  it('sends image commands to the focus viewer in focus mode', () => {
    const world = worldWith('pictures', false);
    world.mode.current = 'focus';
    world.focus.currentItem = world.session.scene.items[0];
    for (const id of ['imageZoomOut', 'imageRotateRight45', 'flipH', 'resetImage']) world.controller.execute(id);
    expect(world.focus.calls).toEqual([`zoomCurrentImage ${0.8}`, `rotateCurrentImage ${Math.PI / 4}`, 'toggleCurrentImageFlip', 'resetCurrentImage']);
    expect(world.view.undoSteps).toBe(0);
  });

  it('deletes and selects through the grid while it is shown', () => {
    const world = worldWith('pictures', false);
    world.mode.current = 'focus';
    world.focus.isGridActive = true;
    world.focus.gridSelection = new Set(['a']);
    for (const id of ['delete', 'selectAll', 'clearSelection']) world.controller.execute(id);
    expect(world.focus.calls).toEqual(['deleteGridSelection', 'gridSelectAll', 'clearGridSelection']);
    expect(world.session.scene.items).toHaveLength(2);
  });

  it('deletes the selection as one step and tells the focus viewer', () => {
    const { controller, view, focus, session } = worldWith('pictures', true);
    controller.execute('delete');
    expect(session.scene.items.map((it) => it.id)).toEqual(['n']);
    expect(view.undoSteps).toBe(1);
    expect(focus.calls).toContain('sceneDidChange');
  });

  it.each([
    ['none', false, true, 'lines'],
    ['dots', false, true, 'dots'],
  ] as const)('Snap to Grid on a %s grid turns it on', (style, visible, expectedVisible, expectedStyle) => {
    const { controller, session, view } = worldWith('pictures', false);
    Object.assign(session.scene.grid, { style, visible });
    controller.execute('snapToGrid');
    expect(session.scene.grid).toMatchObject({ snap: true, visible: expectedVisible, style: expectedStyle });
    expect(session.scene.dirty).toBe(false);
    expect(view.undoSteps).toBe(0);
  });

  it('copies and pastes through the item clipboard', () => {
    const { controller, session } = worldWith('pictures', true);
    controller.execute('copy');
    controller.execute('paste');
    const pasted = session.scene.items.at(-1)!;
    expect(pasted.center).toEqual({ x: 20, y: 20 });
    expect([...session.scene.selection]).toEqual([pasted.id]);
  });

  it('toggles grayscale as one step', () => {
    const { controller, session, view } = worldWith('pictures', false);
    controller.execute('grayscaleImages');
    expect(session.scene.items[0].grayscale).toBe(true);
    expect(view.undoSteps).toBe(1);
  });

  it.each([
    ['cursor', { x: 33, y: 4 }, 'flipBoard 33'],
    ['cursor', null, 'flipBoard null'],
    ['center', { x: 33, y: 4 }, 'flipBoard null'],
  ] as const)('flips the board about the %s pivot', (pivot, pointer, call) => {
    const { controller, view, settings } = worldWith('pictures', false);
    settings.setFlipPivot(pivot);
    view.lastPointer = pointer;
    controller.execute('flipBoard');
    expect(view.calls).toContain(call);
  });

  it('adds a note only in board mode', () => {
    const world = worldWith('pictures', false);
    world.controller.execute('addNote');
    world.mode.current = 'focus';
    world.controller.execute('addNote');
    expect(world.view.calls.filter((c) => c === 'addNote')).toHaveLength(1);
  });
});

describe('window commands', () => {
  it.each([
    [0.2, 'decreaseOpacity', 0.2, 'Opacity 20%'],
    [0.9, 'increaseOpacity', 0.98, 'Opacity 98%'],
    [1, 'increaseOpacity', 1, 'Opacity 100%'],
  ])('from %s, %s stores %s and shows %s', (start, id, value, text) => {
    const windowShell = fakeShell();
    const world = controllerWorld(board(card('a')), { windowShell });
    world.settings.setWindowOpacity(start);
    world.controller.execute(id);
    expect(world.settings.windowOpacity).toBe(value);
    expect(windowShell.applied.at(-1)?.windowOpacity).toBe(value);
    expect(world.toasts.at(-1)?.text).toBe(text);
  });

  it('toggles always on top through the settings', () => {
    const windowShell = fakeShell();
    const world = controllerWorld(board(), { windowShell });
    world.controller.execute('alwaysOnTop');
    world.controller.execute('alwaysOnTop');
    expect(windowShell.applied.slice(-2).map((s) => s.alwaysOnTop)).toEqual([true, false]);
    expect(world.toasts.map((t) => t.text)).toEqual(['Always on top', 'Normal window']);
  });

  it('toggles fullscreen and reports a failure once without rejecting', async () => {
    const world = worldWith('empty', false);
    await world.controller.toggleFullscreen();
    expect(world.platform.fullscreen).toBe(true);
    world.platform.failFullscreen = true;
    await world.controller.toggleFullscreen();
    await world.controller.exitFullscreenOnEscape();
    expect(world.toasts.map((t) => t.text)).toEqual(['Fullscreen is unavailable']);
  });

  it('gives two host windows of one millisecond distinct labels', async () => {
    const world = worldWith('empty', false);
    world.platform.isHost = true;
    await world.controller.newWindow();
    await world.controller.newWindow();
    expect(world.platform.created).toEqual(['kolvex-1700000000000', 'kolvex-1700000000001']);
  });

  it('says why the host could not make a window', async () => {
    const world = worldWith('empty', false);
    world.platform.isHost = true;
    world.platform.failCreate = 'refused';
    await world.controller.newWindow();
    expect(world.toasts).toEqual([{ text: 'Could not open a new window: refused', kind: 'error' }]);
    expect(world.platform.opened).toEqual([]);
  });

  it('opens a browsing context outside the host', async () => {
    const world = worldWith('empty', false);
    await world.controller.newWindow();
    expect(world.platform.opened).toEqual(['/index.html?new=1700000000000']);
  });
});

describe('optimize and packItems', () => {
  it('orders near-equal heights widest first, then by height', () => {
    const items = [picture('w10', 10, 100), picture('w30', 30, 100.3), picture('w60', 60, 50)];
    packItems(items, { x: 0, y: 0 }, { width: 10000, height: 100 });
    const order = [...items].sort((a, b) => a.center.x - b.center.x).map((it) => it.id);
    expect(order).toEqual(['w30', 'w10', 'w60']);
  });

  it('centres the packed bounds and answers none for no items', () => {
    const items = [picture('a', 100, 50), picture('b', 100, 50)];
    const bounds = packItems(items, { x: 500, y: -200 }, { width: 800, height: 600 })!;
    expect(bounds.x + bounds.width / 2).toBeCloseTo(500);
    expect(bounds.y + bounds.height / 2).toBeCloseTo(-200);
    expect(packItems([], { x: 0, y: 0 }, { width: 1, height: 1 })).toBeNull();
  });

  it('wraps rows at the row width, each row as tall as its tallest item', () => {
    // Area 4 x 100 x 100 at aspect 2.1: rows of about 290, so two per row with the gaps.
    const items = ['a', 'b', 'c', 'd'].map((id) => picture(id, 100, 100));
    packItems(items, { x: 0, y: 0 }, { width: 210, height: 100 });
    const rows = new Set(items.map((it) => Math.round(it.center.y)));
    expect([...rows].sort((a, b) => a - b)).toEqual([-54, 54]);
  });

  it('packs all pictures and fits the camera when one of three is selected', () => {
    const scene = board(picture('a', 100, 100), picture('b', 100, 100), picture('c', 100, 100));
    scene.selection = new Set(['a']);
    const { controller, view, toasts } = controllerWorld(scene);
    controller.execute('optimize');
    expect(scene.camera.zoom).toBeGreaterThan(1);
    expect(view.undoSteps).toBe(1);
    expect(toasts.at(-1)?.text).toBe('Board optimized');
  });

  it('packs only two selected pictures about the camera, on top, camera kept', () => {
    const scene = board(picture('a', 100, 100), picture('b', 100, 100), picture('c', 100, 100));
    scene.selection = new Set(['a', 'b']);
    scene.camera = { center: { x: 1000, y: 0 }, zoom: 0.5 };
    const { controller, toasts } = controllerWorld(scene);
    controller.execute('optimize');
    expect(scene.camera).toEqual({ center: { x: 1000, y: 0 }, zoom: 0.5 });
    expect(scene.items.map((it) => it.id)).toEqual(['c', 'a', 'b']);
    const [a, b] = [scene.item('a')!, scene.item('b')!];
    expect((a.center.x + b.center.x) / 2).toBeCloseTo(1000);
    expect((a.center.y + b.center.y) / 2).toBeCloseTo(0);
    expect(scene.item('c')!.center).toEqual({ x: 0, y: 0 });
    expect(toasts.at(-1)?.text).toBe('Selected images optimized');
  });
});

describe('handleGlobalKey', () => {
  it('asks the window to close on Ctrl+Q before any binding, not on Ctrl+Shift+Q', () => {
    const windowShell = fakeShell();
    const { controller } = controllerWorld(board(), { windowShell });
    const quit = key('Q', 'ctrl');
    expect(controller.handleGlobalKey(quit)).toBe(true);
    expect(quit.prevented).toBe(true);
    expect(controller.handleGlobalKey(key('Q', 'ctrl+shift'))).toBe(false);
    expect(windowShell.closes).toBe(1);
  });

  it('repeats Undo while held and runs Clear Selection once', () => {
    const { controller, view, session } = worldWith('pictures', true);
    view.undoSteps = 3;
    controller.handleGlobalKey(key('z', 'ctrl'));
    expect(controller.handleGlobalKey(key('z', 'ctrl', { repeat: true }))).toBe(true);
    expect(view.undoSteps).toBe(1);
    controller.handleGlobalKey(key('d', 'ctrl'));
    expect(session.scene.selection.size).toBe(0);
    session.scene.selection = new Set(['a']);
    const repeat = key('d', 'ctrl', { repeat: true });
    expect(controller.handleGlobalKey(repeat)).toBe(true);
    expect(repeat.prevented).toBe(false);
    expect(session.scene.selection.size).toBe(1);
  });

  const input = { tagName: 'INPUT' };
  const insideEditable = { tagName: 'SPAN', closest: (selector: string) => (selector === '[contenteditable="true"]' ? {} : null) };
  it.each([
    ['an input', input],
    ['an element inside a contenteditable', insideEditable],
  ])('leaves Ctrl+C in %s to the field but runs Ctrl+L', (_name, target) => {
    const { controller, view, toasts } = worldWith('pictures', true);
    expect(controller.handleGlobalKey(key('c', 'ctrl', { target }))).toBe(false);
    expect(view.clipboard).toEqual([]);
    expect(controller.handleGlobalKey(key('l', 'ctrl', { target }))).toBe(true);
    expect(toasts.at(-1)?.text).toBe('Board locked');
  });

  it('leaves Ctrl+V with an empty item clipboard to the system paste in board mode', () => {
    const world = worldWith('pictures', true);
    expect(world.controller.handleGlobalKey(key('v', 'ctrl'))).toBe(false);
    world.controller.execute('copy');
    expect(world.controller.handleGlobalKey(key('v', 'ctrl'))).toBe(true);
    expect(world.session.scene.items).toHaveLength(3);
  });

  it('runs Paste itself in focus mode, where the board view hears no paste', () => {
    let systemPastes = 0;
    const flows = { open: async () => 0, loadImages: async () => 0, save: async () => 0, pasteSystemClipboard: async () => (systemPastes += 1) };
    const world = controllerWorld(board(card('a')), { flows });
    world.mode.current = 'focus';
    expect(world.controller.handleGlobalKey(key('v', 'ctrl'))).toBe(true);
    expect(systemPastes).toBe(1);
  });

  it('acts on nothing while a modal dialog is open', () => {
    let isModal = true;
    const world = controllerWorld(board(card('a')), { isModalOpen: () => isModal });
    world.session.scene.selection = new Set(['a']);
    world.view.undoSteps = 1;
    for (const event of [key('z', 'ctrl'), key('Delete'), key('q', 'ctrl')]) expect(world.controller.handleGlobalKey(event)).toBe(false);
    expect(world.controller.handleViewKey(key('Delete'))).toBe(false);
    expect([world.view.undoSteps, world.session.scene.items.length]).toEqual([1, 1]);
    isModal = false;
    expect(world.controller.handleViewKey(key('Delete'))).toBe(true);
  });

  it('leaves view keys and unbound keys alone', () => {
    const { controller } = worldWith('pictures', true);
    expect(controller.handleGlobalKey(key('Delete'))).toBe(false);
    expect(controller.handleGlobalKey(key('k', 'ctrl'))).toBe(false);
  });

  // Key events as the host's engine delivers them under other layouts.
  it.each([
    ['de', 'z', 'ctrl', 'KeyY', 'undo'],
    ['fr', 'z', 'ctrl', 'KeyW', 'undo'],
    ['ru', 'я', 'ctrl', 'KeyZ', 'undo'],
    ['fr', '0', 'ctrl+shift', 'Digit0', 'fitBoard'],
  ])('%s: Ctrl with %j runs %s', (_layout, name, held, code, id) => {
    const { controller, view } = worldWith('pictures', true);
    view.undoSteps = 1;
    expect(controller.handleGlobalKey(key(name, held, { code }))).toBe(true);
    expect(controller.lastExecuted).toBe(id);
  });
});

describe('handleViewKey', () => {
  it.each([
    ['Delete', '', true],
    ['f', '', true],
    ['z', 'ctrl', false],
    ['l', '', false],
  ])('%s with %j handled: %s', (name, held, expected) => {
    const { controller } = worldWith('pictures', true);
    expect(controller.handleViewKey(key(name, held))).toBe(expected);
  });

  it('ignores keys while a note is edited and disabled commands', () => {
    const world = worldWith('pictures', false);
    expect(world.controller.handleViewKey(key('f'))).toBe(false);
    world.view.editingNoteId = 'n';
    expect(world.controller.handleViewKey(key('Delete'))).toBe(false);
  });
});

describe('title, settings and close', () => {
  it.each([
    [null, false, 'Untitled*'],
    [null, true, 'Untitled*'],
    ['C:\\b\\moodboard.kolvex', false, 'moodboard'],
    ['C:\\b\\moodboard.kolvex', true, 'moodboard*'],
  ])('a board at %s, dirty %s, has the title %s', (path, dirty, title) => {
    const { controller, session, platform } = worldWith('empty', false);
    session.scene.fileURL = path;
    session.scene.dirty = dirty;
    controller.updateTitle();
    expect(platform.title).toBe(title);
  });

  it('applies tooltips, the pan gesture and the window settings', () => {
    const windowShell = fakeShell();
    const world = controllerWorld(board(), { windowShell });
    world.shortcuts.setGesture(null, 'gesturePan');
    world.settings.setShowTooltips(false);
    world.settings.setKeepAspectRatio(true);
    world.controller.applySettings(world.settings.snapshot());
    expect([world.view.showTooltips, world.view.keepAspectRatio, world.view.panGesture, world.platform.tooltips]).toEqual([false, true, null, false]);
    expect(windowShell.applied.at(-1)).toEqual({ windowOpacity: 1, alwaysOnTop: false });
  });

  it.each([
    ['save', true, true],
    ['discard', true, true],
    ['cancel', false, true],
  ] as const)('the close decision on a changed board answering %s lets the window close: %s, and keeps it changed', async (choice, closes, dirtyAfter) => {
    const world = controllerWorld(board(), { closePrompt: async () => choice, flows: { open: async () => undefined, loadImages: async () => undefined, pasteSystemClipboard: async () => undefined, save: async () => ((world.session.scene.dirty = false), true) } });
    world.session.scene.dirty = true;
    expect(await world.controller.confirmClose()).toBe(closes);
    expect(world.session.scene.dirty).toBe(choice === 'save' ? false : dirtyAfter);
  });
});

describe('isTextEntryTarget', () => {
  it.each([
    [{ tagName: 'TEXTAREA' }, true],
    [{ tagName: 'select' }, true],
    [{ tagName: 'DIV', isContentEditable: true }, true],
    [{ tagName: 'CANVAS', closest: () => null }, false],
    [null, false],
  ])('%j: %s', (target, expected) => {
    expect(isTextEntryTarget(target)).toBe(expected);
  });
});

describe('the Help rows', () => {
  afterEach(() => installHostChannelForTests(null));

  it('check for updates and send feedback through the host, one dialog each', async () => {
    const channel = new FakeHostChannel()
      .handle('check_for_updates', () => {
        throw '`check_for_updates` is not available yet';
      })
      .handle('open_kolvex_link', () => {
        throw '`open_kolvex_link` is not available yet';
      })
      .handle('dialog.message', () => 'Close');
    installHostChannelForTests(channel);
    const host = controllerWorld(board()).controller.menuHost();
    host.checkForUpdates();
    host.sendFeedback();
    await vi.waitFor(() => expect(channel.calls.filter((call) => call.command === 'dialog.message')).toHaveLength(2));
    expect(channel.calls.map((call) => call.command)).toEqual(['check_for_updates', 'open_kolvex_link', 'dialog.message', 'dialog.message']);
    const titles = channel.calls.filter((call) => call.command === 'dialog.message').map((call) => call.args.title);
    expect(titles).toEqual(['Couldn’t check for updates', 'Couldn’t open your email app']);
  });

});

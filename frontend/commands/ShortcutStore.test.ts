import { describe, expect, it, vi } from 'vitest';
import { COMMANDS, defaultCombo, MIGRATED_SHORTCUT_IDS } from './commandRegistry.ts';
import { createPageStorageSource, MemoryStorage, STORAGE_UNAVAILABLE_MESSAGE } from './pageStorage.ts';
import { SettingsStore } from './SettingsStore.ts';
import {
  createShortcutStore,
  MIGRATION_NOT_SAVED_MESSAGE,
  readOverrideMap,
  ShortcutStore,
  UNREADABLE_SHORTCUTS_MESSAGE,
} from './ShortcutStore.ts';
import { keyEvent } from '../test/keyEvents.ts';
import { RefusingStorage, seededStorage, UnreadableStorage } from '../test/storageDoubles.ts';

function storeOn(items: Record<string, string> = {}) {
  const storage = seededStorage(items);
  const onProblem = vi.fn<(message: string) => void>();
  return { storage, onProblem, store: new ShortcutStore({ storage, onProblem }) };
}

describe('ShortcutStore overrides', () => {
  it.each([
    // Readable maps: overrides replace defaults, "" removes a combination.
    ['{"flipBoard":"cmd+b"}', { flipBoard: 'cmd+b', copy: 'cmd+c' }],
    ['{"copy":""}', { copy: null, paste: 'cmd+v' }],
    ['{}', { copy: 'cmd+c' }],
    // Anything but an object of texts falls back to the defaults.
    ['[["copy","cmd+k"]]', { copy: 'cmd+c' }],
    ['42', { copy: 'cmd+c' }],
    ['null', { copy: 'cmd+c' }],
    ['"cmd+k"', { copy: 'cmd+c' }],
    ['{"copy":', { copy: 'cmd+c' }],
    ['{"copy":5,"paste":"cmd+k"}', { copy: 'cmd+c', paste: 'cmd+k' }],
    // Ids read from storage are own members only.
    ['{"__proto__":"cmd+b","constructor":"cmd+k"}', { constructor: 'cmd+k', toString: null, hasOwnProperty: null, copy: 'cmd+c' }],
  ])('%s gives %j', (stored, expected) => {
    const { store } = storeOn({ shortcutOverrides: stored });
    for (const [id, combo] of Object.entries(expected)) expect(store.effectiveCombo(id)).toBe(combo);
  });

  it('answers the earlier command in registry order for a shared combination', () => {
    const { store } = storeOn({ shortcutOverrides: '{"paste":"cmd+k","copy":"cmd+k","save":"cmd+o"}' });
    expect(store.commandForCombo('cmd+k')).toBe('copy');
    expect(store.commandForCombo('cmd+o')).toBe('open');
    expect(store.commandForCombo('cmd+s')).toBeNull();
    expect(store.commandForCombo('')).toBeNull();
    expect(store.commandForCombo(null)).toBeNull();
  });

  it('matches no command through ids that are no commands', () => {
    const { store } = storeOn({ shortcutOverrides: '{"__proto__":"cmd+b","constructor":"cmd+j"}' });
    expect(store.commandForCombo('cmd+b')).toBeNull();
    expect(store.commandForCombo('cmd+j')).toBeNull();
    store.setCombo('cmd+k', 'copy');
    expect(Object.entries(JSON.parse(store.storage.getItem('shortcutOverrides')!))).toEqual([
      ['__proto__', 'cmd+b'],
      ['constructor', 'cmd+j'],
      ['copy', 'cmd+k'],
    ]);
  });

  it('stores the combination under the command id, canonically, and "" for none', () => {
    const { store, storage } = storeOn();
    store.setCombo('shift+cmd+B', 'flipBoard');
    store.setCombo(null, 'copy');
    expect(JSON.parse(storage.getItem('shortcutOverrides')!)).toEqual({ flipBoard: 'cmd+shift+b', copy: '' });
    expect(store.effectiveCombo('flipBoard')).toBe('cmd+shift+b');
    expect(store.effectiveCombo('copy')).toBeNull();
    expect(() => store.setCombo('meta+x', 'paste')).toThrow(/meta\+x/);
    expect(store.effectiveCombo('paste')).toBe('cmd+v');
  });

  it('stores the gesture binding under the gesture id, and "" for off', () => {
    const { store, storage } = storeOn();
    store.setGesture('x', 'gestureZoom');
    store.setGesture(null, 'gesturePan');
    expect(JSON.parse(storage.getItem('gestureOverrides')!)).toEqual({ gestureZoom: 'x', gesturePan: '' });
    expect(store.effectiveGesture('gestureZoom')).toBe('x');
    expect(store.effectiveGesture('gesturePan')).toBeNull();
    expect(store.effectiveGesture('gestureRotate')).toBe('r');
    expect(store.effectiveGesture('nothing')).toBeNull();
  });

  it('resets each map on its own and both at once', () => {
    const { store, storage } = storeOn();
    store.setCombo('cmd+b', 'flipBoard');
    store.setGesture('x', 'gestureZoom');
    store.resetShortcuts();
    expect(store.effectiveCombo('flipBoard')).toBe('cmd+f');
    expect(store.effectiveGesture('gestureZoom')).toBe('x');
    store.setCombo('cmd+b', 'flipBoard');
    store.resetDefaults();
    expect(storage.getItem('shortcutOverrides')).toBe('{}');
    expect(storage.getItem('gestureOverrides')).toBe('{}');
    expect(store.effectiveGesture('gestureZoom')).toBe('z');
  });

  it('keeps what it read until reload', () => {
    const { store, storage } = storeOn();
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    storage.setItem('shortcutOverrides', '{"copy":"cmd+k"}');
    storage.setItem('gestureOverrides', '{"gestureZoom":"x"}');
    expect(store.effectiveGesture('gestureZoom')).toBe('x');
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    store.reload();
    expect(store.effectiveCombo('copy')).toBe('cmd+k');
  });

  it('lets a refused write reach the caller with the map already cached', () => {
    const storage = new RefusingStorage();
    const store = new ShortcutStore({ storage, onProblem: () => {} });
    expect(() => store.setCombo('cmd+b', 'flipBoard')).toThrow(DOMException);
    expect(store.effectiveCombo('flipBoard')).toBe('cmd+b');
  });

  it('reads every default for a storage whose reads throw', () => {
    const store = new ShortcutStore({ storage: new UnreadableStorage(), onProblem: () => {} });
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    expect(store.effectiveGesture('gesturePan')).toBe('space');
  });

  it('reads an override map without a store', () => {
    const onUnreadable = vi.fn();
    const storage = seededStorage({ a: '{"x":"cmd+x","y":1}' });
    expect({ ...readOverrideMap(storage, 'a', onUnreadable) }).toEqual({ x: 'cmd+x' });
    expect(onUnreadable).toHaveBeenCalledWith('{"x":"cmd+x","y":1}');
    expect({ ...readOverrideMap(storage, 'absent') }).toEqual({});
  });
});

describe('ShortcutStore key events', () => {
  it.each([
    [keyEvent('Z', 'ctrl+shift'), { id: 'redo', combo: 'cmd+shift+z' }],
    [keyEvent('z', 'meta'), { id: 'undo', combo: 'cmd+z' }],
    [keyEvent('i', 'ctrl+alt'), { id: 'clickThrough', combo: 'alt+ctrl+i' }],
    [keyEvent('f', 'ctrl'), { id: 'flipBoard', combo: 'cmd+f' }],
    [keyEvent('ArrowUp', 'ctrl+alt'), { id: 'increaseOpacity', combo: 'cmd+alt+up' }],
    [keyEvent('Backspace'), { id: 'delete', combo: 'delete' }],
    [keyEvent('f'), { id: 'flipH', combo: 'f' }],
    [keyEvent('Shift', 'shift'), null],
    [keyEvent('Q', 'ctrl+shift'), null],
    [keyEvent('z'), null],
  ])('%j invokes %j', (event, match) => {
    expect(storeOn().store.commandForEvent(event)).toEqual(match);
  });

  it('reaches a stored ctrl-first combination through the third form', () => {
    const { store } = storeOn({ shortcutOverrides: '{"save":"ctrl+shift+k"}' });
    expect(store.commandForEvent(keyEvent('K', 'ctrl+shift'))).toEqual({ id: 'save', combo: 'ctrl+shift+k' });
  });

  it('leaves Toggle Fullscreen without a working key until it gets another one', () => {
    const { store } = storeOn({ shortcutOverrides: '{"flipBoard":""}' });
    expect(store.commandForEvent(keyEvent('f', 'ctrl'))).toBeNull();
    store.setCombo('cmd+shift+f', 'fullscreen');
    expect(store.commandForEvent(keyEvent('F', 'ctrl+shift'))?.id).toBe('fullscreen');
  });
});

describe('ShortcutStore validation', () => {
  it.each([
    // Not a combination.
    ['', 'open', 'Invalid shortcut.'],
    [null, 'open', 'Invalid shortcut.'],
    ['cmd+', 'open', 'Invalid shortcut.'],
    ['meta+x', 'open', 'Invalid shortcut.'],
    ['Cmd+x', 'open', 'Invalid shortcut.'],
    // Taken by another command, compared in canonical form; a command may
    // take its own combination again.
    ['cmd+s', 'open', 'Already used by “Save”.'],
    ['shift+cmd+z', 'undo', 'Already used by “Redo”.'],
    ['cmd+f', 'fullscreen', 'Already used by “Flip Board”.'],
    ['cmd+s', 'save', null],
    // Reserved, also in the cmd form a recorded key takes and out of canonical order.
    ['cmd+q', 'open', 'Reserved by the OS or app menu.'],
    ['shift+cmd+q', 'open', 'Reserved by the OS or app menu.'],
    ['ctrl+up', 'open', 'Reserved by the OS or app menu.'],
    ['cmd+up', 'open', 'Reserved by the OS or app menu.'],
    ['cmd+esc', 'open', 'Reserved by the OS or app menu.'],
    ['cmd+alt+delete', 'open', 'Reserved by the OS or app menu.'],
    ['cmd+shift+esc', 'open', 'Reserved by the OS or app menu.'],
    ['cmd+ctrl+q', 'open', 'Reserved by the OS or app menu.'],
    ['alt+f4', 'open', 'Reserved by the OS or app menu.'],
    ['cmd+shift+up', 'open', null],
    // A view key on a gesture's key.
    ['z', 'open', 'Already used by the “Zoom” drag gesture.'],
    ['alt+z', 'open', 'Already used by the “Zoom” drag gesture.'],
    ['shift+space', 'open', 'Already used by the “Pan board” drag gesture.'],
    ['cmd+z', 'redo', 'Already used by “Undo”.'],
    ['cmd+r', 'open', null],
    ['cmd+shift+k', 'open', null],
  ])('%j for %s: %j', (combo, id, message) => {
    expect(storeOn().store.validationError(combo, id)).toBe(message);
  });

  it('accepts every default for its own command', () => {
    const { store } = storeOn();
    for (const command of COMMANDS) {
      const combo = defaultCombo(command);
      if (combo !== null) expect([command.id, store.validationError(combo, command.id)]).toEqual([command.id, null]);
    }
  });

  it('follows the gestures and combinations as they are bound', () => {
    const { store } = storeOn();
    store.setGesture('x', 'gestureZoom');
    expect(store.validationError('y', 'open')).toBeNull();
    expect(store.validationError('x', 'open')).toBe('Already used by the “Zoom” drag gesture.');
    store.setCombo('cmd+q', 'copy');
    expect(store.validationError('cmd+q', 'open')).toBe('Already used by “Copy”.');
  });

  it('refuses the keys the board view keeps for its fixed drags, whatever the gestures are bound to', () => {
    const { store } = storeOn();
    store.setGesture('x', 'gestureZoom');
    store.setGesture('q', 'gestureRotate');
    store.setGesture('space', 'gesturePanContent');
    expect(
      ['z', 'shift+z', 'r', 'shift+r', 'shift+alt', 'alt+z', 'alt+r', 'cmd+r', 'x'].map((combo) => [combo, store.validationError(combo, 'flipH')]),
    ).toEqual([
      ['z', 'Already used by “Zoom” drag.'],
      ['shift+z', 'Already used by “Zoom” drag.'],
      ['r', 'Already used by “Rotate” drag.'],
      ['shift+r', 'Already used by “Rotate” drag.'],
      ['shift+alt', 'Already used by “Pan image content” drag.'],
      // With Alt held Z and R reach the commands; with Ctrl they are no view keys.
      ['alt+z', null],
      ['alt+r', null],
      ['cmd+r', null],
      ['x', 'Already used by the “Zoom” drag gesture.'],
    ]);
  });

  it('keeps reading a stored map that binds a fixed drag key', () => {
    const { store } = storeOn({ shortcutOverrides: '{"flipH":"z"}', gestureOverrides: '{"gestureZoom":"x"}' });
    expect([store.effectiveCombo('flipH'), store.commandForCombo('z')]).toEqual(['z', 'flipH']);
  });

  it.each([
    ['tab', 'gesturePan', 'Reserved for view navigation.'],
    ['up', 'gesturePan', 'Reserved for view navigation.'],
    ['z', 'gesturePan', 'Already used by “Zoom”.'],
    ['f', 'gestureZoom', 'Already used by “Flip Image”.'],
    ['delete', 'gestureZoom', 'Already used by “Delete”.'],
    ['alt', 'gesturePanContent', null],
    ['z', 'gestureZoom', null],
    ['shift', 'gestureRotate', null],
  ])('gesture binding %j for %s: %j', (binding, id, message) => {
    expect(storeOn().store.gestureValidationError(binding, id)).toBe(message);
  });
});

describe('ShortcutStore table', () => {
  it('lists 45 command rows by category, then the 4 gestures under "Modifier Keys"', () => {
    const { store } = storeOn({
      shortcutOverrides: '{"flipBoard":"cmd+b","copy":""}',
      gestureOverrides: '{"gestureZoom":""}',
    });
    const rows = store.table();
    expect(rows).toHaveLength(49);
    expect(rows[0]).toEqual({ id: 'settings', title: 'Settings…', category: 'App', binding: 'cmd+,', isGesture: false });
    expect(rows.slice(1, 8).map((row) => row.id)).toEqual(
      COMMANDS.filter((command) => command.category === 'File').map((command) => command.id),
    );
    expect(rows.slice(-4).map((row) => [row.id, row.category, row.binding, row.isGesture])).toEqual([
      ['gesturePan', 'Modifier Keys', 'space', true],
      ['gestureZoom', 'Modifier Keys', null, true],
      ['gestureRotate', 'Modifier Keys', 'r', true],
      ['gesturePanContent', 'Modifier Keys', 'alt', true],
    ]);
    const binding = (id: string) => rows.find((row) => row.id === id)!.binding;
    expect([binding('flipBoard'), binding('copy'), binding('resizeFrame')]).toEqual(['cmd+b', null, null]);
    expect(rows.at(-5)!.category).toBe('Window');
  });
});

describe('ShortcutStore migration', () => {
  const OLD_OVERRIDES = '{"flipH":"g","copy":"cmd+k","fitBoard":"cmd+9"}';

  it.each([
    // Not migrated yet: the migrated commands lose their overrides.
    [undefined, OLD_OVERRIDES, '{"copy":"cmd+k"}'],
    ['1', OLD_OVERRIDES, '{"copy":"cmd+k"}'],
    ['abc', OLD_OVERRIDES, '{"copy":"cmd+k"}'],
    [undefined, undefined, '{}'],
    // Already migrated: nothing changes.
    ['2', OLD_OVERRIDES, OLD_OVERRIDES],
    ['7', OLD_OVERRIDES, OLD_OVERRIDES],
  ])('version %j with overrides %s leaves %s', (version, overrides, after) => {
    const items: Record<string, string> = {};
    if (version !== undefined) items.shortcutDefaultsVersion = version;
    if (overrides !== undefined) items.shortcutOverrides = overrides;
    const { store, storage, onProblem } = storeOn(items);
    store.migrateDefaultsIfNeeded();
    expect(storage.getItem('shortcutOverrides')).toBe(after);
    const isMigrated = version === undefined || version === '1' || version === 'abc';
    expect(storage.getItem('shortcutDefaultsVersion')).toBe(isMigrated ? '2' : version);
    expect(onProblem).not.toHaveBeenCalled();
  });

  it('runs once per storage', () => {
    const { store, storage } = storeOn({ shortcutOverrides: OLD_OVERRIDES });
    store.migrateDefaultsIfNeeded();
    store.setCombo('g', 'flipH');
    new ShortcutStore({ storage }).migrateDefaultsIfNeeded();
    expect(JSON.parse(storage.getItem('shortcutOverrides')!)).toEqual({ copy: 'cmd+k', flipH: 'g' });
  });

  it('keeps the migrated map in memory when storage refuses, and tries again next time', () => {
    const storage = new RefusingStorage().seed('shortcutOverrides', OLD_OVERRIDES);
    const onProblem = vi.fn();
    const store = new ShortcutStore({ storage, onProblem });
    expect(() => store.migrateDefaultsIfNeeded()).not.toThrow();
    expect(store.effectiveCombo('flipH')).toBe('f');
    expect(store.effectiveCombo('copy')).toBe('cmd+k');
    expect(storage.getItem('shortcutDefaultsVersion')).toBeNull();
    expect(storage.getItem('shortcutOverrides')).toBe(OLD_OVERRIDES);
    store.migrateDefaultsIfNeeded();
    expect(onProblem.mock.calls).toEqual([[MIGRATION_NOT_SAVED_MESSAGE]]);
  });

  it('writes nothing over overrides it cannot read', () => {
    const storage = new UnreadableStorage();
    const write = vi.spyOn(storage, 'setItem');
    expect(() => new ShortcutStore({ storage, onProblem: () => {} }).migrateDefaultsIfNeeded()).not.toThrow();
    expect(write).not.toHaveBeenCalled();
  });

  it('drops the overrides of exactly the migrated commands', () => {
    const all = Object.fromEntries(COMMANDS.map((command) => [command.id, 'cmd+k']));
    const { store } = storeOn({ shortcutOverrides: JSON.stringify(all) });
    store.migrateDefaultsIfNeeded();
    expect(Object.keys(store.shortcuts).sort()).toEqual(
      COMMANDS.map((command) => command.id).filter((id) => !MIGRATED_SHORTCUT_IDS.includes(id)).sort(),
    );
  });
});

describe('ShortcutStore with unreadable stored maps', () => {
  it.each([
    ['shortcutOverrides', '{"flipBoard":"cmd+b"'],
    ['shortcutOverrides', '["cmd+b"]'],
    ['shortcutOverrides', '17'],
    ['shortcutOverrides', 'null'],
    ['shortcutOverrides', '{"flipBoard":"cmd+b","copy":{"key":"k"}}'],
    ['gestureOverrides', '{"gestureZoom":"x",'],
    ['gestureOverrides', '{"gestureZoom":false}'],
  ])('%s holding %s reads as the defaults and is set aside verbatim', (key, text) => {
    const { store, storage, onProblem } = storeOn({ [key]: text });
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    expect(store.effectiveGesture('gestureZoom')).toBe('z');
    expect(storage.getItem(`${key}.unreadable`)).toBe(text);
    expect(onProblem.mock.calls).toEqual([[UNREADABLE_SHORTCUTS_MESSAGE]]);

    const second = new ShortcutStore({ storage, onProblem });
    second.effectiveCombo('copy');
    second.effectiveGesture('gestureZoom');
    expect(onProblem).toHaveBeenCalledTimes(1);

    second.migrateDefaultsIfNeeded();
    second.setCombo('cmd+j', 'paste');
    second.setGesture('y', 'gestureRotate');
    expect(storage.getItem(`${key}.unreadable`)).toBe(text);
  });

  it('reports once for both maps and again for a different bad text', () => {
    const { store, storage, onProblem } = storeOn({ shortcutOverrides: '[]', gestureOverrides: '[]' });
    store.effectiveCombo('copy');
    store.effectiveGesture('gesturePan');
    store.reload();
    store.effectiveCombo('copy');
    expect(onProblem).toHaveBeenCalledTimes(1);

    storage.setItem('shortcutOverrides', '{');
    const next = new ShortcutStore({ storage, onProblem });
    next.effectiveCombo('copy');
    expect(storage.getItem('shortcutOverrides.unreadable')).toBe('{');
    expect(onProblem).toHaveBeenCalledTimes(2);
  });

  it('still reads when the copy cannot be kept', () => {
    const storage = new RefusingStorage().seed('shortcutOverrides', '{');
    const onProblem = vi.fn();
    const store = new ShortcutStore({ storage, onProblem });
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    expect(onProblem.mock.calls).toEqual([[UNREADABLE_SHORTCUTS_MESSAGE]]);
  });
});

describe('stores without reachable local storage', () => {
  it('fall back to one memory storage, reported once', () => {
    const onProblem = vi.fn();
    const source = createPageStorageSource(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    });
    const first = source(onProblem);
    first.setItem('windowOpacity', '0.5');
    expect(source(onProblem)).toBe(first);
    expect(first.getItem('windowOpacity')).toBe('0.5');
    expect(onProblem.mock.calls).toEqual([[STORAGE_UNAVAILABLE_MESSAGE]]);
  });

  it('use local storage when it is there', () => {
    const storage = new MemoryStorage();
    const onProblem = vi.fn();
    expect(createPageStorageSource(() => storage)(onProblem)).toBe(storage);
    expect(onProblem).not.toHaveBeenCalled();
  });

  it('start both stores when reaching window.localStorage throws', () => {
    Object.defineProperty(globalThis, 'localStorage', {
      configurable: true,
      get() {
        throw new DOMException('The operation is insecure.', 'SecurityError');
      },
    });
    try {
      const onProblem = vi.fn();
      const shortcuts = createShortcutStore(undefined, onProblem);
      shortcuts.migrateDefaultsIfNeeded();
      shortcuts.setCombo('cmd+b', 'flipBoard');
      const settings = new SettingsStore({ onProblem });
      settings.setWindowOpacity(0.5);
      expect(shortcuts.effectiveCombo('flipBoard')).toBe('cmd+b');
      expect(new SettingsStore({ onProblem }).windowOpacity).toBe(0.5);
      expect(onProblem.mock.calls).toEqual([[STORAGE_UNAVAILABLE_MESSAGE]]);
    } finally {
      delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });
});

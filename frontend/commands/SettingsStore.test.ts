import { describe, expect, it, vi } from 'vitest';
import {
  clampOpacity,
  DEFAULT_SETTINGS,
  SETTING_KEYS,
  SettingsStore,
  UNREADABLE_SETTINGS_MESSAGE,
  type SettingsSnapshot,
} from './SettingsStore.ts';
import { RefusingStorage, seededStorage, UnreadableStorage } from '../test/storageDoubles.ts';

function storeOn(items: Record<string, string> = {}) {
  const storage = seededStorage(items);
  const onProblem = vi.fn<(message: string) => void>();
  return { storage, onProblem, store: new SettingsStore({ storage, onProblem }) };
}

describe('clampOpacity', () => {
  it.each([
    [0.1, 0.2],
    [0.2, 0.2],
    [0.456, 0.46],
    [0.333, 0.33],
    [1, 1],
    [1.5, 1],
    [-3, 0.2],
    [NaN, 1],
    [Infinity, 1],
    [-Infinity, 1],
  ])('%s gives %s', (value, clamped) => {
    expect(clampOpacity(value)).toBe(clamped);
  });
});

describe('SettingsStore reading', () => {
  it.each<[string, string, Partial<SettingsSnapshot>]>([
    // Values of the right type.
    ['windowOpacity', '0.05', { windowOpacity: 0.2 }],
    ['windowOpacity', '0.333', { windowOpacity: 0.33 }],
    ['windowOpacity', '0.5', { windowOpacity: 0.5 }],
    ['menuBarMode', '"compact"', { menuBarMode: 'compact' }],
    ['alwaysOnTop', 'true', { alwaysOnTop: true }],
    ['showTooltips', 'false', { showTooltips: false }],
    ['keepAspectRatio', 'true', { keepAspectRatio: true }],
    ['flipPivot', '"center"', { flipPivot: 'center' }],
    ['subFlipPivot', '"cursor"', { focusFlipPivot: 'cursor' }],
    // Wrong type or unparseable: the default.
    ['windowOpacity', '"0.5"', { windowOpacity: 1 }],
    ['menuBarMode', 'true', { menuBarMode: 'auto' }],
    ['menuBarMode', '"Compact"', { menuBarMode: 'auto' }],
    ['alwaysOnTop', '"true"', { alwaysOnTop: false }],
    ['showTooltips', '1', { showTooltips: true }],
    ['flipPivot', 'center', { flipPivot: 'cursor' }],
    ['focusFlipPivot', '"cursor"', { focusFlipPivot: 'center' }],
  ])('%s holding %s reads as %j', (key, text, values) => {
    const { store } = storeOn({ [key]: text });
    expect(store.snapshot()).toEqual({ ...DEFAULT_SETTINGS, ...values });
  });

  it.each([
    ['windowOpacity', '"0.5"'],
    ['menuBarMode', 'true'],
    ['subFlipPivot', '{"pivot":"center"'],
    ['alwaysOnTop', 'yes'],
  ])('sets %s holding %s aside verbatim, reported once per store', (key, text) => {
    const { storage, onProblem } = storeOn({ [key]: text, showTooltips: 'null' });
    expect(storage.getItem(`${key}.unreadable`)).toBe(text);
    expect(storage.getItem('showTooltips.unreadable')).toBe('null');
    expect(onProblem.mock.calls).toEqual([[UNREADABLE_SETTINGS_MESSAGE]]);

    const second = new SettingsStore({ storage, onProblem });
    second.reload();
    expect(onProblem).toHaveBeenCalledTimes(1);
    second.setWindowOpacity(0.4);
    second.resetToDefaults();
    expect(storage.getItem(`${key}.unreadable`)).toBe(text);
  });

  it('reads the defaults from a storage whose reads throw', () => {
    const store = new SettingsStore({ storage: new UnreadableStorage(), onProblem: () => {} });
    expect(store.snapshot()).toEqual(DEFAULT_SETTINGS);
  });

  it('keeps its values until reload, while read gives what storage holds', () => {
    const { store, storage } = storeOn();
    storage.setItem('windowOpacity', '0.7');
    expect(store.windowOpacity).toBe(1);
    expect(store.read().windowOpacity).toBe(0.7);
    expect(store.windowOpacity).toBe(1);
    store.reload();
    expect(store.windowOpacity).toBe(0.7);
  });
});

describe('SettingsStore writing', () => {
  it('writes each setting through under its key as JSON text', () => {
    const { store, storage } = storeOn();
    store.setAlwaysOnTop(true);
    store.setWindowOpacity(0.05);
    store.setKeepAspectRatio(true);
    store.setShowTooltips(false);
    store.setMenuBarMode('compact');
    store.setFlipPivot('center');
    store.setFocusFlipPivot('cursor');
    const stored = Object.fromEntries(Object.values(SETTING_KEYS).map((key) => [key, storage.getItem(key)]));
    expect(stored).toEqual({
      alwaysOnTop: 'true',
      windowOpacity: '0.2',
      keepAspectRatio: 'true',
      showTooltips: 'false',
      menuBarMode: '"compact"',
      flipPivot: '"center"',
      subFlipPivot: '"cursor"',
    });
    expect([store.alwaysOnTop, store.windowOpacity, store.keepAspectRatio, store.showTooltips]).toEqual([true, 0.2, true, false]);
    expect([store.menuBarMode, store.flipPivot, store.focusFlipPivot]).toEqual(['compact', 'center', 'cursor']);
    expect(new SettingsStore({ storage }).snapshot()).toEqual(store.snapshot());
  });

  it('hands out copies of its values', () => {
    const { store } = storeOn();
    const snapshot = store.snapshot();
    snapshot.windowOpacity = 0.3;
    expect(store.windowOpacity).toBe(1);
  });

  it('removes all seven keys on reset, each on its own', () => {
    const { store, storage } = storeOn({ windowOpacity: '0.5', subFlipPivot: '"cursor"', other: 'kept' });
    store.setMenuBarMode('compact');
    store.resetToDefaults();
    for (const key of Object.values(SETTING_KEYS)) expect(storage.getItem(key)).toBeNull();
    expect(storage.getItem('other')).toBe('kept');
    expect(store.snapshot()).toEqual(DEFAULT_SETTINGS);
    expect(store.windowOpacity).toBe(1);

    const removed: string[] = [];
    const refusing = new RefusingStorage();
    refusing.removeItem = (key: string) => {
      removed.push(key);
      throw new DOMException('refused', 'QuotaExceededError');
    };
    new SettingsStore({ storage: refusing }).resetToDefaults();
    expect(removed).toEqual(Object.values(SETTING_KEYS));
  });

  it('changes the value in memory when storage refuses the write', () => {
    const store = new SettingsStore({ storage: new RefusingStorage() });
    expect(() => store.setWindowOpacity(0.456)).not.toThrow();
    expect(store.windowOpacity).toBe(0.46);
  });
});

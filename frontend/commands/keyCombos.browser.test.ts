import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openHarness } from '../test/browser.ts';

interface SeenKey {
  key: string;
  combos: string[];
  match: { id: string; combo: string } | null;
}

// Modules are loaded inside the page from the Vite server.
async function loadStores(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
    const shortcuts: typeof import('./ShortcutStore.ts') = await load('/commands/ShortcutStore.ts');
    const settings: typeof import('./SettingsStore.ts') = await load('/commands/SettingsStore.ts');
    const combos: typeof import('./keyCombos.ts') = await load('/commands/keyCombos.ts');
    const problems: string[] = [];
    const onProblem = (message: string) => problems.push(message);
    const shortcutStore = shortcuts.createShortcutStore(undefined, onProblem);
    const settingsStore = new settings.SettingsStore({ onProblem });
    const seen: SeenKey[] = [];
    window.addEventListener('keydown', (event) => {
      seen.push({ key: event.key, combos: combos.combosForEvent(event), match: shortcutStore.commandForEvent(event) });
    });
    Object.assign(window, { kolvexTest: { shortcutStore, settingsStore, seen, problems } });
  });
}

interface TestGlobals {
  kolvexTest: {
    shortcutStore: import('./ShortcutStore.ts').ShortcutStore;
    settingsStore: import('./SettingsStore.ts').SettingsStore;
    seen: SeenKey[];
    problems: string[];
  };
}

async function pressAndRead(page: Page, keys: string[]): Promise<SeenKey[]> {
  await page.evaluate(() => ((window as unknown as TestGlobals).kolvexTest.seen.length = 0));
  for (const key of keys) await page.keyboard.press(key);
  return page.evaluate(() => (window as unknown as TestGlobals).kolvexTest.seen);
}

describe('key combinations from real key events in Chromium', () => {
  let page: Page;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ page, close } = await openHarness());
    await loadStores(page);
  });
  afterAll(async () => close?.());

  it('gives the forms and commands of pressed keys', async () => {
    const seen = await pressAndRead(page, [
      'Control+Shift+KeyZ',
      'Control+Alt+KeyI',
      'Control+KeyF',
      'Meta+KeyZ',
      'Control+Alt+ArrowUp',
      'Backspace',
      'Space',
      'Shift',
      'BracketLeft',
      'Shift+Equal',
      'Control+Shift+KeyQ',
    ]);
    // Every modifier's own key down (Shift pressed alone among them) names nothing.
    const isModifierKey = (entry: SeenKey) => ['Control', 'Alt', 'Shift', 'Meta'].includes(entry.key);
    const modifierDowns = seen.filter(isModifierKey);
    expect(modifierDowns.map((entry) => entry.key)).toContain('Shift');
    expect(modifierDowns.every((entry) => entry.combos.length === 0 && entry.match === null)).toBe(true);
    expect(seen.filter((entry) => !isModifierKey(entry))).toEqual([
      { key: 'Z', combos: ['cmd+shift+z', 'shift+ctrl+z', 'ctrl+shift+z'], match: { id: 'redo', combo: 'cmd+shift+z' } },
      { key: 'i', combos: ['cmd+alt+i', 'alt+ctrl+i', 'ctrl+alt+i'], match: { id: 'clickThrough', combo: 'alt+ctrl+i' } },
      { key: 'f', combos: ['cmd+f', 'ctrl+f', 'ctrl+f'], match: { id: 'flipBoard', combo: 'cmd+f' } },
      { key: 'z', combos: ['cmd+z', 'ctrl+z', 'ctrl+z'], match: { id: 'undo', combo: 'cmd+z' } },
      { key: 'ArrowUp', combos: ['cmd+alt+up', 'alt+ctrl+up', 'ctrl+alt+up'], match: { id: 'increaseOpacity', combo: 'cmd+alt+up' } },
      { key: 'Backspace', combos: ['delete'], match: { id: 'delete', combo: 'delete' } },
      { key: ' ', combos: ['space'], match: null },
      { key: '[', combos: ['['], match: { id: 'imageRotateLeft45', combo: '[' } },
      { key: '+', combos: ['shift+plus', 'plus'], match: null },
      { key: 'Q', combos: ['cmd+shift+q', 'shift+ctrl+q', 'ctrl+shift+q'], match: null },
    ]);
  });
});

describe('stores over the real local storage of two pages', () => {
  let writer: Page;
  let reader: Page;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ page: writer, close } = await openHarness());
    reader = await writer.context().newPage();
    await reader.goto(writer.url());
    await loadStores(writer);
    await loadStores(reader);
  });
  afterAll(async () => close?.());

  it('lets one page read what the other wrote once it reloads', async () => {
    const read = () =>
      reader.evaluate(() => {
        const { shortcutStore, settingsStore } = (window as unknown as TestGlobals).kolvexTest;
        return [
          shortcutStore.effectiveCombo('flipBoard'),
          shortcutStore.effectiveGesture('gestureZoom'),
          settingsStore.windowOpacity,
          settingsStore.menuBarMode,
        ];
      });
    expect(await read()).toEqual(['cmd+f', 'z', 1, 'auto']);

    const stored = await writer.evaluate(() => {
      const { shortcutStore, settingsStore } = (window as unknown as TestGlobals).kolvexTest;
      shortcutStore.migrateDefaultsIfNeeded();
      shortcutStore.setCombo('cmd+b', 'flipBoard');
      shortcutStore.setGesture('x', 'gestureZoom');
      settingsStore.setWindowOpacity(0.456);
      settingsStore.setMenuBarMode('compact');
      const keys = ['shortcutDefaultsVersion', 'shortcutOverrides', 'gestureOverrides', 'windowOpacity', 'menuBarMode'];
      return Object.fromEntries(keys.map((key) => [key, localStorage.getItem(key)]));
    });
    expect(stored).toEqual({
      shortcutDefaultsVersion: '2',
      shortcutOverrides: '{"flipBoard":"cmd+b"}',
      gestureOverrides: '{"gestureZoom":"x"}',
      windowOpacity: '0.46',
      menuBarMode: '"compact"',
    });

    // Until it reloads, the other page keeps what it read.
    expect(await read()).toEqual(['cmd+f', 'z', 1, 'auto']);
    await reader.evaluate(() => {
      const { shortcutStore, settingsStore } = (window as unknown as TestGlobals).kolvexTest;
      shortcutStore.reload();
      settingsStore.reload();
    });
    expect(await read()).toEqual(['cmd+b', 'x', 0.46, 'compact']);

    const after = await reader.evaluate(() => {
      const { shortcutStore, problems } = (window as unknown as TestGlobals).kolvexTest;
      return { bound: shortcutStore.commandForCombo('cmd+b'), freed: shortcutStore.commandForCombo('cmd+f'), problems };
    });
    expect(after).toEqual({ bound: 'flipBoard', freed: null, problems: [] });
  });
});

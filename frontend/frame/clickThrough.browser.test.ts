import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { boardWindowsPerFile } from '../test/browser.ts';

// Click-through in Chromium: a plain browser has neither tray nor hotkey;
// an injected bridge that takes the hotkey drives the real page with
// trusted keys.

const { openBoard, context } = boardWindowsPerFile();

const kolvex = <T>(page: Page, script: string): Promise<T> => page.evaluate(`(async () => { const k = window.__kolvex; ${script} })()`) as Promise<T>;

// A bridge with no tray that accepts every hotkey and records the host's state.
const FAKE_BRIDGE = `
  window.fakeHost = { clickThrough: false, hotkey: null, tray: false, calls: [] };
  const record = (name, effect) => async (...args) => { fakeHost.calls.push(name); return effect ? effect(...args) : undefined; };
  const none = async () => () => undefined;
  window.__kolvexNativeBridge = {
    kind: 'fake',
    setOpacity: record('setOpacity'),
    setClickThrough: record('setClickThrough', (on) => void (fakeHost.clickThrough = on)),
    setAlwaysOnTop: record('setAlwaysOnTop'),
    showTray: record('showTray', () => false),
    hideTray: record('hideTray', () => void (fakeHost.tray = false)),
    registerHotkey: record('registerHotkey', (combo) => { fakeHost.hotkey = combo; return true; }),
    unregisterHotkey: record('unregisterHotkey', (combo) => { if (fakeHost.hotkey === combo) fakeHost.hotkey = null; }),
    savedWindowSize: record('savedWindowSize', () => null),
    setWindowSize: record('setWindowSize'),
    centerWindow: record('centerWindow'),
    showWindow: record('showWindow'),
    currentContentSize: record('currentContentSize', () => ({ width: 900, height: 600 })),
    isFullscreen: record('isFullscreen', () => false),
    saveWindowSize: record('saveWindowSize'),
    destroyWindow: record('destroyWindow'),
    onCloseRequested: none,
    onTrayExitClickThrough: none,
    onTrayQuit: none,
    onHotkey: none,
  };`;

async function openWithBridge(query: string): Promise<Page> {
  const page = await context().newPage();
  await page.addInitScript(FAKE_BRIDGE);
  await page.goto(`${inject('pageOrigin')}/index.html${query}`);
  await page.waitForFunction(() => document.documentElement.hasAttribute('data-ready'));
  return page;
}

describe('click-through', () => {
  it('is unavailable in a plain browser, which keeps the size in local storage and will not close its tab', async () => {
    const page = await openBoard();
    expect(await kolvex(page, 'return k.windowShellKind()')).toBe('browser');
    await kolvex(page, 'await k.windowShellToggle(); return null');
    expect(await kolvex(page, 'return [k.toast(), k.windowShellState().clickThrough, document.documentElement.hasAttribute("data-click-through")]')).toEqual([
      'Click-through is unavailable — the exit hotkey is taken',
      false,
      false,
    ]);
    await kolvex(page, 'await k.windowSaveSize(); return null');
    expect(await page.evaluate(() => localStorage.getItem('boardWindowSize'))).toBe('{"width":900,"height":600}');
    expect(await kolvex(page, 'return k.requestClose()')).toBe(false);
    expect(await kolvex(page, 'return k.toast()')).toBe('Could not close the window: The browser did not close this window');
    await page.close();
  });

  it('takes only its own key while on, and gives the focus back to the board', async () => {
    const page = await openWithBridge('?scene=basic.kolvex');
    expect(await kolvex(page, 'return k.windowShellKind()')).toBe('fake');
    await kolvex(page, 'k.selectItems([k.scene.items[0].id]); return null');
    await page.locator('#board').focus();
    await page.keyboard.press('Control+Alt+KeyI');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-click-through') === 'true');
    expect(await page.evaluate(() => (window as any).fakeHost)).toMatchObject({ clickThrough: true, hotkey: 'ctrl+alt+i' });
    await page.waitForFunction(() => (window as any).__kolvex.toast() === 'Click-through on — Ctrl+Alt+I to exit');
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.chrome-header')!).display)).toBe('none');

    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+KeyA');
    expect(await kolvex(page, 'return [k.scene.items.length, k.windowShellState().clickThrough]')).toEqual([3, true]);

    await page.keyboard.press('Control+Alt+KeyI');
    await page.waitForFunction(() => !document.documentElement.hasAttribute('data-click-through'));
    await page.waitForFunction(() => (window as any).fakeHost.hotkey === null && (window as any).fakeHost.clickThrough === false);
    expect(await page.evaluate(() => [document.activeElement?.id, (window as any).__kolvex.toast()])).toEqual(['board', 'Click-through off']);
    // Off again, the same key deletes the selected picture.
    await kolvex(page, 'k.selectItems([k.scene.items[0].id]); return null');
    await page.keyboard.press('Delete');
    expect(await kolvex(page, 'return k.scene.items.length')).toBe(2);
    await page.close();
  });
});

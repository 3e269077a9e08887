import type { CDPSession, Page } from 'playwright-core';
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { beforeAll, describe, expect, inject, it } from 'vitest';
import { boardWindowsPerFile, CHROMIUM_ARGS, CHROMIUM_PATH } from '../test/browser.ts';

// The About, Settings and Keyboard Shortcuts windows inside a board window
// (Chromium, 900 x 600, no host): trusted keys and pointer.

const windows = boardWindowsPerFile();

// Every page starts on fresh storage but the one that seeds damaged values.
beforeAll(async () => {
  await windows.context().addInitScript(() => {
    if (!location.search.includes('damaged')) localStorage.clear();
  });
});

async function openBoard(query = '', errors: string[] = []): Promise<Page> {
  const page = await windows.openBoard(query);
  page.on('pageerror', (error) => errors.push(error.message));
  await page.waitForFunction(() => document.querySelector('.menu-trigger:not([hidden])') !== null);
  return page;
}

const kolvex = <T>(page: Page, script: string): Promise<T> =>
  page.evaluate(`(async () => { const k = window.__kolvex; ${script} })()`) as Promise<T>;
const status = (page: Page) => kolvex<string>(page, 'return k.shortcutStatus();');
const binding = (page: Page, id: string) => kolvex<string | null>(page, `return k.shortcutBinding(${JSON.stringify(id)});`);
const activeInside = (page: Page, testId: string) =>
  page.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)!.contains(document.activeElement), testId);
const activeId = (page: Page) => page.evaluate(() => document.activeElement?.id ?? document.activeElement?.tagName ?? null);

async function openShortcuts(page: Page): Promise<void> {
  await kolvex(page, 'await k.openShortcutEditor();');
  await page.waitForSelector('[data-testid="shortcut-editor"]:not([hidden])');
}

async function recordFor(page: Page, id: string): Promise<void> {
  expect(await kolvex(page, `return k.shortcutSelect(${JSON.stringify(id)});`)).toBe(true);
  await page.locator('.shortcut-list').focus();
  await page.keyboard.press('Enter');
  await expect.poll(() => page.locator('.shortcut-set').textContent()).toBe('Press keys…');
}

describe('the in-page Keyboard Shortcuts window', () => {
  it('opens on App — Settings… with its list focused, moves by keys and records real keys', async () => {
    const page = await openBoard();
    await openShortcuts(page);
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('shortcut-list');
    expect(await page.locator('.shortcut-row[data-selected="true"] .shortcut-action').textContent()).toBe('App — Settings…');
    expect(await status(page)).toBe('Select an action, then set a shortcut.');
    expect(await page.locator('[data-testid="shortcut-editor"]').boundingBox()).toMatchObject({ width: 640, height: 520 });

    // Headers are skipped; End reaches the last gesture, Home the first row.
    await page.keyboard.press('ArrowDown');
    expect(await page.locator('.shortcut-row[aria-selected="true"] .shortcut-action').textContent()).toBe('File — Open…');
    await page.keyboard.press('End');
    expect(await page.locator('.shortcut-row[aria-selected="true"]').getAttribute('data-editor-id')).toBe('gesturePanContent');
    const listBox = (await page.locator('.shortcut-list').boundingBox())!;
    const rowBox = (await page.locator('.shortcut-row[aria-selected="true"]').boundingBox())!;
    expect(rowBox.y + rowBox.height).toBeLessThanOrEqual(listBox.y + listBox.height + 0.5);
    await page.keyboard.press('Home');
    await page.keyboard.press('PageDown');
    const paged = await page.locator('.shortcut-row[aria-selected="true"]').boundingBox();
    const header = await page.locator('.shortcut-row[aria-selected="true"]').evaluate((row) => row.parentElement!.querySelector('.shortcut-group')!.getBoundingClientRect().bottom);
    expect(paged!.y).toBeGreaterThanOrEqual(header - 0.5);
    expect(await page.locator('.shortcut-list').getAttribute('aria-activedescendant')).toBe(
      await page.locator('.shortcut-row[aria-selected="true"]').getAttribute('id'),
    );

    await recordFor(page, 'copy');
    await page.keyboard.press('Control+S');
    expect(await status(page)).toBe('Already used by “Save”.');
    // Keys the desktop or the app keeps are refused, and nothing closes.
    for (const key of ['Control+Q', 'Control+W', 'Alt+F4', 'Alt+Tab', 'Control+ArrowUp']) {
      await page.keyboard.press('Escape');
      await recordFor(page, 'copy');
      await page.keyboard.press(key);
      expect(await status(page), key).toBe('Reserved by the OS or app menu.');
    }
    expect(await page.isVisible('[data-testid="shortcut-editor"]')).toBe(true);
    await page.keyboard.press('Escape');
    expect(await status(page)).toBe('Recording cancelled.');
    expect(await page.locator('.shortcut-set').textContent()).toBe('Set Shortcut…');
    expect(await page.isVisible('[data-testid="shortcut-editor"]')).toBe(true);

    await recordFor(page, 'copy');
    await page.keyboard.press('Control+Shift+C');
    expect(await status(page)).toBe('Shortcut set to Ctrl+Shift+C.');
    expect(await binding(page, 'copy')).toBe('cmd+shift+c');
    expect(await page.locator('.shortcut-row[data-editor-id="copy"] .shortcut-binding').textContent()).toBe('Ctrl+Shift+C');
    // The menus show the new key at once.
    expect(await kolvex(page, "return k.menuSnapshot().find((m) => m.category === 'Edit').items.find((i) => i.id === 'copy').accelerator;")).toBe(
      'Ctrl+Shift+C',
    );

    await recordFor(page, 'imageZoomIn');
    await page.keyboard.press('Shift+Equal');
    expect(await status(page)).toBe('Shortcut set to Shift++. Works while Board or Focus has focus.');

    await recordFor(page, 'gesturePan');
    await page.keyboard.press('Tab');
    expect(await status(page)).toBe('Reserved for view navigation.');
    await page.keyboard.down('Alt');
    expect(await status(page)).toBe('Already used by “Pan image content”.');
    await page.keyboard.press('z');
    expect(await status(page)).toBe('Press a key or modifier.');
    await page.keyboard.up('Alt');
    await page.keyboard.press('f');
    expect(await status(page)).toBe('Already used by “Flip Image”.');
    await page.keyboard.press('Shift');
    expect(await status(page)).toBe('Drag gesture set to Shift.');

    // Escape outside recording closes the window; the focus goes back to the board.
    await page.keyboard.press('Escape');
    expect(await page.isVisible('[data-testid="shortcut-editor"]')).toBe(false);
    expect(await activeId(page)).toBe('board');
    await page.close();
  });

  it('leaves the fixed drags alone and restores every default', async () => {
    const page = await openBoard();
    await openShortcuts(page);
    await kolvex(page, "k.shortcutSelect('gestureZoom'); k.shortcutArm();");
    expect(await status(page)).toBe('“Zoom” always uses Z.');
    expect(await page.locator('.shortcut-set').textContent()).toBe('Set Shortcut…');
    await kolvex(page, 'k.shortcutClear();');
    expect(await page.locator('.shortcut-row[data-editor-id="gestureZoom"] .shortcut-binding').textContent()).toBe('Z');
    await kolvex(page, "k.shortcutSelect('flipH'); k.shortcutClear();");
    expect(await page.locator('.shortcut-row[data-editor-id="flipH"] .shortcut-binding').textContent()).toBe('—');
    await page.click('.shortcut-reset');
    expect(await status(page)).toBe('All shortcuts and drag gestures restored to defaults.');
    expect(await page.locator('.shortcut-row[data-editor-id="flipH"] .shortcut-binding').textContent()).toBe('F');
    await page.close();
  });

  it('ends recording when the focus leaves: a press on the board, a menu by its key, a modal dialog', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await openShortcuts(page);
    // A press on the board, then X: nothing is bound and X reaches nothing here.
    await recordFor(page, 'copy');
    await page.mouse.click(60, 300);
    expect(await status(page)).toBe('Recording cancelled.');
    await page.keyboard.press('x');
    expect(await binding(page, 'copy')).toBe('cmd+c');

    // Alt+B opens the Board menu rather than being recorded.
    await recordFor(page, 'copy');
    await page.keyboard.press('Alt+B');
    await expect.poll(() => kolvex(page, 'return document.querySelector(\'.menu-popup[data-open="true"]\')?.dataset.category ?? null;')).toBe('Board');
    expect(await status(page)).toBe('Recording cancelled.');
    expect(await binding(page, 'copy')).toBe('cmd+c');
    await page.keyboard.press('Escape');

    // A modal dialog gets every key while it is open.
    await recordFor(page, 'copy');
    await page.evaluate(async () => {
      const { holdModal } = await (new Function('p', 'return import(p)') as (p: string) => Promise<any>)('/model/modalFlag.ts');
      (window as any).releaseModal = holdModal();
    });
    await page.keyboard.press('Control+K');
    expect(await binding(page, 'copy')).toBe('cmd+c');
    await page.evaluate(() => (window as any).releaseModal());
    await page.close();
  });

  it('refuses what other layouts type on the same keys (CDP key events)', async () => {
    const page = await openBoard();
    await openShortcuts(page);
    const cdp: CDPSession = await page.context().newCDPSession(page);
    const press = async (key: string, code: string, modifiers: number, windowsVirtualKeyCode: number) => {
      for (const type of ['rawKeyDown', 'keyUp'] as const) {
        await cdp.send('Input.dispatchKeyEvent', { type, key, code, modifiers, windowsVirtualKeyCode, text: type === 'rawKeyDown' && modifiers === 0 ? key : undefined });
      }
    };
    const CTRL = 2;
    const SHIFT = 8;
    const rows: [string, string, number, number, string][] = [
      ['z', 'KeyY', CTRL, 90, 'Already used by “Undo”.'],
      ['=', 'Digit0', SHIFT, 48, 'Already used by “Zoom In”.'],
      ['0', 'Digit0', CTRL | SHIFT, 48, 'Already used by “Fit Board to Window”.'],
      ['я', 'KeyZ', CTRL, 90, 'Already used by “Undo”.'],
      ['а', 'KeyF', 0, 70, 'Already used by “Flip Image”.'],
      ['à', 'Digit0', CTRL, 48, 'Shortcut set to Ctrl+À.'],
    ];
    await recordFor(page, 'copy');
    for (const [key, code, modifiers, keyCode, expected] of rows) {
      await press(key, code, modifiers, keyCode);
      expect(await status(page), `${key} on ${code}`).toBe(expected);
    }
    expect(await binding(page, 'copy')).toBe('cmd+à');
    await page.close();
  });

  it('names everything for assistive technology and walks by Tab in visual order', async () => {
    const page = await openBoard();
    await openShortcuts(page);
    const snapshot = await page.locator('[data-testid="shortcut-editor"]').ariaSnapshot();
    expect(snapshot).toContain('- dialog "Keyboard Shortcuts"');
    expect(snapshot).toContain('- button "Close"');
    expect(snapshot).toContain('- listbox "Commands and drag gestures"');
    expect(snapshot).toContain('- group "App"');
    expect(snapshot).toContain('- option "App — Settings… Ctrl+," [selected]');
    expect(snapshot).toContain('- status: Select an action, then set a shortcut.');
    const walk: string[] = [];
    const focused = () => page.evaluate(() => document.activeElement!.className);
    await page.keyboard.press('Shift+Tab');
    walk.push(await focused());
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      walk.push(await focused());
    }
    expect(walk).toEqual(['kova-window-close', 'shortcut-list', 'shortcut-set', 'shortcut-clear', 'shortcut-reset']);
    await page.close();
  });
});

describe('the in-page Settings window', () => {
  it('applies each control live by mouse and keys, and resets', async () => {
    const page = await openBoard();
    await page.keyboard.press('Control+Comma');
    await page.waitForSelector('[data-testid="settings-window"]:not([hidden])');
    expect(await activeInside(page, 'settings-window')).toBe(true);
    const snapshot = () => kolvex<Record<string, unknown>>(page, 'return k.settingsSnapshot();');

    const slider = page.locator('[data-testid="settings-windowOpacity"]');
    await slider.focus();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    expect((await snapshot()).windowOpacity).toBe(0.98);
    expect(await slider.getAttribute('aria-valuetext')).toBe('98%');
    // A drag moves it while the button is held.
    const box = (await slider.boundingBox())!;
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 4, box.y + box.height / 2, { steps: 4 });
    expect((await snapshot()).windowOpacity).toBeLessThan(0.3);
    await page.mouse.up();

    await page.selectOption('[data-testid="settings-menuBarMode"]', 'Always compact');
    expect((await snapshot()).menuBarMode).toBe('compact');
    await page.click('.settings-row-check:has([data-testid="settings-showTooltips"]) .settings-check-title');
    expect((await snapshot()).showTooltips).toBe(false);
    expect(await page.getAttribute('#app-shell', 'data-tooltips')).toBe('false');

    for (const [key, value, field, expected] of [
      ['flipPivot', 'Center', 'flipPivot', 'center'],
      ['subFlipPivot', 'Cursor', 'focusFlipPivot', 'cursor'],
      ['keepAspectRatio', 'true', 'keepAspectRatio', true],
      ['windowOpacity', '0.5', 'windowOpacity', 0.5],
    ] as const) {
      expect((await kolvex<Record<string, unknown>>(page, `return k.settingsSet(${JSON.stringify(key)}, ${JSON.stringify(value)});`))[field]).toBe(expected);
    }
    await kolvex(page, 'k.command("alwaysOnTop");');
    expect(await kolvex(page, 'return k.settingsReset();')).toEqual({
      alwaysOnTop: false,
      windowOpacity: 1,
      keepAspectRatio: false,
      showTooltips: true,
      menuBarMode: 'auto',
      flipPivot: 'cursor',
      focusFlipPivot: 'center',
    });
    expect(await slider.inputValue()).toBe('1');
    await page.close();
  });

  it('stacks over the Keyboard Shortcuts window and the chrome, below the header, at 900 × 500 too', async () => {
    const page = await openBoard();
    await page.setViewportSize({ width: 900, height: 500 });
    await openShortcuts(page);
    await kolvex(page, 'await k.openSettings();');
    const hit = (selector: string) =>
      page.evaluate((s) => {
        const target = document.querySelector(s)!.getBoundingClientRect();
        const x = target.left + target.width / 2;
        const y = target.top + target.height / 2;
        return document.querySelector(s)!.contains(document.elementFromPoint(x, y));
      }, selector);
    expect(await hit('[data-testid="settings-window"] .settings-reset')).toBe(true);
    expect(await hit('[data-testid="settings-window"] .kova-window-title')).toBe(true);
    // A press on the Shortcuts window's title brings it to the front.
    const title = (await page.locator('[data-testid="shortcut-editor"] .kova-window-title').boundingBox())!;
    await page.mouse.click(title.x + 4, title.y + title.height / 2);
    expect(await hit('[data-testid="shortcut-editor"] .shortcut-set')).toBe(true);
    expect(await hit('[data-testid="shortcut-editor"] .kova-window-title')).toBe(true);
    expect(await hit('[data-testid="shortcut-editor"] .shortcut-status')).toBe(true);
    const frame = (await page.locator('[data-testid="shortcut-editor"]').boundingBox())!;
    expect(frame.y).toBeGreaterThanOrEqual(34);
    expect(frame.y + frame.height).toBeLessThanOrEqual(500);
    await page.close();
  });

  it('reads damaged settings as defaults and survives a storage that refuses writes', async () => {
    const errors: string[] = [];
    const context = windows.context();
    await context.addInitScript(() => {
      if (!location.search.includes('damaged')) return;
      localStorage.setItem('windowOpacity', '"loud"');
      localStorage.setItem('menuBarMode', '{');
      localStorage.setItem('shortcutOverrides', '[1,2]');
      Storage.prototype.setItem = function () {
        throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      };
    });
    const page = await openBoard('?damaged', errors);
    await kolvex(page, 'await k.openSettings();');
    expect(await page.locator('[data-testid="settings-windowOpacity"]').inputValue()).toBe('1');
    expect(await page.locator('[data-testid="settings-menuBarMode"]').inputValue()).toBe('Automatic');
    await page.selectOption('[data-testid="settings-menuBarMode"]', 'Always compact');
    expect((await kolvex<Record<string, unknown>>(page, 'return k.settingsSnapshot();')).menuBarMode).toBe('compact');
    await openShortcuts(page);
    await recordFor(page, 'copy');
    await page.keyboard.press('Control+K');
    expect(await status(page)).toBe('Shortcut set to Ctrl+K. It could not be saved: The quota has been exceeded.');
    expect(await binding(page, 'copy')).toBe('cmd+k');
    await page.click('.shortcut-reset');
    expect(await status(page)).toBe('All shortcuts and drag gestures restored to defaults. It could not be saved: The quota has been exceeded.');
    expect(errors).toEqual([]);
    await page.close();
  });
});

describe('the in-page About window', () => {
  it('links to the site without opener or referrer and shows the version', async () => {
    const page = await openBoard();
    await kolvex(page, 'await k.openAbout();');
    const info = await kolvex<Record<string, unknown>>(page, 'return k.aboutInfo();');
    expect(info).toMatchObject({ title: 'About Kolvex', width: 440, hasIcon: false, open: true });
    const link = page.locator('.about-website');
    expect(await link.evaluate((a: HTMLAnchorElement) => [a.href, a.target, a.rel, a.referrerPolicy, a.textContent])).toEqual([
      'https://kolvex.app/',
      '_blank',
      'noopener noreferrer',
      'no-referrer',
      'Kolvex',
    ]);
    expect(await page.locator('.about-version').textContent()).toBe('v1.0.0');
    expect(await page.locator('[data-testid="about-window"]').ariaSnapshot()).toContain('- link "Kolvex"');
    await page.keyboard.press('Escape');
    expect((await kolvex<Record<string, unknown>>(page, 'return k.aboutInfo();')).open).toBe(false);
    expect(await activeId(page)).toBe('board');
    await page.close();
  });
});

// A host channel as the host's start-up script defines it: every call is
// recorded and answered with null (the label with the panel's).
const FAKE_HOST = `
  window.__kolvexIsHost = true;
  window.__hostCalls = [];
  window.__kolvexHostChannel = {
    call(kind, name, args) {
      window.__hostCalls.push({ kind, name, args });
      return Promise.resolve(JSON.stringify({ ok: name === 'window.label' ? 'panel-main-shortcuts' : null }));
    },
    listen() { return 1; },
    unlisten() {},
  };
`;

async function openPanel(name: string, viewport: { width: number; height: number }) {
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-panel-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport });
  await context.addInitScript(FAKE_HOST);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${inject('pageOrigin')}/index.html?panel=${name}&owner=main`);
  await page.waitForSelector('.kova-window-native:not([hidden])');
  return {
    page,
    errors,
    calls: (callName: string) =>
      page.evaluate((n) => (window as unknown as { __hostCalls: { name: string; args: unknown }[] }).__hostCalls.filter((c) => c.name === n), callName),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

describe('the dialogs in panel windows', () => {
  it('records Alt with a letter in the Keyboard Shortcuts panel, which has no menus, and keeps Escape while recording', async () => {
    const panel = await openPanel('shortcuts', { width: 640, height: 520 });
    const { page } = panel;
    try {
      expect(await page.evaluate(() => document.activeElement?.className)).toBe('shortcut-list');
      expect(await page.locator('.shortcut-row[data-selected="true"]').getAttribute('data-editor-id')).toBe('settings');
      await page.locator('.shortcut-row[data-editor-id="flipBoard"]').click();
      await page.keyboard.press('Enter');
      await page.keyboard.press('Escape');
      expect(await page.locator('.shortcut-status').textContent()).toBe('Recording cancelled.');
      expect(await panel.calls('window.close')).toHaveLength(0);
      await page.locator('.shortcut-row[data-editor-id="flipBoard"]').dblclick();
      await page.keyboard.press('Alt+B');
      expect(await page.locator('.shortcut-status').textContent()).toBe('Shortcut set to Alt+B. Works while Board or Focus has focus.');
      expect(await page.evaluate(() => localStorage.getItem('shortcutOverrides'))).toBe('{"flipBoard":"alt+b"}');
      expect((await panel.calls('event.emit')).map((c) => c.args)).toEqual([{ event: 'kolvex:shortcuts-changed', payload: null }]);
      await page.keyboard.press('Escape');
      await expect.poll(() => panel.calls('window.close').then((calls) => calls.length)).toBe(1);
      expect(panel.errors).toEqual([]);
    } finally {
      await panel.close();
    }
  });

  it('grows the About panel to its text and broadcasts each Settings change', async () => {
    const about = await openPanel('about', { width: 440, height: 164 });
    try {
      await expect.poll(() => about.calls('window.setInnerSize')).toEqual([{ name: 'window.setInnerSize', kind: 'framework', args: { width: 440, height: 200 } }]);
    } finally {
      await about.close();
    }
    const settings = await openPanel('settings', { width: 420, height: 324 });
    try {
      await settings.page.selectOption('[data-testid="settings-flipPivot"]', 'Center');
      await expect.poll(() => settings.calls('event.emit').then((calls) => calls.length)).toBeGreaterThan(0);
      expect(await settings.page.evaluate(() => localStorage.getItem('flipPivot'))).toBe('"center"');
      // A change made elsewhere shows once the window has the focus again.
      await settings.page.evaluate(() => {
        localStorage.setItem('menuBarMode', '"compact"');
        window.dispatchEvent(new Event('focus'));
      });
      expect(await settings.page.locator('[data-testid="settings-menuBarMode"]').inputValue()).toBe('Always compact');
      expect(await settings.page.locator('.settings-reset').isVisible()).toBe(true);
    } finally {
      await settings.close();
    }
  });
});

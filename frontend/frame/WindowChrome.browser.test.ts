import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

// The host's title-bar script, wrapped as the host wraps it, over a fake
// host channel that records the framework calls.
const TITLE_BAR_SCRIPT = readFileSync(resolve(import.meta.dirname, '../../host/src/gtk/scripts/title_bar.js'), 'utf8');
const CONFIG = { height: 36, buttonWidth: 38, slotAttribute: 'data-window-controls', dragAttribute: 'data-drag-region', widthVariable: '--window-controls-width' };
const WRAPPED = `((config) => {\n${TITLE_BAR_SCRIPT}\n})(${JSON.stringify(CONFIG)});`;

describe('window chrome in Chromium with the host title-bar script', () => {
  let page: Page;
  const dialogs: string[] = [];
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      await Promise.all(['/styles/theme.css', '/styles/base.css', '/styles/chrome.css', '/styles/menu.css'].map((p) => load(p)));
      const kit = await load('/test/chromeKit.ts');
      const frameCalls: string[] = [];
      Object.assign(window, {
        kit,
        frameCalls,
        __kolvexHostChannel: {
          call: (_scope: string, name: string) => {
            frameCalls.push(name);
            return Promise.resolve(JSON.stringify({ ok: name === 'window.isMaximized' ? false : null }));
          },
        },
      });
      const slot = document.createElement('div');
      slot.setAttribute('data-window-controls', '');
      document.body.prepend(slot);
    });
    await page.addScriptTag({ content: WRAPPED });
    await page.waitForFunction(() => document.querySelectorAll('[data-window-control]').length === 3);
  });

  const mount = (options: Record<string, unknown> = {}) => page.evaluate((o) => void (window as any).kit.mountChrome(o), options);
  const snapshot = () => page.evaluate(() => (window as any).kit.chromeWorld().chrome.snapshot());
  const refresh = () => page.evaluate(() => (window as any).kit.chromeWorld().chrome.refresh());

  beforeEach(async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    await mount();
    await page.evaluate(() => ((window as any).frameCalls.length = 0));
  });

  it('leaves room for the three 38 x 36 window buttons at the top right', async () => {
    const layout = await page.evaluate(() => {
      const buttons = [...document.querySelectorAll('[data-window-control]')].map((b) => b.getBoundingClientRect());
      return {
        buttons: buttons.map((r) => [r.left, r.top, r.width, r.height]),
        width: getComputedStyle(document.documentElement).getPropertyValue('--window-controls-width'),
        padding: getComputedStyle(document.getElementById('chrome-header')!).paddingRight,
        pinRight: document.querySelector('.chrome-pin')!.getBoundingClientRect().right,
        header: document.getElementById('chrome-header')!.getBoundingClientRect().height,
      };
    });
    expect(layout.buttons).toEqual([
      [786, 0, 38, 36],
      [824, 0, 38, 36],
      [862, 0, 38, 36],
    ]);
    expect(layout.width).toBe('114px');
    expect(layout.padding).toBe('120px');
    expect(layout.pinRight).toBeLessThanOrEqual(780);
    expect(layout.header).toBe(34);
  });

  it('shows a hostile file name as text in the header and its tooltip, making no element', async () => {
    // Wide enough for the whole name to show.
    await page.setViewportSize({ width: 1280, height: 600 });
    await mount({ fileURL: '/home/u/<img src=x onerror=alert(1)>.kolvex' });
    const shown = await page.evaluate(() => {
      const title = document.querySelector('.chrome-title')!;
      return { text: title.textContent, tooltip: title.getAttribute('title'), images: document.querySelectorAll('img').length, children: title.children.length };
    });
    expect(shown).toEqual({ text: '<img src=x onerror=alert(1)>', tooltip: '<img src=x onerror=alert(1)>', images: 0, children: 0 });
    await page.waitForTimeout(50);
    expect(dialogs).toEqual([]);
  });

  it('shortens a long title in its middle so it never overflows its box', async () => {
    const name = `${'Reference board for the spring character sheet '.repeat(4)}final`;
    await mount({ fileURL: `/boards/${name}.kolvex`, dirty: true });
    // The menu bar's first layout resizes its root; the title follows it.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const title = await page.evaluate(() => {
      const node = document.querySelector('.chrome-title') as HTMLElement;
      const box = node.getBoundingClientRect();
      const menu = document.getElementById('menu-bar')!.getBoundingClientRect();
      const pin = document.querySelector('.chrome-pin')!.getBoundingClientRect();
      return { text: node.textContent!, tooltip: node.title, scroll: node.scrollWidth, client: node.clientWidth, left: box.left, right: box.right, menuRight: menu.right, pinLeft: pin.left };
    });
    expect(title.tooltip).toBe(`${name}*`);
    expect(title.text).toContain('…');
    expect(title.text.startsWith('Reference')).toBe(true);
    expect(title.text.endsWith('final*')).toBe(true);
    expect(title.scroll).toBeLessThanOrEqual(title.client);
    expect(title.left).toBeGreaterThanOrEqual(title.menuRight);
    expect(title.right).toBeLessThanOrEqual(title.pinLeft);
    expect(title.left + (title.right - title.left) / 2).toBeCloseTo(450, 0);
  });

  it('hides the title while its box is narrower than 64 px', async () => {
    await page.setViewportSize({ width: 420, height: 400 });
    await mount();
    await page.waitForFunction(() => document.querySelector('.chrome-title')!.getAttribute('data-narrow') !== null);
    const narrow = await page.evaluate(() => {
      const node = document.querySelector('.chrome-title') as HTMLElement;
      return { narrow: node.dataset.narrow, visibility: getComputedStyle(node).visibility, width: node.getBoundingClientRect().width };
    });
    expect(narrow.narrow).toBe(narrow.width < 64 ? 'true' : 'false');
    if (narrow.narrow === 'true') expect(narrow.visibility).toBe('hidden');
  });

  it('dims an empty board toolbar with every button disabled, but keeps the lock of a locked empty board', async () => {
    await mount({ items: 0 });
    let s = await snapshot();
    expect(s.bottomBarAlpha).toBe(0.35);
    expect(Object.values(s.buttons).map((b: any) => b.enabled)).toEqual([false, false, false, false]);
    expect(s.emptyButtonVisible).toBe(true);
    await page.evaluate(() => {
      (window as any).kit.chromeWorld().state.locked = true;
      (window as any).kit.chromeWorld().chrome.refresh();
    });
    s = await snapshot();
    expect(Object.values(s.buttons).map((b: any) => b.enabled)).toEqual([false, false, false, true]);
    await page.click('[data-testid="chrome-lock"]');
    expect(await page.evaluate(() => (window as any).kit.chromeWorld().ran)).toEqual(['toggleLock']);
  });

  it('sets the lock button on the first refresh and names flip, fit and optimize by their tooltips', async () => {
    const lock = () =>
      page.evaluate(() => {
        const b = document.querySelector('[data-testid="chrome-lock"]')!;
        return [b.getAttribute('aria-pressed'), b.getAttribute('aria-label'), b.querySelector('.chrome-icon')?.getAttribute('data-icon')];
      });
    expect(await lock()).toEqual(['false', 'Lock board', 'lockOpen']);
    await page.evaluate(() => {
      const w = (window as any).kit.chromeWorld();
      w.state.locked = true;
      w.chrome.setShowTooltips(false);
    });
    expect(await lock()).toEqual(['true', 'Lock board', 'lockFilled']);
    const labels = await page.evaluate(() =>
      ['flip', 'fit', 'optimize'].map((a) => {
        const b = document.querySelector(`[data-testid="chrome-${a}"]`)!;
        return [b.getAttribute('aria-label'), b.getAttribute('title')];
      }),
    );
    expect(labels).toEqual([
      ['Flip board', null],
      ['Fit board to window', null],
      ['Optimize board / selected images', null],
    ]);
    // The title keeps its full text on hover with tooltips off.
    expect(await page.getAttribute('.chrome-title', 'title')).toBe('Untitled');
  });

  it('a refresh that changes nothing writes nothing', async () => {
    const writes = await page.evaluate(() => {
      const records: MutationRecord[] = [];
      const observer = new MutationObserver((r) => records.push(...r));
      for (const id of ['chrome-header', 'chrome-bottom-bar']) observer.observe(document.getElementById(id)!, { attributes: true, subtree: true, childList: true, characterData: true });
      for (const s of ['.chrome-status', '.chrome-item-count', '.chrome-empty-add']) observer.observe(document.querySelector(s)!, { attributes: true, subtree: true, childList: true, characterData: true });
      const chrome = (window as any).kit.chromeWorld().chrome;
      chrome.refresh();
      chrome.refresh();
      const found = records.concat(observer.takeRecords());
      observer.disconnect();
      return found.map((r) => `${r.type} ${(r.target as Element).className ?? ''} ${r.attributeName ?? ''}`);
    });
    expect(writes).toEqual([]);
  });

  it('hides the bottom toolbar when the pointer leaves the window', async () => {
    await page.mouse.move(450, 300);
    expect((await snapshot()).bottomBarVisible).toBe(true);
    await page.evaluate(() => document.dispatchEvent(new PointerEvent('pointerout', { relatedTarget: null, bubbles: true })));
    expect((await snapshot()).bottomBarVisible).toBe(false);
    await page.mouse.move(460, 310);
    expect((await snapshot()).bottomBarVisible).toBe(true);
  });

  it('opens the header menu on a right click of the title, at the header bottom at least, and not on buttons', async () => {
    const title = (await page.locator('.chrome-title').boundingBox())!;
    await page.mouse.click(title.x + title.width / 2, 10, { button: 'right' });
    const pin = (await page.locator('.chrome-pin').boundingBox())!;
    await page.mouse.click(pin.x + 5, pin.y + 5, { button: 'right' });
    const mode = (await page.locator('[data-testid="chrome-mode-board"]').boundingBox())!;
    await page.mouse.click(mode.x + 5, mode.y + 5, { button: 'right' });
    expect(await page.evaluate(() => (window as any).kit.chromeWorld().titlebarMenus)).toEqual([{ x: Math.round(title.x + title.width / 2), y: 34 }]);
  });

  it('moves the window by a press on the header blank or the title, never by a menu title', async () => {
    const title = (await page.locator('.chrome-title').boundingBox())!;
    await page.mouse.click(title.x + 4, title.y + 17);
    const pin = (await page.locator('.chrome-pin').boundingBox())!;
    await page.mouse.click(pin.x - 30, 17);
    const file = (await page.locator('.menu-root[data-category="File"] .menu-trigger').boundingBox())!;
    await page.mouse.click(file.x + 5, file.y + 5);
    expect(await page.evaluate(() => (window as any).frameCalls)).toEqual(['window.startDragging', 'window.startDragging']);
  });

  it('floats the header at the top right in fullscreen with the mode buttons and "☰" only', async () => {
    await page.evaluate(() => {
      document.documentElement.setAttribute('data-fullscreen', 'true');
      (window as any).kit.chromeWorld().chrome.setFullscreen(true);
    });
    await page.waitForFunction(() => !document.querySelector('.menu-trigger-collapse')!.hasAttribute('hidden'));
    const s = await snapshot();
    const layout = await page.evaluate(() => ({
      drag: document.getElementById('chrome-header')!.hasAttribute('data-drag-region'),
      bar: document.getElementById('menu-bar')!.getBoundingClientRect().width,
      slot: getComputedStyle(document.querySelector('[data-window-controls]')!).visibility,
      canvasTop: 0,
    }));
    expect(s).toMatchObject({ headerVisible: true, headerFloating: true });
    expect(s.header.y).toBe(12);
    expect(s.header.x + s.header.width).toBe(888);
    expect(s.header.height).toBe(34);
    expect(layout).toMatchObject({ drag: false, bar: 32, slot: 'hidden' });
    expect(await page.locator('.chrome-title').isVisible()).toBe(false);
    expect(await page.locator('.chrome-pin').isVisible()).toBe(false);
    await page.evaluate(() => {
      document.documentElement.removeAttribute('data-fullscreen');
      (window as any).kit.chromeWorld().chrome.setFullscreen(false);
    });
  });

  it('is gone in click-through', async () => {
    await page.evaluate(() => {
      document.documentElement.setAttribute('data-click-through', 'true');
      const w = (window as any).kit.chromeWorld();
      w.state.clickThrough = true;
      w.chrome.refresh();
    });
    const s = await snapshot();
    expect([s.headerVisible, s.statusVisible, s.bottomBarVisible, s.emptyButtonVisible]).toEqual([false, false, false, false]);
    await page.evaluate(() => document.documentElement.removeAttribute('data-click-through'));
  });
});

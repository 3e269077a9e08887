import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

// The style sheet's shared rules in Chromium: the page never scrolls, the
// canvas starts below the header, and the layers stack in their order.
describe('style sheet', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      // The page's one sheet, as every window links it.
      await new Promise((done, fail) => {
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = '/styles/kolvex.css';
        link.onload = done;
        link.onerror = fail;
        document.head.append(link);
      });
      const kit = await load('/test/chromeKit.ts');
      const menus = await load('/commands/showContextMenu.ts');
      const slot = document.createElement('div');
      slot.setAttribute('data-window-controls', '');
      const control = document.createElement('button');
      control.style.cssText = 'width:38px;height:36px';
      slot.append(control);
      const canvas = document.createElement('canvas');
      canvas.id = 'board';
      document.body.prepend(slot, canvas);
      kit.mountChrome({ items: 0 });
      Object.assign(window, { kit, menus });
    });
  });

  const scrollbars = () =>
    page.evaluate(() => {
      const root = document.documentElement;
      return {
        x: root.scrollWidth > root.clientWidth || document.body.scrollWidth > document.body.clientWidth,
        y: root.scrollHeight > root.clientHeight || document.body.scrollHeight > document.body.clientHeight,
        overflow: getComputedStyle(document.body).overflow,
      };
    });

  it.each([
    [320, 240],
    [1920, 1080],
  ])('shows no page scroll bars at %i x %i, board and panel alike', async (width, height) => {
    await page.setViewportSize({ width, height });
    await page.evaluate(
      ([w, h]) => void (window as any).menus.showContextMenu({ kind: 'board', x: w - 10, y: h - 10, entries: [{ title: 'Copy' }] }),
      [width, height] as const,
    );
    expect(await scrollbars()).toMatchObject({ x: false, y: false, overflow: 'hidden' });
    await page.evaluate(() => document.documentElement.setAttribute('data-panel', 'about'));
    expect(await scrollbars()).toMatchObject({ x: false, y: false });
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('[data-window-controls]')!).display)).toBe('none');
    await page.evaluate(() => {
      document.documentElement.removeAttribute('data-panel');
      (window as any).menus.closeContextMenu();
    });
  });

  it('starts the canvas below the header, and at the top without one', async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    const top = () => page.evaluate(() => document.getElementById('board')!.getBoundingClientRect().top);
    expect(await top()).toBe(34);
    await page.evaluate(() => document.documentElement.setAttribute('data-fullscreen', 'true'));
    expect(await top()).toBe(0);
    await page.evaluate(() => document.documentElement.removeAttribute('data-fullscreen'));
  });

  it('stacks the header over board menus, the window buttons over the header, the header menu over both', async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    const hit = (x: number, y: number) =>
      page.evaluate(([px, py]) => {
        const el = document.elementFromPoint(px, py);
        if (el?.closest('[data-window-controls]')) return 'window-controls';
        if (el?.closest('#chrome-header')) return 'chrome-header';
        return el?.closest('[data-testid]')?.getAttribute('data-testid') ?? null;
      }, [x, y] as const);
    // A board menu opened at the top edge lies under the header.
    await page.evaluate(() => (window as any).menus.showContextMenu({ kind: 'board', x: 300, y: 0, entries: [{ title: 'Copy' }, { title: 'Paste' }] }));
    expect(await hit(310, 10)).toBe('chrome-header');
    expect(await hit(310, 45)).toBe('board-context-menu');
    // The header's own menu lies above it.
    await page.evaluate(() => (window as any).menus.showContextMenu({ kind: 'titlebar', x: 300, y: 0, entries: [{ title: 'Fullscreen' }] }));
    expect(await hit(310, 10)).toBe('titlebar-context-menu');
    await page.evaluate(() => (window as any).menus.closeContextMenu());
    expect(await hit(890, 10)).toBe('window-controls');
    // The empty board's add button sits over the canvas.
    expect(await hit(40, 540)).toBe('chrome-empty-add');
  });
});

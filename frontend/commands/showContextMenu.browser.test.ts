import type { Page } from 'playwright-core';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

// Context menus in Chromium (900 x 600) with trusted pointer and keys, over
// a fake host; a later window key handler stands for the board's.
describe('context menus with trusted input', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      await Promise.all(['/styles/theme.css', '/styles/menu.css'].map((p) => load(p)));
      const menus = await load('/commands/showContextMenu.ts');
      const entries = await load('/commands/menuEntries.ts');
      const kit = await load('/test/menuKit.ts');
      const canvas = document.createElement('canvas');
      canvas.id = 'board';
      canvas.tabIndex = 0;
      canvas.width = 900;
      canvas.height = 566;
      canvas.style.cssText = 'position:fixed;left:0;top:34px';
      document.body.append(canvas);
      const t = {
        menus,
        entries,
        host: kit.fakeMenuHost(),
        boardKeys: [] as string[],
        acted: [] as string[],
        fileMenu(x: number, y: number) {
          t.host = kit.fakeMenuHost();
          const rows = entries.boardContextEntries({
            host: t.host,
            mode: 'board',
            isLocked: false,
            selectedKinds: ['image'],
            addNoteHere: () => t.acted.push('addNoteHere'),
            editNote: () => t.acted.push('editNote'),
            showInFocus: () => t.acted.push('showInFocus'),
          });
          return menus.showContextMenu({ kind: 'board', x, y, entries: rows, host: t.host });
        },
      };
      window.addEventListener('keydown', (event) => t.boardKeys.push(event.key));
      Object.assign(window, { t });
    });
  });

  beforeEach(async () => {
    await page.evaluate(() => {
      const t = (window as any).t;
      t.menus.closeContextMenu();
      t.boardKeys.length = 0;
      t.acted.length = 0;
      document.getElementById('board')!.focus();
    });
  });

  const box = (selector: string) => page.locator(selector).first().boundingBox().then((b) => b!);
  const focused = () => page.evaluate(() => document.activeElement?.querySelector('.menu-item-title')?.textContent ?? document.activeElement?.id ?? null);
  const isOpen = () => page.evaluate(() => (window as any).t.menus.isContextMenuOpen());
  const submenuOpen = () => page.evaluate(() => document.querySelector('.board-context-menu .menu-submenu')?.getAttribute('data-open'));

  it('opens with its top-left corner at the pointer and focuses itself', async () => {
    await page.evaluate(() => (window as any).t.fileMenu(120, 90));
    const menu = await box('.board-context-menu');
    expect([menu.x, menu.y]).toEqual([120, 90]);
    expect(menu.width).toBeGreaterThanOrEqual(150);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('board-context-menu');
  });

  it('near the bottom-right corner it ends 4 px inside the window, and File opens to its left', async () => {
    await page.evaluate(() => (window as any).t.fileMenu(890, 595));
    const menu = await box('.board-context-menu');
    expect(menu.x + menu.width).toBeCloseTo(896, 0);
    expect(menu.y + menu.height).toBeCloseTo(596, 0);
    const row = await box('.board-context-menu .menu-item-with-submenu > .menu-item');
    await page.mouse.move(row.x + 20, row.y + row.height / 2);
    expect(await submenuOpen()).toBe('true');
    const sub = await box('.board-context-menu .menu-submenu');
    expect(sub.x + sub.width).toBeCloseTo(menu.x + 1, 0);
    expect(sub.y).toBeGreaterThanOrEqual(4);
    expect(sub.y + sub.height).toBeLessThanOrEqual(596.5);
  });

  it('opens File to the right overlapping 1 px, and the pointer crosses into it without closing it', async () => {
    await page.evaluate(() => (window as any).t.fileMenu(100, 100));
    const menu = await box('.board-context-menu');
    const row = await box('.board-context-menu .menu-item-with-submenu > .menu-item');
    await page.mouse.move(row.x + 20, row.y + row.height / 2);
    const sub = await box('.board-context-menu .menu-submenu');
    expect(sub.x).toBeCloseTo(menu.x + menu.width - 1, 0);
    // Straight across the gap to the submenu's first row, then down in it.
    const open = await box('.board-context-menu .menu-submenu [data-command="open"]');
    await page.mouse.move(open.x + 10, row.y + row.height / 2, { steps: 12 });
    expect(await submenuOpen()).toBe('true');
    const save = await box('.board-context-menu .menu-submenu [data-command="loadImages"]');
    await page.mouse.move(save.x + 10, save.y + save.height / 2, { steps: 4 });
    expect(await submenuOpen()).toBe('true');
    await page.mouse.click(save.x + 10, save.y + save.height / 2);
    expect(await isOpen()).toBe(false);
    expect(await page.evaluate(() => (window as any).t.host.ran)).toEqual(['loadImages']);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('board');
  });

  it('walks rows with the keyboard: Down/Up wrap over enabled rows, Right/Left enter and leave File, Enter acts', async () => {
    await page.evaluate(() => (window as any).t.fileMenu(100, 100));
    const seen: (string | null)[] = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'End', 'Home']) {
      await page.keyboard.press(key);
      seen.push(await focused());
    }
    // Edit Note is disabled with a picture selected.
    expect(seen).toEqual(['File', 'Add Note Here', 'File', 'Show in Focus', 'Show in Focus', 'File']);
    await page.keyboard.press('ArrowRight');
    expect(await focused()).toBe('Open…');
    await page.keyboard.press('ArrowUp');
    expect(await focused()).toBe('New Window');
    await page.keyboard.press('ArrowLeft');
    expect([await focused(), await submenuOpen()]).toEqual(['File', 'false']);
    await page.keyboard.press('Enter');
    expect(await focused()).toBe('Open…');
    await page.keyboard.press('Escape');
    expect([await focused(), await isOpen()]).toEqual(['File', true]);
    await page.keyboard.press('KeyS');
    expect(await focused()).toBe('Show in Focus');
    await page.keyboard.press('Space');
    expect(await isOpen()).toBe(false);
    expect(await page.evaluate(() => (window as any).t.acted)).toEqual(['showInFocus']);
    expect(await page.evaluate(() => (window as any).t.boardKeys)).toEqual([]);
  });

  it('Escape and Tab close it without reaching the board (a frame resize under it is kept)', async () => {
    for (const key of ['Escape', 'Tab']) {
      await page.evaluate(() => (window as any).t.fileMenu(100, 100));
      await page.keyboard.press(key);
      expect(await isOpen()).toBe(false);
      expect(await page.evaluate(() => document.activeElement?.id)).toBe('board');
    }
    expect(await page.evaluate(() => (window as any).t.boardKeys)).toEqual([]);
    // Once closed, Escape reaches the board again.
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => (window as any).t.boardKeys)).toEqual(['Escape']);
  });

  it('a press outside closes it', async () => {
    await page.evaluate(() => (window as any).t.fileMenu(100, 100));
    await page.mouse.click(600, 400);
    expect(await isOpen()).toBe(false);
  });

  it('the gap between the File row and its submenu lies inside the row wrapper', async () => {
    await page.evaluate(() => (window as any).t.fileMenu(60, 80));
    const row = await box('.board-context-menu .menu-item-with-submenu > .menu-item');
    await page.mouse.move(row.x + 10, row.y + row.height / 2);
    const inWrapper = await page.evaluate(() => {
      const wrapper = document.querySelector('.board-context-menu .menu-item-with-submenu')!;
      const r = wrapper.querySelector('.menu-item')!.getBoundingClientRect();
      const s = wrapper.querySelector('.menu-submenu')!.getBoundingClientRect();
      const hit = document.elementFromPoint((r.right + s.left) / 2, r.top + r.height / 2);
      return hit !== null && wrapper.contains(hit);
    });
    expect(inWrapper).toBe(true);
  });

  describe('grid background Paste through a faked clipboard check', () => {
    const openWith = (answer: 'true' | 'false' | 'reject' | 'late') =>
      page.evaluate((kind) => {
        const t = (window as any).t;
        let settle: (v: boolean) => void = () => undefined;
        const asked = new Promise<boolean>((resolve, reject) => {
          if (kind === 'reject') reject(new Error('no clipboard'));
          else if (kind === 'late') settle = resolve;
          else resolve(kind === 'true');
        });
        const menu = t.menus.showGridBackgroundContextMenu({
          x: 100,
          y: 100,
          host: t.host,
          paste: { isItemClipboardEmpty: true, hasHostFiles: true, canReadClipboard: true },
          hasClipboardImage: () => asked,
        });
        t.settleLate = settle;
        t.pasteRow = menu.element.querySelector('[data-command="paste"]');
      }, answer);
    const pasteEnabled = () =>
      page.evaluate(async () => {
        await new Promise((r) => setTimeout(r, 0));
        return (window as any).t.pasteRow.getAttribute('data-enabled');
      });

    it.each([
      ['true', 'true'],
      ['false', 'false'],
      ['reject', 'false'],
    ] as const)('a clipboard answer of %s leaves the row enabled %s', async (answer, enabled) => {
      await openWith(answer);
      expect(await pasteEnabled()).toBe(enabled);
    });

    it('an answer after the menu closed touches nothing', async () => {
      await openWith('late');
      expect(await pasteEnabled()).toBe('false');
      await page.keyboard.press('Escape');
      await page.evaluate(() => (window as any).t.settleLate(true));
      expect(await pasteEnabled()).toBe('false');
    });
  });
});

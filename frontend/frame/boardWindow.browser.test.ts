import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { boardWindowsPerFile } from '../test/browser.ts';

// The started board window with its menu bar, context menus and chrome, in
// Chromium at 900 x 600: the real page entry, trusted keys and pointer.

const windows = boardWindowsPerFile();

async function openBoard(query = ''): Promise<Page> {
  const page = await windows.openBoard(query);
  // The bar lays itself out in the next frame.
  await page.waitForFunction(() => document.querySelector('.menu-trigger:not([hidden])') !== null);
  return page;
}

const kolvex = <T>(page: Page, script: string): Promise<T> => page.evaluate(`(() => { const k = window.__kolvex; ${script} })()`) as Promise<T>;
const text = (page: Page, testId: string) => page.locator(`[data-testid="${testId}"]`).textContent();
const box = async (page: Page, selector: string) => (await page.locator(selector).first().boundingBox())!;
const openPopups = (page: Page) => page.locator('.menu-popup[data-open="true"]').count();

describe('the board window’s chrome', () => {
  it('puts the board under the 34 px header and keeps both title rules', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    const layout = await page.evaluate(() => {
      const rect = (id: string) => {
        const r = document.getElementById(id)!.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height];
      };
      return { header: rect('chrome-header'), board: rect('board'), scroll: document.documentElement.scrollHeight };
    });
    expect(layout).toEqual({ header: [0, 0, 900, 34], board: [0, 34, 900, 566], scroll: 600 });
    expect([await text(page, 'chrome-title'), await page.title()]).toEqual(['Untitled', 'Untitled*']);
    await kolvex(page, 'k.selectItems(k.sceneItemIDs().slice(0, 1));');
    await page.keyboard.press('Delete');
    await expect.poll(() => text(page, 'chrome-title')).toBe('Untitled*');
    expect(await page.title()).toBe('Untitled*');
    await page.close();
  });

  it('shows a hostile file name as text in the header, its tooltip and the document title', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await kolvex(page, "k.scene.fileURL = '/boards/<img src=x onerror=alert(1)>.kolvex'; k.markSaved(); k.fitBoard();");
    const name = '<img src=x onerror=alert(1)>';
    await expect.poll(() => kolvex(page, 'return k.chromeState().title')).toBe(name);
    const shown = await page.evaluate(() => ({
      shown: document.querySelector('[data-testid="chrome-title"]')!.children.length,
      tooltip: document.querySelector('[data-testid="chrome-title"]')!.getAttribute('title'),
      title: document.title,
      images: document.querySelectorAll('img').length,
    }));
    expect(shown).toEqual({ shown: 0, tooltip: name, title: name, images: 0 });
    await page.close();
  });

  it('hides the bottom toolbar when the pointer leaves, and the Focus button shows the picture', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await page.mouse.move(450, 300);
    expect(await kolvex(page, 'return k.chromeState().bottomBarVisible')).toBe(true);
    expect(await kolvex(page, 'return k.chromeSetPointer(false)')).toBe(true);
    expect(await page.locator('[data-testid="chrome-bottom-bar"]').isVisible()).toBe(false);
    await page.mouse.move(460, 310);
    expect(await page.locator('[data-testid="chrome-bottom-bar"]').isVisible()).toBe(true);
    await page.locator('[data-testid="chrome-mode-focus"]').click();
    expect(await kolvex(page, 'return [k.getMode(), k.isFocusActive(), k.focusStatus().id === k.focusImageIDs()[0]]')).toEqual(['focus', true, true]);
    expect(await page.locator('#focus-root').isVisible()).toBe(true);
    await page.close();
  });

  it('unlocks a locked empty board from the lock button', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await page.mouse.move(450, 300);
    await page.locator('[data-testid="chrome-lock"]').click();
    await kolvex(page, 'k.resetSceneToEmpty();');
    expect(await kolvex(page, 'return [k.scene.items.length, k.commandState("lockBoard")]')).toEqual([0, true]);
    await page.locator('[data-testid="chrome-lock"]').click();
    expect(await kolvex(page, 'return k.commandState("lockBoard")')).toBe(false);
    expect(await kolvex(page, 'return k.toast()')).toBe('Board unlocked');
    await page.close();
  });

  it('floats the header in fullscreen and closes an open menu', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await page.keyboard.press('Alt+KeyF');
    expect(await openPopups(page)).toBe(1);
    const floating = await kolvex<{ headerFloating: boolean; header: { x: number; y: number; height: number } }>(page, 'return k.chromeSetFullscreen(true)');
    expect([floating.headerFloating, floating.header.y, floating.header.height]).toEqual([true, 12, 34]);
    expect(await openPopups(page)).toBe(0);
    expect((await box(page, '#board')).y).toBe(0);
    expect(await page.locator('[data-testid="chrome-header"]').getAttribute('data-drag-region')).toBeNull();
    const back = await kolvex<{ headerFloating: boolean }>(page, 'return k.chromeSetFullscreen(false)');
    expect(back.headerFloating).toBe(false);
    expect((await box(page, '#board')).y).toBe(34);
    await page.close();
  });
});

describe('the board window’s menus', () => {
  it('selects all with Alt+E, S, Return and says so in the status line', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await page.mouse.move(450, 300);
    await page.keyboard.press('Alt+KeyE');
    await page.keyboard.press('s');
    expect(await page.evaluate(() => document.activeElement?.querySelector('.menu-item-title')?.textContent)).toBe('Select All');
    await page.keyboard.press('Enter');
    expect(await openPopups(page)).toBe(0);
    expect(await text(page, 'chrome-status')).toBe('80% · 3 selected');
    await page.close();
  });

  it('keeps keys typed into an open menu from the board', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await kolvex(page, 'k.selectItems(k.sceneItemIDs());');
    await page.keyboard.press('Alt+KeyE');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+a');
    expect(await kolvex(page, 'return k.scene.items.length')).toBe(3);
    await page.keyboard.press('Escape');
    expect(await openPopups(page)).toBe(0);
    await page.keyboard.press('Delete');
    expect(await kolvex(page, 'return k.scene.items.length')).toBe(0);
    await page.close();
  });

  it('opens no menu under the Save As prompt, and closes an open one when the prompt opens', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await page.keyboard.press('Alt+KeyF');
    expect(await openPopups(page)).toBe(1);
    // Without a save picker the browser asks in the page.
    await kolvex(page, "window.showSaveFilePicker = undefined; k.command('saveAs');");
    await page.waitForSelector('.browser-dialog');
    expect(await openPopups(page)).toBe(0);
    await page.keyboard.press('Alt+KeyF');
    await page.keyboard.press('ArrowDown');
    expect([await openPopups(page), await page.locator('.browser-dialog').count()]).toEqual([0, 1]);
    await page.close();
  });

  it('answers the menus through the automation interface', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    expect(await kolvex(page, 'return k.menuCategories()')).toEqual(['File', 'Edit', 'Images', 'Board', 'Playback', 'Window', 'App']);
    await kolvex(page, "k.openMenu('Edit')");
    expect(await openPopups(page)).toBe(1);
    expect(await kolvex(page, "return k.menuClick('selectAll')")).toBe(true);
    expect(await kolvex(page, 'return [k.scene.selection.size, k.menuClick("no-such-row")]')).toEqual([3, false]);
    await page.close();
  });
});

describe('the board window’s context menus', () => {
  it('opens the board menu with its corner at the pointer below the header', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await page.mouse.click(200, 300, { button: 'right' });
    const menu = await box(page, '[data-context-menu="board"]');
    expect([menu.x, menu.y]).toEqual([200, 300]);
    const rows = await kolvex<{ title: string; enabled: boolean }[]>(page, 'return k.contextMenuRows()');
    expect(rows.map((row) => row.title)).toEqual(['File', 'Add Note Here', 'Edit Note', 'Copy', 'Paste', 'Delete', 'Undo', 'Redo', 'Show in Focus']);
    // The picture under the pointer can be shown in the focus viewer.
    expect(rows.find((row) => row.title === 'Show in Focus')!.enabled).toBe(true);
    expect(await kolvex(page, 'return k.clickContextMenuTitle("Add Note Here")')).toBe(true);
    expect(await kolvex(page, 'return [k.contextMenuOpen(), k.scene.items.filter((i) => i.kind === "note").length]')).toEqual([false, 1]);
    await page.close();
  });

  it('opens the header menu from the title, not from the pin, and Escape closes it', async () => {
    const page = await openBoard();
    const title = await box(page, '[data-testid="chrome-title"]');
    await page.mouse.click(title.x + title.width / 2, 10, { button: 'right' });
    const menu = await box(page, '[data-context-menu="titlebar"]');
    expect([menu.x, menu.y]).toEqual([title.x + title.width / 2, 34]);
    expect((await kolvex<{ title: string }[]>(page, 'return k.contextMenuRows()')).map((row) => row.title)).toEqual(['Fullscreen', 'Ignore Mouse', 'Opacity 100%', 'Settings…']);
    await page.keyboard.press('Escape');
    expect(await kolvex(page, 'return k.contextMenuOpen()')).toBe(false);
    const pin = await box(page, '[data-testid="chrome-pin"]');
    await page.mouse.click(pin.x + 4, pin.y + 4, { button: 'right' });
    expect(await kolvex(page, 'return k.contextMenuOpen()')).toBe(false);
    await page.close();
  });

  it('closes a context menu with Escape and keeps the frame resize under it', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    await kolvex(page, 'k.selectItems([k.sceneItemIDs()[0]]); k.beginFrameResize(); k.boardContextMenuAt(100, 100);');
    expect(await kolvex(page, 'return [k.contextMenuOpen(), k.frameResizeActive()]')).toEqual([true, true]);
    await page.keyboard.press('Escape');
    expect(await kolvex(page, 'return [k.contextMenuOpen(), k.frameResizeActive()]')).toEqual([false, true]);
    await page.keyboard.press('Escape');
    expect(await kolvex(page, 'return k.frameResizeActive()')).toBe(false);
    await page.close();
  });

  it('sets the window opacity from the header menu', async () => {
    const page = await openBoard();
    await kolvex(page, 'k.titlebarContextMenuAt(300, 40)');
    expect(await kolvex(page, 'return k.contextMenuSubmenuRows().map((r) => r.title)')).toEqual(['20%', '40%', '60%', '80%', '100%']);
    expect(await kolvex(page, 'return k.clickContextMenuTitle("40%")')).toBe(true);
    expect(await kolvex(page, 'return k.settingsSnapshot().windowOpacity')).toBe(0.4);
    await kolvex(page, 'k.boardContextMenuAt(100, 100); k.dismissContextMenu();');
    expect(await kolvex(page, 'return k.contextMenuOpen()')).toBe(false);
    await page.close();
  });
});

import type { Page } from 'playwright-core';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

// The menu bar in a chrome-like header over a fake host, driven with
// trusted keys and pointer in Chromium (900 x 600).
describe('menu bar with trusted input', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      await Promise.all(['/styles/theme.css', '/styles/base.css', '/styles/chrome.css', '/styles/menu.css'].map((p) => load(p)));
      const kit = await load('/test/menuKit.ts');
      const modal = await load('/model/modalFlag.ts');
      Object.assign(window, { kit, modal });
    });
  });

  const mount = (options: { headerWidth?: number; floating?: boolean } = {}) =>
    page.evaluate((o) => void (window as any).kit.mountMenuBar(o), options);
  const state = () => page.evaluate(() => (window as any).kit.menuState());
  // Modifier keys pass on by themselves; only what they combine with counts.
  const boardKeys = async () => ((await state()).boardKeys as string[]).filter((k) => !['Alt', 'Control', 'Shift'].includes(k));
  const center = async (selector: string) => {
    const box = (await page.locator(selector).first().boundingBox())!;
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };

  let usesClock = false;
  afterEach(async () => {
    // Animation frames wait on a paused clock; the next test needs them.
    if (usesClock) await page.clock.resume();
    usesClock = false;
  });

  beforeEach(async () => {
    await page.setViewportSize({ width: 900, height: 600 });
    // Away from every menu, so no popup opens under a resting pointer.
    await page.mouse.move(890, 590);
    await mount();
  });

  it('Alt+B opens Board at Optimize, or at Add Note on an empty board', async () => {
    await page.keyboard.press('Alt+KeyB');
    expect(await state()).toMatchObject({ open: 'Board', focused: 'Optimize' });
    expect((await state()).rows).toEqual(['Optimize', 'Grayscale Images', 'Flip Board', 'Fit Board to Window', 'Lock Board', 'Add Note', 'Grid']);
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      const w = (window as any).kit.mountMenuBar();
      for (const id of ['optimize', 'grayscaleImages', 'flipBoard', 'fitBoard', 'lockBoard']) w.host.disabled.add(id);
    });
    await page.keyboard.press('Alt+KeyB');
    expect(await state()).toMatchObject({ open: 'Board', focused: 'Add Note' });
  });

  it('Alt+H shows Exit with Ctrl+Q; Enter runs the focused row and gives the focus back to the board', async () => {
    await page.keyboard.press('Alt+KeyH');
    const exit = await page.locator('.menu-popup [data-command="exit"] .menu-item-accelerator').textContent();
    expect(exit).toBe('Ctrl+Q');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    const after = await state();
    expect(after).toMatchObject({ isOpen: false, ran: ['exitApp'], focused: 'board' });
  });

  it('arrows wrap over the enabled rows and skip disabled ones', async () => {
    await page.evaluate(() => {
      const w = (window as any).kit.mountMenuBar();
      w.host.disabled.add('redo');
      w.host.disabled.add('clearSelection');
    });
    await page.keyboard.press('Alt+KeyE');
    const seen: string[] = [];
    for (let i = 0; i < 6; i++) {
      await page.keyboard.press('ArrowDown');
      seen.push((await state()).focused);
    }
    expect(seen).toEqual(['Copy', 'Paste', 'Delete', 'Select All', 'Undo', 'Copy']);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect((await state()).focused).toBe('Select All');
  });

  it('a refresh rebuilds the rows from the host and keeps the focus on the same row', async () => {
    await page.keyboard.press('Alt+KeyE');
    await page.keyboard.press('ArrowDown');
    expect((await state()).focused).toBe('Redo');
    await page.evaluate(() => {
      const w = (window as any).kit.currentWorld();
      w.host.disabled.add('undo');
      w.bar.refresh();
    });
    expect((await state()).focused).toBe('Redo');
    expect(await page.getAttribute('.menu-popup [data-command="undo"]', 'aria-disabled')).toBe('true');
    // A disabled row takes the click and does nothing.
    await page.click('.menu-popup [data-command="undo"]', { force: true });
    expect(await state()).toMatchObject({ open: 'Edit', ran: [] });
  });

  it('type-ahead focuses the next enabled row starting with the letter, wrapping', async () => {
    await page.keyboard.press('Alt+KeyE');
    const seen: string[] = [];
    for (const key of ['c', 'c', 'c', 's', 'p', 'x']) {
      await page.keyboard.press(key === 'x' ? 'KeyX' : `Key${key.toUpperCase()}`);
      seen.push((await state()).focused);
    }
    expect(seen).toEqual(['Copy', 'Clear Selection', 'Copy', 'Select All', 'Paste', 'Paste']);
    expect(await boardKeys()).toEqual([]);
  });

  it('keys typed into an open menu never reach the board: Delete under Edit deletes nothing', async () => {
    await page.keyboard.press('Alt+KeyE');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Control+KeyA');
    const s = await state();
    expect(s.isOpen).toBe(true);
    expect(s.ran).toEqual([]);
    // Only keys with Ctrl go on.
    expect(await boardKeys()).toEqual(['a']);
  });

  it('does nothing under an in-page modal dialog, and closes when one opens', async () => {
    await page.evaluate(() => ((window as any).release = (window as any).modal.holdModal()));
    await page.keyboard.press('Alt+KeyF');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await state()).toMatchObject({ isOpen: false, ran: [] });
    await page.evaluate(() => (window as any).release());
    await page.keyboard.press('Alt+KeyF');
    expect((await state()).open).toBe('File');
    await page.evaluate(() => ((window as any).release = (window as any).modal.holdModal()));
    expect((await state()).isOpen).toBe(false);
    await page.evaluate(() => (window as any).release());
  });

  it('hovering another title switches menus only while one is open', async () => {
    const edit = await center('.menu-root[data-category="Edit"] .menu-trigger');
    await page.mouse.move(edit.x, edit.y);
    expect((await state()).isOpen).toBe(false);
    const file = await center('.menu-root[data-category="File"] .menu-trigger');
    await page.mouse.click(file.x, file.y);
    expect((await state()).open).toBe('File');
    await page.mouse.move(edit.x, edit.y);
    expect((await state()).open).toBe('Edit');
    await page.mouse.click(450, 400);
    expect((await state()).isOpen).toBe(false);
  });

  it('opens the Grid panel 160 ms after the pointer rests on its row and closes it 260 ms after it leaves', async () => {
    // Paused: on a busy machine real time would run the timers between steps.
    usesClock = true;
    await page.clock.install();
    await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
    await mount();
    await page.keyboard.press('Alt+KeyB');
    const grid = await center('.menu-submenu-trigger');
    await page.mouse.move(grid.x, grid.y);
    const panelShown = () => page.evaluate(() => !(document.querySelector('#menu-layer > .menu-submenu') as HTMLElement).hidden);
    await page.clock.runFor(150);
    expect(await panelShown()).toBe(false);
    await page.clock.runFor(20);
    expect(await panelShown()).toBe(true);
    // Into the panel: it stays.
    const line = await center('#menu-layer > .menu-submenu [data-command="gridLines"]');
    await page.mouse.move(line.x, line.y, { steps: 4 });
    await page.clock.runFor(400);
    expect(await panelShown()).toBe(true);
    // Out of the panel to the right, over no menu.
    await page.mouse.move(890, line.y, { steps: 4 });
    await page.clock.runFor(250);
    expect(await panelShown()).toBe(true);
    await page.clock.runFor(20);
    expect(await panelShown()).toBe(false);
  });

  it('Right opens the Grid panel at its first row, Left closes it back', async () => {
    await page.keyboard.press('Alt+KeyB');
    await page.keyboard.press('End');
    expect((await state()).focused).toBe('Grid');
    await page.keyboard.press('ArrowRight');
    expect((await state()).focused).toBe('Show Grid');
    await page.keyboard.press('ArrowLeft');
    expect((await state()).focused).toBe('Grid');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Escape');
    expect((await state()).focused).toBe('Grid');
  });

  it('names Board and its Grid panel for assistive technology', async () => {
    await page.evaluate(() => (window as any).kit.mountMenuBar().host.checked.add('toggleGrid'));
    await page.keyboard.press('Alt+KeyB');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowRight');
    expect(await page.locator('#menu-bar').ariaSnapshot()).toContain('- menuitem "Board" [expanded]');
    expect(await page.locator('.menu-popup[data-category="Board"]').ariaSnapshot()).toBe(
      [
        '- menu:',
        '  - menuitem "Optimize"',
        '  - menuitemcheckbox "Grayscale Images Ctrl+G"',
        '  - menuitem "Flip Board Ctrl+F"',
        '  - menuitem "Fit Board to Window Ctrl+0"',
        '  - menuitemcheckbox "Lock Board Ctrl+L"',
        '  - menuitem "Add Note"',
        '  - menuitem "Grid ›" [expanded]',
      ].join('\n'),
    );
    expect(await page.locator('#menu-layer > .menu-submenu').ariaSnapshot()).toBe(
      [
        '- menu:',
        '  - menuitemcheckbox "Show Grid" [checked]',
        '  - menuitemcheckbox "Line Grid"',
        '  - menuitemcheckbox "Dot Grid"',
        '  - menuitemcheckbox "Snap to Grid"',
      ].join('\n'),
    );
  });

  it('moves Help, then Window, then Playback into "»" as the header narrows, and collapses to "☰"', async () => {
    await page.setViewportSize({ width: 1280, height: 600 });
    const shownAt = async (width: number) => {
      await mount({ headerWidth: width });
      return state();
    };
    expect((await shownAt(1280)).shownTitles).toHaveLength(7);
    const narrow = await shownAt(620);
    expect(narrow.overflow).toBe(true);
    expect(narrow.shownTitles.length).toBeLessThan(7);
    expect(narrow.shownTitles).toEqual(['File', 'Edit', 'Images', 'Board', 'Playback', 'Window', 'Help'].slice(0, narrow.shownTitles.length));
    const tiny = await shownAt(300);
    expect(tiny).toMatchObject({ shownTitles: [], overflow: false, collapse: true });
    await page.evaluate(() => (window as any).kit.mountMenuBar().bar.setCompact(true));
    expect(await state()).toMatchObject({ shownTitles: [], collapse: true });
    await mount({ floating: true });
    expect(await state()).toMatchObject({ shownTitles: [], collapse: true });
  });

  it('a layout that changes nothing writes nothing', async () => {
    await mount({ headerWidth: 620 });
    const writes = await page.evaluate(async () => {
      const bar = document.querySelector('#menu-bar')!;
      const records: MutationRecord[] = [];
      const observer = new MutationObserver((r) => records.push(...r));
      observer.observe(bar, { attributes: true, subtree: true, childList: true, characterData: true });
      const { bar: menuBar } = (window as any).kit.currentWorld();
      menuBar.layout();
      menuBar.layout();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      observer.disconnect();
      return records.length;
    });
    expect(writes).toBe(0);
  });

  it('the overflow popup lists the hidden menus and cascades one beside it', async () => {
    await mount({ headerWidth: 620 });
    const hidden = (await page.locator('#menu-bar .menu-root[hidden]').evaluateAll((els) => els.map((e) => e.getAttribute('data-category')))) as string[];
    const overflow = await center('.menu-trigger-overflow');
    await page.mouse.click(overflow.x, overflow.y);
    const rows = await page.locator('.menu-popup[data-category="root"] .menu-item .menu-item-title').allTextContents();
    expect(rows).toEqual(hidden.map((c) => (c === 'App' ? 'Help' : c)));
    const first = await center('.menu-popup[data-category="root"] .menu-item');
    await page.mouse.move(first.x, first.y);
    const boxes = await page.evaluate(() => {
      const root = document.querySelector('.menu-popup[data-category="root"]')!.getBoundingClientRect();
      const cat = document.querySelector('.menu-popup:not([data-category="root"])')!.getBoundingClientRect();
      return { rootRight: root.right, catLeft: cat.left, open: (document.querySelector('.menu-popup:not([data-category="root"])') as HTMLElement).dataset.open };
    });
    expect(boxes.open).toBe('true');
    expect(boxes.catLeft).toBeCloseTo(boxes.rootRight - 3, 0);
  });

  it('a cascade from "☰" near the right edge moves the root popup left and holds until the pointer moves', async () => {
    usesClock = true;
    await page.clock.install();
    await page.clock.pauseAt(new Date('2031-01-01T00:00:00Z'));
    await page.setViewportSize({ width: 320, height: 400 });
    await page.evaluate(() => (window as any).kit.mountMenuBar({ headerWidth: 320 }).bar.setCompact(true));
    const burger = await center('.menu-trigger-collapse');
    await page.mouse.click(burger.x, burger.y);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    const boxes = () =>
      page.evaluate(() => {
        const cat = document.querySelector('.menu-popup:not([data-category="root"])') as HTMLElement;
        return { open: cat.dataset.open, right: cat.getBoundingClientRect().right, category: cat.dataset.category };
      });
    const placed = await boxes();
    expect(placed).toMatchObject({ open: 'true', category: 'Edit' });
    expect(placed.right).toBeLessThanOrEqual(316.5);
    await page.clock.runFor(600);
    expect((await boxes()).open).toBe('true');
  });
});

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

interface DialogWorld {
  answers: string[];
  canvasPresses: number;
  keysBehind: { key: string; isModal: boolean; phase: 'capture' | 'bubble' }[];
  show(): void;
  isModalOpen(): boolean;
}

type Globals = { kolvexTest: DialogWorld };

// A focused board canvas behind the dialog, a key listener standing in for
// the page's global key handler, and the dialog's answers.
async function setUp(page: Page): Promise<void> {
  await page.addStyleTag({ url: '/styles/kolvex.css' });
  await page.evaluate(async () => {
    const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
    const dialogs: typeof import('./showCloseDialog.ts') = await load('/commands/showCloseDialog.ts');
    const flag: typeof import('../model/modalFlag.ts') = await load('/model/modalFlag.ts');
    const canvas = document.createElement('canvas');
    canvas.tabIndex = 0;
    canvas.width = 900;
    canvas.height = 600;
    canvas.dataset.testid = 'board-canvas';
    document.body.append(canvas);
    const world: DialogWorld = {
      answers: [],
      canvasPresses: 0,
      keysBehind: [],
      show: () => void dialogs.showCloseDialog().then((answer) => world.answers.push(answer)),
      isModalOpen: flag.isModalOpen,
    };
    canvas.addEventListener('pointerdown', () => (world.canvasPresses += 1));
    // The page's global key handler listens in the capture phase, the board view's keys bubble.
    window.addEventListener('keydown', (event) => world.keysBehind.push({ key: event.key, isModal: flag.isModalOpen(), phase: 'capture' }), true);
    window.addEventListener('keydown', (event) => world.keysBehind.push({ key: event.key, isModal: flag.isModalOpen(), phase: 'bubble' }));
    Object.assign(window, { kolvexTest: world });
  });
}

async function showOverFocusedCanvas(page: Page): Promise<void> {
  await page.click('[data-testid="board-canvas"]');
  await page.evaluate(() => (window as unknown as Globals).kolvexTest.show());
  await page.waitForSelector('[data-testid="close-dialog"]');
}

const focusedTestId = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.testid ?? null);
const world = (page: Page) => page.evaluate(() => {
  const { answers, canvasPresses, keysBehind, isModalOpen } = (window as unknown as Globals).kolvexTest;
  return { answers: [...answers], canvasPresses, keysBehind: [...keysBehind], isModal: isModalOpen(), isShown: !!document.querySelector('.close-dialog-overlay') };
});

describe('the close dialog with real input in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('shows its texts, names and look, with Save focused', async () => {
    await setUp(page);
    await showOverFocusedCanvas(page);
    const shown = await page.evaluate(() => {
      const overlay = document.querySelector<HTMLElement>('[data-testid="close-dialog-overlay"]')!;
      const dialog = overlay.querySelector<HTMLElement>('[data-testid="close-dialog"]')!;
      const style = getComputedStyle(overlay);
      return {
        overlay: overlay.className,
        dialog: dialog.className,
        role: dialog.getAttribute('role'),
        isModal: dialog.getAttribute('aria-modal'),
        labelledBy: document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent,
        describedBy: document.getElementById(dialog.getAttribute('aria-describedby')!)!.className,
        row: dialog.querySelector('.close-dialog-buttons')!.className,
        buttons: [...dialog.querySelectorAll('button')].map((b) => [b.dataset.testid, b.className, b.textContent]),
        zIndex: style.zIndex,
        shade: style.backgroundColor,
        saveColour: getComputedStyle(dialog.querySelector('.close-dialog-save')!).backgroundColor,
      };
    });
    expect(shown).toEqual({
      overlay: 'browser-dialog-overlay close-dialog-overlay',
      dialog: 'browser-dialog close-dialog',
      role: 'dialog',
      isModal: 'true',
      labelledBy: 'Save changes to this board?',
      describedBy: 'close-dialog-detail',
      row: 'browser-dialog-buttons close-dialog-buttons',
      buttons: [
        ['close-save', 'browser-dialog-button browser-dialog-confirm close-dialog-save', 'Save'],
        ['close-discard', 'browser-dialog-button close-dialog-discard', "Don't Save"],
        ['close-cancel', 'browser-dialog-button browser-dialog-cancel close-dialog-cancel', 'Cancel'],
      ],
      zIndex: '160',
      shade: 'rgba(0, 0, 0, 0.42)',
      saveColour: 'rgb(10, 132, 255)',
    });
    expect(await page.textContent('#close-dialog-detail')).toBe("Your changes will be lost if you don't save them.");
    expect(await focusedTestId(page)).toBe('close-save');
  });

  it('keeps Tab among its buttons, ignores presses beside it and holds the page keys', async () => {
    const order: (string | null)[] = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      order.push(await focusedTestId(page));
    }
    expect(order).toEqual(['close-discard', 'close-cancel', 'close-save', 'close-cancel', 'close-discard']);

    await page.mouse.click(8, 8);
    await page.mouse.click(890, 590, { button: 'right' });
    expect(await focusedTestId(page)).toBe('close-discard');

    await page.keyboard.press('Control+KeyZ');
    await page.keyboard.press('Delete');
    const state = await world(page);
    expect(state.canvasPresses).toBe(1);
    expect(state.isShown).toBe(true);
    // Only the window's capture phase sees them, with the modal flag set; nothing below the dialog does.
    expect(state.keysBehind.filter((k) => k.key === 'z' || k.key === 'Delete')).toEqual([
      { key: 'z', isModal: true, phase: 'capture' },
      { key: 'Delete', isModal: true, phase: 'capture' },
    ]);
  });

  it('answers cancel on Escape, stops the key there and gives the focus back to the canvas', async () => {
    await page.keyboard.press('Escape');
    const state = await world(page);
    expect(state.answers).toEqual(['cancel']);
    expect(state.isShown).toBe(false);
    expect(state.isModal).toBe(false);
    expect(state.keysBehind.filter((k) => k.key === 'Escape')).toEqual([{ key: 'Escape', isModal: true, phase: 'capture' }]);
    expect(await focusedTestId(page)).toBe('board-canvas');
  });

  it('answers each button, by mouse and by Enter', async () => {
    await showOverFocusedCanvas(page);
    const dontSave = (await page.locator('[data-testid="close-discard"]').boundingBox())!;
    await page.mouse.click(dontSave.x + dontSave.width / 2, dontSave.y + dontSave.height / 2);
    await showOverFocusedCanvas(page);
    await page.keyboard.press('Enter');
    await showOverFocusedCanvas(page);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Space');
    const state = await world(page);
    expect(state.answers).toEqual(['cancel', 'discard', 'save', 'cancel']);
    expect(state.isShown).toBe(false);
    expect(await focusedTestId(page)).toBe('board-canvas');
  });

  it('sends Tab to Save and Shift+Tab to Cancel when no button has the focus', async () => {
    await showOverFocusedCanvas(page);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press('Tab');
    const afterTab = await focusedTestId(page);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press('Shift+Tab');
    expect([afterTab, await focusedTestId(page)]).toEqual(['close-save', 'close-cancel']);
    await page.keyboard.press('Escape');
  });
});

describe('a close during a save that never answers, in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('offers Keep Waiting first, and Close Without Saving closes', async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const dialogs: typeof import('./showCloseDialog.ts') = await load('/commands/showCloseDialog.ts');
      const guards: typeof import('./CloseGuard.ts') = await load('/commands/CloseGuard.ts');
      const results: unknown[] = [];
      const guard = new guards.CloseGuard({
        hungSaveMs: 0,
        host: { commit: () => {}, isDirty: () => true, save: () => new Promise<boolean>(() => {}), prompt: dialogs.showCloseDialog },
      });
      const request = () =>
        void guard
          .requestClose({ closeWindow: async () => true, askCloseDuringSave: dialogs.showCloseDuringSaveDialog })
          .then((result) => results.push(result));
      Object.assign(window, { kolvexClose: { request, results } });
      request();
    });
    const results = () => page.evaluate(() => (window as unknown as { kolvexClose: { results: unknown[] } }).kolvexClose.results);
    const request = () => page.evaluate(() => (window as unknown as { kolvexClose: { request(): void } }).kolvexClose.request());

    await page.waitForSelector('[data-testid="close-dialog"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid="close-dialog"]', { state: 'detached' });

    await request();
    await page.waitForSelector('[data-testid="close-wait-dialog"]');
    expect(await page.textContent('#close-wait-dialog-title')).toBe('This board is still being saved.');
    expect(await page.textContent('#close-wait-dialog-detail')).toBe('Close now and lose the changes not saved yet?');
    expect(await focusedTestId(page)).toBe('close-keep-waiting');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="close-wait-dialog"]', { state: 'detached' });
    expect(await results()).toEqual([{ outcome: 'cancelled', isClosed: false }]);

    await request();
    await page.click('[data-testid="close-without-saving"]');
    await expect.poll(results).toEqual([
      { outcome: 'cancelled', isClosed: false },
      { outcome: 'discarded', isClosed: true },
    ]);
  });
});

describe('the Help flows in a plain browser', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('end silently without a page error', async () => {
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    const settled = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const updates: typeof import('./checkForUpdates.ts') = await load('/commands/checkForUpdates.ts');
      const feedback: typeof import('./sendFeedback.ts') = await load('/commands/sendFeedback.ts');
      await updates.checkForUpdates();
      await feedback.sendFeedback();
      return document.body.childElementCount;
    });
    await page.waitForTimeout(100);
    expect({ errors, settled }).toEqual({ errors: [], settled: 0 });
  });
});

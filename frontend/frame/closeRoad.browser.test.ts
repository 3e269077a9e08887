import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../test/browser.ts';

// The board window's close road in Chromium, wired as the page starts it:
// Ctrl+Q and Exit ask through the close dialog, the keys meant for the
// dialog never reach the board behind it, and the focus returns to the
// board canvas. In a plain browser a changed board asks the browser's own
// question before the page goes.

let context: BrowserContext;
let profile: string;

beforeAll(async () => {
  profile = mkdtempSync(join(tmpdir(), 'kolvex-close-'));
  context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport: { width: 900, height: 600 } });
});

afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});

async function openBoard(): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${inject('pageOrigin')}/index.html?scene=basic.kolvex`);
  await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
  return page;
}

const kolvex = <T>(page: Page, script: string): Promise<T> => page.evaluate(`(() => { const k = window.__kolvex; ${script} })()`) as Promise<T>;

interface BoardState {
  count: number;
  dirty: boolean;
  editing: boolean;
  dialog: { title: string; detail: string; buttons: string[] } | null;
  focused: string | null;
}

const state = (page: Page) =>
  kolvex<BoardState>(
    page,
    `const active = document.activeElement;
     return { count: k.scene.items.length, dirty: k.isDirty(), editing: k.noteEditingActive(), dialog: k.closeDialog(),
              focused: active ? active.dataset.testid ?? active.id ?? active.tagName : null };`,
  );

const DIALOG = { title: 'Save changes to this board?', detail: "Your changes will be lost if you don't save them.", buttons: ['Save', "Don't Save", 'Cancel'] };

describe('the close road with trusted input', () => {
  let page: Page;
  beforeAll(async () => {
    page = await openBoard();
  });
  afterAll(async () => page?.close());

  it('asks on Ctrl+Q over a changed board; keys for the board do nothing meanwhile; Escape gives the canvas its focus back', async () => {
    // A press on the blank board focuses the canvas; a picture deleted by key makes the board changed.
    await page.mouse.click(20, 560);
    await kolvex(page, 'k.selectItems([k.sceneItemIDs()[0]]);');
    await page.keyboard.press('Delete');
    expect(await state(page)).toMatchObject({ count: 2, dirty: true, focused: 'board' });

    await page.keyboard.press('Control+q');
    expect(await state(page)).toMatchObject({ dialog: DIALOG, focused: 'close-save' });

    await kolvex(page, 'k.selectItems([k.sceneItemIDs()[0]]);');
    const board = () => kolvex(page, 'return [k.scene.items.length, k.commandState("lockBoard"), k.scene.items[0].center, k.undoDepth(), k.noteEditingActive()]');
    const before = await board();
    for (const key of ['Control+z', 'Delete', 'Control+a', 'Control+l', 'ArrowLeft', 'Control+s', 'F2']) await page.keyboard.press(key);
    expect(await board()).toEqual(before);
    expect((await state(page)).dialog).toEqual(DIALOG);
    // Tab wraps among the three buttons.
    const stops: (string | null)[] = [];
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('Tab');
      stops.push((await state(page)).focused);
    }
    expect(stops).toEqual(['close-discard', 'close-cancel', 'close-save']);

    await page.keyboard.press('Escape');
    expect(await state(page)).toMatchObject({ count: 2, dirty: true, dialog: null, focused: 'board' });
    // The board takes its keys again.
    await page.keyboard.press('Control+z');
    expect((await state(page)).count).toBe(3);
  });

  it('presses the focused button with Enter, also over a selected note that Enter would edit', async () => {
    await kolvex(page, 'k.addNote(100, 100); k.typeNoteText("a note"); k.commitNote();');
    await page.mouse.click(20, 560);
    await kolvex(page, 'k.selectItems([k.scene.items.at(-1).id]);');
    expect(await kolvex(page, 'return [k.scene.items.at(-1).kind, k.isDirty()]')).toEqual(['note', true]);
    await page.keyboard.press('Control+q');
    await page.keyboard.press('Shift+Tab');
    expect((await state(page)).focused).toBe('close-cancel');
    await page.keyboard.press('Enter');
    expect(await state(page)).toMatchObject({ dialog: null, editing: false, focused: 'board', dirty: true });
  });

  it('ignores presses beside the dialog and answers Cancel pressed with the mouse', async () => {
    await kolvex(page, 'void k.requestClose();');
    await page.waitForSelector('[data-testid="close-dialog"]');
    const count = (await state(page)).count;
    await page.mouse.click(20, 560);
    await page.mouse.dblclick(450, 80);
    expect(await state(page)).toMatchObject({ count, dialog: DIALOG, focused: 'close-save', editing: false });
    const cancel = await page.locator('[data-testid="close-cancel"]').boundingBox();
    await page.mouse.click(cancel!.x + cancel!.width / 2, cancel!.y + cancel!.height / 2);
    expect(await state(page)).toMatchObject({ count, dialog: null, dirty: true });
  });
});

describe('a plain browser', () => {
  it("asks the browser's own question before leaving a changed board, and none for a clean one", async () => {
    const changed = await openBoard();
    const asked: string[] = [];
    changed.on('dialog', (dialog) => {
      asked.push(dialog.type());
      void dialog.dismiss();
    });
    // The browser asks only after the user touched the page.
    await changed.mouse.click(20, 560);
    await kolvex(changed, 'k.selectItems([k.sceneItemIDs()[0]]);');
    await changed.keyboard.press('Delete');
    await changed.close({ runBeforeUnload: true });
    await expect.poll(() => asked).toEqual(['beforeunload']);
    expect(changed.isClosed()).toBe(false);
    await changed.close();

    const clean = await openBoard();
    const cleanAsked: string[] = [];
    clean.on('dialog', (dialog) => void cleanAsked.push(dialog.type()));
    await clean.mouse.click(20, 560);
    await clean.close({ runBeforeUnload: true });
    await expect.poll(() => clean.isClosed()).toBe(true);
    expect(cleanAsked).toEqual([]);
  });
});

import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';
import { NOTE_INJECTION_EXPECTED } from '../test/noteInjectionProbe.ts';
import { expectSameNoteLines } from '../test/noteLinesExpectation.ts';
import type { NoteLinesRow } from '../test/noteLinesProbe.ts';

// The note editor over a board view in Chromium, typed into with trusted
// keys and dragged with the trusted mouse. The canvas fills the 900 x 600
// window at zoom 1, so a board point (x, y) is at (450 + x, 300 + y).
describe('note editor with trusted input', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { mountBoardView } = await load('/test/boardViewKit.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      await load('/styles/note.css');
      (window as any).kit = {
        make() {
          (window as any).view?.dispose();
          const { session, view } = mountBoardView();
          Object.assign(window as any, { view, session });
        },
        // An existing note, 160 wide, with text.
        note(text: string, x = 0, y = 0) {
          const session = (window as any).session;
          const note = new BoardItem('note');
          note.text = text;
          note.center = { x, y };
          note.size = { width: 160, height: 80 };
          session.scene.items.push(note);
          return note.id;
        },
        editor: () => document.querySelector('.note-editor-text') as HTMLElement | null,
        summary() {
          const view = (window as any).view;
          const scene = (window as any).session.scene;
          return { items: scene.items.length, depth: view.undoDepth(), dirty: scene.dirty, editing: view.noteEditingActive() };
        },
      };
    });
  });

  beforeEach(async () => {
    await page.evaluate(() => (window as any).kit.make());
  });

  const summary = () => page.evaluate(() => (window as any).kit.summary());
  const firstText = () => page.evaluate(() => (window as any).session.scene.items[0]?.text as string | undefined);

  it('types into a new note: Enter breaks the line, Tab and Shift+Tab insert a tab, Escape finishes with one entry', async () => {
    await page.evaluate(() => (window as any).view.addNote({ x: 0, y: 0 }));
    await page.keyboard.type('hello');
    await page.keyboard.press('Enter');
    await page.keyboard.type('x');
    await page.keyboard.press('Tab');
    await page.keyboard.type('y');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.type('z');
    expect(await page.evaluate(() => (window as any).view.editingNoteText())).toBe('hello\nx\ty\tz');
    await page.keyboard.press('Escape');
    expect(await firstText()).toBe('hello\nx\ty\tz');
    expect(await summary()).toEqual({ items: 1, depth: 1, dirty: true, editing: false });
  });

  it('finishes on Ctrl+Enter and drops trailing line breaks', async () => {
    await page.evaluate(() => (window as any).view.addNote());
    await page.keyboard.type('a');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+Enter');
    expect(await firstText()).toBe('a');
    expect((await summary()).editing).toBe(false);
  });

  it('moves the caret onto the new line after a trailing line break', async () => {
    await page.evaluate(() => (window as any).view.addNote({ x: 0, y: 0 }));
    await page.keyboard.type('a');
    const caretTop = () =>
      page.evaluate(() => {
        const range = document.getSelection()!.getRangeAt(0).cloneRange();
        const rects = range.getClientRects();
        const marker = document.createElement('span');
        if (rects.length > 0) return rects[0].top;
        range.insertNode(marker);
        const top = marker.getBoundingClientRect().top;
        marker.remove();
        return top;
      });
    const first = await caretTop();
    await page.keyboard.press('Enter');
    expect(await caretTop()).toBeGreaterThan(first + 10);
  });

  it('removes a blank new note without an entry and leaves the board clean', async () => {
    await page.evaluate(() => (window as any).view.addNote());
    await page.keyboard.type('  ');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    expect(await summary()).toEqual({ items: 0, depth: 0, dirty: false, editing: false });
  });

  it('records nothing for an opened note that was only refitted', async () => {
    const before = await page.evaluate(() => {
      const id = (window as any).kit.note('Move me');
      (window as any).view.beginNoteEditing(id, false);
      return id;
    });
    expect(await page.evaluate(() => (window as any).session.scene.items[0].size.height)).toBeCloseTo(35.2, 6);
    await page.keyboard.press('Escape');
    expect(await summary()).toMatchObject({ depth: 0, dirty: false });
    expect(await page.evaluate((id) => (window as any).session.scene.items.find((i: any) => i.id === id).size, before)).toEqual({ width: 160, height: 80 });
  });

  it('records one entry for a width-handle drag, the left edge fixed', async () => {
    await page.evaluate(() => (window as any).view.beginNoteEditing((window as any).kit.note('Move me'), false));
    const handle = await page.evaluate(() => (window as any).view.noteWidthHandleScreenPoint(3));
    expect(handle).toEqual({ x: 530, y: expect.closeTo(300 - 40 + 35.2 / 2, 6) });
    await page.mouse.move(handle.x, handle.y);
    await page.mouse.down();
    await page.mouse.move(handle.x + 50, handle.y, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.press('Escape');
    const note = await page.evaluate(() => (window as any).session.scene.items[0]);
    expect(note.size.width).toBeCloseTo(210, 6);
    expect(note.center.x - note.size.width / 2).toBeCloseTo(-80, 6);
    expect((await summary()).depth).toBe(1);
  });

  it.each([
    ['upright', false, 1],
    ['mirrored on a flipped board', true, -1],
  ])('lays the text on the note’s screen rectangle, %s', async (_name, flipped, scaleX) => {
    const result = await page.evaluate((flip) => {
      const view = (window as any).view;
      const id = (window as any).kit.note('Some text', 100, 50);
      if (flip) view.flipBoard(0);
      view.beginNoteEditing(id, false);
      const note = (window as any).session.scene.items[0];
      const a = view.screenPoint({ x: note.center.x - note.size.width / 2, y: note.center.y - note.size.height / 2 });
      const b = view.screenPoint({ x: note.center.x + note.size.width / 2, y: note.center.y + note.size.height / 2 });
      const rect = (window as any).kit.editor().getBoundingClientRect();
      const matrix = new DOMMatrix(getComputedStyle((window as any).kit.editor()).transform);
      return {
        expected: [Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y)],
        actual: [rect.left, rect.top, rect.right, rect.bottom],
        scaleX: matrix.a,
      };
    }, flipped);
    result.actual.forEach((v, i) => expect(Math.abs(v - result.expected[i])).toBeLessThanOrEqual(1));
    expect(result.scaleX).toBe(scaleX);
  });

  it('lists 20 among the sizes of a size-20 note, active, and shows “20 ▾”', async () => {
    const menu = await page.evaluate(async () => {
      const id = (window as any).kit.note('Big');
      (window as any).session.scene.items[0].fontSize = 20;
      (window as any).view.beginNoteEditing(id, false);
      const button = document.querySelector('[data-note-format="size"]') as HTMLButtonElement;
      button.click();
      const entries = [...document.querySelectorAll('.note-format-menu .note-format-item')] as HTMLElement[];
      return {
        label: button.textContent,
        entries: entries.slice(0, 6).map((e) => e.textContent),
        active: entries.filter((e) => e.dataset.active === 'true').map((e) => e.textContent),
      };
    });
    expect(menu).toEqual({ label: '20 ▾', entries: ['12', '14', '16', '18', '20', '24'], active: ['20'] });
  });

  it('applies a size from the menu as one entry and gives the focus back to the text', async () => {
    await page.evaluate(() => (window as any).view.beginNoteEditing((window as any).kit.note('Big'), false));
    await page.click('[data-note-format="size"]');
    await page.click('.note-format-item:text-is("32")');
    expect(await page.evaluate(() => [document.activeElement?.className, document.querySelector('.note-format-menu')])).toEqual([
      'note-editor-text',
      null,
    ]);
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => (window as any).session.scene.items[0].fontSize)).toBe(32);
    expect((await summary()).depth).toBe(1);
  });

  it('commits the edit and undoes it when undo comes in the middle of typing; redo replays it', async () => {
    await page.evaluate(() => (window as any).view.beginNoteEditing((window as any).kit.note('old'), false));
    await page.keyboard.press('End');
    await page.keyboard.type(' new');
    expect(await page.evaluate(() => (window as any).view.undo())).toBe(true);
    expect(await firstText()).toBe('old');
    expect(await summary()).toMatchObject({ depth: 0, editing: false });
    expect(await page.evaluate(() => (window as any).view.redo())).toBe(true);
    expect(await firstText()).toBe('old new');
  });
});

describe('note text stays text', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('shows markup in a note as text, and takes only the plain text of pasted or dropped markup', async () => {
    const result = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { noteInjectionProbe } = await load('/test/noteInjectionProbe.ts');
      return noteInjectionProbe();
    });
    expect(result).toEqual(NOTE_INJECTION_EXPECTED);
  });
});

describe('note lines at any zoom', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('breaks a 112-character sentence into the same lines in the editor and on the card, kerning off', async () => {
    const rows: NoteLinesRow[] = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { noteLinesProbe } = await load('/test/noteLinesProbe.ts');
      return noteLinesProbe();
    });
    expectSameNoteLines(rows);
  });
});

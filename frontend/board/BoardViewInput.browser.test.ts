import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// Board input with trusted input in Chromium: Playwright's mouse, keyboard
// and wheel, and touches through the DevTools protocol. The canvas fills
// the 900 x 600 window at zoom 1, so the board origin is at (450, 300).
// Three 100 x 100 cards: a picture a at (-250, 0), a picture b at the
// origin and a note c at (250, 0), none selected.
const A = { x: 200, y: 300 };
const B = { x: 450, y: 300 };
const C = { x: 700, y: 300 };
const BLANK = { x: 450, y: 520 };
// Presses on one spot this far apart never make a double click.
const APART_MS = 450;

interface Board {
  count: number;
  selected: string[];
  centers: Record<string, { x: number; y: number }>;
  zoom: number;
  depth: number;
  dirty: boolean;
  editing: string | null;
  focusInEditor: boolean;
}

describe('board input with trusted input', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { mountBoardView, deleteOnlyRouter } = await load('/test/boardViewKit.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const { ShortcutStore } = await load('/commands/ShortcutStore.ts');
      const { MemoryStorage } = await load('/commands/pageStorage.ts');
      const { isViewKeyCombo } = await load('/commands/keyCombos.ts');
      const picture = document.createElement('canvas');
      picture.width = 4;
      picture.height = 4;
      const w = window as any;
      w.kit = {
        make() {
          w.view?.dispose();
          const { session, view } = mountBoardView();
          const names = ['a', 'b', 'c'];
          [-250, 0, 250].forEach((x, i) => {
            const item = new BoardItem(i === 2 ? 'note' : 'image');
            item.id = names[i];
            item.center = { x, y: 0 };
            item.size = { width: 100, height: 100 };
            if (i === 2) item.text = 'note';
            session.scene.items.push(item);
            if (i < 2) session.pictures.set(item.id, { source: picture, width: 4, height: 4, tier: 'thumb' });
          });
          const store = new ShortcutStore({ storage: new MemoryStorage() });
          view.commandRouter = deleteOnlyRouter(view, (e: KeyboardEvent) => store.commandForEvent(e), isViewKeyCombo);
          view.drawNow();
          Object.assign(w, { view, session });
        },
        board() {
          const scene = w.session.scene;
          const root = document.querySelector('.note-editor-root');
          return {
            count: scene.items.length,
            selected: [...scene.selection].sort(),
            centers: Object.fromEntries(scene.items.map((it: any) => [it.id, { ...it.center }])),
            zoom: scene.camera.zoom,
            depth: w.view.undoDepth(),
            dirty: scene.dirty,
            editing: w.view.editingNote(),
            focusInEditor: !!root && root.contains(document.activeElement),
          };
        },
      };
    });
  });

  beforeEach(async () => {
    await page.evaluate(() => (window as any).kit.make());
    await page.mouse.move(5, 595);
    await page.waitForTimeout(APART_MS);
  });

  const board = (): Promise<Board> => page.evaluate(() => (window as any).kit.board());

  async function drag(from: { x: number; y: number }, to: { x: number; y: number }, steps = 8): Promise<void> {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps });
    await page.mouse.up();
  }

  describe('mouse', () => {
    it('a click selects and brings the card to the front as one entry, a drag moves as one, a marquee selects what it touches', async () => {
      await page.mouse.click(B.x, B.y);
      let state = await board();
      expect(state.selected).toEqual(['b']);
      expect(await page.evaluate(() => (window as any).session.scene.items.map((it: any) => it.id).join(''))).toBe('acb');
      expect(state.depth).toBe(1);
      await page.waitForTimeout(APART_MS);
      // Already on top: the press alone records nothing more.
      await page.mouse.click(B.x, B.y);
      expect((await board()).depth).toBe(1);
      await page.waitForTimeout(APART_MS);
      await drag(B, { x: B.x + 40, y: B.y + 25 });
      state = await board();
      expect(state.centers.b).toEqual({ x: 40, y: 25 });
      expect([state.depth, state.dirty]).toEqual([2, true]);
      await page.waitForTimeout(APART_MS);
      await drag({ x: 100, y: 200 }, { x: 460, y: 400 });
      state = await board();
      expect(state.selected).toEqual(['a', 'b']);
      expect(state.depth).toBe(2);
    });

    it('a double click on the blank board adds a note there with the focus in its text; typing fills it; Escape leaves one entry', async () => {
      await page.mouse.dblclick(BLANK.x, BLANK.y);
      let state = await board();
      expect(state.count).toBe(4);
      expect(state.editing).not.toBeNull();
      expect(state.focusInEditor).toBe(true);
      const id = state.editing!;
      expect(state.centers[id].x).toBeCloseTo(0, 6);
      await page.keyboard.type('Hello board');
      await page.keyboard.press('Escape');
      state = await board();
      const text = await page.evaluate((noteId) => (window as any).session.scene.item(noteId)?.text, id);
      expect(text).toBe('Hello board');
      expect([state.editing, state.depth, state.dirty]).toEqual([null, 1, true]);
    });

    it('two clicks 300 ms apart on the blank board add nothing', async () => {
      await page.mouse.click(BLANK.x, BLANK.y);
      await page.waitForTimeout(300);
      await page.mouse.click(BLANK.x, BLANK.y);
      const state = await board();
      expect([state.count, state.editing, state.depth]).toEqual([3, null, 0]);
    });

    it('a double click on a note opens it, and what is typed is recorded', async () => {
      await page.mouse.dblclick(C.x, C.y);
      let state = await board();
      expect([state.editing, state.focusInEditor]).toEqual(['c', true]);
      await page.keyboard.press('End');
      await page.keyboard.type('!');
      await page.keyboard.press('Escape');
      state = await board();
      expect(await page.evaluate(() => (window as any).session.scene.item('c').text)).toBe('note!');
      expect([state.depth, state.dirty]).toEqual([1, true]);
      await page.evaluate(() => (window as any).view.undo());
      expect(await page.evaluate(() => (window as any).session.scene.item('c').text)).toBe('note');
    });

    it('a double click on a picture zooms to it; a second returns the camera', async () => {
      await page.mouse.dblclick(A.x, A.y);
      let state = await board();
      expect(state.selected).toEqual(['a']);
      expect(state.zoom).toBeGreaterThan(2);
      expect(await page.evaluate(() => (window as any).view.focusedItemId())).toBe('a');
      await page.waitForTimeout(APART_MS);
      await page.mouse.dblclick(450, 300);
      state = await board();
      expect(state.zoom).toBe(1);
      expect(await page.evaluate(() => (window as any).session.scene.camera.center)).toEqual({ x: 0, y: 0 });
      // The first press brought the picture to the front; the camera is no edit.
      expect(state.depth).toBe(1);
    });

    it('a Z drag of 100 px multiplies the zoom by e^0.4 with the board point under the press fixed', async () => {
      await page.keyboard.down('z');
      await drag({ x: 300, y: 200 }, { x: 400, y: 260 });
      await page.keyboard.up('z');
      const state = await board();
      expect(state.zoom).toBeCloseTo(Math.exp(0.4), 9);
      const under = await page.evaluate(() => (window as any).view.boardPoint({ x: 300, y: 200 }));
      expect(under.x).toBeCloseTo(-150, 6);
      expect(under.y).toBeCloseTo(-100, 6);
      expect([state.depth, state.dirty]).toEqual([0, false]);
    });

    it('a Ctrl wheel (a trackpad pinch) zooms by e^(-0.012 deltaY) and never zooms the page', async () => {
      await page.mouse.move(300, 200);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, -50);
      await page.keyboard.up('Control');
      await expect.poll(async () => (await board()).zoom).toBeCloseTo(Math.exp(0.6), 9);
      const pageZoom = await page.evaluate(() => [window.visualViewport?.scale, window.devicePixelRatio]);
      expect(pageZoom).toEqual([1, 1]);
    });
  });

  describe('keys', () => {
    it.each([
      ['', 20],
      ['Shift', 200],
    ])('ArrowRight held for 20 repeats with %s moves 20 units a step (%s) in one entry', async (modifier, distance) => {
      await page.evaluate(() => (window as any).view.selectItems(['b']));
      if (modifier) await page.keyboard.down(modifier);
      for (let i = 0; i < 20; i++) await page.keyboard.down('ArrowRight');
      await page.keyboard.up('ArrowRight');
      if (modifier) await page.keyboard.up(modifier);
      const state = await board();
      expect(state.centers.b).toEqual({ x: distance, y: 0 });
      expect(state.depth).toBe(1);
      await page.evaluate(() => (window as any).view.undo());
      expect((await board()).centers.b).toEqual({ x: 0, y: 0 });
    });

    it('Delete goes to the command router, which deletes the selection as one entry', async () => {
      await page.evaluate(() => (window as any).view.selectItems(['a']));
      await page.keyboard.press('Delete');
      const state = await board();
      expect([state.count, state.depth, state.dirty]).toEqual([2, 1, true]);
    });
  });

  describe('touch', () => {
    let cdp: CDPSession;
    beforeEach(async () => {
      cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    });

    const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', points: { x: number; y: number; id: number }[]) =>
      cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });

    it('two fingers zoom by the distance ratio about their midpoint', async () => {
      const before = await page.evaluate(() => (window as any).view.boardPoint({ x: 500, y: 150 }));
      await touch('touchStart', [{ x: 400, y: 150, id: 1 }]);
      await touch('touchStart', [{ x: 400, y: 150, id: 1 }, { x: 500, y: 150, id: 2 }]);
      // One finger moves: from 100 to 200 px apart, about the new midpoint.
      await touch('touchMove', [{ x: 400, y: 150, id: 1 }, { x: 600, y: 150, id: 2 }]);
      await touch('touchEnd', []);
      const state = await board();
      expect(state.zoom).toBeCloseTo(2, 9);
      const after = await page.evaluate(() => (window as any).view.boardPoint({ x: 500, y: 150 }));
      expect(after.x).toBeCloseTo(before.x, 6);
      expect(after.y).toBeCloseTo(before.y, 6);
      expect(state.depth).toBe(0);
    });

    it('a pinch during a move records the move', async () => {
      await touch('touchStart', [{ x: B.x, y: B.y, id: 1 }]);
      await touch('touchMove', [{ x: B.x + 30, y: B.y, id: 1 }]);
      await touch('touchStart', [{ x: B.x + 30, y: B.y, id: 1 }, { x: 700, y: 500, id: 2 }]);
      await touch('touchEnd', []);
      const state = await board();
      expect(state.centers.b).toEqual({ x: 30, y: 0 });
      // The press brought b to the front and the move changed it: one entry.
      expect([state.depth, state.dirty]).toEqual([1, true]);
      await page.evaluate(() => (window as any).view.undo());
      expect((await board()).centers.b).toEqual({ x: 0, y: 0 });
    });
  });
});

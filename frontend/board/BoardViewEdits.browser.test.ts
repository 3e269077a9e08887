import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// The board view's edit tools driven with trusted input in Chromium: the
// image controls, frame resize, the wheel, and undo in the middle of an
// action. The canvas fills the 900 x 600 window, so page and canvas points
// agree; one 300 x 200 picture sits at the board origin, zoom 1, selected,
// which puts its centre at (450, 300) and the control bar at (390, 12).
const ZOOM_BUTTON = { x: 408, y: 30 };
const ROTATE_BUTTON = { x: 436, y: 30 };
const FLIP_BUTTON = { x: 464, y: 30 };
const RESET_BUTTON = { x: 492, y: 30 };

interface ItemState {
  center: { x: number; y: number };
  size: { width: number; height: number };
  contentZoom: number;
  contentScale: { width: number; height: number };
  contentOffset: { x: number; y: number };
  rotation: number;
  flipX: boolean;
}

describe('BoardView edit tools with trusted input', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { mountBoardView } = await load('/test/boardViewKit.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const { contentRect } = await load('/board/selectionGeometry.ts');
      const picture = document.createElement('canvas');
      picture.width = 4;
      picture.height = 4;
      (window as any).kit = {
        BoardItem,
        contentRect,
        make() {
          (window as any).view?.dispose();
          const { session, view } = mountBoardView();
          const item = new BoardItem('image');
          item.size = { width: 300, height: 200 };
          session.scene.items.push(item);
          session.scene.selection.add(item.id);
          session.pictures.set(item.id, { source: picture, width: 4, height: 4, tier: 'thumb' });
          view.drawNow();
          Object.assign(window as any, { view, session, item: () => session.scene.items.find((i: any) => i.id === item.id) });
        },
        state() {
          const it = (window as any).item();
          return JSON.parse(
            JSON.stringify({
              center: it.center,
              size: it.size,
              contentZoom: it.contentZoom,
              contentScale: it.contentScale,
              contentOffset: it.contentOffset,
              rotation: it.rotation,
              flipX: it.flipX,
            }),
          );
        },
      };
    });
  });

  beforeEach(async () => {
    await page.evaluate(() => (window as any).kit.make());
    await page.mouse.move(10, 590);
  });

  const state = (): Promise<ItemState> => page.evaluate(() => (window as any).kit.state());
  const depth = (): Promise<number> => page.evaluate(() => (window as any).view.undoDepth());

  async function drag(from: { x: number; y: number }, to: { x: number; y: number }, steps = 6): Promise<void> {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, { steps });
    await page.mouse.up();
  }

  async function shiftClick(at: { x: number; y: number }): Promise<void> {
    await page.keyboard.down('Shift');
    await page.mouse.click(at.x, at.y);
    await page.keyboard.up('Shift');
  }

  describe('image controls', () => {
    it('zooms the content by 1.25 per click, 0.8 with Shift, one entry each, never beyond 8', async () => {
      await page.mouse.click(ZOOM_BUTTON.x, ZOOM_BUTTON.y);
      expect((await state()).contentZoom).toBeCloseTo(1.25, 12);
      await shiftClick(ZOOM_BUTTON);
      expect((await state()).contentZoom).toBeCloseTo(1, 12);
      expect(await depth()).toBe(2);
      await page.evaluate(() => ((window as any).item().contentZoom = 7.9));
      await page.waitForTimeout(450);
      await page.mouse.click(ZOOM_BUTTON.x, ZOOM_BUTTON.y);
      expect((await state()).contentZoom).toBe(8);
      await page.waitForTimeout(450);
      await page.mouse.click(ZOOM_BUTTON.x, ZOOM_BUTTON.y);
      // Already at 8: nothing changed, nothing recorded.
      expect(await depth()).toBe(3);
    });

    it('multiplies the content zoom by e for a drag of 125 px to the right', async () => {
      await drag(ZOOM_BUTTON, { x: ZOOM_BUTTON.x + 125, y: ZOOM_BUTTON.y });
      expect((await state()).contentZoom).toBeCloseTo(Math.E, 9);
      expect(await depth()).toBe(1);
    });

    it('turns the content 45 degrees per click, back with Shift, and a Shift drag lands on multiples of 45', async () => {
      await page.mouse.click(ROTATE_BUTTON.x, ROTATE_BUTTON.y);
      expect((await state()).rotation).toBeCloseTo(Math.PI / 4, 12);
      await shiftClick(ROTATE_BUTTON);
      expect((await state()).rotation).toBeCloseTo(0, 12);
      await page.waitForTimeout(450);
      await page.keyboard.down('Shift');
      await drag(ROTATE_BUTTON, { x: 700, y: 200 });
      await page.keyboard.up('Shift');
      const rotation = (await state()).rotation;
      expect(Math.abs(rotation)).toBeGreaterThan(0.1);
      expect(rotation / (Math.PI / 4)).toBeCloseTo(Math.round(rotation / (Math.PI / 4)), 9);
      expect(await depth()).toBe(3);
    });

    it('mirrors on the press and shows the flip dot', async () => {
      await page.mouse.click(FLIP_BUTTON.x, FLIP_BUTTON.y);
      expect((await state()).flipX).toBe(true);
      const dot = await page.evaluate(() => (window as any).view.hoverControlsState().flipDot);
      expect(dot).toEqual({ x: 471, y: 19, width: 4, height: 4 });
      expect(await depth()).toBe(1);
    });

    it('keeps the reset button dimmed and inert for an untransformed picture, then resets', async () => {
      const before = await page.evaluate(() => (window as any).view.hoverControlsState().buttons.map((b: any) => b.active));
      expect(before).toEqual([true, true, true, false]);
      await page.mouse.click(RESET_BUTTON.x, RESET_BUTTON.y);
      expect(await depth()).toBe(0);
      await page.mouse.click(ZOOM_BUTTON.x, ZOOM_BUTTON.y);
      await page.waitForTimeout(450);
      await page.mouse.click(RESET_BUTTON.x, RESET_BUTTON.y);
      expect((await state()).contentZoom).toBe(1);
      expect(await depth()).toBe(2);
    });

    it('pans zoomed content with the move handle, which shows only for pannable content', async () => {
      expect(await page.evaluate(() => (window as any).view.hoverControlsState().move)).toBeNull();
      await page.evaluate(() => {
        (window as any).item().contentZoom = 2;
        (window as any).view.drawNow();
      });
      const move = await page.evaluate(() => (window as any).view.hoverControlsState().move);
      expect(move).toEqual({ x: 435, y: 285, width: 30, height: 30 });
      await page.mouse.move(450, 300);
      expect(await page.evaluate(() => [(window as any).view.hoverControlsState().cursor, document.querySelector('canvas')!.title])).toEqual([
        'openHand',
        'Drag to pan zoomed image content',
      ]);
      await drag({ x: 450, y: 300 }, { x: 490, y: 300 });
      expect((await state()).contentOffset).toEqual({ x: 40, y: 0 });
      expect(await depth()).toBe(1);
    });

    it('moves the bar off the playback bar rectangle', async () => {
      const bar = await page.evaluate(() => {
        const view = (window as any).view;
        view.hoverOverlayRect = { x: 300, y: 0, width: 300, height: 60 };
        return view.hoverControlsState().bar;
      });
      expect(bar).toEqual({ x: 390, y: 68, width: 120, height: 36 });
    });
  });

  describe('frame resize', () => {
    const handle = (k: number) => page.evaluate((n) => (window as any).view.frameResizeHandleScreenPoint(n), k);

    async function frameDrag(dx: number): Promise<void> {
      const p = await handle(3);
      await page.waitForTimeout(450);
      await drag(p, { x: p.x + dx, y: p.y });
    }

    it('keeps the content in place while the frame changes', async () => {
      await page.evaluate(() => {
        Object.assign((window as any).item(), { cardRotation: 0.2, contentScale: { width: 1.5, height: 1.2 }, contentOffset: { x: 12, y: -7 } });
        (window as any).view.beginFrameResize();
      });
      const before = await page.evaluate(() => (window as any).kit.contentRect((window as any).item()));
      await frameDrag(60);
      const after = await page.evaluate(() => (window as any).kit.contentRect((window as any).item()));
      expect(after.center.x).toBeCloseTo(before.center.x, 6);
      expect(after.center.y).toBeCloseTo(before.center.y, 6);
      expect(after.size.width).toBeCloseTo(before.size.width, 6);
      expect(after.size.height).toBeCloseTo(before.size.height, 6);
      expect((await state()).size.width).not.toBeCloseTo(300, 3);
    });

    it('leaves the mode on Enter without a change, without an entry', async () => {
      await page.evaluate(() => (window as any).view.beginFrameResize());
      await page.keyboard.press('Enter');
      expect(await handle(0)).toBeNull();
      expect(await depth()).toBe(0);
    });

    it('makes one entry of two drags and Apply, whose undo restores the state before the first drag', async () => {
      const start = await state();
      await page.evaluate(() => (window as any).view.beginFrameResize());
      await frameDrag(60);
      await frameDrag(-100);
      const bar = await page.evaluate(() => (window as any).view.frameConfirmBar());
      await page.mouse.click(bar.apply.x + bar.apply.width / 2, bar.apply.y + bar.apply.height / 2);
      expect(await handle(0)).toBeNull();
      expect(await depth()).toBe(1);
      expect((await state()).size.width).toBeCloseTo(260, 6);
      await page.evaluate(() => (window as any).view.undo());
      expect(await state()).toEqual(start);
    });

    it.each([
      ['Escape', async () => page.keyboard.press('Escape')],
      [
        'a press on the confirm bar margin',
        async () => {
          const bar = await page.evaluate(() => (window as any).view.frameConfirmBar());
          await page.mouse.click(bar.bar.x + 2, bar.bar.y + 2);
        },
      ],
    ])('restores the state before two drags on %s', async (_name, leave) => {
      const start = await state();
      await page.evaluate(() => (window as any).view.beginFrameResize());
      await frameDrag(60);
      await frameDrag(40);
      await leave();
      expect(await handle(0)).toBeNull();
      expect(await state()).toEqual(start);
      expect(await depth()).toBe(0);
    });
  });

  describe('wheel', () => {
    it('zooms by 1.1 per 100 px notch about the pointer', async () => {
      await page.mouse.move(600, 250);
      const before = await page.evaluate(() => (window as any).view.boardPoint({ x: 600, y: 250 }));
      await page.mouse.wheel(0, -100);
      await page.waitForFunction(() => (window as any).session.scene.camera.zoom !== 1);
      const after = await page.evaluate(() => ({ zoom: (window as any).session.scene.camera.zoom, anchor: (window as any).view.boardPoint({ x: 600, y: 250 }) }));
      expect(after.zoom).toBeCloseTo(1.1, 12);
      expect(after.anchor.x).toBeCloseTo(before.x, 9);
      expect(after.anchor.y).toBeCloseTo(before.y, 9);
    });

    it('treats a Ctrl wheel as a trackpad pinch', async () => {
      await page.mouse.move(450, 300);
      await page.keyboard.down('Control');
      await page.mouse.wheel(0, 10);
      await page.keyboard.up('Control');
      await page.waitForFunction(() => (window as any).session.scene.camera.zoom !== 1);
      expect(await page.evaluate(() => (window as any).session.scene.camera.zoom)).toBeCloseTo(Math.exp(-0.12), 12);
    });

    it('leaves an empty board alone but still keeps the page from scrolling', async () => {
      await page.evaluate(() => {
        (window as any).session.scene.items = [];
        (window as any).wheelPrevented = null;
        document.addEventListener('wheel', (e) => ((window as any).wheelPrevented = e.defaultPrevented));
      });
      await page.mouse.move(450, 300);
      await page.mouse.wheel(0, -100);
      await page.waitForFunction(() => (window as any).wheelPrevented !== null);
      expect(await page.evaluate(() => [(window as any).wheelPrevented, (window as any).session.scene.camera.zoom])).toEqual([true, 1]);
    });
  });

  describe('undo and redo in the middle of an action', () => {
    // One flip is recorded first; the action under way must not survive the
    // undo, and undo then redo must replay exactly.
    async function withRecordedFlip(): Promise<ItemState> {
      await page.mouse.click(FLIP_BUTTON.x, FLIP_BUTTON.y);
      await page.waitForTimeout(450);
      return state();
    }

    async function expectExactReplay(flipped: ItemState): Promise<void> {
      expect(await depth()).toBe(0);
      expect((await state()).flipX).toBe(false);
      expect(await page.evaluate(() => (window as any).view.redo())).toBe(true);
      expect(await state()).toEqual(flipped);
      expect(await page.evaluate(() => [(window as any).view.canRedo(), (window as any).view.undoDepth()])).toEqual([false, 1]);
    }

    it('puts a control drag back', async () => {
      const flipped = await withRecordedFlip();
      await page.mouse.move(ZOOM_BUTTON.x, ZOOM_BUTTON.y);
      await page.mouse.down();
      await page.mouse.move(ZOOM_BUTTON.x + 80, ZOOM_BUTTON.y, { steps: 4 });
      expect((await state()).contentZoom).toBeGreaterThan(1.5);
      expect(await page.evaluate(() => (window as any).view.undo())).toBe(true);
      await page.mouse.move(ZOOM_BUTTON.x + 120, ZOOM_BUTTON.y, { steps: 2 });
      await page.mouse.up();
      expect((await state()).contentZoom).toBe(1);
      await expectExactReplay(flipped);
    });

    it('cancels a frame resize, restoring the picture first', async () => {
      const flipped = await withRecordedFlip();
      await page.evaluate(() => (window as any).view.beginFrameResize());
      const p = await page.evaluate(() => (window as any).view.frameResizeHandleScreenPoint(3));
      await drag(p, { x: p.x + 50, y: p.y });
      await page.waitForTimeout(450);
      await page.mouse.move(p.x + 50, p.y);
      await page.mouse.down();
      await page.mouse.move(p.x + 90, p.y, { steps: 3 });
      expect(await page.evaluate(() => (window as any).view.undo())).toBe(true);
      await page.mouse.up();
      expect(await page.evaluate(() => (window as any).view.frameResizeHandleScreenPoint(0))).toBeNull();
      expect((await state()).size).toEqual({ width: 300, height: 200 });
      await expectExactReplay(flipped);
    });
  });
});

describe('BoardView item operations and camera commands', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { mountBoardView } = await load('/test/boardViewKit.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      (window as any).make = (count: number) => {
        const calls = { toasts: [] as unknown[][], documents: 0, selections: 0, cameras: 0 };
        const { view, session } = mountBoardView({
          onToast: (...args: unknown[]) => calls.toasts.push(args),
          onDocumentChanged: () => calls.documents++,
          onSelectionChange: () => calls.selections++,
          onCameraChange: () => calls.cameras++,
        });
        const items = [];
        for (let i = 0; i < count; i++) {
          const item = new BoardItem('image');
          item.center = { x: i * 400, y: 0 };
          item.size = { width: 200, height: 100 };
          item.originalData = new Uint8Array([i]);
          session.scene.items.push(item);
          items.push(item);
        }
        return { view, session, calls, items };
      };
    });
  });

  it('marks the board edited for a change reported without an open step, recording nothing', async () => {
    const result = await page.evaluate(() => {
      const { view, session, calls } = (window as any).make(1);
      view.commitUndoIfNeeded(true);
      return [session.scene.dirty, session.scene.editRevision, view.undoDepth(), calls.documents];
    });
    expect(result).toEqual([true, 1, 0, 1]);
  });

  it('asks for the thumbnails of pasted pictures and forgets those of a board replaced meanwhile', async () => {
    const result = await page.evaluate(async () => {
      const { view, session, items } = (window as any).make(2);
      view.copyItems(items);
      {
        const pasted = view.pasteClipboard();
        const ids = session.scene.items.slice(-2).map((i: any) => i.id);
        const requested = session.thumbnailRequests.slice();
        await new Promise((r) => setTimeout(r, 0));
        const released = session.releasedItems.slice();
        const { BoardDocument } = await (new Function('p', 'return import(p)') as any)('/model/BoardDocument.ts');
        view.pasteClipboard();
        const second = session.scene.items.slice(-2).map((i: any) => i.id);
        // Replaced before the decodes answer.
        session.scene = new BoardDocument();
        await new Promise((r) => setTimeout(r, 0));
        return { pasted, asked: requested.join() === ids.join(), released, releasedAfterReplace: session.releasedItems.join() === second.join() };
      }
    });
    expect(result).toEqual({ pasted: 2, asked: true, released: [], releasedAfterReplace: true });
  });

  it('fits, flips and zooms to pictures without an edit, and says "Nothing to fit" with one argument', async () => {
    const result = await page.evaluate(() => {
      const { view, session, calls, items } = (window as any).make(2);
      const scene = session.scene;
      view.fitBoard();
      const fitZoom = scene.camera.zoom;
      view.flipBoard(100);
      const flipped = [scene.boardFlipped, scene.flipCenterX];
      const before = JSON.stringify(scene.camera);
      view.toggleItemFocus(items[0].id);
      const a = view.screenPoint(items[0].center);
      view.toggleItemFocus(items[1].id);
      view.toggleItemFocus(items[1].id);
      const back = JSON.stringify(scene.camera) === before;
      view.focusItem(items[1].id);
      const focused = [view.focusedItemId() === items[1].id, [...scene.selection].join() === items[1].id];
      scene.items = [];
      view.fitBoard();
      return { fitZoom, flipped, a, back, focused, toasts: calls.toasts, dirty: scene.dirty, depth: view.undoDepth() };
    });
    expect(result.fitZoom).toBeCloseTo(884 / 600, 9);
    expect(result.flipped).toEqual([true, 100]);
    // Zoom to an item on a flipped board puts the item in the middle of the view.
    expect(result.a.x).toBeCloseTo(450, 6);
    expect(result.a.y).toBeCloseTo(300, 6);
    expect(result.back).toBe(true);
    expect(result.focused).toEqual([true, true]);
    expect(result.toasts).toEqual([['Nothing to fit']]);
    expect([result.dirty, result.depth]).toEqual([false, 0]);
  });

  it.each([
    ['deleteItems of no item', (v: any) => v.deleteItems(['none']), 0, 0],
    ['deleteItems', (v: any, items: any[]) => v.deleteItems([items[0].id]), 1, 1],
    ['toggleGrayscale', (v: any) => v.toggleGrayscale(), true, 1],
    ['resetSelectedRotation with every rotation already 0', (v: any, items: any[]) => (v.selectItems([items[0].id]), v.resetSelectedRotation()), undefined, 1],
    ['pasteClipboard of an empty clipboard', (v: any) => v.pasteClipboard(), 0, 0],
  ])('%s records what it should', async (_name, operation, answer, entries) => {
    const result = await page.evaluate((source) => {
      const { view, session, items } = (window as any).make(2);
      const run = new Function('v', 'items', `return (${source})(v, items)`);
      const value = run(view, items);
      return { value, depth: view.undoDepth(), dirty: session.scene.dirty };
    }, operation.toString());
    expect(result).toEqual({ value: answer, depth: entries, dirty: entries > 0 });
  });

  it('records a frame-handle press for double clicks', async () => {
    const key = await page.evaluate(() => {
      const { view, session, items } = (window as any).make(1);
      session.scene.selection.add(items[0].id);
      view.beginFrameResize();
      const p = view.frameResizeHandleScreenPoint(5);
      view.canvas.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 1, pointerType: 'mouse', clientX: p.x, clientY: p.y, bubbles: true }));
      return view.lastClick.key;
    });
    expect(key).toBe('frame-handle-5');
  });
});

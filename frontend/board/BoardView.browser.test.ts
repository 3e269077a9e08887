import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// The board view on a real canvas in Chromium: backing store, drawing loop,
// overlay, hint and the per-item guard. Each test builds a fresh canvas.
describe('BoardView in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { BoardView } = await load('/board/BoardView.ts');
      const { FakeBoardViewSession } = await load('/board/fakeBoardViewSession.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const picture = document.createElement('canvas');
      picture.width = 2;
      picture.height = 2;
      const pc = picture.getContext('2d')!;
      pc.fillStyle = '#ff0000';
      pc.fillRect(0, 0, 2, 2);
      (window as any).kit = {
        BoardView,
        BoardItem,
        picture,
        // A canvas of the given CSS size in the page and a view on a fake session.
        make(width = 400, height = 200, options: any = {}) {
          document.body.replaceChildren();
          const canvas = document.createElement('canvas');
          canvas.style.cssText = `display:block;width:${width}px;height:${height}px`;
          document.body.append(canvas);
          const session = new FakeBoardViewSession();
          session.scene.grid.visible = false;
          const view = new BoardView({ canvas, session, ...options });
          return { canvas, session, view };
        },
        addPicture(session: any, x: number, y: number, w: number, h: number) {
          const item = new BoardItem('image');
          item.center = { x, y };
          item.size = { width: w, height: h };
          session.scene.items.push(item);
          session.pictures.set(item.id, { source: picture, width: 2, height: 2, tier: 'thumb' });
          return item;
        },
        pixel(canvas: HTMLCanvasElement, x: number, y: number) {
          return Array.from(canvas.getContext('2d')!.getImageData(x, y, 1, 1).data.slice(0, 3));
        },
      };
    });
  });

  it('fails with "Canvas 2D is unavailable" without a 2D context', async () => {
    const message = await page.evaluate(async () => {
      const kit = (window as any).kit;
      const canvas = document.createElement('canvas');
      canvas.getContext = (() => null) as any;
      try {
        new kit.BoardView({ canvas, session: {} });
        return 'constructed';
      } catch (error) {
        return (error as Error).message;
      }
    });
    expect(message).toBe('Canvas 2D is unavailable');
  });

  it('sizes the backing store by the pixel ratio, halves up: 301 x 200 at 1.5 is 452 x 300', async () => {
    const result = await page.evaluate(() => {
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 1.5 });
      try {
        const { canvas, view } = (window as any).kit.make(301, 200);
        const size = { width: canvas.width, height: canvas.height, css: [view.cssWidth, view.cssHeight], dpr: view.dpr };
        view.dispose();
        return size;
      } finally {
        delete (window as any).devicePixelRatio;
      }
    });
    expect(result).toEqual({ width: 452, height: 300, css: [301, 200], dpr: 1.5 });
  });

  it('draws board content at device pixels under a 1.5 ratio', async () => {
    const colours = await page.evaluate(() => {
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 1.5 });
      try {
        const kit = (window as any).kit;
        const { canvas, session, view } = kit.make(200, 100);
        kit.addPicture(session, 50, 0, 20, 20); // CSS x 140..160, y 40..60
        view.drawNow();
        // CSS (150, 50) is device (225, 75); CSS (130, 50) is device (195, 75).
        const result = [kit.pixel(canvas, 225, 75), kit.pixel(canvas, 195, 75)];
        view.dispose();
        return result;
      } finally {
        delete (window as any).devicePixelRatio;
      }
    });
    expect(colours).toEqual([
      [255, 0, 0],
      [28, 28, 31],
    ]);
  });

  it('keeps the top-left content in place when the canvas widens', async () => {
    const result = await page.evaluate(() => {
      const kit = (window as any).kit;
      const { canvas, session, view } = kit.make(400, 200);
      session.scene.camera = { center: { x: 10, y: 20 }, zoom: 2 };
      const before = view.boardPoint({ x: 0, y: 0 });
      canvas.style.width = '600px';
      view.resize();
      const after = view.boardPoint({ x: 0, y: 0 });
      const centre = { ...session.scene.camera.center };
      view.dispose();
      return { before, after, centre };
    });
    expect(result.centre).toEqual({ x: 60, y: 20 });
    expect(result.after.x).toBeCloseTo(result.before.x, 9);
    expect(result.after.y).toBeCloseTo(result.before.y, 9);
  });

  it('draws at most once per animation frame however often it is invalidated', async () => {
    const counts = await page.evaluate(async () => {
      const kit = (window as any).kit;
      const { view } = kit.make(200, 100);
      let draws = 0;
      const drawNow = view.drawNow.bind(view);
      view.drawNow = () => {
        draws++;
        drawNow();
      };
      for (let i = 0; i < 20; i++) view.invalidate();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const afterOne = draws;
      view.enabled = false;
      view.invalidate();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const whileDisabled = draws - afterOne;
      view.dispose();
      return { afterOne, whileDisabled };
    });
    expect(counts).toEqual({ afterOne: 1, whileDisabled: 0 });
  });

  it('releases full pictures and previews when disabled, once', async () => {
    const result = await page.evaluate(async () => {
      const { session, view } = (window as any).kit.make(200, 100);
      view.enabled = false;
      view.enabled = false;
      const visible = view.isItemVisible((window as any).kit.addPicture(session, 0, 0, 10, 10));
      const pass = await view.loadFullResolutionNow();
      view.dispose();
      return { releases: session.releaseFullCalls, clears: session.previewClears, visible, pass };
    });
    expect(result).toEqual({ releases: 1, clears: 1, visible: false, pass: 0 });
  });

  it.each([
    // setting, hint shown
    ['', true],
    ['view.chromeEnabled = false;', false],
    ['view.chromeSuppressed = true;', false],
    ['view.suppressImageControls = true;', false],
    ['kit.addPicture(session, 500, 500, 10, 10);', false],
  ])('an empty board with %j shows the hint: %s', async (setting, shown) => {
    const result = await page.evaluate((setting) => {
      const kit = (window as any).kit;
      const { canvas, session, view } = kit.make(400, 200);
      new Function('kit', 'session', 'view', setting)(kit, session, view);
      view.drawNow();
      // Any hint pixel in the middle band differs from the background.
      const data = canvas.getContext('2d')!.getImageData(100, 90, 200, 20).data;
      let lit = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] !== 28) lit++;
      const visible = view.emptyHintVisible();
      view.dispose();
      return { lit: lit > 0, visible };
    }, setting);
    expect(result).toEqual({ lit: shown, visible: shown });
  });

  it('answers false for the hint while disabled (focus viewer active)', async () => {
    const visible = await page.evaluate(() => {
      const { view } = (window as any).kit.make(200, 100);
      view.enabled = false;
      const answer = view.emptyHintVisible();
      view.dispose();
      return answer;
    });
    expect(visible).toBe(false);
  });

  it('draws the frame, handles and green size handle of a selected picture', async () => {
    const result = await page.evaluate(() => {
      const kit = (window as any).kit;
      const { canvas, session, view } = kit.make(400, 200);
      const item = kit.addPicture(session, 0, 0, 100, 60); // screen 150..250 x 70..130
      session.scene.selection.add(item.id);
      view.drawNow();
      const out = {
        handle1: kit.pixel(canvas, 200, 70), // white handle centre on the top edge
        handle0Rim: kit.pixel(canvas, 146, 70), // blue rim of the top-left handle
        green: kit.pixel(canvas, 254, 130 + 3), // the green square beside handle 4
        // Ticks run down-right through handle 0 and up-right through handle 2.
        tick0: [kit.pixel(canvas, 151, 71), kit.pixel(canvas, 151, 68)],
        tick2: [kit.pixel(canvas, 251, 68), kit.pixel(canvas, 251, 71)],
        gizmo: view.gizmoVisible(),
        handle8: view.handleScreenPoint(8),
        green4: view.greenHandleScreenPoint(),
        knob0: view.knobScreenPoint(0),
      };
      view.dispose();
      return out;
    });
    expect(result.handle1).toEqual([255, 255, 255]);
    expect(result.handle0Rim[2]).toBeGreaterThan(200);
    expect(result.green).toEqual([0x30, 0xd1, 0x58]);
    for (const [on, off] of [result.tick0, result.tick2]) {
      expect(on[0]).toBeLessThan(200);
      expect(off).toEqual([255, 255, 255]);
    }
    expect(result.gizmo).toBe(true);
    expect(result.handle8).toBeNull();
    expect(result.green4).toEqual({ x: 250, y: 130 });
    expect(result.knob0).toEqual({ x: 200, y: 70 - 26 });
  });

  it.each([
    ['', true],
    ['without roundRect (older WebKit)', false],
  ])('draws the orange frame-resize outline and the confirm bar %s', async (_label, hasRoundRect) => {
    const result = await page.evaluate((hasRoundRect) => {
      const kit = (window as any).kit;
      const { canvas, session, view } = kit.make(400, 300);
      if (!hasRoundRect) Object.defineProperty(canvas.getContext('2d'), 'roundRect', { value: undefined });
      const item = kit.addPicture(session, 0, -50, 100, 60); // screen 150..250 x 70..130
      session.scene.selection.add(item.id);
      view.frameResizeItemId = item.id;
      view.drawNow();
      const noBar = view.frameConfirmBar();
      view.frameResizePending = { itemId: item.id };
      view.drawNow();
      const bar = view.frameConfirmBar();
      const out = {
        noBar,
        bar,
        outline: kit.pixel(canvas, 200, 70),
        handle: kit.pixel(canvas, 150, 100), // the centre of handle 7
        barFill: kit.pixel(canvas, bar.bar.x + 94, bar.bar.y + 2),
        applyFill: kit.pixel(canvas, bar.apply.x + 4, bar.apply.y + 4),
        green: kit.pixel(canvas, 254, 133), // the green handle is not drawn in this mode
      };
      view.dispose();
      return out;
    }, hasRoundRect);
    expect(result.noBar).toBeNull();
    expect(result.bar.bar).toEqual({ x: 106, y: 144, width: 188, height: 30 });
    expect(result.outline[0]).toBeGreaterThan(200);
    expect(result.outline[1]).toBeGreaterThan(100);
    expect(result.handle).toEqual([0xff, 0x9f, 0x0a]);
    // rgba(26,26,26,0.95) over the board's (28, 28, 31).
    result.barFill.forEach((c: number) => expect(Math.abs(c - 26)).toBeLessThanOrEqual(1));
    expect(result.applyFill[0]).toBeGreaterThan(result.barFill[0] + 30);
    expect(result.green).not.toEqual([0x30, 0xd1, 0x58]);
  });

  it('draws a lone note with the outline only and refuses knobs while a note is selected', async () => {
    const result = await page.evaluate(() => {
      const kit = (window as any).kit;
      const { canvas, session, view } = kit.make(400, 200);
      const note = new kit.BoardItem('note');
      note.size = { width: 100, height: 60 };
      session.scene.items.push(note);
      session.scene.selection.add(note.id);
      view.drawNow();
      const out = {
        handle1: kit.pixel(canvas, 200, 70),
        outline: kit.pixel(canvas, 200, 69),
        knob0: view.knobScreenPoint(0),
        handle0: view.handleScreenPoint(0),
        gizmo: view.gizmoVisible(),
      };
      view.dispose();
      return out;
    });
    expect(result.handle1).not.toEqual([255, 255, 255]);
    expect(result.outline[2]).toBeGreaterThan(150);
    expect(result).toMatchObject({ knob0: null, handle0: null, gizmo: false });
  });

  it('guards items: a throwing item is reported once, later items and the overlay still draw, passes go on', async () => {
    const result = await page.evaluate(async () => {
      const kit = (window as any).kit;
      const reports: string[] = [];
      const { canvas, session, view } = kit.make(400, 200, {
        onDrawError: (item: any, error: any) => reports.push(`${item.name}: ${error?.name}`),
      });
      const broken = kit.addPicture(session, -100, 0, 60, 60);
      broken.name = 'broken.png';
      const closed = await createImageBitmap(kit.picture);
      closed.close();
      session.pictures.set(broken.id, { source: closed, width: 2, height: 2, tier: 'thumb' });
      const later = kit.addPicture(session, 100, 0, 60, 60);
      session.scene.selection.add(later.id);
      view.drawNow();
      // The settle timer of the first size holds the schedule for 150 ms:
      // drawn again until the full-resolution pass is armed (the limit guards a hang).
      const end = performance.now() + 20_000;
      do {
        await new Promise((r) => setTimeout(r, 20));
        view.drawNow();
      } while (view.fullTimer === null && performance.now() < end);
      const out = {
        reports,
        placeholder: kit.pixel(canvas, 100 + 2, 100 - 28),
        later: kit.pixel(canvas, 300, 100),
        overlay: kit.pixel(canvas, 300, 70), // the white handle 1 of the selected later item
        armed: view.fullTimer !== null,
      };
      view.dispose();
      return out;
    });
    expect(result.reports).toEqual(['broken.png: InvalidStateError']);
    expect(result.placeholder).toEqual([0x35, 0x39, 0x41]);
    expect(result.later).toEqual([255, 0, 0]);
    expect(result.overlay).toEqual([255, 255, 255]);
    expect(result.armed).toBe(true);
  });

  it('does not draw the note being edited', async () => {
    const result = await page.evaluate(() => {
      const kit = (window as any).kit;
      const { canvas, session, view } = kit.make(400, 200);
      const note = new kit.BoardItem('note');
      note.size = { width: 300, height: 100 };
      note.fontSize = 40;
      note.text = '██████';
      session.scene.items.push(note);
      const lit = () => {
        const data = canvas.getContext('2d')!.getImageData(60, 60, 280, 80).data;
        let n = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] > 200) n++;
        return n;
      };
      view.drawNow();
      const drawn = lit();
      view.editingNoteId = note.id;
      view.drawNow();
      const editing = lit();
      view.dispose();
      return { drawn, editing };
    });
    expect(result.drawn).toBeGreaterThan(100);
    expect(result.editing).toBe(0);
  });
});

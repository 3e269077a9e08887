import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// Board input rules with synthetic events, sent as the self-test sends
// them (pointer events on the canvas, key events to the window). The
// canvas fills the 900 x 600 window at zoom 1: a picture a at (-250, 0), a
// picture b at the origin (canvas 450, 300) and a note c at (250, 0), each
// 100 x 100, drawn in that order; b is selected.
const A = { x: 200, y: 300 };
const B = { x: 450, y: 300 };
const C = { x: 700, y: 300 };
const BLANK = { x: 450, y: 520 };

describe('board input rules', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { mountBoardView } = await load('/test/boardViewKit.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const { pointer, key } = await load('/selftest/selftestSteps.ts');
      const w = window as any;
      let canvas: HTMLCanvasElement;
      let clock = 0;
      w.kit = {
        make(options: any = {}) {
          w.view?.dispose();
          document.querySelectorAll('input').forEach((e) => e.remove());
          const mounted = mountBoardView(options);
          canvas = mounted.canvas;
          const { session, view } = mounted;
          ['a', 'b', 'c'].forEach((id, i) => {
            const item = new BoardItem(i === 2 ? 'note' : 'image');
            item.id = id;
            item.center = { x: (i - 1) * 250, y: 0 };
            item.size = { width: 100, height: 100 };
            session.scene.items.push(item);
          });
          session.scene.selection = new Set(['b']);
          view.drawNow();
          w.routed = [];
          Object.assign(w, { view, session, scene: session.scene });
          // Presses far apart in time, so no two make a double click by accident.
          clock += 1000;
          return true;
        },
        down: (p: any, extra: any = {}) => pointer(canvas, 'pointerdown', p.x, p.y, extra),
        move: (p: any, extra: any = {}) => pointer(canvas, 'pointermove', p.x, p.y, extra),
        up: (p: any, extra: any = {}) => pointer(canvas, 'pointerup', p.x, p.y, { ...extra, buttons: 0 }),
        click(p: any, extra: any = {}) {
          this.down(p, extra);
          this.up(p, extra);
        },
        key,
        state() {
          const scene = w.session.scene;
          return {
            kind: w.view.interaction?.kind ?? null,
            selected: [...scene.selection].sort(),
            order: scene.items.map((it: any) => it.id).join(''),
            centers: Object.fromEntries(scene.items.map((it: any) => [it.id, { ...it.center }])),
            camera: { x: scene.camera.center.x, y: scene.camera.center.y, zoom: scene.camera.zoom },
            depth: w.view.undoDepth(),
            dirty: scene.dirty,
            count: scene.items.length,
            cursor: w.view.hoverControlsState().cursor,
          };
        },
      };
    });
  });

  beforeEach(async () => {
    await page.evaluate(() => (window as any).kit.make());
  });

  // Runs a script in the page with the kit and the view, then answers the board state.
  async function act(script: string): Promise<any> {
    return page.evaluate((body) => {
      const w = window as any;
      new Function('kit', 'view', 'scene', body)(w.kit, w.view, w.scene);
      return w.kit.state();
    }, script);
  }

  describe('the press decides in order', () => {
    it.each([
      ['the pan key over a handle pans', `kit.key('keydown', ' '); kit.down({ x: 500, y: 300 })`, 'pan'],
      ['the middle button over a card pans', `kit.down(${JSON.stringify(A)}, { button: 1, buttons: 4 })`, 'pan'],
      ['Z over a card zooms', `kit.key('keydown', 'z'); kit.down(${JSON.stringify(A)})`, 'zoomDrag'],
      ['Z on an empty board does nothing', `scene.items = []; kit.key('keydown', 'z'); kit.down(${JSON.stringify(A)})`, null],
      ['a locked board pans from a card', `view.boardLocked = true; kit.down(${JSON.stringify(A)})`, 'pan'],
      ['Z on a locked board still zooms', `view.boardLocked = true; kit.key('keydown', 'z'); kit.down(${JSON.stringify(A)})`, 'zoomDrag'],
      ['R over a card turns it', `kit.key('keydown', 'r'); kit.down(${JSON.stringify(A)})`, 'rotateCards'],
      ['handle 3 scales', `kit.down({ x: 500, y: 300 })`, 'scale'],
      ['a knob turns', `kit.down(view.knobScreenPoint(0))`, 'rotateCards'],
      ['the frame band moves', `kit.down({ x: 425, y: 251 })`, 'move'],
      ['Alt on a lone picture pans its content', `kit.down(${JSON.stringify(A)}, { altKey: true })`, 'contentPan'],
      ['a card moves', `kit.down(${JSON.stringify(A)})`, 'move'],
      ['the blank board draws a marquee', `kit.down(${JSON.stringify(BLANK)})`, 'marquee'],
    ])('%s', async (_name, script, kind) => {
      expect((await act(script)).kind).toBe(kind);
      await act(`kit.key('keyup', ' '); kit.key('keyup', 'z'); kit.key('keyup', 'r')`);
    });

    it('R on a locked board is ignored: the press pans', async () => {
      const state = await act(`view.boardLocked = true; kit.key('keydown', 'r'); kit.down(${JSON.stringify(A)})`);
      expect(state.kind).toBe('pan');
      expect(await page.evaluate(() => (window as any).view.rotateGesture)).toBe(false);
    });

    it('R and Z work on a Cyrillic layout by their key position', async () => {
      const state = await act(`window.dispatchEvent(new KeyboardEvent('keydown', { key: 'я', code: 'KeyZ', bubbles: true })); kit.down(${JSON.stringify(A)})`);
      expect(state.kind).toBe('zoomDrag');
    });
  });

  describe('clicks, additive presses and thresholds', () => {
    it('Ctrl-click on a selected card removes it on release; a Ctrl drag beyond 2 units moves the group', async () => {
      let state = await act(`kit.down(${JSON.stringify(B)}, { ctrlKey: true })`);
      expect(state.selected).toEqual(['b']);
      state = await act(`kit.up(${JSON.stringify(B)}, { ctrlKey: true })`);
      expect(state.selected).toEqual([]);
      // Away from the last press, so this is no double click.
      state = await act(`scene.selection = new Set(['a', 'b']); kit.down({ x: 470, y: 300 }, { ctrlKey: true }); kit.move({ x: 472, y: 300 }, { ctrlKey: true })`);
      expect(state.centers.b).toEqual({ x: 2, y: 0 });
      state = await act(`kit.move({ x: 473, y: 300 }, { ctrlKey: true }); kit.up({ x: 473, y: 300 }, { ctrlKey: true })`);
      expect(state.selected).toEqual(['a', 'b']);
      expect(state.centers.a).toEqual({ x: -247, y: 0 });
    });

    it('a blank click clears the selection; with Shift it keeps it', async () => {
      expect((await act(`kit.click(${JSON.stringify(BLANK)}, { shiftKey: true })`)).selected).toEqual(['b']);
      expect((await act(`kit.click(${JSON.stringify(BLANK)})`)).selected).toEqual([]);
    });
  });

  describe('take-over and cancel', () => {
    it('the pan key puts a moved card back and pans instead', async () => {
      // The note is on top, so the press reorders nothing.
      let state = await act(`kit.down(${JSON.stringify(C)}); kit.move({ x: 720, y: 300 }); kit.key('keydown', ' ')`);
      expect(state.kind).toBe('pan');
      expect(state.centers.c).toEqual({ x: 250, y: 0 });
      state = await act(`kit.move({ x: 750, y: 300 }); kit.up({ x: 750, y: 300 }); kit.key('keyup', ' ')`);
      expect(state.camera.x).toBeCloseTo(-30, 9);
      expect([state.depth, state.dirty]).toEqual([0, false]);
    });

    it.each([
      ['Z within 2 px zooms', 'z', { x: 451, y: 301 }, 'zoomDrag'],
      ['R within 2 px turns', 'r', { x: 451, y: 301 }, 'rotateCards'],
      ['Z beyond 2 px keeps moving', 'z', { x: 453, y: 300 }, 'move'],
    ])('%s', async (_name, name, to, kind) => {
      const state = await act(`kit.down(${JSON.stringify(B)}); kit.move(${JSON.stringify(to)}); kit.key('keydown', '${name}')`);
      expect(state.kind).toBe(kind);
      await act(`kit.up(${JSON.stringify(to)}); kit.key('keyup', '${name}')`);
    });

    it('a cancelled press keeps the front-ordering it made, as one undoable entry', async () => {
      let state = await act(`kit.down(${JSON.stringify(A)}); kit.key('keydown', ' ')`);
      expect(state.order).toBe('bca');
      expect([state.kind, state.depth, state.dirty]).toEqual(['pan', 1, true]);
      state = await act(`kit.up(${JSON.stringify(A)}); kit.key('keyup', ' '); view.undo()`);
      expect(state.order).toBe('abc');
    });

    it('Shift during a move re-snaps at once and releasing it restores the move', async () => {
      let state = await act(`kit.down(${JSON.stringify(B)}); kit.move({ x: 490, y: 330 }); kit.key('keydown', 'Shift', { shiftKey: true })`);
      expect(state.centers.b).toEqual({ x: 40, y: 0 });
      state = await act(`kit.key('keyup', 'Shift')`);
      expect(state.centers.b).toEqual({ x: 40, y: 30 });
      await act(`kit.up({ x: 490, y: 330 })`);
    });
  });

  describe('keys', () => {
    it.each([
      // [what, setup, key, modifiers, routed]
      ['a plain key goes to the router', '', 'x', '{}', true],
      ['Delete goes to the router', '', 'Delete', '{}', true],
      ['an arrow goes to the router first', '', 'ArrowLeft', '{}', true],
      ["R is the view's own", '', 'r', '{}', false],
      ["Z is the view's own", '', 'z', '{}', false],
      ["the pan key is the view's own", '', ' ', '{}', false],
      ['Ctrl keys never reach it', '', 'c', '{ ctrlKey: true }', false],
      ['nothing while locked', 'view.boardLocked = true;', 'x', '{}', false],
      ['nothing from a text field', 'INPUT', 'x', '{}', false],
      ['nothing while a note is edited', "view.beginNoteEditing('c', false);", 'x', '{}', false],
    ])('%s', async (_name, setup, name, mods, routed) => {
      await page.evaluate(
        ({ setup, name, mods }) => {
          const w = window as any;
          w.view.commandRouter = (e: KeyboardEvent) => (w.routed.push(e.key), e.key === 'x');
          if (setup === 'INPUT') {
            const input = document.createElement('input');
            document.body.append(input);
            input.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
            return;
          }
          new Function('view', setup)(w.view);
          w.kit.key('keydown', name, new Function(`return ${mods}`)());
          w.kit.key('keyup', name, new Function(`return ${mods}`)());
        },
        { setup, name, mods },
      );
      expect(await page.evaluate(() => (window as any).routed)).toEqual(routed ? [name] : []);
    });

    it('prevents the default only when the router handled the key; an arrow it leaves nudges', async () => {
      const result = await page.evaluate(() => {
        const w = window as any;
        w.view.commandRouter = (e: KeyboardEvent) => e.key === 'x';
        const x = w.kit.key('keydown', 'x').defaultPrevented;
        const y = w.kit.key('keydown', 'y').defaultPrevented;
        const arrow = w.kit.key('keydown', 'ArrowDown').defaultPrevented;
        w.kit.key('keyup', 'ArrowDown');
        return { x, y, arrow, b: { ...w.scene.item('b').center }, depth: w.view.undoDepth() };
      });
      expect(result).toEqual({ x: true, y: false, arrow: true, b: { x: 0, y: 1 }, depth: 1 });
    });

    it('without a router Ctrl+C and Ctrl+V copy and paste items, preventing the default only when they did', async () => {
      const result = await page.evaluate(() => {
        const w = window as any;
        w.view.commandRouter = null;
        const copied = w.kit.key('keydown', 'c', { ctrlKey: true }).defaultPrevented;
        const pasted = w.kit.key('keydown', 'v', { ctrlKey: true }).defaultPrevented;
        w.scene.selection = new Set();
        w.view.itemClipboard.items = [];
        const emptyCopy = w.kit.key('keydown', 'c', { ctrlKey: true }).defaultPrevented;
        return { copied, pasted, emptyCopy, count: w.scene.items.length };
      });
      expect(result).toEqual({ copied: true, pasted: true, emptyCopy: false, count: 4 });
    });

    it('Enter on a lone selected note edits it; arrows do nothing on a locked board', async () => {
      const editing = await page.evaluate(() => {
        const w = window as any;
        w.scene.selection = new Set(['c']);
        w.kit.key('keydown', 'Enter');
        const id = w.view.editingNote();
        w.view.commitNoteEditing();
        return id;
      });
      expect(editing).toBe('c');
      const state = await act(`view.commandRouter = null; view.boardLocked = true; scene.selection = new Set(['b']); kit.key('keydown', 'ArrowRight'); kit.key('keyup', 'ArrowRight')`);
      expect([state.centers.b, state.depth]).toEqual([{ x: 0, y: 0 }, 0]);
    });
  });

  describe('locked board', () => {
    it('a left press pans and a double click on a picture zooms to it on release', async () => {
      const state = await act(
        `view.boardLocked = true; kit.click(${JSON.stringify(A)}); kit.down(${JSON.stringify(A)}); kit.move({ x: 202, y: 301 }); kit.up({ x: 202, y: 301 })`,
      );
      expect(state.camera.zoom).toBeGreaterThan(2);
      expect(await page.evaluate(() => (window as any).view.focusedItemId())).toBe('a');
      expect(state.selected).toEqual(['b']);
    });

    it('a double click dragged past 4 px, or cancelled, does not zoom', async () => {
      let state = await act(`view.boardLocked = true; kit.click(${JSON.stringify(A)}); kit.down(${JSON.stringify(A)}); kit.move({ x: 205, y: 300 }); kit.up({ x: 205, y: 300 })`);
      expect(state.camera.zoom).toBe(1);
      state = await act(
        `kit.click({ x: 200, y: 330 }); kit.down({ x: 200, y: 330 }); view.canvas.dispatchEvent(new PointerEvent('pointercancel', { pointerId: 1, pointerType: 'mouse', bubbles: true }))`,
      );
      expect(state.camera.zoom).toBe(1);
    });
  });

  describe('paste and the context menu', () => {
    it('a paste with files calls the file hook at the canvas centre; without files the paste hook; none from a text field', async () => {
      const result = await page.evaluate(() => {
        const w = window as any;
        const calls: unknown[] = [];
        w.view.onPasteFiles = (files: File[], at: unknown) => calls.push(['files', files.map((f) => f.name), at]);
        w.view.onPasteRequest = () => calls.push(['request']);
        const paste = (target: EventTarget, withFile: boolean) => {
          const data = new DataTransfer();
          if (withFile) data.items.add(new File(['x'], 'p.png', { type: 'image/png' }));
          const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
          target.dispatchEvent(event);
          return event.defaultPrevented;
        };
        w.scene.camera = { center: { x: 10, y: 20 }, zoom: 2 };
        const prevented = [paste(window, true), paste(window, false)];
        const input = document.createElement('input');
        document.body.append(input);
        prevented.push(paste(input, true));
        return { calls, prevented };
      });
      expect(result).toEqual({ calls: [['files', ['p.png'], { x: 10, y: 20 }], ['request']], prevented: [true, true, false] });
    });

    it('a right click selects an unselected card alone (not while locked) and reports both points', async () => {
      const result = await page.evaluate(() => {
        const w = window as any;
        const seen: unknown[] = [];
        w.view.onContextMenu = (at: unknown) => seen.push(at);
        const menu = (x: number, y: number) => {
          const event = new MouseEvent('contextmenu', { clientX: x, clientY: y, button: 2, bubbles: true, cancelable: true });
          w.view.canvas.dispatchEvent(event);
          return event.defaultPrevented;
        };
        const prevented = menu(200, 300);
        const selected = [...w.scene.selection];
        w.view.boardLocked = true;
        menu(700, 300);
        return { prevented, selected, locked: [...w.scene.selection], seen };
      });
      expect(result).toEqual({
        prevented: true,
        selected: ['a'],
        locked: ['a'],
        seen: [
          { screen: { x: 200, y: 300 }, board: { x: -250, y: 0 } },
          { screen: { x: 700, y: 300 }, board: { x: 250, y: 0 } },
        ],
      });
    });
  });

  describe('cursors and tooltips', () => {
    it.each([
      ['the pan key held', `kit.move(${JSON.stringify(BLANK)}, { buttons: 0 }); kit.key('keydown', ' ')`, 'openHand'],
      ['panning', `kit.key('keydown', ' '); kit.down(${JSON.stringify(BLANK)})`, 'closedHand'],
      ['Z held', `kit.move(${JSON.stringify(BLANK)}, { buttons: 0 }); kit.key('keydown', 'z')`, 'zoom'],
      ['R held', `kit.move(${JSON.stringify(BLANK)}, { buttons: 0 }); kit.key('keydown', 'r')`, 'rotate'],
      ['a locked board', `view.boardLocked = true; kit.move(${JSON.stringify(BLANK)}, { buttons: 0 })`, 'openHand'],
      ['scaling from handle 2', `kit.down({ x: 500, y: 250 })`, 'nesw-resize'],
      ['turning by a knob', `kit.down(view.knobScreenPoint(1))`, 'rotate'],
    ])('%s', async (_name, script, cursor) => {
      expect((await act(script)).cursor).toBe(cursor);
      await act(`kit.key('keyup', ' '); kit.key('keyup', 'z'); kit.key('keyup', 'r')`);
    });

    it('a window blur releases a held pan key with its cursor', async () => {
      expect((await act(`kit.move(${JSON.stringify(BLANK)}, { buttons: 0 }); kit.key('keydown', ' ')`)).cursor).toBe('openHand');
      expect((await act(`window.dispatchEvent(new Event('blur'))`)).cursor).toBe('default');
    });
  });

  describe('lost changes are recorded', () => {
    it('a pinch during a move records the move', async () => {
      const state = await act(
        `kit.down(${JSON.stringify(B)}, { pointerType: 'touch' }); kit.move({ x: 480, y: 300 }); ` +
          `view.canvas.dispatchEvent(new PointerEvent('pointerdown', { pointerId: 2, pointerType: 'touch', clientX: 700, clientY: 500, bubbles: true })); ` +
          `view.canvas.dispatchEvent(new PointerEvent('pointerup', { pointerId: 2, pointerType: 'touch', clientX: 700, clientY: 500, bubbles: true })); ` +
          `kit.up({ x: 480, y: 300 })`,
      );
      expect(state.centers.b).toEqual({ x: 30, y: 0 });
      expect([state.depth, state.dirty]).toEqual([1, true]);
    });

    it('releaseInputState during a scale records the scale', async () => {
      const state = await act(`kit.down({ x: 500, y: 300 }); kit.move({ x: 540, y: 300 }); view.releaseInputState(); kit.click(${JSON.stringify(BLANK)})`);
      expect([state.kind, state.depth, state.dirty]).toEqual([null, 1, true]);
      const width = await page.evaluate(() => {
        const w = window as any;
        const scaled = w.scene.item('b').size.width;
        w.view.undo();
        return [scaled, w.scene.item('b').size.width];
      });
      expect(width).toEqual([140, 100]);
    });

    it('a press during an arrow-key nudge records the nudge', async () => {
      // A still click on the top card would close the nudge's step unrecorded.
      const state = await act(`view.commandRouter = null; kit.key('keydown', 'ArrowRight'); kit.click(${JSON.stringify(C)}); kit.key('keyup', 'ArrowRight')`);
      expect(state.centers.b).toEqual({ x: 1, y: 0 });
      expect([state.depth, state.dirty]).toEqual([1, true]);
    });
  });

  describe('the Shift poll inside the host', () => {
    it('applies answers, ignores null, lets a key event win, never overlaps calls, and stops on a failure', async () => {
      const result = await page.evaluate(async () => {
        const w = window as any;
        const frames: (() => void)[] = [];
        const calls: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
        let inFlight = 0;
        let maxInFlight = 0;
        w.kit.make({
          services: { requestAnimationFrame: (cb: () => void) => (frames.push(cb), frames.length), cancelAnimationFrame: () => {} },
          hostCall: (command: string) =>
            new Promise((resolve, reject) => {
              inFlight += 1;
              maxInFlight = Math.max(maxInFlight, inFlight);
              calls.push({
                resolve: (v) => (inFlight--, resolve(v)),
                reject: (e) => (inFlight--, reject(e)),
              });
              if (command !== 'rotation_shift_state') reject(new Error(command));
            }),
        });
        const frame = () => frames.splice(0).forEach((cb) => cb());
        const settle = () => new Promise((r) => setTimeout(r, 0));
        const b = w.scene.item('b');
        const knob = w.view.knobScreenPoint(0);
        w.kit.down(knob);
        w.kit.move({ x: knob.x + 40, y: knob.y });
        const free = b.cardRotation;
        frame();
        frame();
        const oneCall = calls.length;
        calls[0].resolve(true);
        await settle();
        const snapped = b.cardRotation;
        frame();
        calls[1].resolve(null);
        await settle();
        const afterNull = b.cardRotation;
        frame();
        w.kit.key('keyup', 'Shift');
        calls[2].resolve(true);
        await settle();
        const keyWins = b.cardRotation;
        frame();
        calls[3].reject('not in the host');
        await settle();
        frame();
        const callsAfterFailure = calls.length;
        w.kit.up({ x: knob.x + 40, y: knob.y });
        return { free, oneCall, snapped, afterNull, keyWins, maxInFlight, callsAfterFailure };
      });
      const step = Math.PI / 4;
      expect(result.oneCall).toBe(1);
      expect(Math.abs(result.free / step - Math.round(result.free / step))).toBeGreaterThan(1e-6);
      expect(result.snapped / step).toBeCloseTo(Math.round(result.snapped / step), 9);
      expect(result.afterNull).toBe(result.snapped);
      expect(result.keyWins).toBeCloseTo(result.free, 12);
      expect(result.maxInFlight).toBe(1);
      expect(result.callsAfterFailure).toBe(4);
    });
  });
});

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { boardWindowsPerFile } from '../test/browser.ts';
import { AUTOMATION_MEMBERS } from '../test/automationMembers.ts';
import { START_MARKS } from './startMarks.ts';

// The board window's start in Chromium: the real page entry on the page's
// own document, driven through its address, `__kolvex` and trusted input.

const { openBoard, context } = boardWindowsPerFile();

const kolvex = <T>(page: Page, script: string): Promise<T> => page.evaluate(`(() => { const k = window.__kolvex; ${script} })()`) as Promise<T>;

describe('startApp', () => {
  it('publishes the automation interface with exactly its members', async () => {
    const page = await openBoard();
    const names = await page.evaluate(() => [document.documentElement.getAttribute('data-ready'), (window as any).__kolvexReady, Object.keys((window as any).__kolvex)]);
    expect(names[0]).toBe('true');
    expect(names[1]).toBe(true);
    expect([...(names[2] as string[])].sort()).toEqual([...AUTOMATION_MEMBERS].sort());
    expect(AUTOMATION_MEMBERS).toHaveLength(209);
    expect(await page.title()).toBe('Untitled*');
    // The start benches read these marks; a browser page draws no frames for the host.
    const marks = await page.evaluate(() => performance.getEntriesByType('mark').map((mark) => mark.name).filter((name) => name.startsWith('kolvex:')));
    expect(marks).toEqual([START_MARKS.boardImport, START_MARKS.start, START_MARKS.built, START_MARKS.ready]);
    await page.close();
  });

  it("readies the board canvas while the board's code arrives, and the board view keeps its backing store", async () => {
    const page = await context().newPage();
    // Every size given to the board canvas, and whether the build had begun.
    await page.addInitScript(() => {
      const sizes: { side: string; value: number; inBuild: boolean }[] = [];
      (window as any).__boardCanvasSizes = sizes;
      for (const side of ['width', 'height'] as const) {
        const own = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, side)!;
        Object.defineProperty(HTMLCanvasElement.prototype, side, {
          ...own,
          set(this: HTMLCanvasElement, value: number) {
            if (this.id === 'board') sizes.push({ side, value, inBuild: performance.getEntriesByName('kolvex:start').length > 0 });
            own.set!.call(this, value);
          },
        });
      }
    });
    await page.goto(`${inject('pageOrigin')}/index.html`);
    await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
    const seen = await page.evaluate(() => {
      const canvas = document.getElementById('board') as HTMLCanvasElement;
      const rect = canvas.getBoundingClientRect();
      return {
        sizes: (window as any).__boardCanvasSizes,
        backing: [canvas.width, canvas.height],
        laidOut: [Math.round(rect.width * devicePixelRatio), Math.round(rect.height * devicePixelRatio)],
      };
    });
    expect(seen.backing).toEqual(seen.laidOut);
    expect(seen.sizes).toEqual([
      { side: 'width', value: seen.laidOut[0], inBuild: false },
      { side: 'height', value: seen.laidOut[1], inBuild: false },
    ]);
    await page.close();
  });

  it('fills the window with the board when the chrome is off', async () => {
    const page = await openBoard('?chrome=0');
    const layout = await page.evaluate(() => {
      const rect = document.getElementById('board')!.getBoundingClientRect();
      return { top: rect.top, width: rect.width, height: rect.height, chrome: (window as any).__kolvex.chromeState(), scroll: document.documentElement.scrollHeight };
    });
    expect(layout).toEqual({ top: 0, width: 900, height: 600, chrome: null, scroll: 600 });
    await page.close();
  });

  it('starts with a sample board named in the address', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    expect(await kolvex(page, 'return k.scene.items.map((i) => i.kind)')).toEqual(['image', 'image', 'image']);
    await page.close();
  });

  it('starts with an empty board and an error toast for a name outside the samples', async () => {
    const page = await openBoard('?scene=invalid-not-json.kolvex');
    const state = await kolvex(page, "return [document.documentElement.getAttribute('data-ready'), k.scene.items.length, k.toast(), k.toastKind(), k.toastVisible(), document.getElementById('toast').getAttribute('role')]");
    expect(state).toEqual(['true', 0, 'Unknown fixture scene: invalid-not-json.kolvex', 'error', true, 'alert']);
    await page.close();
  });

  it('builds a stress board from the address', async () => {
    const page = await openBoard('?stress=10&huge=4');
    const names = await kolvex<string[]>(page, 'return k.scene.items.map((i) => i.name)');
    expect(names.filter((n) => n.startsWith('small-'))).toHaveLength(6);
    expect(names.filter((n) => n.startsWith('huge-'))).toHaveLength(4);
    await page.close();
  });

  it('saves a picture without stored bytes as the PNG of its drawing', async () => {
    const page = await openBoard('?scene=basic.kolvex');
    const saved = await kolvex<{ width: number; height: number; centre: number[] }>(
      page,
      `const item = k.scene.items[1];
       item.originalData = null;
       const record = JSON.parse(k.saveText()).items[1];
       const bytes = Uint8Array.from(atob(record.imageData), (c) => c.charCodeAt(0));
       return createImageBitmap(new Blob([bytes], { type: 'image/png' })).then((bitmap) => {
         const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
         const context = canvas.getContext('2d');
         context.drawImage(bitmap, 0, 0);
         return { width: bitmap.width, height: bitmap.height, centre: [...context.getImageData(128, 96, 1, 1).data.slice(0, 3)] };
       });`,
    );
    expect([saved.width, saved.height]).toEqual([256, 192]);
    // The picture's blue centre square, within JPEG's levels.
    const [r, g, b] = saved.centre;
    expect(Math.abs(r - 60) + Math.abs(g - 110) + Math.abs(b - 220)).toBeLessThan(45);
    await page.close();
  });

  it('reports damaged key bindings once at start and keeps their text aside', async () => {
    const page = await context().newPage();
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) localStorage.setItem('shortcutOverrides', '{not json');
      sessionStorage.setItem('seeded', '1');
    });
    await page.goto(`${inject('pageOrigin')}/index.html`);
    await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
    const state = await kolvex(page, "return [k.toast(), k.toastKind(), localStorage.getItem('shortcutOverrides.unreadable')]");
    await page.evaluate(() => {
      localStorage.removeItem('shortcutOverrides');
      localStorage.removeItem('shortcutOverrides.unreadable');
    });
    expect(state).toEqual(['Saved keyboard shortcuts could not be read; the defaults are in use.', 'error', '{not json']);
    await page.close();
  });

  it('marks a page without the board canvas as failed', async () => {
    const page = await context().newPage();
    await page.route('**/no-board.html', (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><html><body><script type="module" src="/main.ts"></script></body></html>' }),
    );
    await page.goto(`${inject('pageOrigin')}/no-board.html`);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-ready'));
    const state = await page.evaluate(() => [document.documentElement.getAttribute('data-ready'), (window as any).__kolvexError, document.getElementById('toast')?.textContent, 'kolvex' in window]);
    expect(state).toEqual(['error', '#board canvas is missing', 'Kolvex failed to start: #board canvas is missing', false]);
    await page.close();
  });

  it('shows the window with the failure when a part built after the window shell started fails', async () => {
    const page = await context().newPage();
    // A bridge that records the shell's calls, and a failure at the lookup
    // of the window controls' row, a step well after the shell started.
    await page.addInitScript(`
      window.shellCalls = [];
      const record = (name, value) => async () => { shellCalls.push(name); return value; };
      const none = async () => () => undefined;
      window.__kolvexNativeBridge = {
        setOpacity: record('setOpacity'), setClickThrough: record('setClickThrough'), setAlwaysOnTop: record('setAlwaysOnTop'),
        showTray: record('showTray', false), hideTray: record('hideTray'), registerHotkey: record('registerHotkey', false),
        unregisterHotkey: record('unregisterHotkey'), savedWindowSize: record('savedWindowSize', null),
        setWindowSize: record('setWindowSize'), centerWindow: record('centerWindow'), showWindow: record('showWindow'),
        currentContentSize: record('currentContentSize', { width: 900, height: 600 }), isFullscreen: record('isFullscreen', false),
        saveWindowSize: record('saveWindowSize'), destroyWindow: record('destroyWindow'),
        onCloseRequested: none, onTrayExitClickThrough: none, onTrayQuit: none, onHotkey: none,
      };
      const find = Document.prototype.querySelector;
      Document.prototype.querySelector = function (selector) {
        if (String(selector).includes('data-window-controls')) throw new Error('a late part failed');
        return find.call(this, selector);
      };`);
    await page.goto(`${inject('pageOrigin')}/index.html`);
    // Before the failure ended the shell's wait for the build, the window
    // was never shown by the page.
    await page.waitForFunction(() => (window as any).shellCalls.includes('showWindow'), undefined, { timeout: 15_000 });
    const state = await page.evaluate(() => [
      document.documentElement.getAttribute('data-ready'),
      (window as any).__kolvexError,
      document.getElementById('toast')?.textContent,
      'kolvex' in window,
      (window as any).shellCalls.filter((name: string) => name === 'showWindow').length,
    ]);
    expect(state).toEqual(['error', 'a late part failed', 'Kolvex failed to start: a late part failed', false, 1]);
    await page.close();
  });
});

describe('the board window with trusted input', () => {
  let page: Page;
  beforeAll(async () => {
    page = await openBoard('?scene=basic.kolvex');
    await page.mouse.move(5, 590);
  });
  afterAll(async () => page?.close());

  const middle = () => kolvex<string>(page, 'return k.scene.items[1].id');
  const itemJson = (id: string) => kolvex<string>(page, `const i = k.scene.items.find((it) => it.id === ${JSON.stringify(id)}); return JSON.stringify([i.center, i.size, i.contentZoom, i.contentOffset, i.rotation])`);

  it('undoes a drag on a picture with Ctrl+Z', async () => {
    const id = await middle();
    await kolvex(page, `k.selectItems([${JSON.stringify(id)}]); k.drawNow();`);
    const bar = await kolvex<{ x: number; y: number } | null>(page, 'const s = k.hoverControls(); return s.bar');
    expect(bar).not.toBeNull();
    const before = await itemJson(id);
    // The first button of the picture's control bar, dragged sideways; its
    // point is in the canvas, which starts below the header.
    const canvasTop = await page.evaluate(() => document.getElementById('board')!.getBoundingClientRect().top);
    const from = { x: bar!.x + 18, y: bar!.y + canvasTop + 18 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + 10, { steps: 8 });
    await page.mouse.up();
    expect(await itemJson(id)).not.toBe(before);
    await page.keyboard.press('Control+z');
    expect(await itemJson(id)).toBe(before);
    expect(await kolvex(page, 'return k.lastExecutedCommand()')).toBe('undo');
  });

  it('copies and pastes the selection 20 units right and below with Ctrl+C, Ctrl+V', async () => {
    const id = await middle();
    await kolvex(page, `k.selectItems([${JSON.stringify(id)}]);`);
    const count = await kolvex<number>(page, 'return k.scene.items.length');
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    const [source, pasted] = await kolvex<{ x: number; y: number }[]>(
      page,
      `const s = k.scene.items.find((it) => it.id === ${JSON.stringify(id)}); const p = k.scene.items.at(-1); return [s.center, p.center]`,
    );
    expect(await kolvex<number>(page, 'return k.scene.items.length')).toBe(count + 1);
    expect([pasted.x - source.x, pasted.y - source.y]).toEqual([20, 20]);
  });

  it('leaves the board alone while a modal dialog holds the page', async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<{ holdModal(): () => void }>;
      (window as any).releaseModal = (await load('/model/modalFlag.ts')).holdModal();
    });
    await page.keyboard.press('Control+l');
    const locked = await kolvex(page, 'return k.commandState("lockBoard")');
    await page.evaluate(() => (window as any).releaseModal());
    expect(locked).toBe(false);
  });

  it('locks the board with Ctrl+L and says so', async () => {
    await page.keyboard.press('Control+l');
    expect(await kolvex(page, 'return [k.toast(), k.toastKind(), k.commandState("lockBoard"), k.commandEnabled("copy")]')).toEqual(['Board locked', 'info', true, false]);
    await page.keyboard.press('Control+l');
    expect(await kolvex(page, 'return k.toast()')).toBe('Board unlocked');
  });
});

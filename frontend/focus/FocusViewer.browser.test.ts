import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { boardWindowsPerFile } from '../test/browser.ts';

// The focus viewer and its tile grid in the started board window (Chromium,
// 900 x 600), driven with trusted pointer and keys.

const windows = boardWindowsPerFile();

const kolvex = <T>(page: Page, script: string): Promise<T> => page.evaluate(`(() => { const k = window.__kolvex; ${script} })()`) as Promise<T>;

interface Status {
  id: string | null;
  zoom: number;
  rotation: number;
  pan: { x: number; y: number };
  flipX: boolean;
}

async function openFocus(query: string): Promise<Page> {
  const page = await windows.openBoard(query);
  await kolvex(page, "k.setMode('focus');");
  await page.waitForFunction(() => document.getElementById('focus-root')?.style.display === 'block');
  return page;
}

const status = (page: Page) => kolvex<Status>(page, 'return k.focusStatus()');
const cursor = (page: Page) => kolvex<string>(page, 'return k.focusView.cursorName()');

async function canvasBox(page: Page): Promise<{ x: number; y: number; width: number; height: number }> {
  return (await page.locator('#focus-canvas').boundingBox())!;
}

async function tileAt(page: Page, id: string): Promise<{ x: number; y: number }> {
  const box = await canvasBox(page);
  const centre = await kolvex<{ x: number; y: number }>(page, `return k.gridTileCenter(${JSON.stringify(id)})`);
  return { x: box.x + centre.x, y: box.y + centre.y };
}

// The grid canvas's pixel at a client point, [r, g, b, a].
function gridPixel(page: Page, at: { x: number; y: number }): Promise<number[]> {
  return page.evaluate(({ x, y }) => {
    const canvas = document.querySelector<HTMLCanvasElement>('.grid-canvas')!;
    const rect = canvas.getBoundingClientRect();
    const scale = canvas.width / rect.width;
    const data = canvas.getContext('2d')!.getImageData(Math.round((x - rect.left) * scale), Math.round((y - rect.top) * scale), 1, 1).data;
    return [...data];
  }, at);
}

const near = (a: number, b: number, tolerance = 1e-6) => Math.abs(a - b) <= tolerance;

// Gives the board's pictures seven flat colours in turn, so a tile showing
// another's picture shows the wrong colour.
async function colourPictures(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const k = (window as unknown as { __kolvex: any }).__kolvex;
    const colours = ['#e02020', '#20c040', '#2040e0', '#e0e020', '#20e0e0', '#e020e0', '#f08010'];
    const pictures: Uint8Array[] = [];
    for (const colour of colours) {
      const canvas = document.createElement('canvas');
      canvas.width = 128;
      canvas.height = 96;
      const g = canvas.getContext('2d')!;
      g.fillStyle = colour;
      g.fillRect(0, 0, 128, 96);
      const blob: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
      pictures.push(new Uint8Array(await blob.arrayBuffer()));
    }
    k.session.scene.items.forEach((item: { originalData: Uint8Array }, i: number) => (item.originalData = pictures[i % colours.length]));
    k.session.bitmaps.clear();
  });
}

// The grid of 600 pictures of seven colours at the smallest tiles, once
// every tile on show has its own picture made.
async function openSmallTiles(): Promise<Page> {
  const page = await openFocus('?stress=600&huge=0');
  await colourPictures(page);
  await kolvex(page, 'k.openGrid(); k.gridSetTileScale(0.6);');
  await expect.poll(() => kolvex<number>(page, 'return k.focusView.grid.unmadeTileCount'), { timeout: 20_000 }).toBe(0);
  await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
  return page;
}

// The shown tiles whose centre on the grid canvas differs from the centre
// colour of their own thumbnail; null while a thumbnail is missing or fewer
// than the seven colours are on show (the check could not tell tiles apart).
function tileMismatches(page: Page): Promise<string[] | null> {
  return page.evaluate(() => {
    const k = (window as unknown as { __kolvex: any }).__kolvex;
    const viewer = document.getElementById('focus-canvas')!.getBoundingClientRect();
    const scroller = document.querySelector('.grid-scroll')!.getBoundingClientRect();
    const grid = document.querySelector<HTMLCanvasElement>('.grid-canvas')!;
    const rect = grid.getBoundingClientRect();
    const scale = grid.width / rect.width;
    const probe = document.createElement('canvas');
    probe.width = probe.height = 1;
    const g = probe.getContext('2d')!;
    const bad: string[] = [];
    const seen = new Set<string>();
    let shown = 0;
    for (const id of k.gridOrder() as string[]) {
      const c = k.gridTileCenter(id);
      if (c === null || c.y + viewer.top < scroller.top + 40 || c.y + viewer.top > scroller.bottom - 40) continue;
      const item = k.session.scene.items.find((i: { id: string }) => i.id === id);
      const bitmap = k.session.peek(item);
      if (!bitmap) return null;
      g.clearRect(0, 0, 1, 1);
      g.drawImage(bitmap.source, bitmap.width / 2, bitmap.height / 2, 1, 1, 0, 0, 1, 1);
      const want = g.getImageData(0, 0, 1, 1).data;
      seen.add(`${want[0]} ${want[1]} ${want[2]}`);
      const x = Math.round((c.x + viewer.left - rect.left) * scale);
      const y = Math.round((c.y + viewer.top - rect.top) * scale);
      const got = grid.getContext('2d')!.getImageData(x, y, 1, 1).data;
      shown++;
      if ([0, 1, 2].some((n) => Math.abs(got[n] - want[n]) > 24)) bad.push(`${id}: ${[...got]} vs ${[...want]}`);
    }
    return shown > 0 && seen.size === 7 ? bad : null;
  });
}

describe('the focus view', () => {
  it('shows an empty board with zero labels and every bar button disabled', async () => {
    const page = await openFocus('?scene=empty.kolvex');
    await page.mouse.move(450, 300);
    const state = await page.evaluate(() => ({
      index: document.querySelector('.focus-index')!.textContent,
      zoom: document.querySelector('.focus-zoom')!.textContent,
      buttons: [...document.querySelectorAll<HTMLButtonElement>('#focus-root > .focus-bar .focus-bar-button')].map((b) => [b.getAttribute('aria-label'), b.disabled, b.style.opacity]),
    }));
    expect(state.index).toBe('0 / 0');
    expect(state.zoom).toBe('0%');
    expect(state.buttons).toEqual(
      ['Zoom image', 'Rotate image', 'Flip image horizontally', 'Reset image', 'Previous image', 'Grid', 'Next image'].map((label) => [label, true, '0.35']),
    );
    await page.close();
  });

  it('locks a pan to its larger axis while Shift is held mid-drag, and unlocks it', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, 'k.focusZoomAt(6, 450, 283, true); k.focusSetPan(0, 0);');
    const box = await canvasBox(page);
    const from = { x: box.x + 300, y: box.y + 200 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 25, { steps: 4 });
    expect((await status(page)).pan).toEqual({ x: 40, y: 25 });
    await page.keyboard.down('Shift');
    expect((await status(page)).pan).toEqual({ x: 40, y: 0 });
    await page.keyboard.up('Shift');
    expect((await status(page)).pan).toEqual({ x: 40, y: 25 });
    await page.mouse.up();
    expect(await cursor(page)).toBe('openHand');
    await page.close();
  });

  it('rotates with R held and zooms with Z held, showing their cursors', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    const box = await canvasBox(page);
    const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(centre.x + 100, centre.y);
    await page.keyboard.down('r');
    expect(await cursor(page)).toBe('rotate');
    await page.mouse.down();
    await page.mouse.move(centre.x, centre.y + 100, { steps: 6 });
    expect(await cursor(page)).toBe('rotate');
    // A quarter turn clockwise about the picture's centre.
    expect(near((await status(page)).rotation, Math.PI / 2, 1e-9)).toBe(true);
    await page.mouse.up();
    await page.keyboard.up('r');
    expect(await cursor(page)).toBe('openHand');

    await kolvex(page, 'k.focusSetRotation(0); k.focusFit();');
    await page.mouse.move(centre.x, centre.y);
    await page.keyboard.down('z');
    expect(await cursor(page)).toBe('zoom');
    await page.mouse.down();
    await page.mouse.move(centre.x + 50, centre.y + 30, { steps: 5 });
    expect(await cursor(page)).toBe('zoom');
    const zoomed = await status(page);
    expect(near(zoomed.zoom, Math.exp(0.2), 1e-9)).toBe(true);
    await page.mouse.up();
    await page.keyboard.up('z');
    // The point under the press stayed under it: the centre, so no pan.
    expect(near(zoomed.pan.x, 0, 1e-6) && near(zoomed.pan.y, 0, 1e-6)).toBe(true);
    await page.close();
  });

  it('fits on a double click, keeping the rotation, and pans when the second press moves', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, 'k.focusZoomAt(3, 450, 283, true); k.focusSetPan(0, 0); k.focusSetRotation(0.5);');
    const box = await canvasBox(page);
    // A double click whose second press moves more than 4 px pans.
    await page.mouse.click(box.x + 400, box.y + 250);
    await page.mouse.down();
    await page.mouse.move(box.x + 420, box.y + 250, { steps: 3 });
    await page.mouse.up();
    const panned = await status(page);
    expect([panned.zoom, panned.pan.x]).toEqual([3, 20]);

    await kolvex(page, 'k.focusSetPan(30, 20);');
    await page.mouse.dblclick(box.x + 250, box.y + 150);
    const fitted = await status(page);
    expect([fitted.zoom, fitted.pan, fitted.rotation]).toEqual([1, { x: 0, y: 0 }, 0.5]);
    await page.close();
  });

  it('hides bars and labels, shows the arrow and opens no menu in click-through mode', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    const box = await canvasBox(page);
    await page.mouse.move(box.x + 450, box.y + 280);
    expect(await page.locator('.focus-top-bar').isVisible()).toBe(true);
    await kolvex(page, 'k.focusView.setClickThrough(true);');
    expect(await page.locator('#focus-root').getAttribute('data-click-through')).toBe('true');
    expect(await page.locator('.focus-top-bar').isVisible()).toBe(false);
    expect(await page.locator('.focus-zoom').isVisible()).toBe(false);
    expect(await cursor(page)).toBe('default');
    await page.mouse.click(box.x + 450, box.y + 280, { button: 'right' });
    expect(await kolvex(page, 'return k.contextMenuOpen()')).toBe(false);
    await kolvex(page, 'k.focusView.setClickThrough(false);');
    await page.mouse.move(box.x + 451, box.y + 280);
    expect(await cursor(page)).toBe('openHand');
    await page.mouse.click(box.x + 450, box.y + 280, { button: 'right' });
    expect(await page.locator('[data-context-menu]').getAttribute('data-context-menu')).toBe('focus');
    await page.close();
  });

  it('changes no undo step and no unsaved mark, yet saves the focus state', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    const before = await kolvex<[boolean, number]>(page, 'return [k.isDirty(), k.undoDepth()]');
    const box = await canvasBox(page);
    await page.mouse.move(box.x + 450, box.y + 280);
    await page.mouse.wheel(0, -100);
    await page.mouse.down();
    await page.mouse.move(box.x + 480, box.y + 300, { steps: 3 });
    await page.mouse.up();
    await page.keyboard.press('f');
    const shown = await status(page);
    expect(shown.flipX).toBe(true);
    expect(near(shown.zoom, 1.1)).toBe(true);
    await page.keyboard.press('ArrowRight');
    expect(await kolvex(page, 'return [k.isDirty(), k.undoDepth()]')).toEqual(before);
    const saved = JSON.parse(await kolvex<string>(page, 'return k.saveText()')) as { items: { focusZoom?: number; focusFlipX?: boolean }[] };
    expect(saved.items.some((item) => item.focusFlipX === true && near(item.focusZoom ?? 0, 1.1))).toBe(true);
    await page.close();
  });

  it('asks no full-resolution copy for the pictures an ArrowRight held passes over', async () => {
    const page = await openFocus('?stress=50&huge=0');
    // The first picture's copy, asked once the delay has passed.
    await expect.poll(() => kolvex(page, 'return k.focusView.sourceCacheSize'), { timeout: 10_000 }).toBe(1);
    const started = await kolvex<number>(page, 'return k.focusView.sourceDecodesStarted');
    await page.evaluate(() => {
      const w = window as unknown as { arrowTimes: number[] };
      w.arrowTimes = [];
      window.addEventListener('keydown', (e) => {
        if (e.key === 'ArrowRight') w.arrowTimes.push(e.timeStamp);
      });
    });
    await page.keyboard.down('ArrowRight');
    for (let i = 0; i < 48; i++) await page.keyboard.down('ArrowRight');
    await page.keyboard.up('ArrowRight');
    expect(await kolvex(page, 'return k.focusIndex()')).toBe(49);
    await expect.poll(() => kolvex(page, 'return k.focusView.sourceDecodesStarted'), { timeout: 10_000 }).toBeGreaterThan(started);
    // Only a picture that stayed for the 80 ms delay may have asked: on a
    // quiet machine none of those passed over, so just the last one.
    const slowSteps = await page.evaluate(() => {
      const times = (window as unknown as { arrowTimes: number[] }).arrowTimes;
      return times.slice(1).filter((t, i) => t - times[i] >= 80).length;
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await kolvex<number>(page, 'return k.focusView.sourceDecodesStarted')).toBeLessThanOrEqual(started + 1 + slowSteps);
    await page.close();
  });

  it('asks a copy as large as the picture is shown, and a larger one when zoomed in', async () => {
    const page = await openFocus('?stress=1&huge=1');
    // 6000 x 4500 seen whole in 900 x 600: a copy of 1,024 px.
    await expect.poll(() => kolvex(page, 'return k.focusView.shownCopySize'), { timeout: 20_000 }).toBe(1024);
    const box = await canvasBox(page);
    await kolvex(page, `k.focusZoomAt(4, ${box.width / 2}, ${box.height / 2}, true);`);
    await expect.poll(() => kolvex(page, 'return k.focusView.shownCopySize'), { timeout: 30_000 }).toBe(4096);
    // Back to the whole picture: the larger copy serves it.
    const started = await kolvex<number>(page, 'return k.focusView.sourceDecodesStarted');
    await kolvex(page, `k.focusZoomAt(1, ${box.width / 2}, ${box.height / 2}, true);`);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    expect(await kolvex(page, 'return k.focusView.shownCopySize')).toBe(4096);
    expect(await kolvex(page, 'return k.focusView.sourceDecodesStarted')).toBe(started);
    await page.close();
  });

  it('asks a cropped picture a copy large enough for its crop to fill the view', async () => {
    const page = await windows.openBoard('?stress=1&huge=1');
    // The middle half of the 6000 x 4500 picture each way.
    await kolvex(page, "k.scene.items.find((i) => i.name.startsWith('huge-')).crop = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 };");
    await kolvex(page, "k.setMode('focus');");
    await page.waitForFunction(() => document.getElementById('focus-root')?.style.display === 'block');
    // The first copy (1,024 px whole) holds only 512 px of the crop, which the
    // view shows about 750 px wide: a copy decoded at 2,048 px follows, whose
    // crop is 1,024 px. A copy asked for the whole picture's size stays at 512.
    await expect.poll(() => kolvex(page, 'return k.focusView.shownCopySize'), { timeout: 30_000 }).toBe(1024);
    await page.close();
  });

  it('wraps stepping right from the last picture, and jumps with ArrowUp and ArrowDown', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await page.mouse.move(450, 300);
    await page.keyboard.press('ArrowDown');
    expect(await kolvex(page, 'return k.focusIndex()')).toBe(2);
    await page.keyboard.press('ArrowRight');
    expect(await kolvex(page, 'return k.focusIndex()')).toBe(0);
    await page.keyboard.press('ArrowLeft');
    expect(await kolvex(page, 'return k.focusIndex()')).toBe(2);
    await page.keyboard.press('ArrowUp');
    expect(await kolvex(page, 'return k.focusIndex()')).toBe(0);
    await page.close();
  });

  it('keeps keys from the Save As prompt off the pictures and tiles behind it', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, 'k.openGrid(); k.gridSelectAll();');
    await kolvex(page, "window.showSaveFilePicker = undefined; k.command('saveAs');");
    await page.waitForSelector('.browser-dialog input');
    await page.locator('.browser-dialog input').focus();
    await page.keyboard.press('Backspace');
    await page.keyboard.press('f');
    expect(await kolvex(page, 'return [k.gridOrder().length, k.focusStatus().flipX, k.isGridActive()]')).toEqual([3, false, true]);
    await page.close();
  });

  it('mirrors nothing with "f" in the grid, where the picture is hidden', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, 'k.openGrid();');
    await page.mouse.move(450, 300);
    await page.keyboard.press('f');
    expect(await kolvex(page, 'return [k.focusStatus().flipX, k.isGridActive()]')).toEqual([false, true]);
    await page.close();
  });

  it('drops the full-resolution copy of a picture deleted from the board', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await expect.poll(() => kolvex(page, 'return k.focusView.sourceCacheSize'), { timeout: 10_000 }).toBe(1);
    await kolvex(page, 'k.openGrid();');
    await page.keyboard.press('Delete');
    await expect.poll(() => kolvex(page, 'return k.gridOrder().length')).toBe(2);
    expect(await kolvex(page, 'return k.focusView.sourceCacheSize')).toBe(0);
    await page.close();
  });

  it('asks the full-resolution copy of a playing picture only once a frame has stayed', async () => {
    const page = await openFocus('?scene=animated.kolvex');
    const id = await kolvex<string>(page, "const a = k.scene.items.find((i) => i.supportsPlayback); k.focusSelect(a.id); return a.id;");
    // Playback would turn the frames by the file's own delays; the test turns them.
    if ((await kolvex<string[]>(page, 'return k.playbackState().playing')).includes(id)) await kolvex(page, 'k.togglePlayback(); return null');
    await expect.poll(() => kolvex<string[]>(page, 'return k.playbackState().playing')).not.toContain(id);
    // Frames every 30 ms, as playback shows them, for half a second; the
    // answer is how many frames stayed 80 ms or more (a loaded machine), and
    // the copies asked before the first turn and by the end of the last one,
    // read in the same task: a round trip back to the test could itself let
    // the last frame stay 80 ms on a loaded machine.
    const { slowFrames, started, afterTurns } = await page.evaluate(async (itemId) => {
      const k = (window as unknown as { __kolvex: { scene: { items: { id: string; frameIndex: number; animation: { frameCount: number } }[] }; focusView: { invalidate(): void; sourceDecodesStarted: number } } }).__kolvex;
      const item = k.scene.items.find((i) => i.id === itemId)!;
      const startedBefore = k.focusView.sourceDecodesStarted;
      let slow = 0;
      let last = performance.now();
      for (let t = 0; t < 16; t++) {
        item.frameIndex = (item.frameIndex + 1) % item.animation.frameCount;
        k.focusView.invalidate();
        await new Promise((resolve) => setTimeout(resolve, 30));
        const now = performance.now();
        if (now - last >= 80) slow++;
        last = now;
      }
      return { slowFrames: slow, started: startedBefore, afterTurns: k.focusView.sourceDecodesStarted };
    }, id);
    expect(afterTurns).toBeLessThanOrEqual(started + slowFrames);
    await expect.poll(() => kolvex(page, 'return k.focusView.sourceDecodesStarted'), { timeout: 10_000 }).toBeGreaterThan(started);
    expect(await kolvex<number>(page, 'return k.focusView.sourceDecodesStarted')).toBeLessThanOrEqual(started + slowFrames + 1);
    await page.close();
  });
});

describe('the tile grid', () => {
  it('selects with Shift and Ctrl clicks and opens the tile and background menus', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await page.mouse.move(450, 300);
    await page.locator('[aria-label="Grid"]').click();
    expect(await kolvex(page, 'return k.isGridActive()')).toBe(true);
    const ids = await kolvex<string[]>(page, 'return k.gridOrder()');
    const third = await tileAt(page, ids[2]);
    await page.keyboard.down('Shift');
    await page.mouse.click(third.x, third.y);
    await page.keyboard.up('Shift');
    expect(await kolvex(page, 'return [k.gridSelection(), k.gridMultiSelect(), k.focusStatus().id]')).toEqual([ids, true, ids[2]]);
    const second = await tileAt(page, ids[1]);
    await page.keyboard.down('Control');
    await page.mouse.click(second.x, second.y);
    await page.keyboard.up('Control');
    expect(await kolvex(page, 'return [k.gridSelection(), k.focusStatus().id]')).toEqual([[ids[0], ids[2]], ids[2]]);

    await page.mouse.click(second.x, second.y, { button: 'right' });
    expect(await page.locator('[data-context-menu]').getAttribute('data-context-menu')).toBe('grid');
    expect(await kolvex(page, 'return [k.gridSelection(), k.focusStatus().id]')).toEqual([[ids[1]], ids[1]]);
    await page.keyboard.press('Escape');
    await expect.poll(() => kolvex(page, 'return k.contextMenuOpen()')).toBe(false);
    const box = await canvasBox(page);
    // Empty space below the tiles, clear of the bars.
    await page.mouse.click(box.x + 700, box.y + 300, { button: 'right' });
    expect(await page.locator('[data-context-menu]').getAttribute('data-context-menu')).toBe('grid-background');
    await page.close();
  });

  it('shows the grid again when the focus mode is left and entered from it', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, "k.openGrid(); k.setMode('board');");
    expect(await page.locator('#focus-root').isVisible()).toBe(false);
    await kolvex(page, "k.setMode('focus');");
    expect(await kolvex(page, 'return k.isGridActive()')).toBe(true);
    expect(await page.locator('.grid-layer').isVisible()).toBe(true);
    await page.close();
  });

  it('reorders a dragged tile as one undo step that leaves the board clean', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, 'k.openGrid(); k.markSaved();');
    const ids = await kolvex<string[]>(page, 'return k.gridOrder()');
    const first = await tileAt(page, ids[0]);
    const last = await tileAt(page, ids[2]);
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    await page.mouse.move(first.x + 20, first.y, { steps: 3 });
    expect(await page.locator('.grid-ghost').isVisible()).toBe(true);
    await page.mouse.move(last.x + 30, last.y, { steps: 8 });
    await page.mouse.up();
    expect(await kolvex(page, 'return [k.gridOrder(), k.isDirty()]')).toEqual([[ids[1], ids[2], ids[0]], false]);
    expect(await page.locator('.grid-ghost').isVisible()).toBe(false);
    await page.keyboard.press('Control+z');
    expect(await kolvex(page, 'return [k.gridOrder(), k.isGridActive()]')).toEqual([ids, true]);
    await page.close();
  });

  it('deletes two selected tiles with a toast and brings them back in order on undo', async () => {
    const page = await openFocus('?scene=basic.kolvex');
    await kolvex(page, 'k.openGrid();');
    const ids = await kolvex<string[]>(page, 'return k.gridOrder()');
    const second = await tileAt(page, ids[1]);
    await page.keyboard.down('Shift');
    await page.mouse.click(second.x, second.y);
    await page.keyboard.up('Shift');
    await page.keyboard.press('Delete');
    expect(await kolvex(page, 'return [k.gridOrder(), k.gridSelection(), k.toast()]')).toEqual([[ids[2]], [ids[2]], 'Deleted 2 images']);
    await page.keyboard.press('Control+z');
    await expect.poll(() => kolvex(page, 'return k.gridOrder()')).toEqual(ids);
    await page.close();
  });

  it('scrolls itself while a tile is dragged to its bottom edge', async () => {
    const page = await openFocus('?stress=80&huge=0');
    await kolvex(page, 'k.openGrid();');
    const ids = await kolvex<string[]>(page, 'return k.gridOrder()');
    const first = await tileAt(page, ids[0]);
    const scroller = (await page.locator('.grid-scroll').boundingBox())!;
    await page.mouse.move(first.x, first.y);
    await page.mouse.down();
    await page.mouse.move(first.x + 10, first.y + 10, { steps: 2 });
    await page.mouse.move(first.x, scroller.y + scroller.height - 4, { steps: 6 });
    await expect.poll(() => page.evaluate(() => document.querySelector('.grid-scroll')!.scrollTop), { timeout: 10_000 }).toBeGreaterThan(200);
    await page.mouse.up();
    const moved = await kolvex<string[]>(page, 'return k.gridOrder()');
    expect(moved.indexOf(ids[0])).toBeGreaterThan(10);
    await page.close();
  });

  it('paints a tile pasted while the grid shows without waiting for a scroll', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    await kolvex(page, 'k.selectItems(k.sceneItemIDs().slice(0, 1));');
    await page.keyboard.press('Control+c');
    await kolvex(page, "k.setMode('focus'); k.openGrid();");
    await page.keyboard.press('Control+v');
    await expect.poll(() => kolvex(page, 'return k.gridOrder().length')).toBe(4);
    const added = (await kolvex<string[]>(page, 'return k.gridOrder()'))[3];
    const centre = await tileAt(page, added);
    // The thumbnail is drawn over the tile's centre: not the empty background.
    await expect.poll(async () => (await gridPixel(page, centre))[3], { timeout: 10_000 }).toBe(255);
    await page.close();
  });

  it('shows each tile its own picture after far scrolls reuse the tile pictures of others', async () => {
    const page = await openFocus('?stress=1000&huge=0');
    await colourPictures(page);
    await kolvex(page, 'k.openGrid(); k.gridSetTileScale(0.6);');
    for (const top of [0, 2000, 4000, 6000, 8000, 1000, 5000, 0]) {
      await page.evaluate((y) => document.querySelector('.grid-scroll')!.scrollTo(0, y), top);
      await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    }
    await page.close();
  });

  // Both ways a tile's picture reaches the grid: made into a kept picture
  // and copied, or drawn straight from its thumbnail while its picture
  // waits to be made (no picture made at all here).
  it.each([
    ['made and copied', 24],
    ['drawn straight from the thumbnail', 0],
  ])("cuts a tile's rounded corners from the picture where it reaches them, and only there: %s", async (_, madePerPaint) => {
    const page = await openFocus('?stress=30&huge=0');
    const columns = await kolvex<number>(page, `k.focusView.grid.tileImagesMadePerPaint = ${madePerPaint}; k.openGrid(); k.gridSetTileScale(1); return k.gridMetrics().columns;`);
    // Opaque pictures in the first column, below the current tile (whose
    // marks cover its corners): one shaped as the tile (5:4, filling it),
    // one wide and one tall, each leaving bands far wider than the radius.
    const shapes: [number, number][] = [
      [125, 100],
      [200, 80],
      [80, 200],
    ];
    const order = await kolvex<string[]>(page, 'return k.gridOrder()');
    const ids = shapes.map((_, n) => order[(n + 1) * columns]);
    await page.evaluate(
      async ({ shapes, ids }) => {
        const k = (window as unknown as { __kolvex: any }).__kolvex;
        for (const [n, [w, h]] of shapes.entries()) {
          const canvas = document.createElement('canvas');
          canvas.width = w;
          canvas.height = h;
          const g = canvas.getContext('2d')!;
          g.fillStyle = '#e02020';
          g.fillRect(0, 0, w, h);
          const blob: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
          k.session.scene.items.find((i: { id: string }) => i.id === ids[n]).originalData = new Uint8Array(await blob.arrayBuffer());
        }
        k.session.bitmaps.clear();
        k.focusView.sceneDidChange();
      },
      { shapes, ids },
    );
    const metrics = await kolvex<{ tileWidth: number; tileHeight: number }>(page, 'return k.gridMetrics()');
    type Box = { x: number; y: number; width: number; height: number };
    // The alpha of the grid canvas's device pixels at the four corners of
    // a client rectangle, the first pixels wholly inside it, d pixels in.
    const cornerAlphas = (r: Box, d: number) =>
      page.evaluate(
        ({ r, d }) => {
          const canvas = document.querySelector<HTMLCanvasElement>('.grid-canvas')!;
          const rect = canvas.getBoundingClientRect();
          const s = canvas.width / rect.width;
          const left = Math.ceil((r.x - rect.left) * s) + d;
          const top = Math.ceil((r.y - rect.top) * s) + d;
          const right = Math.floor((r.x + r.width - rect.left) * s) - 1 - d;
          const bottom = Math.floor((r.y + r.height - rect.top) * s) - 1 - d;
          const g = canvas.getContext('2d')!;
          return [
            [left, top],
            [right, top],
            [right, bottom],
            [left, bottom],
          ].map(([x, y]) => g.getImageData(x, y, 1, 1).data[3]);
        },
        { r, d },
      );
    for (const [n, [w, h]] of shapes.entries()) {
      const centre = await tileAt(page, ids[n]);
      const box = { x: centre.x - metrics.tileWidth / 2, y: centre.y - metrics.tileHeight / 2, width: metrics.tileWidth, height: metrics.tileHeight };
      const scale = Math.min(box.width / w, box.height / h);
      const picture = { x: centre.x - (w * scale) / 2, y: centre.y - (h * scale) / 2, width: w * scale, height: h * scale };
      await expect.poll(async () => (await gridPixel(page, centre))[3], { timeout: 10_000 }).toBe(255);
      // Outside the rounded rectangle: nothing, whatever the picture's shape.
      expect(await cornerAlphas(box, 0)).toEqual([0, 0, 0, 0]);
      // Just inside the rounded corners (4 px in along the diagonal of a 6 px radius).
      if (n === 0) expect(await cornerAlphas(box, 4)).toEqual([255, 255, 255, 255]);
      // A picture that leaves the corners alone keeps its own corners whole.
      else expect(await cornerAlphas(picture, 0)).toEqual([255, 255, 255, 255]);
    }
    // The tiles went the way asked.
    expect(await kolvex<number>(page, 'return k.focusView.grid.tileImageCount')).toBe(madePerPaint === 0 ? 0 : 30);
    await page.close();
  });

  it('makes at most 24 tile pictures a paint after a far scroll, showing the rest straight from their thumbnails until made', async () => {
    const page = await openSmallTiles();
    const unmade = () => kolvex<number>(page, 'return k.focusView.grid.unmadeTileCount');
    // Every thumbnail at hand, so the paint after the scroll meets them all.
    await page.evaluate(() => {
      const k = (window as unknown as { __kolvex: any }).__kolvex;
      return Promise.all(k.session.scene.items.map((item: unknown) => k.session.bitmaps.ensureThumbnail(item)));
    });
    // Each paint from now: the pictures it made, the tiles it left unmade
    // and the tiles it drew straight from their thumbnails.
    await kolvex(
      page,
      `const grid = k.focusView.grid; const make = grid.tileImageOf; const paint = grid.paint; const draw = grid.ctx.drawImage; let made = 0; let straight = 0; window.__paints = [];
       grid.tileImageOf = function (...a) { made++; return make.apply(this, a); };
       grid.ctx.drawImage = function (...a) { if (a.length === 5) straight++; return draw.apply(this, a); };
       grid.paint = function (...a) { made = 0; straight = 0; paint.apply(this, a); window.__paints.push([made, grid.unmadeTileCount, straight]); };`,
    );
    // At once to the bottom: one paint meets every tile new.
    await page.evaluate(() => {
      (window as unknown as { __paints: [number, number, number][] }).__paints.length = 0;
      document.querySelector('.grid-scroll')!.scrollTo({ top: 100_000, behavior: 'instant' });
    });
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    await expect.poll(unmade, { timeout: 20_000 }).toBe(0);
    const paints = await page.evaluate(() => (window as unknown as { __paints: [number, number, number][] }).__paints);
    // The first paint made 24 and drew the rest straight, left for the
    // next frames, each making at most 24, until every tile on show had
    // its picture; those frames leave the straight drawings waiting their
    // turn as they are, never drawing them again.
    expect(paints[0][0]).toBe(24);
    expect(paints[0][1]).toBeGreaterThan(24);
    expect(paints[0][2]).toBe(paints[0][1]);
    expect(paints.every(([made]) => made <= 24)).toBe(true);
    expect(paints.reduce((sum, [made]) => sum + made, 0)).toBe(paints[0][0] + paints[0][1]);
    expect(paints.slice(1).map(([, , straight]) => straight)).toEqual(paints.slice(1).map(() => 0));
    // Tiles drawn straight from their thumbnails show their own pictures:
    // none made at all, in rows never shown before.
    await kolvex(page, 'k.focusView.grid.tileImagesMadePerPaint = 0;');
    await page.evaluate(() => {
      const scroller = document.querySelector('.grid-scroll')!;
      scroller.scrollTo({ top: (scroller.scrollHeight - scroller.clientHeight) / 2, behavior: 'instant' });
    });
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    expect(await unmade()).toBeGreaterThan(24);
    await page.close();
  });

  it('copies kept tile pictures pixel for pixel with smoothing off, and draws the others straight with high-quality smoothing', async () => {
    const page = await openSmallTiles();
    const unmade = () => kolvex<number>(page, 'return k.focusView.grid.unmadeTileCount');
    // The grid's draws from now: the copies of kept pictures (nine
    // arguments) and the pictures scaled from thumbnails (five), each with
    // the smoothing it was drawn with.
    await kolvex(
      page,
      `const grid = k.focusView.grid; const draw = grid.ctx.drawImage; window.__draws = [];
       grid.ctx.drawImage = function (...a) { window.__draws.push([a.length, this.imageSmoothingEnabled, this.imageSmoothingQuality]); return draw.apply(this, a); };`,
    );
    // A scroll by whole pixels (the tiles' pictures kept), then a far one
    // to rows never shown (most of its tiles drawn straight at first).
    for (const top of [24, 20_000]) {
      await page.evaluate((y) => document.querySelector('.grid-scroll')!.scrollTo({ top: y, behavior: 'instant' }), top);
      await expect.poll(unmade, { timeout: 20_000 }).toBe(0);
      await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    }
    const draws = await page.evaluate(() => (window as unknown as { __draws: [number, boolean, string][] }).__draws);
    const copies = draws.filter(([n]) => n === 9);
    const straight = draws.filter(([n]) => n === 5);
    expect(copies.length).toBeGreaterThan(0);
    expect(copies.filter(([, smooth]) => smooth)).toEqual([]);
    expect(straight.length).toBeGreaterThan(0);
    expect(straight.filter(([, smooth, quality]) => !smooth || quality !== 'high')).toEqual([]);
    await page.close();
  });

  it('makes the sheets its tile pictures need while it is still, so far scrolls make none in their paints', async () => {
    const page = await openSmallTiles();
    const grid = (what: string) => kolvex<number>(page, `const grid = k.focusView.grid; return ${what};`);
    // Still: the sheets come one after another until none is wanted.
    await expect.poll(() => grid('grid.sheetAheadTimer === null ? 1 : 0'), { timeout: 20_000 }).toBe(1);
    const ahead = await grid('grid.tileSheetsMade');
    const sheetsFilled = () => grid('grid.sheets.filter((sheet) => sheet.used > 0).length');
    const filledFirst = await sheetsFilled();
    // Sheets made by paints from now on.
    await kolvex(
      page,
      `const grid = k.focusView.grid; const paint = grid.paint; window.__sheetsByPaints = 0;
       grid.paint = function (...a) { const before = grid.tileSheetsMade; paint.apply(this, a); window.__sheetsByPaints += grid.tileSheetsMade - before; };`,
    );
    for (const top of [100_000, 3000, 9000, 0, 6000, 12_000]) {
      await page.evaluate((y) => document.querySelector('.grid-scroll')!.scrollTo({ top: y, behavior: 'instant' }), top);
      await expect.poll(() => grid('grid.unmadeTileCount'), { timeout: 20_000 }).toBe(0);
      await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    }
    expect(await page.evaluate(() => (window as unknown as { __sheetsByPaints: number }).__sheetsByPaints)).toBe(0);
    // The scrolls' pictures went into sheets made ahead, empty until then.
    expect(await sheetsFilled()).toBeGreaterThan(filledFirst);
    expect(await grid('grid.tileSheetsMade')).toBe(ahead);
    await page.close();
  });

  it('lays the grid out for each new window width and sizes the picture view on leaving it', async () => {
    const page = await openFocus('?stress=60&huge=0');
    await colourPictures(page);
    await kolvex(page, 'k.openGrid(); k.gridSetTileScale(1);');
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    const columnsAt = new Map<number, number>();
    // Narrower and wider by a few pixels (the grid canvas may stay), then
    // by whole columns.
    for (const width of [880, 900, 640, 1200, 900]) {
      await page.setViewportSize({ width, height: 600 });
      await expect.poll(() => kolvex<number>(page, 'return k.gridMetrics().width'), { timeout: 10_000 }).toBe(
        await page.evaluate(() => document.querySelector('.grid-scroll')!.clientWidth),
      );
      await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
      const state = await page.evaluate(() => {
        const scroller = document.querySelector('.grid-scroll')!;
        const grid = document.querySelector<HTMLCanvasElement>('.grid-canvas')!;
        return { columns: (window as unknown as { __kolvex: { gridMetrics(): { columns: number } } }).__kolvex.gridMetrics().columns, scrollLeft: scroller.scrollLeft, gridScale: grid.width / grid.getBoundingClientRect().width };
      });
      expect(state.scrollLeft).toBe(0);
      expect(state.gridScale).toBeCloseTo(await page.evaluate(() => window.devicePixelRatio), 6);
      if (columnsAt.has(width)) expect(state.columns).toBe(columnsAt.get(width));
      columnsAt.set(width, state.columns);
    }
    expect(columnsAt.get(1200)!).toBeGreaterThan(columnsAt.get(640)!);
    await page.setViewportSize({ width: 700, height: 600 });
    await kolvex(page, 'k.closeGrid();');
    const dpr = await page.evaluate(() => window.devicePixelRatio);
    const viewCanvas = () =>
      page.evaluate(() => {
        const canvas = document.querySelector<HTMLCanvasElement>('#focus-canvas')!;
        const rect = canvas.getBoundingClientRect();
        return { pixels: [canvas.width, canvas.height], shown: [Math.round(rect.width), Math.round(rect.height)] };
      });
    await expect.poll(async () => (await viewCanvas()).shown[0], { timeout: 10_000 }).toBe(700);
    const view = await viewCanvas();
    expect(view.pixels).toEqual(view.shown.map((v) => Math.round(v * dpr)));
    await page.close();
  });

  it('shows each tile its own picture after a reorder, a delete, its undo and a crop change', async () => {
    const page = await openFocus('?stress=60&huge=0');
    await colourPictures(page);
    await kolvex(page, 'k.openGrid(); k.gridSetTileScale(1);');
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    const columns = (await kolvex<{ columns: number }>(page, 'return k.gridMetrics()')).columns;
    const ids = await kolvex<string[]>(page, 'return k.gridOrder()');
    // Moved by whole rows, a tile keeps the fractions of its position: its
    // kept picture must still follow it.
    await kolvex(page, `k.gridReorder(${JSON.stringify(ids[0])}, ${2 * columns + 1});`);
    expect((await kolvex<string[]>(page, 'return k.gridOrder()')).indexOf(ids[0])).toBe(2 * columns);
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    // A whole row deleted moves every later tile up one row; its undo moves them back.
    const order = await kolvex<string[]>(page, 'return k.gridOrder()');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    for (let k = 1; k < columns; k++) await page.keyboard.press('Shift+ArrowRight');
    expect(new Set(await kolvex<string[]>(page, 'return k.gridSelection()'))).toEqual(new Set(order.slice(0, columns)));
    await page.keyboard.press('Delete');
    await expect.poll(() => kolvex<number>(page, 'return k.gridOrder().length')).toBe(60 - columns);
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    await page.keyboard.press('Control+z');
    await expect.poll(() => kolvex<string[]>(page, 'return k.gridOrder()')).toEqual(order);
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    // A crop of a shown picture: its tile still shows its picture.
    await kolvex(page, `const item = k.session.scene.items.find((i) => i.id === ${JSON.stringify(order[1])}); item.crop = { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }; k.focusView.sceneDidChange();`);
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    await page.close();
  });

  it('shows each tile its own picture after far scrolls that paint new pictures over older ones, charging each kept picture once', async () => {
    // Large tiles: few on show, so 300 pictures are more than the grid keeps
    // and a far scroll paints its tiles over the oldest ones' slots.
    const page = await openFocus('?stress=300&huge=0');
    await colourPictures(page);
    await kolvex(page, 'k.openGrid(); k.gridSetTileScale(1.4);');
    await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
    const charges = () => kolvex<[number, number]>(page, 'return [k.session.memory.count, k.session.memory.usedBytes]');
    const tops = [100_000, 4000, 0, 8000, 2000, 0];
    const after: [number, number][] = [];
    for (const round of [0, 1]) {
      for (const top of tops) {
        await page.evaluate((y) => document.querySelector('.grid-scroll')!.scrollTo(0, y), top);
        await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
      }
      after[round] = await charges();
    }
    expect(await kolvex<number>(page, 'return k.focusView.grid.tileImageCount')).toBeLessThan(300);
    // The same scrolls again hold as many pictures: a slot painted over
    // takes its old picture's charge, never adds one beside it or loses it.
    expect(after[1]).toEqual(after[0]);
    await page.close();
  });

  it('paints the tiles of a new tile size into the sheets the grid already has', async () => {
    const page = await openFocus('?stress=300&huge=0');
    await colourPictures(page);
    await kolvex(page, 'k.openGrid();');
    const made = () => kolvex<number>(page, 'return k.focusView.grid.tileSheetsMade');
    // What the budget holds beside the grid's pictures (the thumbnails).
    const besides = () => kolvex<number>(page, 'return k.session.memory.count - k.focusView.grid.tileImageCount');
    // Far scrolls at each size in turn, so the grid holds all the pictures
    // it keeps at each before the size changes.
    const round = async () => {
      for (const scale of [0.6, 1.4, 1]) {
        await kolvex(page, `k.gridSetTileScale(${scale});`);
        for (const top of [100_000, 3000, 0, 6000]) {
          await page.evaluate((y) => document.querySelector('.grid-scroll')!.scrollTo(0, y), top);
          await expect.poll(() => tileMismatches(page), { timeout: 20_000 }).toEqual([]);
          await expect.poll(() => kolvex<number>(page, 'return k.focusView.grid.unmadeTileCount'), { timeout: 20_000 }).toBe(0);
        }
        // Still, until it has made the sheets it makes ahead for this size.
        await expect.poll(() => kolvex<boolean>(page, 'return k.focusView.grid.sheetAheadTimer === null'), { timeout: 20_000 }).toBe(true);
      }
      return [await made(), await besides()];
    };
    const first = await round();
    const second = await round();
    // The second round makes no sheet, and the pictures of the sheets cut
    // anew left the budget with them: it holds what it held beside the grid's.
    expect(second).toEqual(first);
    await page.close();
  });

  it('shows every visible tile again after a far scroll on a tiny picture budget', async () => {
    const page = await openFocus('?stress=150&huge=0');
    const budget = 4 * 1024 * 1024;
    await kolvex(page, `k.session.memory.maxBytes = ${budget}; k.openGrid(); k.gridSetTileScale(1.8);`);
    const visibleIds = async () =>
      page.evaluate(() => {
        const k = (window as unknown as { __kolvex: { gridOrder(): string[]; gridTileCenter(id: string): { x: number; y: number } | null } }).__kolvex;
        const viewer = document.getElementById('focus-canvas')!.getBoundingClientRect();
        const scroller = document.querySelector('.grid-scroll')!.getBoundingClientRect();
        return k.gridOrder().filter((id) => {
          const c = k.gridTileCenter(id);
          return c !== null && c.y + viewer.top > scroller.top && c.y + viewer.top < scroller.bottom;
        });
      });
    const allPainted = async () => {
      for (const id of await visibleIds()) if ((await gridPixel(page, await tileAt(page, id)))[3] !== 255) return false;
      return true;
    };
    await expect.poll(allPainted, { timeout: 20_000 }).toBe(true);
    const usedBytes = () => kolvex<number>(page, 'return k.session.memory.usedBytes');
    const decodes = () => kolvex<Record<string, number>>(page, 'return Object.fromEntries(k.session.bitmaps.thumbnailDecodes)');
    // Each scroll decodes a shown tile's thumbnail at most once: an evicted
    // one is asked again once, never once per paint while it decodes.
    let decodedAgain = 0;
    for (const top of [2000, 6000, 100_000, 0]) {
      const before = await decodes();
      await page.evaluate((y) => document.querySelector('.grid-scroll')!.scrollTo(0, y), top);
      await expect.poll(allPainted, { timeout: 20_000 }).toBe(true);
      expect(await usedBytes()).toBeLessThanOrEqual(budget);
      const after = await decodes();
      const shown = await visibleIds();
      expect(shown.filter((id) => (after[id] ?? 0) - (before[id] ?? 0) > 1)).toEqual([]);
      if (top === 0) decodedAgain = shown.filter((id) => (after[id] ?? 0) > 1 && (after[id] ?? 0) - (before[id] ?? 0) === 1).length;
    }
    // The budget really evicted the first tiles: back at the top, they were decoded a second time.
    expect(decodedAgain).toBeGreaterThan(0);
    await page.close();
  });
});

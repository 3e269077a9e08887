import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { boardWindowsPerFile, dataUrlPixels } from '../test/browser.ts';

// Board and picture exports through the board window's automation
// interface, and the options panel driven by real keys.
type Rgba = [number, number, number, number];

// View points inside each listed picture's card, away from its edges.
async function probePoints(page: Page, indices: number[]): Promise<[number, number][]> {
  return page.evaluate((wanted) => {
    const k = (window as any).__kolvex;
    const points: [number, number][] = [];
    for (const index of wanted) {
      const item = k.scene.items[index];
      const cos = Math.cos(item.cardRotation);
      const sin = Math.sin(item.cardRotation);
      for (const [fx, fy] of [[0, 0], [-0.15, -0.15], [0.15, -0.15], [-0.15, 0.15], [0.15, 0.15]]) {
        const lx = fx * item.size.width;
        const ly = fy * item.size.height;
        const p = k.boardToScreen(item.center.x + lx * cos - ly * sin, item.center.y + lx * sin + ly * cos);
        points.push([Math.round(p.x), Math.round(p.y)]);
      }
    }
    return points;
  }, indices);
}

describe('board export in Chromium', () => {
  const windows = boardWindowsPerFile();

  it('fills each background choice around the board', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    const corners: Record<string, Rgba> = {};
    for (const background of ['board', 'transparent', 'white', 'black']) {
      const result = await page.evaluate((bg) => (window as any).__kolvex.exportBoardDataURL({ format: 'png', background: bg }), background);
      expect(result.name).toBe('basic Board.png');
      // Drawn on the worker's canvas, never on a full-size canvas of the page.
      expect(result.road).toBe('worker');
      [corners[background]] = await dataUrlPixels(page, result.dataURL, [[2, 2]]);
    }
    expect(corners).toEqual({ board: [28, 28, 31, 255], transparent: [0, 0, 0, 0], white: [255, 255, 255, 255], black: [0, 0, 0, 255] });
    await page.close();
  });

  it.each([
    ['transforms.kolvex', [0, 1, 3]],
    ['focus-and-flip.kolvex', [0, 1]],
  ])('exports the current view of %s at scale 1 as the screen shows it', async (scene, indices) => {
    const page = await windows.openBoard(`?scene=${scene}`);
    await page.evaluate(() => (window as any).__kolvex.loadFull?.());
    const points = await probePoints(page, indices);
    const result = await page.evaluate(() => (window as any).__kolvex.exportBoardDataURL({ format: 'png', scope: 'currentView', scale: 1 }));
    const canvasBox = await page.evaluate(() => {
      const rect = document.getElementById('board')!.getBoundingClientRect();
      return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
    });
    // A view of whole CSS pixels exports exactly that many pixels at scale 1.
    expect([result.width, result.height]).toEqual([canvasBox.width, canvasBox.height]);
    expect(result.road).toBe('worker');
    const exported = await dataUrlPixels(page, result.dataURL, points);
    const shot = `data:image/png;base64,${(await page.screenshot()).toString('base64')}`;
    const screen = await dataUrlPixels(page, shot, points.map(([x, y]) => [x + canvasBox.x, y + canvasBox.y]));
    const worst = Math.max(...exported.flatMap((rgba, i) => rgba.slice(0, 3).map((v, c) => Math.abs(v - screen[i][c]))));
    expect(worst).toBeLessThanOrEqual(8);
    await page.close();
  });

  it('refuses an export over the pixel budget with its size', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    const result = await page.evaluate(async () => {
      const k = (window as any).__kolvex;
      k.scene.items[0].size = { width: 6000, height: 6000 };
      return { budget: await k.exportBudget({ scale: 4 }), memory: await k.exportBoardToMemory({ scale: 4 }) };
    });
    expect(result.budget.error).toMatch(/^The export would be \d+ × \d+ pixels\. Reduce the scale or choose a smaller area\.$/);
    expect(result.memory).toMatchObject({ ok: false, error: result.budget.error, width: 0 });
    await page.close();
  });

  it('writes hostile names as safe files, and the next name beside a taken one', async () => {
    const page = await windows.openBoard('?scene=hostile-names.kolvex');
    const result = await page.evaluate(() => (window as any).__kolvex.exportImagesToMemory(['CON-.png']));
    expect(result.failures).toEqual([]);
    expect(result.names).toEqual(['a-b-c-d-e-f-g-h.png', 'naïve ünïcode ✅.png', 'CON- (2).png', 'LPT1-.png', 'trailing.space.png']);
    expect(Object.keys(result.files).length).toBe(5);
    await page.close();
  });

  it('opens the panel by keyboard, keeps keys inside, and cancels with Escape', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    await page.mouse.click(450, 300);
    await page.keyboard.press('Control+Shift+E');
    await page.waitForSelector('[data-testid="export-options"]');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).toBe('export-options');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('export-format');
    // Shift+Tab from the first control goes round to the last one.
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.className)).toBe('export-confirm');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('export-background');
    const before = await page.evaluate(() => (window as any).__kolvex.exportPanelOptions());
    await page.keyboard.press('ArrowDown');
    const after = await page.evaluate(() => (window as any).__kolvex.exportPanelOptions());
    expect(before.background).toBe('board');
    expect(after.background).toBe('transparent');
    expect(after.format).toBe('png');
    expect(await page.textContent('.export-note')).toBe('Transparent backgrounds are always written as PNG.');
    const count = await page.evaluate(() => (window as any).__kolvex.scene.items.length);
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+z');
    expect(await page.evaluate(() => (window as any).__kolvex.scene.items.length)).toBe(count);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="export-options"]', { state: 'detached' });
    expect(await page.evaluate(() => (window as any).__kolvex.exportLastFormat())).toBe('jpeg');
    await page.close();
  });
});

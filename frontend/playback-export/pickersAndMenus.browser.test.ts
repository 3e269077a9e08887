import { describe, expect, it } from 'vitest';
import { inject } from 'vitest';
import type { Page } from 'playwright-core';
import { boardWindowsPerFile, dataUrlPixels } from '../test/browser.ts';

// The playback and export menus driven by real clicks and keys in the built
// page, with the browser's file pickers stubbed, the clipboard Chromium's own.
type Rgb = [number, number, number];

async function clickMenuRow(page: Page, menu: string, command: string): Promise<void> {
  await page.locator('.menu-bar .menu-trigger', { hasText: new RegExp(`^${menu}$`) }).click();
  await page.click(`.menu-item[data-command="${command}"]`);
}

// Colours of a PNG data URL at the given pixels.
async function pixelsOf(page: Page, dataUrl: string, points: [number, number][]): Promise<Rgb[]> {
  return (await dataUrlPixels(page, dataUrl, points)).map(([r, g, b]) => [r, g, b]);
}

// A save picker and a directory picker that record what they were given;
// the folder already holds the names listed.
const STUB_PICKERS = (existing: string[]) => {
  const w = window as any;
  w.pickerLog = { saves: [] as unknown[], written: {} as Record<string, number>, aborts: 0 };
  w.abortNextPicker = false;
  const abort = () => {
    w.abortNextPicker = false;
    w.pickerLog.aborts++;
    return Promise.reject(new DOMException('The user aborted a request.', 'AbortError'));
  };
  w.showSaveFilePicker = async (options: { suggestedName: string; types: unknown[] }) => {
    if (w.abortNextPicker) return abort();
    w.pickerLog.saves.push(options);
    return {
      name: 'picked.png',
      createWritable: async () => ({
        write: async (data: Uint8Array) => void (w.pickerLog.written['picked.png'] = data.byteLength),
        close: async () => undefined,
      }),
    };
  };
  const files = new Set(existing);
  w.showDirectoryPicker = async () => {
    if (w.abortNextPicker) return abort();
    return {
      name: 'Pictures',
      getFileHandle: async (name: string, options?: { create?: boolean }) => {
        if (!files.has(name) && !options?.create) throw new DOMException('missing', 'NotFoundError');
        files.add(name);
        return {
          createWritable: async () => ({
            write: async (data: Uint8Array) => void (w.pickerLog.written[name] = data.byteLength),
            close: async () => undefined,
          }),
        };
      },
    };
  };
};

describe('playback and export menus in Chromium', () => {
  const windows = boardWindowsPerFile();

  it('copies the current frame from the Playback menu onto the clipboard as a 96 × 96 PNG of that frame', async () => {
    await windows.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: inject('pageOrigin') });
    const page = await windows.openBoard('?scene=animated.kolvex');
    // Paused, so the frame copied is the one the toast names.
    await page.evaluate(() => (window as any).__kolvex.togglePlayback());
    await page.mouse.click(450, 300);
    await clickMenuRow(page, 'Playback', 'copyFrame');
    await expect.poll(() => page.evaluate(() => (window as any).__kolvex.toast()), { timeout: 10_000 }).toMatch(/^Copied frame \d$/);
    const toast: string = await page.evaluate(() => (window as any).__kolvex.toast());
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      const blob = await item.getType('image/png');
      const bitmap = await createImageBitmap(blob);
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      return { types: item.types, size: [bitmap.width, bitmap.height], centre: [...context.getImageData(48, 48, 1, 1).data].slice(0, 3) };
    });
    const frames: Rgb[] = [[0, 190, 80], [200, 200, 200], [60, 110, 220]];
    const frame = Number(toast.split(' ').at(-1)) - 1;
    expect(copied.types).toContain('image/png');
    expect(copied.size).toEqual([96, 96]);
    expect(Math.max(...copied.centre.map((v, c) => Math.abs(v - frames[frame][c])))).toBeLessThanOrEqual(2);
    await page.close();
  });

  it('exports grey pictures grey, as the screen shows them', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    await page.evaluate(() => (window as any).__kolvex.loadFull?.());
    const points = await page.evaluate(() => {
      const k = (window as any).__kolvex;
      return k.scene.items.map((item: any) => {
        const p = k.boardToScreen(item.center.x, item.center.y);
        return [Math.round(p.x), Math.round(p.y)];
      });
    });
    const exportAt = async () => {
      const result = await page.evaluate(() => (window as any).__kolvex.exportBoardDataURL({ format: 'png', scope: 'currentView', scale: 1 }));
      return pixelsOf(page, result.dataURL, points);
    };
    const spread = (rgb: Rgb) => Math.max(...rgb) - Math.min(...rgb);
    const coloured = await exportAt();
    expect(Math.min(...coloured.map(spread))).toBeGreaterThan(40);
    await page.mouse.click(20, 560);
    await clickMenuRow(page, 'Board', 'grayscaleImages');
    await expect.poll(() => page.evaluate(() => (window as any).__kolvex.scene.items.map((i: any) => i.grayscale))).toEqual([true, true, true]);
    await page.evaluate(() => (window as any).__kolvex.loadFull?.());
    const grey = await exportAt();
    expect(Math.max(...grey.map(spread))).toBeLessThanOrEqual(2);
    const box = await page.evaluate(() => document.getElementById('board')!.getBoundingClientRect().toJSON());
    const shot = `data:image/png;base64,${(await page.screenshot()).toString('base64')}`;
    const screen = await pixelsOf(page, shot, points.map(([x, y]: [number, number]) => [x + box.x, y + box.y]));
    const worst = Math.max(...grey.flatMap((rgb, i) => rgb.map((v, c) => Math.abs(v - screen[i][c]))));
    expect(worst).toBeLessThanOrEqual(8);
    await page.close();
  });

  it('saves a board export through the save picker and writes the images into the picked folder beside a taken name', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    await page.evaluate(STUB_PICKERS, ['orientation.png']);
    await page.mouse.click(20, 560);
    await clickMenuRow(page, 'File', 'exportBoard');
    await page.waitForSelector('[data-testid="export-options"]');
    await page.selectOption('#export-format', 'png');
    await page.click('.export-confirm');
    await expect.poll(() => page.evaluate(() => (window as any).__kolvex.toast()), { timeout: 20_000 }).toBe('Exported picked.png');
    const saved = await page.evaluate(() => (window as any).pickerLog);
    expect(saved.saves).toEqual([{ suggestedName: 'basic Board.png', types: [{ description: 'PNG image', accept: { 'image/png': ['.png'] } }] }]);
    expect(saved.written['picked.png']).toBeGreaterThan(1000);

    await page.mouse.click(20, 560);
    await page.keyboard.press('Control+Alt+e');
    await expect.poll(() => page.evaluate(() => (window as any).__kolvex.toast()), { timeout: 20_000 }).toBe('Exported 3 images');
    const written = await page.evaluate(() => Object.keys((window as any).pickerLog.written).sort());
    expect(written).toEqual(['orientation (2).png', 'orientation.jpg', 'orientation.webp', 'picked.png']);
    expect(await page.evaluate(() => (window as any).__kolvex.exportImagesResult())).toMatchObject({
      folder: 'Pictures',
      failures: [],
      written: ['orientation (2).png', 'orientation.jpg', 'orientation.webp'],
    });
    await page.close();
  });

  it('does nothing and reports nothing when either picker is dismissed', async () => {
    const page = await windows.openBoard('?scene=basic.kolvex');
    await page.evaluate(STUB_PICKERS, []);

    for (const command of ['exportImages', 'exportBoard']) {
      await page.evaluate(() => void ((window as any).abortNextPicker = true));
      await page.mouse.click(20, 560);
      await clickMenuRow(page, 'File', command);
      if (command === 'exportBoard') await page.click('.export-confirm');
      await expect.poll(() => page.evaluate(() => (window as any).pickerLog.aborts), { timeout: 20_000 }).toBe(command === 'exportImages' ? 1 : 2);
    }
    const state = await page.evaluate(() => ({
      log: (window as any).pickerLog,
      error: (window as any).__kolvex.lastError?.() ?? null,
      toast: (window as any).__kolvex.toast(),
    }));
    expect(state.log).toEqual({ saves: [], written: {}, aborts: 2 });
    expect(state.error).toBeNull();
    // A progress toast ("Exporting board…") may still show; no report follows.
    expect(state.toast).not.toMatch(/^Exported |failed/);
    await page.close();
  });
});

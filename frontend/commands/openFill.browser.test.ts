import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../test/browser.ts';
import { loopingLzwTiff } from '../../tools/fixtures/pictures/decodeFixtures.ts';

// The open of a board of photos in the running board window in Chromium,
// with the real decoders: the board shows at once with empty cards, each
// picture comes as its thumbnail does, and the board is usable meanwhile.

let context: BrowserContext;
let profile: string;

beforeAll(async () => {
  profile = mkdtempSync(join(tmpdir(), 'kolvex-fill-'));
  context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport: { width: 900, height: 600 } });
});

afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});

async function openWindow(): Promise<Page> {
  const page = await context.newPage();
  await page.goto(`${inject('pageOrigin')}/index.html`);
  await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
  return page;
}

const kolvex = <T>(page: Page, script: string, arg?: unknown): Promise<T> =>
  page.evaluate(({ script, arg }) => new Function('k', 'arg', `return (async () => {${script}})();`)((window as any).__kolvex, arg), { script, arg }) as Promise<T>;

// Page side, before each test: `window.fill` gets helpers. photoBoard(path,
// count, hueStart) seeds the test file service with a board of `count`
// 3000 x 2000 JPEG photos in a grid of 5 a row, each of one hue with grain
// (so it weighs what a photo weighs), the camera on the grid; it answers
// each picture's colour by name. probe() draws the board and answers, for
// each item, whether it has a thumbnail and the canvas colour at its centre.
const HELPERS = `
window.fill = {
  async photo(hue) {
    const c = document.createElement('canvas');
    c.width = 3000; c.height = 2000;
    const g = c.getContext('2d');
    g.fillStyle = 'hsl(' + hue + ', 85%, 50%)';
    g.fillRect(0, 0, c.width, c.height);
    const grain = g.createImageData(256, 256);
    let seed = hue + 1;
    for (let p = 0; p < grain.data.length; p += 4) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      grain.data[p + 3] = (seed >>> 24) & 15;
    }
    for (let y = 0; y < c.height; y += 256) for (let x = 0; x < c.width; x += 256) g.putImageData(grain, x, y);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', 0.9));
    const small = document.createElement('canvas');
    small.width = small.height = 1;
    const s = small.getContext('2d');
    s.drawImage(c, 1500, 1000, 1, 1, 0, 0, 1, 1);
    c.width = c.height = 0;
    return { bytes: new Uint8Array(await blob.arrayBuffer()), colour: Array.from(s.getImageData(0, 0, 1, 1).data.slice(0, 3)) };
  },
  base64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  },
  async photoBoard(k, path, count, hueStart) {
    const template = JSON.parse(k.saveText());
    const items = [];
    const colours = {};
    const bytes = {};
    for (let i = 0; i < count; i++) {
      const photo = await this.photo(hueStart + i * 13);
      const name = 'photo-' + hueStart + '-' + i + '.jpg';
      colours[name] = photo.colour;
      bytes[name] = this.base64(photo.bytes);
      items.push({
        kind: 'image', cx: (i % 5) * 170, cy: Math.floor(i / 5) * 120, w: 150, h: 100, rotation: 0, opacity: 1,
        grayscale: false, bilinear: true, name, crop: [0, 0, 1, 1], imageUTI: 'public.jpeg', imageData: bytes[name],
      });
    }
    const rows = Math.ceil(count / 5);
    const board = { ...template, items, camera: { cx: 340, cy: ((rows - 1) * 120) / 2, zoom: 0.9 } };
    k.testService().seedText(path, JSON.stringify(board));
    return { colours, bytes };
  },
  probe(k) {
    k.drawNow();
    const canvas = document.querySelector('canvas[data-testid="board-canvas"]') || document.getElementById('board');
    const ctx = canvas.getContext('2d');
    const camera = k.boardCamera();
    const ratio = canvas.width / canvas.clientWidth;
    return k.scene.items.map((item) => {
      const x = ((item.center.x - camera.center.x) * camera.zoom + canvas.clientWidth / 2) * ratio;
      const y = ((item.center.y - camera.center.y) * camera.zoom + canvas.clientHeight / 2) * ratio;
      const pixel = Array.from(ctx.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3));
      return { name: item.name, hasThumbnail: k.session.peek(item) !== null, pixel };
    });
  },
  background(k) {
    const b = k.scene.background;
    return [b.r, b.g, b.b].map((v) => Math.round(v * 255));
  },
};
`;

const near = (a: number[], b: number[], tolerance = 24) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

interface Probe {
  name: string;
  hasThumbnail: boolean;
  pixel: number[];
}

describe('opening a board of photos', () => {
  it('shows the board with empty cards at once, then every picture as it comes', async () => {
    const page = await openWindow();
    const result = await kolvex<{ early: Probe[]; late: Probe[]; background: number[]; colours: Record<string, number[]>; opened: unknown; toast: string }>(
      page,
      `${HELPERS}
      k.useTestFileService({});
      const { colours } = await fill.photoBoard(k, '/boards/photos.kolvex', 20, 0);
      const opening = k.openPath('/boards/photos.kolvex');
      // The board is on screen as soon as it is read.
      for (let i = 0; i < 2000 && k.filePath() !== '/boards/photos.kolvex'; i++) await new Promise((r) => setTimeout(r, 5));
      const early = fill.probe(k);
      const opened = await opening;
      const late = fill.probe(k);
      return { early, late, background: fill.background(k), colours, opened, toast: k.toast() };
      `,
    );
    expect(result.opened).toEqual({ ok: true, error: null });
    expect(result.toast).toBe('Loaded photos.kolvex');
    // Early: the 20 items are there; those without their thumbnail yet show
    // the board through their empty card, those with it their picture.
    expect(result.early.map((p) => p.name)).toEqual(Object.keys(result.colours));
    const waiting = result.early.filter((p) => !p.hasThumbnail);
    expect(waiting.length).toBeGreaterThan(0);
    for (const p of waiting) expect(near(p.pixel, result.background), `${p.name} ${p.pixel} on ${result.background}`).toBe(true);
    for (const p of result.early.filter((one) => one.hasThumbnail)) expect(near(p.pixel, result.colours[p.name]), p.name).toBe(true);
    // Late: every picture, in its own colour.
    for (const p of result.late) {
      expect(p.hasThumbnail, p.name).toBe(true);
      expect(near(p.pixel, result.colours[p.name]), `${p.name} ${p.pixel} against ${result.colours[p.name]}`).toBe(true);
    }
    await page.close();
  });

  it('keeps every picture byte for byte through an edit and a save made while the pictures come', async () => {
    const page = await openWindow();
    await kolvex(page, `${HELPERS}
      k.useTestFileService({});
      window.seeded = await fill.photoBoard(k, '/boards/photos.kolvex', 20, 40);
      window.opening = k.openPath('/boards/photos.kolvex');
      for (let i = 0; i < 2000 && k.filePath() !== '/boards/photos.kolvex'; i++) await new Promise((r) => setTimeout(r, 5));
      const first = k.scene.items[0];
      k.selectItems([first.id]);
      window.before = { x: first.center.x, thumbnails: k.stats().thumbnails };
    `);
    // A nudge with a trusted key: an edit on the board still filling in.
    await page.keyboard.press('ArrowRight');
    const result = await kolvex<{ before: { x: number; thumbnails: number }; after: number; saved: boolean; savedDuringFill: boolean; opened: unknown; bytes: Record<string, string>; savedBytes: Record<string, string>; dirty: boolean }>(
      page,
      `
      const after = k.scene.items[0].center.x;
      const savedDuringFill = k.stats().thumbnails < 20;
      const saved = await k.saveToPath('/boards/saved.kolvex');
      const opened = await window.opening;
      const savedBoard = JSON.parse(k.testFileGet('/boards/saved.kolvex'));
      const savedBytes = {};
      for (const item of savedBoard.items) savedBytes[item.name] = item.imageData;
      return { before: window.before, after, saved, savedDuringFill, opened, bytes: window.seeded.bytes, savedBytes, dirty: k.isDirty() };
      `,
    );
    expect(result.before.thumbnails).toBeLessThan(20);
    expect(result.after).toBeGreaterThan(result.before.x);
    expect(result.saved).toBe(true);
    expect(result.opened).toEqual({ ok: true, error: null });
    expect(Object.keys(result.savedBytes).sort()).toEqual(Object.keys(result.bytes).sort());
    for (const [name, bytes] of Object.entries(result.bytes)) expect(result.savedBytes[name] === bytes, name).toBe(true);
    // The fill's end leaves the saved board as it was.
    expect(result.dirty).toBe(false);
    await page.close();
  });

  it('opens a board of TIFFs whose decode never ends at once, and shows each as unavailable when its decode gives up', async () => {
    const page = await openWindow();
    // 132 bytes declaring 10000 x 10000 whose one strip's decompression loops.
    const tiff = Buffer.from(loopingLzwTiff(10000, 10000)).toString('base64');
    const result = await kolvex<{ shownWhileDecoding: boolean; opened: unknown; probes: Probe[]; images: (object | null)[]; background: number[]; colours: Record<string, number[]>; toast: string; openMs: number; fillMs: number }>(
      page,
      `${HELPERS}
      k.useTestFileService({});
      const { colours } = await fill.photoBoard(k, '/boards/photo.kolvex', 1, 0);
      const board = JSON.parse(k.testFileGet('/boards/photo.kolvex'));
      const photo = board.items[0];
      photo.cx = 340; photo.cy = 0;
      for (let i = 0; i < 10; i++) {
        board.items.push({ ...photo, name: 'hostile-' + i + '.tif', imageUTI: 'public.tiff', imageData: arg, cx: (i % 5) * 170, cy: i < 5 ? -120 : 120 });
      }
      board.camera = { cx: 340, cy: 0, zoom: 0.9 };
      k.testService().seedText('/boards/hostile.kolvex', JSON.stringify(board));
      let settled = false;
      const t0 = performance.now();
      const opening = k.openPath('/boards/hostile.kolvex').finally(() => (settled = true));
      for (let i = 0; i < 4000 && k.filePath() !== '/boards/hostile.kolvex'; i++) await new Promise((r) => setTimeout(r, 5));
      const openMs = performance.now() - t0;
      const shownWhileDecoding = !settled && k.scene.items.length === 11;
      const opened = await opening;
      const fillMs = performance.now() - t0;
      return { shownWhileDecoding, opened, probes: fill.probe(k), images: k.scene.items.map((item) => item.image), background: fill.background(k), colours, toast: k.toast(), openMs, fillMs };
      `,
      tiff,
    );
    console.log(`[fill] a board of 10 looping TIFFs and a photo: on screen after ${result.openMs.toFixed(0)} ms, all decodes ended after ${result.fillMs.toFixed(0)} ms`);
    expect(result.shownWhileDecoding).toBe(true);
    expect(result.opened).toEqual({ ok: true, error: null });
    const [photo, ...hostile] = result.probes;
    expect(near(photo.pixel, result.colours[photo.name])).toBe(true);
    expect(result.images.slice(1)).toEqual(Array(10).fill(null));
    for (const p of hostile) expect(near(p.pixel, result.background), p.name).toBe(false);
    const lines = result.toast.split('\n');
    expect(lines[0]).toBe('Loaded hostile.kolvex');
    expect(lines.slice(1).map((line) => line.split('”')[0])).toEqual(hostile.map((p) => `“${p.name}`));
    await page.close();
  }, 120_000);

  it('leaves no picture of a board whose open another open replaced', async () => {
    const page = await openWindow();
    const result = await kolvex<{ first: unknown; second: unknown; names: string[]; stats: { thumbnails: number }; late: Probe[]; colours: Record<string, number[]>; toast: string }>(
      page,
      `${HELPERS}
      k.useTestFileService({});
      await fill.photoBoard(k, '/boards/first.kolvex', 20, 100);
      const { colours } = await fill.photoBoard(k, '/boards/second.kolvex', 5, 250);
      const firstOpen = k.openPath('/boards/first.kolvex');
      for (let i = 0; i < 2000 && k.filePath() !== '/boards/first.kolvex'; i++) await new Promise((r) => setTimeout(r, 5));
      const second = await k.openPath('/boards/second.kolvex');
      const first = await firstOpen;
      await k.thumbnailsIn();
      return { first, second, names: k.scene.items.map((item) => item.name), stats: k.stats(), late: fill.probe(k), colours, toast: k.toast() };
      `,
    );
    expect([result.first, result.second]).toEqual([{ ok: true, error: null }, { ok: true, error: null }]);
    expect(result.names).toEqual(Object.keys(result.colours));
    // Only the second board's five thumbnails are held: the first's that
    // came late were let go.
    expect(result.stats.thumbnails).toBe(5);
    for (const p of result.late) expect(near(p.pixel, result.colours[p.name]), p.name).toBe(true);
    expect(result.toast).toBe('Loaded second.kolvex');
    await page.close();
  });
});

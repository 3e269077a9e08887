import { loadavg } from 'node:os';
import { chromium, type Page } from 'playwright-core';
import { describe, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';

// The open of a board in the running board window in Chromium, with the
// real decoders and the decode workers (WebKitGTK's figures for the tiny
// pictures come from host_hostile_files.py):
// - 10,000 tiny pictures (8 x 8 JPEGs): time in all and per picture;
// - 64 photos (6000 x 4500 JPEG with grain, copies of one) opened through
//   the open flow: time until the board shows, until the first picture is
//   drawn, until the last thumbnail, against the floor (the same
//   thumbnails decoded by the same number of workers, bare);
// - 12 such photos added by Add Images: first picture placed, all placed.
// Each with the longest gap between animation frames (the page's longest
// stall). Under load the figures are noisy: the load average is printed.

const load = () => loadavg().map((n) => n.toFixed(1)).join(', ');

async function openWindow(): Promise<{ page: Page; close(): Promise<void> }> {
  const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true });
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  await page.goto(`${inject('pageOrigin')}/index.html`);
  await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
  return { page, close: () => browser.close() };
}

// Page side: a stall watcher (the longest gap between animation frames
// while it runs) and a photo maker, on window.bench.
const HELPERS = `
window.bench = {
  watch() {
    let last = performance.now();
    let longest = 0;
    let running = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => { running = false; return longest; };
  },
  async photo(width, height) {
    const c = document.createElement('canvas');
    c.width = width; c.height = height;
    const g = c.getContext('2d');
    const tile = document.createElement('canvas');
    tile.width = tile.height = 509;
    const t = tile.getContext('2d');
    const grain = t.createImageData(509, 509);
    let seed = 12345;
    for (let p = 0; p < grain.data.length; p += 4) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const v = 96 + ((seed >>> 24) & 63);
      grain.data[p] = v; grain.data[p + 1] = (v * 7) & 255; grain.data[p + 2] = 255 - v; grain.data[p + 3] = 255;
    }
    t.putImageData(grain, 0, 0);
    g.fillStyle = g.createPattern(tile, 'repeat');
    g.fillRect(0, 0, width, height);
    for (let i = 0; i < 200; i++) {
      g.fillStyle = 'hsla(' + ((i * 7) % 360) + ', 80%, ' + (30 + (i % 50)) + '%, 0.5)';
      g.beginPath();
      g.arc((((i * 7919) % 1000) / 1000) * width, (((i * 104729) % 1000) / 1000) * height, (width / 40) * (1 + (i % 5)), 0, Math.PI * 2);
      g.fill();
    }
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', 0.92));
    c.width = c.height = 0;
    return new Uint8Array(await blob.arrayBuffer());
  },
  base64(bytes) {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  },
};
`;

const run = <T>(page: Page, script: string, arg?: unknown): Promise<T> =>
  page.evaluate(({ script, arg }) => new Function('k', 'arg', `return (async () => {${script}})();`)((window as any).__kolvex, arg), { script: HELPERS + script, arg }) as Promise<T>;

describe('opening boards in Chromium', () => {
  it('opens 10,000 tiny pictures', async () => {
    const { page, close } = await openWindow();
    const r = await run<{ ms: number; items: number; errors: number; stall: number }>(
      page,
      `
      const c = document.createElement('canvas');
      c.width = c.height = 8;
      const g = c.getContext('2d');
      g.fillStyle = '#c04080';
      g.fillRect(0, 0, 8, 8);
      const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', 0.8));
      await k.session.addImageBytes(new Uint8Array(await blob.arrayBuffer()), 'tiny.jpg');
      const record = JSON.parse(k.saveText());
      const one = record.items[0];
      const items = [];
      for (let i = 0; i < 10000; i++) items.push({ ...one, name: 'tiny-' + i + '.jpg', cx: (i % 100) * 20, cy: Math.floor(i / 100) * 20 });
      await k.loadSceneText(JSON.stringify({ ...record, items: [] }));
      const text = JSON.stringify({ ...record, items });
      const stop = bench.watch();
      const t0 = performance.now();
      const result = await k.loadSceneText(text);
      return { ms: performance.now() - t0, items: result.scene.items.length, errors: result.errors.length, stall: stop() };
      `,
    );
    console.log(
      `[open, Chromium] ${r.items.toLocaleString('en')} tiny pictures: ${(r.ms / 1000).toFixed(1)} s, ${(r.ms / r.items).toFixed(2)} ms a picture, ` +
        `${r.errors} errors, longest stall ${r.stall.toFixed(0)} ms (load ${load()})`,
    );
    await close();
  });

  it('opens 64 photos of 6000 x 4500 and adds 12', async () => {
    const { page, close } = await openWindow();
    const r = await run<{
      fileMiB: number;
      workers: number;
      shownMs: number;
      firstMs: number;
      lastMs: number;
      stall: number;
      floorMs: number;
      addFirstMs: number;
      addLastMs: number;
      addStall: number;
    }>(
      page,
      `
      const photo = await bench.photo(6000, 4500);
      const data = bench.base64(photo);
      const template = JSON.parse(k.saveText());
      const items = [];
      for (let i = 0; i < 64; i++) {
        items.push({ kind: 'image', cx: (i % 8) * 620, cy: Math.floor(i / 8) * 470, w: 600, h: 450, rotation: 0, opacity: 1,
          grayscale: false, bilinear: true, name: 'photo-' + i + '.jpg', crop: [0, 0, 1, 1], imageUTI: 'public.jpeg', imageData: data });
      }
      const text = JSON.stringify({ ...template, items, camera: { cx: 2170, cy: 1645, zoom: 0.1 } });
      k.useTestFileService({ '/b/photos.kolvex': text });

      // The floor: the same thumbnails, bare, as many at a time as the session runs.
      const load = new Function('p', 'return import(p)');
      const { decodeFitted, THUMBNAIL_SIZE } = await load('/model/caches/BitmapCache.ts');
      const workers = k.session.decodeLanes;
      let next = 0;
      const f0 = performance.now();
      await Promise.all(Array.from({ length: workers }, async () => {
        while (next < 64) {
          next++;
          const decoded = await decodeFitted(photo.slice(), THUMBNAIL_SIZE);
          decoded.close();
        }
      }));
      const floorMs = performance.now() - f0;

      let firstMs = 0;
      const t0 = performance.now();
      const stopFirst = k.session.bitmaps.addThumbnailBackListener(() => {
        if (!firstMs) firstMs = performance.now() - t0;
      });
      const stop = bench.watch();
      const opening = k.openPath('/b/photos.kolvex');
      while (k.filePath() !== '/b/photos.kolvex') await new Promise((r) => setTimeout(r, 2));
      const shownMs = performance.now() - t0;
      await opening;
      const lastMs = performance.now() - t0;
      const stall = stop();
      stopFirst();

      // Add Images of 12 of them.
      const service = k.testService();
      const paths = [];
      for (let i = 0; i < 12; i++) {
        service.files.set('/p/photo-' + i + '.jpg', photo.slice());
        paths.push('/p/photo-' + i + '.jpg');
      }
      const before = k.scene.items.length;
      let addFirstMs = 0;
      const a0 = performance.now();
      const stopAdd = bench.watch();
      const adding = k.importPathsAt(paths);
      while (!addFirstMs) {
        await new Promise((r) => requestAnimationFrame(r));
        if (k.scene.items.length > before) addFirstMs = performance.now() - a0;
      }
      await adding;
      const addLastMs = performance.now() - a0;
      return { fileMiB: text.length / 1048576, workers, shownMs, firstMs, lastMs, stall, floorMs, addFirstMs, addLastMs, addStall: stopAdd() };
      `,
    );
    console.log(
      `[open, Chromium] 64 photos of 6000 x 4500 (${r.fileMiB.toFixed(0)} MiB board, ${r.workers} decode workers): board shown ${r.shownMs.toFixed(0)} ms, ` +
        `first picture ${r.firstMs.toFixed(0)} ms, last thumbnail ${(r.lastMs / 1000).toFixed(1)} s; floor ${(r.floorMs / 1000).toFixed(1)} s ` +
        `(${(r.lastMs / r.floorMs).toFixed(2)}x); longest stall ${r.stall.toFixed(0)} ms (load ${load()})`,
    );
    console.log(
      `[add, Chromium] Add Images of 12 photos of 6000 x 4500: first placed ${r.addFirstMs.toFixed(0)} ms, all ${(r.addLastMs / 1000).toFixed(1)} s, ` +
        `longest stall ${r.addStall.toFixed(0)} ms (load ${load()})`,
    );
    await close();
  });
});

import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { MIB, RssSampler } from './processMemory.ts';

// The read of a big board in Chromium, through the window's open flow (the
// automation's openPath on the in-memory file service): the page's longest
// stall while the file is read (until the board shows) and during the whole
// open, and the renderer's memory: its peak while the file is read and
// during the open beside the file's size, and after each close (an empty
// board opened) over three open-and-close cycles. WebKitGTK's figures come
// from the host (host/tests/e2e/open_cycles_e2e.py, which `make bench` runs
// with the same board). KOLVEX_BENCH_OPEN_PHOTOS sets the photos (64 of
// 6000 x 4500, about 275 MiB, unless told).

const PHOTOS = Number(process.env.KOLVEX_BENCH_OPEN_PHOTOS ?? 64);
const CYCLES = 3;
const load = () => loadavg().map((n) => n.toFixed(1)).join(', ');
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Page side: a board file of copies of one photo-like JPEG, stored in the
// in-memory file service with an empty board beside it.
const PREPARE = `
const [photos] = ARGS;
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
const c = document.createElement('canvas');
c.width = 6000; c.height = 4500;
const g = c.getContext('2d');
g.fillStyle = g.createPattern(tile, 'repeat');
g.fillRect(0, 0, c.width, c.height);
for (let i = 0; i < 200; i++) {
  g.fillStyle = 'hsla(' + ((i * 7) % 360) + ', 80%, ' + (30 + (i % 50)) + '%, 0.5)';
  g.beginPath();
  g.arc((((i * 7919) % 1000) / 1000) * c.width, (((i * 104729) % 1000) / 1000) * c.height, (c.width / 40) * (1 + (i % 5)), 0, Math.PI * 2);
  g.fill();
}
const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', 0.92));
c.width = c.height = 0;
const k = window.__kolvex;
await k.session.addImageBytes(new Uint8Array(await blob.arrayBuffer()), 'photo.jpg');
const record = JSON.parse(k.saveText());
const one = record.items[0];
const items = [];
for (let i = 0; i < photos; i++) items.push({ ...one, name: 'photo-' + i + '.jpg', cx: (i % 8) * 620, cy: Math.floor(i / 8) * 470 });
const text = JSON.stringify({ ...record, items, camera: { cx: 2170, cy: 1645, zoom: 0.1 } });
k.useTestFileService({ '/b/photos.kolvex': text, '/b/empty.kolvex': JSON.stringify({ ...record, items: [] }) });
await k.loadSceneText(JSON.stringify({ ...record, items: [] }));
return text.length;
`;

// Times the gaps between the page's timer turns while an open runs, and
// when the opened board replaced the old one (epoch ms).
const OPEN = `
const [path] = ARGS;
const k = window.__kolvex;
const before = k.scene;
let last = performance.now(), longest = 0, longestRead = 0, shownAt = 0, running = true;
const tick = () => {
  const now = performance.now();
  const gap = now - last;
  last = now;
  longest = Math.max(longest, gap);
  if (!shownAt) {
    longestRead = Math.max(longestRead, gap);
    if (k.scene !== before) shownAt = now;
  }
  if (running) setTimeout(tick, 0);
};
setTimeout(tick, 0);
const t0 = performance.now();
const startAt = performance.timeOrigin + t0;
const opened = await k.openPath(path);
const ms = performance.now() - t0;
running = false;
return { ok: opened.ok, ms, startAt, shownAt: shownAt ? performance.timeOrigin + shownAt : 0, shownMs: shownAt ? shownAt - t0 : -1,
         longest, longestRead, items: k.scene.items.length, thumbnails: k.session.bitmaps.stats().thumbnails };
`;

interface Opened {
  ok: boolean;
  ms: number;
  startAt: number;
  shownAt: number;
  shownMs: number;
  longest: number;
  longestRead: number;
  items: number;
  thumbnails: number;
}

describe('the read of a big board', () => {
  it(`prints the stalls and the renderer memory of ${PHOTOS} photos of 6000 x 4500 opened and closed ${CYCLES} times in Chromium`, async () => {
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true });
    // This run's Chromium is started below this process.
    const sampler = new RssSampler(() => process.pid);
    try {
      const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
      await page.goto(`${inject('pageOrigin')}/index.html`);
      await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
      const run = <T>(script: string, args: unknown[]) => page.evaluate(`(async () => { const ARGS = ${JSON.stringify(args)}; ${script} })()`) as Promise<T>;
      const fileBytes = await run<number>(PREPARE, [PHOTOS]);
      await sleep(2000);
      console.log(`\n[read, Chromium] board of ${PHOTOS} photos of 6000 x 4500: ${(fileBytes / MIB).toFixed(0)} MiB; renderer ${(sampler.at(Date.now()) / MIB).toFixed(0)} MiB before the first open (the file in the page's file service)`);
      const closed: number[] = [];
      for (let cycle = 1; cycle <= CYCLES; cycle++) {
        const opened = await run<Opened>(OPEN, ['/b/photos.kolvex']);
        const endAt = Date.now();
        const before = sampler.at(opened.startAt);
        const readPeak = sampler.peak(opened.startAt, opened.shownAt || endAt);
        const peak = sampler.peak(opened.startAt, endAt);
        const empty = await run<Opened>(OPEN, ['/b/empty.kolvex']);
        await sleep(3000);
        closed.push(sampler.at(Date.now()));
        expect([opened.ok, opened.items, opened.thumbnails, empty.ok, empty.items]).toEqual([true, PHOTOS, PHOTOS, true, 0]);
        console.log(
          `[read, Chromium] cycle ${cycle}: open ${(opened.ms / 1000).toFixed(1)} s (board shown ${opened.shownMs.toFixed(0)} ms); ` +
            `longest stall ${opened.longestRead.toFixed(0)} ms while read, ${opened.longest.toFixed(0)} ms in all; renderer ${(before / MIB).toFixed(0)} MiB before, ` +
            `peak while read +${((readPeak - before) / MIB).toFixed(0)} MiB (${((readPeak - before) / fileBytes).toFixed(2)}x the file), ` +
            `in all +${((peak - before) / MIB).toFixed(0)} MiB (${((peak - before) / fileBytes).toFixed(2)}x), ${(closed.at(-1)! / MIB).toFixed(0)} MiB 3 s after the close (load ${load()})`,
        );
      }
      console.log(`[read, Chromium] after ${CYCLES} cycles: ${((closed.at(-1)! - closed[0]) / MIB).toFixed(0)} MiB against the first close`);
    } finally {
      sampler.stop();
      await browser.close();
    }
  });
});

import { loadavg } from 'node:os';
import { chromium } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';

// Wheel zoom on the address's stress board of 2,000 pictures in the
// running board window in Chromium, with trusted wheel input
// (page.mouse.wheel): notches in from zoom 0.22 through three zoom levels,
// then back out. Beside each pass, frames per second while the wheel turns
// and until the view settles, and the longest frame (the largest gap
// between animation frames). The host's WebKitGTK figures come from
// host_wheel_zoom.py with X wheel buttons. Under load the figures are
// noisy: the load average is printed.

const NOTCHES = Number(process.env.KOLVEX_BENCH_WHEEL_NOTCHES ?? 14);
// A quick spin of a notched wheel sends a notch every 20-40 ms.
const NOTCH_GAP_MS = 30;
const SETTLE_MS = 800;
const ROUNDS = Number(process.env.KOLVEX_BENCH_WHEEL_ROUNDS ?? 2);

const load = () => loadavg().map((n) => n.toFixed(1)).join(', ');

// Page side: records the time of every animation frame until stopped.
const WATCH = `
window.wheelBench = {
  start() {
    const times = [];
    let running = true;
    const tick = (t) => { times.push(performance.now()); if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    this.stop = () => { running = false; return times; };
  },
};`;

interface Pass {
  label: string;
  zoom: number;
  fps: number;
  longest: number;
  over50: number;
}

/** Frames per second and the longest gap of frame times between from and to (page clock). */
function figures(times: number[], from: number, to: number): { fps: number; longest: number; over50: number } {
  const inside = times.filter((t) => t >= from && t <= to);
  let longest = 0;
  let over50 = 0;
  let last = from;
  for (const t of [...inside, to]) {
    const gap = t - last;
    longest = Math.max(longest, gap);
    if (gap > 50) over50++;
    last = t;
  }
  return { fps: (inside.length * 1000) / (to - from), longest, over50 };
}

describe('wheel zoom on a board of 2,000 pictures', () => {
  it('prints frames per second and the longest frame in Chromium', async () => {
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true });
    try {
      const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
      await page.goto(`${inject('pageOrigin')}/index.html?stress=2000`);
      await page.waitForFunction(() => (window as { __kolvexReady?: boolean }).__kolvexReady === true, undefined, { timeout: 120_000 });
      const items = await page.evaluate(() => (window as any).__kolvex.sceneItemIDs().length as number);
      expect(items).toBe(2000);
      await page.evaluate(WATCH);
      const box = (await page.locator('canvas').first().boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      // Lets the start's full-resolution pass end.
      await page.waitForTimeout(1500);
      const passes: Pass[] = [];
      for (let round = 0; round < ROUNDS; round++) {
        for (const [label, deltaY] of [
          ['in', -100],
          ['out', 100],
        ] as const) {
          await page.evaluate(() => (window as any).wheelBench.start());
          const from = await page.evaluate(() => performance.now());
          for (let n = 0; n < NOTCHES; n++) {
            await page.mouse.wheel(0, deltaY);
            await page.waitForTimeout(NOTCH_GAP_MS);
          }
          await page.waitForTimeout(SETTLE_MS);
          const to = await page.evaluate(() => performance.now());
          const times = (await page.evaluate(() => (window as any).wheelBench.stop())) as number[];
          const zoom = await page.evaluate(() => (window as any).__kolvex.boardCamera().zoom as number);
          passes.push({ label: `${label} ${round + 1}`, zoom, ...figures(times, from, to) });
        }
      }
      console.log(`\nwheel zoom in Chromium, stress board of 2,000 pictures, 900 x 600, ${NOTCHES} notches ${NOTCH_GAP_MS} ms apart, then ${SETTLE_MS} ms (load ${load()})`);
      console.log('pass     zoom after   fps   longest frame   frames over 50 ms');
      for (const p of passes) {
        console.log(`${p.label.padEnd(8)} ${p.zoom.toFixed(3).padStart(10)} ${p.fps.toFixed(1).padStart(5)} ${p.longest.toFixed(0).padStart(12)} ms ${String(p.over50).padStart(10)}`);
      }
      expect(passes.length).toBe(ROUNDS * 2);
    } finally {
      await browser.close();
    }
  }, 600_000);
});

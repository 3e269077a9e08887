import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// What cutting a tile picture's rounded corners costs, in both engines:
// 1,000 tile pictures (a 160 x 120 picture at 72 x 54 in a 74 x 60 slot of
// an unaccelerated sheet, at 'high', as the grid paints a far jump's new
// tiles), with no cut and with the four corners cut by conic arcs (arcTo)
// or by cubic Bézier quarters, each the median of 15 rounds in turns.

interface CornerArgs {
  count: number;
}

async function tileCorners(args: CornerArgs): Promise<{ way: string; ms: number }[]> {
  const W = 74;
  const H = 60;
  const R = 6;
  const K = 0.5522847498;
  const sheet = document.createElement('canvas');
  sheet.width = 8 * W;
  sheet.height = 8 * H;
  const g = sheet.getContext('2d', { willReadFrequently: true })!;
  const source = document.createElement('canvas');
  source.width = 160;
  source.height = 120;
  const sg = source.getContext('2d')!;
  const gradient = sg.createLinearGradient(0, 0, 160, 120);
  gradient.addColorStop(0, '#e02020');
  gradient.addColorStop(1, '#2040e0');
  sg.fillStyle = gradient;
  sg.fillRect(0, 0, 160, 120);
  const picture = await createImageBitmap(source);
  // A quarter from (x0, y0) to (x1, y1) about the box corner (cx, cy).
  const quarter = (way: string, x0: number, y0: number, cx: number, cy: number, x1: number, y1: number) => {
    if (way === 'arcTo') g.arcTo(cx, cy, x1, y1, R);
    else g.bezierCurveTo(x0 + (cx - x0) * K, y0 + (cy - y0) * K, x1 + (cx - x1) * K, y1 + (cy - y1) * K, x1, y1);
  };
  const corners = (way: string, x: number, y: number, w: number, h: number) => {
    const right = x + w;
    const bottom = y + h;
    g.beginPath();
    g.moveTo(x, y);
    g.lineTo(x + R, y);
    quarter(way, x + R, y, x, y, x, y + R);
    g.closePath();
    g.moveTo(right, y);
    g.lineTo(right, y + R);
    quarter(way, right, y + R, right, y, right - R, y);
    g.closePath();
    g.moveTo(right, bottom);
    g.lineTo(right - R, bottom);
    quarter(way, right - R, bottom, right, bottom, right, bottom - R);
    g.closePath();
    g.moveTo(x, bottom);
    g.lineTo(x, bottom - R);
    quarter(way, x, bottom - R, x, bottom, x + R, bottom);
    g.closePath();
    g.globalCompositeOperation = 'destination-out';
    g.fill();
  };
  const ways = ['no cut', 'arcTo', 'Bézier'];
  const times = new Map<string, number[]>(ways.map((w) => [w, []]));
  for (let round = 0; round < 16; round++) {
    for (const way of ways) {
      const t0 = performance.now();
      for (let i = 0; i < args.count; i++) {
        const x = (i % 8) * W;
        const y = (Math.floor(i / 8) % 8) * H;
        g.globalCompositeOperation = 'source-over';
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.clearRect(x, y, W, H);
        g.imageSmoothingEnabled = true;
        g.imageSmoothingQuality = 'high';
        g.drawImage(picture, x + 0.3, y + 2.4, 72, 54);
        if (way !== 'no cut') corners(way, x + 0.3, y + 0.6, 72, 57.6);
      }
      g.getImageData(0, 0, 1, 1);
      if (round > 0) times.get(way)!.push(performance.now() - t0);
    }
  }
  return ways.map((way) => ({ way, ms: [...times.get(way)!].sort((a, b) => a - b)[7] }));
}

const ARGS: CornerArgs = { count: 1000 };

function print(engine: string, rows: { way: string; ms: number }[]): void {
  const none = rows[0].ms;
  console.log(`\ntile corners cut in ${engine}, ${ARGS.count} tile pictures, median ms (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  for (const r of rows) console.log(`${r.way.padEnd(8)} ${r.ms.toFixed(1).padStart(8)}   cut per tile ${(((r.ms - none) / ARGS.count) * 1000).toFixed(1).padStart(6)} us`);
}

describe('tile corners', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints the cost of a cut in Chromium', async () => {
    const rows = await page.evaluate(tileCorners, ARGS);
    print('Chromium', rows);
    expect(rows).toHaveLength(3);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 600_000 }, async () => {
    const rows = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, tileCorners, ARGS, { timeoutS: 500 });
    print('WebKitGTK', rows);
    expect(rows).toHaveLength(3);
  });
});

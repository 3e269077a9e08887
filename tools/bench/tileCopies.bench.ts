import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// What copying a kept tile picture costs by the smoothing the grid's
// context holds, in both engines: 1,000 copies of a 73 x 59 slot of an
// unaccelerated 1024 x 256 sheet, pixel for pixel onto whole pixels of an
// unaccelerated 880 x 600 canvas (as the grid copies its kept pictures),
// with smoothing off and on at each quality; then a tile's corner mask
// drawn 'destination-out' the same way (the mask way of cutting corners).
// Each the median of 15 rounds in turns. WebKitGTK filters a copy at
// 'high' as if it were scaled.

interface CopyArgs {
  count: number;
}

async function tileCopies(args: CopyArgs): Promise<{ way: string; ms: number }[]> {
  const sheet = document.createElement('canvas');
  sheet.width = 1024;
  sheet.height = 256;
  const sg = sheet.getContext('2d', { willReadFrequently: true })!;
  const gradient = sg.createLinearGradient(0, 0, 1024, 256);
  gradient.addColorStop(0, '#e02020');
  gradient.addColorStop(1, '#2040e0');
  sg.fillStyle = gradient;
  sg.fillRect(0, 0, 1024, 256);
  const grid = document.createElement('canvas');
  grid.width = 880;
  grid.height = 600;
  const g = grid.getContext('2d', { willReadFrequently: true })!;
  const mask = document.createElement('canvas');
  mask.width = 74;
  mask.height = 60;
  const mg = mask.getContext('2d')!;
  mg.translate(0.3, 0.6);
  mg.beginPath();
  mg.rect(0, 0, 72, 57.6);
  mg.roundRect(0, 0, 72, 57.6, 6);
  mg.fill('evenodd');
  const ways: [string, boolean, ImageSmoothingQuality, boolean][] = [
    ['copy, smoothing off', false, 'high', false],
    ['copy, low', true, 'low', false],
    ['copy, medium', true, 'medium', false],
    ['copy, high', true, 'high', false],
    ['mask, smoothing off', false, 'high', true],
    ['mask, high', true, 'high', true],
  ];
  const times = new Map<string, number[]>(ways.map(([w]) => [w, []]));
  for (let round = 0; round < 16; round++) {
    for (const [way, smooth, quality, isMask] of ways) {
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.globalCompositeOperation = 'source-over';
      g.fillStyle = '#345';
      g.fillRect(0, 0, 880, 600);
      g.imageSmoothingEnabled = smooth;
      g.imageSmoothingQuality = quality;
      if (isMask) g.globalCompositeOperation = 'destination-out';
      g.getImageData(0, 0, 1, 1);
      const t0 = performance.now();
      for (let i = 0; i < args.count; i++) {
        const x = 12 + (i % 10) * 87;
        const y = 8 + (Math.floor(i / 10) % 9) * 67;
        if (isMask) g.drawImage(mask, x, y);
        else g.drawImage(sheet, (i % 13) * 74, (Math.floor(i / 13) % 4) * 60, 73, 59, x, y, 73, 59);
      }
      g.getImageData(0, 0, 1, 1);
      if (round > 0) times.get(way)!.push(performance.now() - t0);
    }
  }
  return ways.map(([way]) => ({ way, ms: [...times.get(way)!].sort((a, b) => a - b)[7] }));
}

const ARGS: CopyArgs = { count: 1000 };

function print(engine: string, rows: { way: string; ms: number }[]): void {
  console.log(`\ntile pictures copied in ${engine}, ${ARGS.count} copies, median ms (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  for (const r of rows) console.log(`${r.way.padEnd(20)} ${r.ms.toFixed(1).padStart(8)}   per copy ${((r.ms / ARGS.count) * 1000).toFixed(1).padStart(6)} us`);
}

describe('tile copies', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints the cost of a copy in Chromium', async () => {
    const rows = await page.evaluate(tileCopies, ARGS);
    print('Chromium', rows);
    expect(rows).toHaveLength(6);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 600_000 }, async () => {
    const rows = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, tileCopies, ARGS, { timeoutS: 500 });
    print('WebKitGTK', rows);
    expect(rows).toHaveLength(6);
  });
});

import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// Whether a tile sheet costs more to paint into once the grid has copied
// from it (a copy-on-write of the whole sheet), in both engines: four
// unaccelerated sheets of 592 x 480 each get 25 tile pictures (cleared,
// drawn at 'high'), then 100 copies go to a grid canvas, flushed; either
// from those very sheets or from four others never painted into. Each
// round does that 8 times and is timed whole; the median of 40 rounds in
// turns.

interface ReuseArgs {
  rounds: number;
  /** Times each round does it all, so a round outlasts a coarse clock. */
  repeats: number;
}

async function tileSheetReuse(args: ReuseArgs): Promise<{ way: string; ms: number }[]> {
  const canvasOf = (w: number, h: number) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  };
  const source = canvasOf(160, 120);
  const sg = source.getContext('2d')!;
  sg.fillStyle = '#c33';
  sg.fillRect(0, 0, 160, 120);
  const picture = await createImageBitmap(source);
  const sheetsOf = () => [0, 1, 2, 3].map(() => {
    const c = canvasOf(592, 480);
    return { c, g: c.getContext('2d', { willReadFrequently: true })! };
  });
  const written = sheetsOf();
  const others = sheetsOf();
  const grid = canvasOf(1024, 554);
  const gg = grid.getContext('2d', { willReadFrequently: true })!;
  const ways = ['copies from the sheets painted', 'copies from other sheets'];
  const times = new Map<string, number[]>(ways.map((w) => [w, []]));
  for (let round = 0; round <= args.rounds; round++) {
    for (const way of ways) {
      const t0 = performance.now();
      for (let repeat = 0; repeat < args.repeats; repeat++) {
      for (const s of written) {
        for (let i = 0; i < 25; i++) {
          s.g.clearRect((i % 8) * 74, Math.floor(i / 8) * 60, 74, 60);
          s.g.imageSmoothingQuality = 'high';
          s.g.drawImage(picture, (i % 8) * 74, Math.floor(i / 8) * 60, 72, 58);
        }
      }
      gg.clearRect(0, 0, grid.width, grid.height);
      const from = way === ways[0] ? written : others;
      from.forEach((s, k) => {
        for (let i = 0; i < 25; i++) gg.drawImage(s.c, (i % 8) * 74, Math.floor(i / 8) * 60, 74, 60, (i % 10) * 90, k * 130 + Math.floor(i / 10) * 62, 74, 60);
      });
      gg.getImageData(0, 0, 1, 1);
      for (const s of written) s.g.getImageData(0, 0, 1, 1);
      }
      if (round > 0) times.get(way)!.push(performance.now() - t0);
    }
  }
  return ways.map((way) => ({ way, ms: [...times.get(way)!].sort((a, b) => a - b)[args.rounds >> 1] }));
}

const ARGS: ReuseArgs = { rounds: 40, repeats: 8 };

function print(engine: string, rows: { way: string; ms: number }[]): void {
  console.log(`\ntile sheets painted again after the grid copied from them, in ${engine}: ${ARGS.repeats * 100} tile pictures and copies a round, median ms (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  for (const r of rows) console.log(`${r.way.padEnd(32)} ${r.ms.toFixed(2).padStart(8)}`);
}

describe('tile sheet reuse', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints a round with and without copies from the painted sheets in Chromium', async () => {
    const rows = await page.evaluate(tileSheetReuse, ARGS);
    print('Chromium', rows);
    expect(rows).toHaveLength(2);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 600_000 }, async () => {
    const rows = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, tileSheetReuse, ARGS, { timeoutS: 500 });
    print('WebKitGTK', rows);
    expect(rows).toHaveLength(2);
  });
});

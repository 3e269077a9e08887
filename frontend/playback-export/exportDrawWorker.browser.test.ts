import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../tools/webkit/runInWebKit.ts';

// The drawing worker's JPEG: the engine encodes the canvas band by band
// and the bands are joined into one file. It must show what our strip
// encoder writes of the same canvas, across the bands' seams too, as a
// plain JPEG of the canvas's size.

interface JpegOutcome {
  encoders: string[];
  types: string[];
  /** The engine's file's first bytes. */
  head: number[];
  sizes: string[];
  /** Mean channel difference between the two files; pixels off by more than 16 in a channel; the mean over the rows beside each seam. */
  meanDiff: number;
  over16: number;
  pixels: number;
  seamMeanDiff: number;
  /** Distinct colours in the engine's file, so a blank file cannot pass. */
  colours: number;
}

async function jpegRoads(): Promise<JpegOutcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { WorkerExportCanvas } = await load('/playback-export/WorkerExportCanvas.ts');
  // Three bands of 1,664, 1,664 and 372 rows (a band is about 4 Mpx).
  const width = 2500;
  const height = 3700;
  const seams = [1664, 3328];
  const picture = new OffscreenCanvas(700, 600);
  const p = picture.getContext('2d')!;
  const draw = async (byEngine: boolean) => {
    const remote = await WorkerExportCanvas.open({ width, height, alpha: false, background: '#3a5a7a' });
    if (!remote) throw new Error('no drawing worker here');
    for (let i = 0; i < 8; i++) {
      const gradient = p.createLinearGradient(0, 0, 700, 600);
      gradient.addColorStop(0, `hsl(${i * 45}, 80%, 50%)`);
      gradient.addColorStop(1, `hsl(${i * 45 + 120}, 70%, 40%)`);
      p.fillStyle = gradient;
      p.fillRect(0, 0, 700, 600);
      p.fillStyle = '#ffffff';
      p.font = '64px sans-serif';
      p.fillText(`Band ${i}`, 40, 300);
      // Each picture crosses a seam or lies near one.
      const x = (i % 3) * 800 + 20;
      const y = seams[i % 2] - 300 + (i % 4) * 40;
      await remote.draw([{ image: 0, args: [x, y, 700, 600] }], [picture.transferToImageBitmap()], [null]);
    }
    return remote.encode('image/jpeg', 0.9, false, byEngine);
  };
  const byEngine = await draw(true);
  const byStrips = await draw(false);
  const { filePixels: pixelsOf } = await load('/test/filePixels.ts');
  const a = await pixelsOf(byEngine.bytes);
  const b = await pixelsOf(byStrips.bytes);
  let sum = 0;
  let over16 = 0;
  let seamSum = 0;
  let seamCount = 0;
  const colours = new Set<number>();
  for (let y = 0; y < Math.min(a.height, b.height); y++) {
    const nearSeam = seams.some((s) => y >= s - 8 && y < s + 8);
    for (let x = 0; x < Math.min(a.width, b.width); x++) {
      const i = (y * a.width + x) * 4;
      let worst = 0;
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(a.data[i + c] - b.data[i + c]);
        sum += d;
        if (nearSeam) seamSum += d;
        worst = Math.max(worst, d);
      }
      if (nearSeam) seamCount += 3;
      if (worst > 16) over16++;
      if ((x & 7) === 0) colours.add((a.data[i] << 16) | (a.data[i + 1] << 8) | a.data[i + 2]);
    }
  }
  return {
    encoders: [byEngine.encoder, byStrips.encoder],
    types: [byEngine.type, byStrips.type],
    head: [...new Uint8Array(byEngine.bytes, 0, 4)],
    sizes: [`${a.width}x${a.height}`, `${b.width}x${b.height}`],
    meanDiff: sum / (a.width * a.height * 3),
    over16,
    pixels: a.width * a.height,
    seamMeanDiff: seamSum / Math.max(1, seamCount),
    colours: colours.size,
  };
}

function check(r: JpegOutcome): void {
  expect([r.encoders, r.types, r.head.slice(0, 3), r.sizes]).toEqual([['engine', 'strips'], ['image/jpeg', 'image/jpeg'], [0xff, 0xd8, 0xff], ['2500x3700', '2500x3700']]);
  expect(r.colours).toBeGreaterThan(200);
  // Two encoders of quality 0.9 differ by a level or two on average; a
  // band out of place or a seam decoded with the wrong DC would be far off.
  // Measured: 0.10 on average, 0.32 beside the seams, 0-3 pixels off by more than 16.
  const figures = JSON.stringify(r);
  expect(r.meanDiff, figures).toBeLessThan(1);
  expect(r.seamMeanDiff, figures).toBeLessThan(1.5);
  expect(r.over16, figures).toBeLessThan(r.pixels / 10_000);
}

describe('the drawing worker', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('writes a JPEG by the engine, band by band, with the pixels of our strip encoder in Chromium', { timeout: 120_000 }, async () => {
    check(await page.evaluate(jpegRoads));
  });

  it.skipIf(!HAS_WEBKIT)('writes a JPEG by the engine, band by band, with the pixels of our strip encoder in WebKitGTK', { timeout: 200_000 }, async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, jpegRoads, undefined, { timeoutS: 180 }));
  });
});

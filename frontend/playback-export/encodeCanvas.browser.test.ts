import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../tools/webkit/runInWebKit.ts';

// An export is encoded in a worker from pixel strips read back a turn
// apart: a PNG deflated and a JPEG coded strip by strip as they come. The file must hold the canvas's own pixels: every strip
// in its place, the last one short, see-through parts kept, opaque canvases
// written opaque.

interface Outcome {
  name: string;
  type: string;
  size: string;
  stripsPosted: number;
  /** Encodes that fell back to the page's own toBlob. */
  pageEncodes: number;
  /** How the file was made: strip by strip as the strips come, else through the worker's canvas. */
  road: string;
  maxDiff: number;
  alphaAt: number[];
}

async function encodeCases(): Promise<Outcome[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { encodeCanvas }: typeof import('./encodeCanvas.ts') = await load('/playback-export/encodeCanvas.ts');
  let posted = 0;
  let pageEncodes = 0;
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function (this: HTMLCanvasElement, ...args: Parameters<HTMLCanvasElement['toBlob']>) {
    pageEncodes++;
    return toBlob.apply(this, args);
  };
  const post = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (this: Worker, ...args: Parameters<Worker['postMessage']>) {
    if ((args[0] as { kind?: string } | null)?.kind === 'strip') posted++;
    return post.apply(this, args as never);
  } as Worker['postMessage'];
  // Bands 16 rows high of changing colours, so a strip out of place or
  // short shows; the right half is see-through where the canvas keeps alpha.
  const source = (width: number, height: number, alpha: boolean) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d', { alpha, willReadFrequently: true })!;
    for (let y = 0; y < height; y += 16) {
      const k = y >> 4;
      g.fillStyle = `rgb(${(k * 37) % 256}, ${(k * 91 + 20) % 256}, ${(k * 53 + 140) % 256})`;
      g.fillRect(0, y, width, 16);
    }
    if (alpha) g.clearRect(width / 2, 0, width / 2, height);
    return { canvas: c, pixels: g.getImageData(0, 0, width, height).data };
  };
  const cases: [string, number, number, boolean, 'png' | 'jpeg'][] = [
    ['opaque PNG, three strips', 700, 900, false, 'png'],
    ['see-through PNG, two strips', 1100, 300, true, 'png'],
    ['JPEG', 700, 900, false, 'jpeg'],
  ];
  const out: Outcome[] = [];
  for (const [name, width, height, alpha, format] of cases) {
    const { canvas, pixels } = source(width, height, alpha);
    posted = 0;
    pageEncodes = 0;
    let road = 'none';
    const blob = (await encodeCanvas(canvas, format, { onEncoded: (how) => (road = how) }))!;
    const stripsPosted = posted;
    const bitmap = await createImageBitmap(blob);
    const back = document.createElement('canvas');
    back.width = bitmap.width;
    back.height = bitmap.height;
    const g = back.getContext('2d', { willReadFrequently: true })!;
    g.drawImage(bitmap, 0, 0);
    const read = g.getImageData(0, 0, back.width, back.height).data;
    // JPEG blurs band edges: compare band middles only there.
    let maxDiff = 0;
    for (let y = 0; y < Math.min(height, back.height); y++) {
      if (format === 'jpeg' && ((y & 15) < 4 || (y & 15) > 11)) continue;
      for (let x = 0; x < Math.min(width, back.width); x += 7) {
        const o = (y * width + x) * 4;
        for (let ch = 0; ch < 4; ch++) maxDiff = Math.max(maxDiff, Math.abs(read[o + ch] - pixels[o + ch]));
      }
    }
    out.push({ name, type: blob.type, size: `${bitmap.width}x${bitmap.height}`, stripsPosted, pageEncodes, road, maxDiff, alphaAt: [read[3], read[(width - 1) * 4 + 3]] });
  }
  Worker.prototype.postMessage = post;
  HTMLCanvasElement.prototype.toBlob = toBlob;
  return out;
}

function check(results: Outcome[]): void {
  expect(results.map((r) => [r.name, r.type, r.size, r.stripsPosted, r.pageEncodes, r.road])).toEqual([
    ['opaque PNG, three strips', 'image/png', '700x900', 3, 0, 'stream'],
    ['see-through PNG, two strips', 'image/png', '1100x300', 2, 0, 'stream'],
    ['JPEG', 'image/jpeg', '700x900', 3, 0, 'stream'],
  ]);
  const [opaque, seeThrough, jpeg] = results;
  expect(opaque.maxDiff).toBe(0);
  expect(opaque.alphaAt).toEqual([255, 255]);
  expect(seeThrough.maxDiff).toBe(0);
  expect(seeThrough.alphaAt).toEqual([255, 0]);
  expect(jpeg.maxDiff).toBeLessThanOrEqual(24);
}

describe('encodeCanvas', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('writes the canvas pixels from strips encoded in the worker in Chromium', async () => {
    check(await page.evaluate(encodeCases));
  });

  it.skipIf(!HAS_WEBKIT)('writes the canvas pixels from strips encoded in the worker in WebKitGTK', { timeout: 120_000 }, async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, encodeCases, undefined, { timeoutS: 100 }));
  });
});

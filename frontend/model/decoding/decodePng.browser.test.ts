import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../../tools/webkit/runInWebKit.ts';

// Our reduced PNG decode against the engine's own decode of the same
// bytes, averaged over the same boxes: the fixtures of every colour type
// and depth (tools/fixtures/png/makePngFixtures.py), and a large PNG of
// the engine's own encoder, on the page and through the decode worker.

const { readable } = JSON.parse(readFileSync(join(__dirname, '../../test/fixtures/png/manifest.json'), 'utf8')) as { readable: string[] };

interface Row {
  name: string;
  factor: number | string;
  /** Largest difference of a premultiplied colour sample, and of alpha, 0-255. */
  colour: number;
  alpha: number;
}

interface Outcome {
  rows: Row[];
  /** The worker's thumbnail of the large PNG against the engine's decode drawn smaller: mean difference and size. */
  worker: { meanDiff: number; size: string };
}

async function reductions(names: string[]): Promise<Outcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { decodeReducedPng }: typeof import('./decodePng.ts') = await load('/model/decoding/decodePng.ts');
  const { offThreadDecoder }: typeof import('./decodeOffThread.ts') = await load('/model/decoding/decodeOffThread.ts');
  const pixelsOf = (source: CanvasImageSource, w: number, h: number, smooth = false) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    ctx.imageSmoothingEnabled = smooth;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(source, 0, 0, w, h);
    return ctx.getImageData(0, 0, w, h).data;
  };
  // The engine's pixels averaged over factor × factor boxes, premultiplied (colour × alpha / 255, and alpha).
  const engineBoxes = (rgba: Uint8ClampedArray, width: number, height: number, factor: number) => {
    const w = Math.ceil(width / factor);
    const h = Math.ceil(height / factor);
    const out = new Float64Array(w * h * 4);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        const o = (Math.floor(y / factor) * w + Math.floor(x / factor)) * 4;
        for (let c = 0; c < 3; c++) out[o + c] += (rgba[i + c] * rgba[i + 3]) / 255;
        out[o + 3] += rgba[i + 3];
      }
    }
    for (let by = 0; by < h; by++) {
      for (let bx = 0; bx < w; bx++) {
        const count = (Math.min(height, (by + 1) * factor) - by * factor) * (Math.min(width, (bx + 1) * factor) - bx * factor);
        for (let c = 0; c < 4; c++) out[(by * w + bx) * 4 + c] /= count;
      }
    }
    return out;
  };
  const compare = async (name: string, bytes: Uint8Array, wantWidth: number, wantHeight: number): Promise<Row> => {
    const ours = await decodeReducedPng(bytes, wantWidth, wantHeight);
    if (!ours.handled) return { name, factor: ours.reason, colour: 255, alpha: 255 };
    const engine = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' }));
    const expected = engineBoxes(pixelsOf(engine, engine.width, engine.height), engine.width, engine.height, ours.factor);
    engine.close();
    let colour = 0;
    let alpha = 0;
    for (let i = 0; i < expected.length; i += 4) {
      const a = ours.pixels[i + 3];
      for (let c = 0; c < 3; c++) colour = Math.max(colour, Math.abs((ours.pixels[i + c] * a) / 255 - expected[i + c]));
      alpha = Math.max(alpha, Math.abs(a - expected[i + 3]));
    }
    return { name, factor: ours.factor, colour, alpha };
  };

  const rows: Row[] = [];
  for (const name of names) {
    const bytes = new Uint8Array(await (await fetch(`/test/fixtures/png/${name}.png`)).arrayBuffer());
    rows.push(await compare(name, bytes, 7, 5));
  }

  // A large picture with soft and hard edges and translucent parts, in the engine's own PNG encoding.
  const width = 2400;
  const height = 1800;
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d')!;
  const sky = g.createLinearGradient(0, 0, width, height);
  sky.addColorStop(0, '#3a6ea5');
  sky.addColorStop(1, '#e8c07a');
  g.fillStyle = sky;
  g.fillRect(0, 0, width, height * 0.8);
  for (let i = 0; i < 60; i++) {
    g.fillStyle = `hsla(${(i * 37) % 360}, 60%, ${35 + (i % 30)}%, ${0.3 + (i % 7) / 10})`;
    g.beginPath();
    g.arc(((i * 7919) % 1000) * 2.4, ((i * 104729) % 1000) * 1.8, 40 + (i % 7) * 25, 0, Math.PI * 2);
    g.fill();
  }
  g.fillStyle = '#f00';
  g.fillRect(0, 0, 600, 450);
  const blob: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
  canvas.width = canvas.height = 0;
  const large = new Uint8Array(await blob.arrayBuffer());
  rows.push(await compare('engine-made', large, 320, 240));

  const decoded = await offThreadDecoder().decode(large.slice(), 'image/png', 320, 240, width * height);
  if (!decoded) throw new Error('the worker gave no thumbnail');
  const got = decoded.pixels ? pixelsOf(await createImageBitmap(new ImageData(decoded.pixels, 320, 240)), 320, 240) : pixelsOf(decoded.bitmap, 320, 240);
  decoded.bitmap?.close();
  const engine = await createImageBitmap(blob);
  const want = pixelsOf(engine, 320, 240, true);
  engine.close();
  // Premultiplied, as drawn: a nearly clear pixel's colour says little.
  let sum = 0;
  for (let i = 0; i < got.length; i += 4) {
    for (let c = 0; c < 3; c++) sum += Math.abs(got[i + c] * got[i + 3] - want[i + c] * want[i + 3]) / 255;
    sum += Math.abs(got[i + 3] - want[i + 3]);
  }
  return { rows, worker: { meanDiff: sum / got.length, size: `${decoded.width}x${decoded.height}` } };
}

function check(outcome: Outcome): void {
  expect(outcome.rows.map((r) => r.name)).toEqual([...readable, 'engine-made']);
  for (const row of outcome.rows) {
    expect(typeof row.factor, `${row.name}: ${row.factor}`).toBe('number');
    // Rounding apart (the engine's pixels are premultiplied, read back unpremultiplied), the same boxes.
    expect(row.colour, `${row.name} colour`).toBeLessThanOrEqual(2);
    expect(row.alpha, `${row.name} alpha`).toBeLessThanOrEqual(0.5);
  }
  expect(outcome.worker.size).toBe('320x240');
  // The thumbnails' bound, as for JPEG.
  expect(outcome.worker.meanDiff).toBeLessThan(1.5);
}

describe('Reduced PNG decoding', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('matches the engine’s own decode averaged over the same boxes, in Chromium', async () => {
    const outcome = await page.evaluate(reductions, readable);
    console.log('Chromium', JSON.stringify(outcome));
    check(outcome);
  });

  it.skipIf(!HAS_WEBKIT)('matches the engine’s own decode averaged over the same boxes, in WebKitGTK', async () => {
    const outcome = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, reductions, readable, { timeoutS: 100 });
    console.log('WebKitGTK', JSON.stringify(outcome));
    check(outcome);
  });
});

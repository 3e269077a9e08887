import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../../tools/webkit/runInWebKit.ts';

// The decode worker's thumbnail of a photo-like JPEG, against the engine's
// own decode of the same bytes drawn smaller, upright and with an EXIF
// turn. In WebKitGTK both come from our reduced decoder; in Chromium the
// upright one comes from ImageDecoder and the turned one from ours.

interface JpegOutcome {
  /** Our decoder reads the engine's JPEG at the scale the thumbnail needs. */
  ourScale: number | string;
  rows: { name: string; size: string; meanDiff: number; corner: number[] }[];
}

async function workerThumbnails(): Promise<JpegOutcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { offThreadDecoder }: typeof import('./decodeOffThread.ts') = await load('/model/decoding/decodeOffThread.ts');
  const { decodeJpeg }: typeof import('./decodeJpeg.ts') = await load('/model/decoding/decodeJpeg.ts');
  // Large enough for our decoder in an engine without ImageDecoder.
  const width = 3200;
  const height = 2400;
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d')!;
  const sky = g.createLinearGradient(0, 0, width, height);
  sky.addColorStop(0, '#3a6ea5');
  sky.addColorStop(1, '#e8c07a');
  g.fillStyle = sky;
  g.fillRect(0, 0, width, height);
  for (let i = 0; i < 60; i++) {
    g.fillStyle = `hsl(${(i * 37) % 360}, 60%, ${35 + (i % 30)}%)`;
    g.beginPath();
    g.arc(((i * 7919) % 1000) * 3.2, ((i * 104729) % 1000) * 2.4, 50 + (i % 7) * 30, 0, Math.PI * 2);
    g.fill();
  }
  // A red block at the stored top left shows where a turn puts it.
  g.fillStyle = '#f00';
  g.fillRect(0, 0, 800, 600);
  const blob: Blob = await new Promise((resolve) => c.toBlob((b) => resolve(b!), 'image/jpeg', 0.92));
  c.width = c.height = 0;
  const upright = new Uint8Array(await blob.arrayBuffer());
  // The same JPEG with an EXIF APP1 after SOI: big-endian IFD0 with one entry, orientation 6 (turned a quarter clockwise).
  const exif = [0xff, 0xe1, 0, 34, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
  const turned = new Uint8Array(upright.length + exif.length);
  turned.set(upright.subarray(0, 2));
  turned.set(exif, 2);
  turned.set(upright.subarray(2), 2 + exif.length);

  const ours = decodeJpeg(upright, 320, 240);
  const rows = [];
  for (const [name, bytes, w, h] of [
    ['upright', upright, 320, 240],
    ['turned', turned, 240, 320],
  ] as const) {
    const decoded = await offThreadDecoder().decode(bytes, 'image/jpeg', w, h, width * height);
    if (!decoded) throw new Error(`the worker gave no thumbnail for the ${name} JPEG`);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    if (decoded.pixels) ctx.putImageData(new ImageData(decoded.pixels, w, h), 0, 0);
    else {
      ctx.drawImage(decoded.bitmap, 0, 0);
      decoded.bitmap.close();
    }
    const a = ctx.getImageData(0, 0, w, h).data;
    // The engine's own decode (it applies the EXIF turn), drawn smaller.
    const full = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(full, 0, 0, w, h);
    full.close();
    const b = ctx.getImageData(0, 0, w, h).data;
    let sum = 0;
    for (let i = 0; i < a.length; i++) if (i % 4 !== 3) sum += Math.abs(a[i] - b[i]);
    // The red block sits at the shown top right when turned, top left when not.
    const x = name === 'turned' ? w - 20 : 20;
    const at = (20 * w + x) * 4;
    rows.push({ name, size: `${w}x${h}`, meanDiff: sum / (w * h * 3), corner: Array.from(a.subarray(at, at + 4)) });
  }
  return { ourScale: ours.handled ? ours.scale : ours.reason, rows };
}

function check(outcome: JpegOutcome): void {
  expect(outcome.ourScale).toBe(8);
  expect(outcome.rows.map((r) => r.size)).toEqual(['320x240', '240x320']);
  for (const row of outcome.rows) {
    expect(row.meanDiff, row.name).toBeLessThan(1.5);
    const [r, g, b, a] = row.corner;
    expect([r > 200, g < 60, b < 60, a], row.name).toEqual([true, true, true, 255]);
  }
}

interface SmallOutcome {
  rows: { name: string; size: string; ours: number[]; worker: number[] }[];
}

/**
 * Small JPEGs (the fixtures made by cjpeg, in each sampling and odd sizes)
 * decoded by our decoder on the page and by the decode worker, each
 * against the engine's own decode of the same bytes: mean and largest
 * difference of a sample.
 */
async function smallJpegs(names: string[]): Promise<SmallOutcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { offThreadDecoder }: typeof import('./decodeOffThread.ts') = await load('/model/decoding/decodeOffThread.ts');
  const { decodeJpeg }: typeof import('./decodeJpeg.ts') = await load('/model/decoding/decodeJpeg.ts');
  const pixelsOf = (source: ImageBitmap) => {
    const canvas = document.createElement('canvas');
    canvas.width = source.width;
    canvas.height = source.height;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    ctx.drawImage(source, 0, 0);
    return ctx.getImageData(0, 0, source.width, source.height).data;
  };
  const difference = (a: ArrayLike<number>, b: ArrayLike<number>) => {
    let sum = 0;
    let worst = 0;
    for (let i = 0; i < a.length; i++) {
      if (i % 4 === 3) continue;
      const d = Math.abs(a[i] - b[i]);
      sum += d;
      worst = Math.max(worst, d);
    }
    return [sum / ((a.length / 4) * 3), worst];
  };
  // A JPEG of the engine's own encoder too: WebKitGTK's carries an sRGB profile.
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 48;
  const g = canvas.getContext('2d')!;
  const sky = g.createLinearGradient(0, 0, 64, 48);
  sky.addColorStop(0, '#3a6ea5');
  sky.addColorStop(1, '#e8c07a');
  g.fillStyle = sky;
  g.fillRect(0, 0, 64, 48);
  g.fillStyle = '#c04080';
  g.fillRect(40, 4, 20, 14);
  g.fillStyle = '#2a8';
  g.beginPath();
  g.arc(20, 30, 12, 0, Math.PI * 2);
  g.fill();
  const encoded: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg', 0.9));
  const engineMade = new Uint8Array(await encoded.arrayBuffer());
  const rows = [];
  for (const name of names) {
    const bytes = name === 'engine-made' ? engineMade : new Uint8Array(await (await fetch(`/test/fixtures/jpeg/${name}.jpg`)).arrayBuffer());
    const engine = await createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
    const { width, height } = engine;
    const expected = pixelsOf(engine);
    engine.close();
    const ours = decodeJpeg(bytes, width, height);
    if (!ours.handled) throw new Error(`${name} not handled: ${ours.reason}`);
    const decoded = await offThreadDecoder().decode(bytes.slice(), 'image/jpeg', width, height, width * height);
    if (!decoded?.bitmap) throw new Error(`the worker gave no bitmap for ${name}`);
    const fromWorker = pixelsOf(decoded.bitmap);
    decoded.bitmap.close();
    rows.push({ name, size: `${width}x${height}`, ours: difference(ours.pixels, expected), worker: difference(fromWorker, expected) });
  }
  return { rows };
}

const SMALL_NAMES = ['engine-made', 'small-64x48-420', 'small-64x48-422', 'small-64x48-444', 'small-64x48-440', 'small-64x48-grey', 'small-64x48-progressive-420', 'small-13x7-420', 'small-9x17-422', 'small-2x2-420', 'small-1x1-420'];

function checkSmall(outcome: SmallOutcome): void {
  expect(outcome.rows.map((r) => r.name)).toEqual(SMALL_NAMES);
  for (const row of outcome.rows) {
    // The thumbnails' bound, though both decoders should agree exactly.
    expect(row.ours[0], `${row.name} ours`).toBeLessThan(1.5);
    expect(row.worker[0], `${row.name} from the worker`).toBeLessThan(1.5);
    expect(row.ours[1], `${row.name} ours, largest`).toBeLessThanOrEqual(1);
    expect(row.worker[1], `${row.name} from the worker, largest`).toBeLessThanOrEqual(1);
  }
}

describe('Small JPEGs decoded by our decoder', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('match the engine’s own decode, on the page and from the worker, in Chromium', async () => {
    const outcome = await page.evaluate(smallJpegs, SMALL_NAMES);
    console.log('Chromium', JSON.stringify(outcome.rows));
    checkSmall(outcome);
  });

  it.skipIf(!HAS_WEBKIT)('match the engine’s own decode, on the page and from the worker, in WebKitGTK', async () => {
    const outcome = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, smallJpegs, SMALL_NAMES, { timeoutS: 100 });
    console.log('WebKitGTK', JSON.stringify(outcome.rows));
    checkSmall(outcome);
  });
});

describe('JPEG thumbnails from the decode worker', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('match the engine’s own decode drawn smaller, turned as EXIF says, in Chromium', async () => {
    check(await page.evaluate(workerThumbnails));
  });

  it.skipIf(!HAS_WEBKIT)('match the engine’s own decode drawn smaller, turned as EXIF says, in WebKitGTK', async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, workerThumbnails, undefined, { timeoutS: 100 }));
  });
});

import { execFile, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { GIF_ALL_DISPOSALS, frameSamples } from '../../../tools/fixtures/frameSamples.ts';

// The frame worker's frames against our frame decoder on the page, in both
// engines: every frame at full size and fitted to 32 px, the fitted ones
// through the frame cache's opener with the worker road asked for. In
// WebKitGTK (no ImageDecoder) the worker also composites APNG and WebP
// frames from their stills, as the page did.
const RUNNER = new URL('../../../tools/webkit/evaluateInWebKit.py', import.meta.url).pathname;
const HAS_WEBKIT =
  spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"]).status === 0 &&
  spawnSync('sh', ['-c', 'command -v Xvfb']).status === 0;
// Full size: within rounding of blended pixels. Fitted: the engines' scalers
// differ at hard edges (ImageDecoder frames are scaled by createImageBitmap),
// so a few edge pixels may differ much, the picture as a whole little.
const FULL_TOLERANCE = 2;
const FITTED_TOLERANCE = 96;
const FITTED_MEAN_TOLERANCE = 6;

interface Comparison {
  road: string;
  frames: number;
  fullDiff: number;
  fittedDiff: number;
  fittedMean: number;
  fittedSizes: string[];
  /** The picture's own size. */
  size: string;
  problems: string[];
}

// Runs in the page (both engines): compares the two roads frame by frame.
async function compareRoads({ data, container }: { data: number[]; container: string }): Promise<Comparison> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { openFrameDecoder } = await load('/model/animation/openFrameDecoder.ts');
  const { FallbackFrameDecoder } = await load('/model/animation/FallbackFrameDecoder.ts');
  const { AnimationFrameCache } = await load('/model/animation/AnimationFrameCache.ts');
  const { AnimationInfo } = await load('/model/animation/AnimationInfo.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const bytes = new Uint8Array(data);
  const worker = await openFrameDecoder(bytes, container, { inWorker: true });
  const onPage = FallbackFrameDecoder.open(bytes, container);
  const problems: string[] = [];
  const road = !worker ? 'none' : typeof worker.decodeFitted === 'function' && worker.decodesOnPage === false ? 'frame worker' : 'page';
  const pixelsOf = (image: CanvasImageSource, width: number, height: number) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d')!;
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(image, 0, 0, width, height);
    return ctx.getImageData(0, 0, width, height).data;
  };
  let fittedMean = 0;
  const diff = (a: Uint8ClampedArray, b: Uint8ClampedArray) => {
    let most = 0;
    let sum = 0;
    for (let p = 0; p < a.length; p += 4) {
      let d = Math.abs(a[p + 3] - b[p + 3]);
      for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs((a[p + c] * a[p + 3]) / 255 - (b[p + c] * b[p + 3]) / 255));
      most = Math.max(most, d);
      sum += d;
    }
    return { most: Math.round(most * 100) / 100, mean: sum / Math.max(1, a.length / 4) };
  };
  let fullDiff = 0;
  let fittedDiff = 0;
  const fittedSizes: string[] = [];
  const item = new BoardItem('image');
  item.originalData = bytes;
  item.animation = AnimationInfo.fromData(bytes);
  const cache = new AnimationFrameCache(undefined, { framesInWorker: true });
  const frames = item.animation.frameCount;
  for (let i = 0; i < frames; i++) {
    const reference = await onPage.decode(i);
    const w = reference.displayWidth;
    const h = reference.displayHeight;
    const expected = pixelsOf(reference.image, w, h);
    const full = await worker.decode(i);
    if (full.displayWidth !== w || full.displayHeight !== h) problems.push(`frame ${i} is ${full.displayWidth}x${full.displayHeight}`);
    else fullDiff = Math.max(fullDiff, diff(pixelsOf(full.image, w, h), expected).most);
    full.close();
    // Through the frame cache, asked at 32 px as a small tile on the board.
    item.frameIndex = i;
    cache.ensureCurrent(item, 32);
    for (let t = 0; t < 400 && !cache.peekFrame(item, i); t++) await new Promise((r) => setTimeout(r, 10));
    const shown = cache.peekFrame(item, i);
    if (!shown) {
      problems.push(`frame ${i} was not shown at 32 px`);
      continue;
    }
    fittedSizes.push(`${shown.width}x${shown.height}`);
    const expectedSmall = pixelsOf(reference.image, shown.width, shown.height);
    const fitted = diff(pixelsOf(shown.source, shown.width, shown.height), expectedSmall);
    fittedDiff = Math.max(fittedDiff, fitted.most);
    fittedMean = Math.max(fittedMean, Math.round(fitted.mean * 100) / 100);
  }
  cache.clear();
  worker.close();
  onPage.close();
  return { road, frames, fullDiff, fittedDiff, fittedMean, fittedSizes: [...new Set(fittedSizes)], size: `${onPage.width}x${onPage.height}`, problems };
}

function expectSameFrames(answer: Comparison): void {
  expect(answer.road).toBe('frame worker');
  expect(answer.frames).toBeGreaterThan(1);
  expect(answer.problems).toEqual([]);
  // Fitted to 32 px on its longer side.
  const [w, h] = answer.size.split('x').map(Number);
  expect(answer.fittedSizes).toEqual([w >= h ? `32x${Math.round((32 * h) / w)}` : `${Math.round((32 * w) / h)}x32`]);
  expect(answer.fullDiff).toBeLessThanOrEqual(FULL_TOLERANCE);
  expect(answer.fittedDiff).toBeLessThanOrEqual(FITTED_TOLERANCE);
  expect(answer.fittedMean).toBeLessThanOrEqual(FITTED_MEAN_TOLERANCE);
}

describe('frame decoders in the frame worker', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('gives the frames our GIF renderer gives on the page, full and fitted, in Chromium', async () => {
    expectSameFrames(await page.evaluate(compareRoads, { data: Array.from(GIF_ALL_DISPOSALS), container: 'gif' }));
  });

  const samples = frameSamples().map(([name, bytes]) => [name, bytes, name.startsWith('GIF') ? 'gif' : name.startsWith('APNG') ? 'png' : 'webp'] as const);
  it.skipIf(!HAS_WEBKIT).each(samples)('gives the frames our decoder gives on the page, full and fitted, in WebKitGTK: %s', async (_name, bytes, container) => {
    const dir = mkdtempSync(join(tmpdir(), 'kolvex-webkit-'));
    try {
      const script = join(dir, 'worker-frames.js');
      writeFileSync(script, `const compareRoads = ${compareRoads.toString()};\nreturn JSON.stringify(await compareRoads(${JSON.stringify({ data: Array.from(bytes), container })}));`);
      const { stdout } = await promisify(execFile)('/usr/bin/python3', [RUNNER, `${inject('pageOrigin')}/test/harness.html`, script], {
        timeout: 180_000,
        maxBuffer: 16 * 1024 * 1024,
      });
      expectSameFrames(JSON.parse(stdout) as Comparison);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

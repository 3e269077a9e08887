import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../../tools/webkit/runInWebKit.ts';
import { buildHugeFrameGif } from '../../../tools/fixtures/animatedSamples.ts';

// A board's thumbnails are decoded and drawn smaller in the page's decoding
// worker, in both engines. What comes back must be what the page itself
// makes of the picture, and a picture the worker cannot read must still
// fail as the page fails it.

interface Outcome {
  results: { name: string; viaWorker: boolean; size: string; maxDiff: number }[];
  broken: string;
  brokenViaWorker: boolean;
  brokenOnPage: string;
}

async function thumbnailsInWorker(): Promise<Outcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { SESSION_DECODERS }: typeof import('../caches/BitmapCache.ts') = await load('/model/caches/BitmapCache.ts');
  const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
  const { offThreadDecoder }: typeof import('./decodeOffThread.ts') = await load('/model/decoding/decodeOffThread.ts');
  // Counts the pictures the worker answered.
  const decoder = offThreadDecoder();
  const decode = decoder.decode.bind(decoder);
  let answered = 0;
  decoder.decode = async (...args) => {
    const result = await decode(...args);
    if (result) answered++;
    return result;
  };
  const picture = async (type: string, width: number, height: number) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d')!;
    // Broad shapes: smoothing differences stay small away from edges.
    g.fillStyle = '#2a6';
    g.fillRect(0, 0, width, height);
    g.fillStyle = '#e43';
    g.fillRect(width / 4, height / 4, width / 2, height / 2);
    const blob: Blob = await new Promise((resolve) => c.toBlob((b) => resolve(b!), type, 0.95));
    return new Uint8Array(await blob.arrayBuffer());
  };
  const pixels = (source: CanvasImageSource, width: number, height: number) => {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d')!;
    g.drawImage(source, 0, 0);
    return g.getImageData(0, 0, width, height).data;
  };
  const results = [];
  for (const [name, bytes] of [
    ['jpeg', await picture('image/jpeg', 1600, 1200)],
    ['png', await picture('image/png', 900, 1300)],
  ] as const) {
    const before = answered;
    const thumb = await SESSION_DECODERS.thumbnail(bytes);
    const viaWorker = answered === before + 1;
    const page = await decodeImageBytes(bytes, {
      targetWidth: thumb.sourceWidth,
      targetHeight: thumb.sourceHeight,
      intrinsicWidth: thumb.imageWidth,
      intrinsicHeight: thumb.imageHeight,
    });
    const a = pixels(thumb.source, thumb.sourceWidth, thumb.sourceHeight);
    const b = pixels(page.source, page.sourceWidth, page.sourceHeight);
    // Compared inside the shapes, two pixels away from their edges.
    let maxDiff = 0;
    const w = thumb.sourceWidth;
    const h = thumb.sourceHeight;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const nearEdge = [w / 4, (3 * w) / 4].some((e) => Math.abs(x - e) < 3) || [h / 4, (3 * h) / 4].some((e) => Math.abs(y - e) < 3);
        if (nearEdge) continue;
        for (let c = 0; c < 4; c++) maxDiff = Math.max(maxDiff, Math.abs(a[(y * w + x) * 4 + c] - b[(y * w + x) * 4 + c]));
      }
    }
    results.push({ name, viaWorker, size: `${w}x${h} of ${thumb.imageWidth}x${thumb.imageHeight}`, maxDiff });
    thumb.close();
    page.close();
  }
  // A PNG whose header is whole and whose data is junk.
  const png = await picture('image/png', 64, 64);
  const outcomeOf = async (decode: () => Promise<{ close(): void }>) => {
    try {
      (await decode()).close();
      return 'decoded';
    } catch (error) {
      return (error as Error).name;
    }
  };
  const cut = new Uint8Array(33 + 100).fill(0xaa);
  cut.set(png.subarray(0, 33));
  const before = answered;
  const broken = await outcomeOf(() => SESSION_DECODERS.thumbnail(cut));
  const brokenViaWorker = answered > before;
  const brokenOnPage = await outcomeOf(() => decodeImageBytes(cut, { targetWidth: 64, targetHeight: 64, intrinsicWidth: 64, intrinsicHeight: 64 }));
  return { results, broken, brokenViaWorker, brokenOnPage };
}

function check(outcome: Outcome): void {
  expect(outcome.results.map(({ name, viaWorker, size }) => ({ name, viaWorker, size }))).toEqual([
    { name: 'jpeg', viaWorker: true, size: '320x240 of 1600x1200' },
    { name: 'png', viaWorker: true, size: '222x320 of 900x1300' },
  ]);
  for (const result of outcome.results) expect(result.maxDiff).toBeLessThanOrEqual(8);
  expect(outcome).toMatchObject({ broken: 'ImageDecodeError', brokenViaWorker: false, brokenOnPage: 'ImageDecodeError' });
}

describe('thumbnails decoded in the worker', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('match what the page makes of the picture, and fail as the page does, in Chromium', async () => {
    check(await page.evaluate(thumbnailsInWorker));
  });

  it.skipIf(!HAS_WEBKIT)('match what the page makes of the picture, and fail as the page does, in WebKitGTK', async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, thumbnailsInWorker, undefined, { timeoutS: 100 }));
  });
});

// A 514 KB GIF whose 100 x 100 canvas holds three interlaced frames that
// declare 20000 x 20000 pixels each, the first all red.
const HUGE_FRAME_GIF = Buffer.from(
  buildHugeFrameGif({ width: 100, height: 100, frameWidth: 20000, frameHeight: 20000, interlaced: true, frameCount: 3, frameDataBytes: 171_000 }),
).toString('base64');

interface GifOutcome {
  viaWorker: boolean;
  size: string;
  corners: number[][];
}

// The thumbnail of the hostile GIF, and whether the worker answered it.
async function hugeFrameGifThumbnail(base64: string): Promise<GifOutcome> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
  const { SESSION_DECODERS }: typeof import('../caches/BitmapCache.ts') = await load('/model/caches/BitmapCache.ts');
  const { offThreadDecoder }: typeof import('./decodeOffThread.ts') = await load('/model/decoding/decodeOffThread.ts');
  const decoder = offThreadDecoder();
  const decode = decoder.decode.bind(decoder);
  let answered = 0;
  decoder.decode = async (...args) => {
    const result = await decode(...args);
    if (result) answered++;
    return result;
  };
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const thumb = await SESSION_DECODERS.thumbnail(bytes);
  const c = document.createElement('canvas');
  c.width = thumb.sourceWidth;
  c.height = thumb.sourceHeight;
  const g = c.getContext('2d')!;
  g.drawImage(thumb.source, 0, 0);
  const at = (x: number, y: number) => Array.from(g.getImageData(x, y, 1, 1).data);
  const outcome = {
    viaWorker: answered === 1,
    size: `${thumb.sourceWidth}x${thumb.sourceHeight} of ${thumb.imageWidth}x${thumb.imageHeight}`,
    corners: [at(0, 0), at(99, 0), at(0, 99), at(99, 99)],
  };
  thumb.close();
  return outcome;
}

function checkGif(outcome: GifOutcome): void {
  // Our own decoder in the worker, inside the canvas: the engines' decoders
  // go through the whole declared area (WebKitGTK's worker ran out of time
  // and the page took another 20 s).
  expect(outcome).toEqual({ viaWorker: true, size: '100x100 of 100x100', corners: Array(4).fill([255, 0, 0, 255]) });
}

describe('the thumbnail of a GIF whose frames declare far more than its canvas', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('is its first frame, decoded by the worker within the canvas, in Chromium', async () => {
    checkGif(await page.evaluate(hugeFrameGifThumbnail, HUGE_FRAME_GIF));
  });

  it.skipIf(!HAS_WEBKIT)('is its first frame, decoded by the worker within the canvas, in WebKitGTK', async () => {
    checkGif(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, hugeFrameGifThumbnail, HUGE_FRAME_GIF, { timeoutS: 100 }));
  });
});

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openHarness } from '../../test/browser.ts';
import type { FixtureEntry } from '../../../tools/fixtures/pictures/decodeFixtures.ts';

// Decoding in the real engine: every container of the quadrant fixture
// through each road of the decoder, checked by size and by the colour at
// the centre of each quadrant.
const MANIFEST: FixtureEntry[] = JSON.parse(
  readFileSync(join(import.meta.dirname, '../../test/fixtures/pictures/manifest.json'), 'utf8'),
);

interface Variant {
  name: string;
  /** Pass the header size from probeImageSize as the intrinsic size. */
  useProbe?: boolean;
  options: Record<string, number | boolean>;
  /** Expected output size from the full size. */
  size: (w: number, h: number) => [number, number];
  /** Expected kind of source, when the road fixes it. */
  kind?: 'bitmap' | 'canvas' | ((file: string) => 'bitmap' | 'canvas');
}

const fit = (limit: number) => (w: number, h: number): [number, number] => {
  const s = Math.min(1, limit / Math.max(w, h));
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
};
const VARIANTS: Variant[] = [
  { name: 'as is', options: {}, size: (w, h) => [w, h] },
  {
    name: 'probed and limited (frame decoder)',
    useProbe: true,
    options: { maxDimension: 32 },
    size: fit(32),
    // Only the frame decoder answers a scaled bitmap; the other roads draw a canvas.
    kind: (file) => (/\.(svg|tif)$/.test(file) ? 'canvas' : 'bitmap'),
  },
  { name: 'limited without a known size', options: { maxDimension: 32 }, size: fit(32), kind: 'canvas' },
  { name: 'probed, to an exact target', useProbe: true, options: { targetWidth: 20.4, targetHeight: 10 }, size: () => [20, 10] },
  { name: 'forced onto a canvas', options: { forceCanvas: true }, size: (w, h) => [w, h], kind: 'canvas' },
];

interface Decoded {
  sourceWidth: number;
  sourceHeight: number;
  imageWidth: number;
  imageHeight: number;
  container: string;
  kind: string;
  colours: number[][];
}

async function decode(page: Page, file: string, useProbe: boolean, options: Record<string, unknown>, points: { fx: number; fy: number }[]) {
  return page.evaluate(
    async ({ file, useProbe, options, points }): Promise<Decoded> => {
      // Built with Function so Vitest leaves this import() to the page.
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
      const { probeImageSize }: typeof import('./probeImageSize.ts') = await load('/model/decoding/probeImageSize.ts');
      const bytes = new Uint8Array(await (await fetch(`/test/fixtures/pictures/${file}`)).arrayBuffer());
      const probed = useProbe ? probeImageSize(bytes) : null;
      const opts = probed ? { ...options, intrinsicWidth: probed.width, intrinsicHeight: probed.height } : options;
      const d = await decodeImageBytes(bytes, opts);
      const canvas = document.createElement('canvas');
      canvas.width = d.sourceWidth;
      canvas.height = d.sourceHeight;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(d.source, 0, 0);
      const colours = points.map((p) =>
        Array.from(ctx.getImageData(Math.floor(p.fx * canvas.width), Math.floor(p.fy * canvas.height), 1, 1).data.slice(0, 3)),
      );
      const kind = d.source instanceof ImageBitmap ? 'bitmap' : 'canvas';
      d.close();
      return { sourceWidth: d.sourceWidth, sourceHeight: d.sourceHeight, imageWidth: d.imageWidth, imageHeight: d.imageHeight, container: d.container, kind, colours };
    },
    { file, useProbe, options, points },
  );
}

async function failure(page: Page, script: string): Promise<{ name: string; code: string; message: string; userMessage: string; cause: string }> {
  return page.evaluate(async (script) => {
    const importModule = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
    const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await importModule('/model/decoding/decodeImageBytes.ts');
    const load = async (file: string) => new Uint8Array(await (await fetch(`/test/fixtures/pictures/${file}`)).arrayBuffer());
    const bytes: Uint8Array = await new Function('load', `return (async () => { ${script} })()`)(load);
    try {
      await decodeImageBytes(bytes);
      return { name: 'none', code: '', message: 'decoded', userMessage: '', cause: '' };
    } catch (e) {
      const err = e as Error & { code: string; userMessage: string };
      return { name: err.name, code: err.code, message: err.message, userMessage: err.userMessage, cause: String(err.cause ?? '') };
    }
  }, script);
}

describe('decodeImageBytes in Chromium', () => {
  let page: Page;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ page, close } = await openHarness());
  });
  afterAll(async () => close?.());

  const small = MANIFEST.filter((f) => f.width < 1000);
  const cases = small.flatMap((fixture) => VARIANTS.map((variant) => [fixture.file, variant.name, fixture, variant] as const));

  it.each(cases)('%s %s: right size and colours', async (_, __, fixture, variant) => {
    const d = await decode(page, fixture.file, variant.useProbe ?? false, variant.options, fixture.points);
    const [w, h] = variant.size(fixture.width, fixture.height);
    expect([d.imageWidth, d.imageHeight]).toEqual([fixture.width, fixture.height]);
    expect([d.sourceWidth, d.sourceHeight]).toEqual([w, h]);
    if (variant.kind) expect(d.kind).toBe(typeof variant.kind === 'function' ? variant.kind(fixture.file) : variant.kind);
    // Scaled results are smoothed, so allow a little more there.
    const tolerance = fixture.tolerance + (w === fixture.width ? 0 : 12);
    d.colours.forEach((rgb, i) => {
      const want = fixture.points[i].rgb;
      rgb.forEach((c, k) => expect(Math.abs(c - want[k]), `${fixture.file} point ${i}: ${rgb} vs ${want}`).toBeLessThanOrEqual(tolerance));
    });
  });

  it('decodes a 6000 × 4500 PNG limited to 640 pixels', async () => {
    const fixture = MANIFEST.find((f) => f.width === 6000)!;
    const d = await decode(page, fixture.file, true, { maxDimension: 640 }, fixture.points);
    expect([d.imageWidth, d.imageHeight, d.sourceWidth, d.sourceHeight]).toEqual([6000, 4500, 640, 480]);
    expect(d.colours).toEqual(fixture.points.map((p) => p.rgb));
  });

  it('without ImageDecoder keeps only a canvas of the target size, never a resized platform bitmap', async () => {
    // WebKitGTK's road: a bitmap it resizes keeps the whole decode behind it.
    const fixture = MANIFEST.find((f) => f.width === 6000)!;
    const r = await page.evaluate(async (file) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
      const bytes = new Uint8Array(await (await fetch(`/test/fixtures/pictures/${file}`)).arrayBuffer());
      const scope = globalThis as unknown as { ImageDecoder?: unknown; createImageBitmap: typeof createImageBitmap };
      const decoder = scope.ImageDecoder;
      const original = scope.createImageBitmap;
      const asked: unknown[] = [];
      delete scope.ImageDecoder;
      scope.createImageBitmap = ((...args: Parameters<typeof createImageBitmap>) => {
        asked.push(args[1] ?? null);
        return original(...args);
      }) as typeof createImageBitmap;
      try {
        const d = await decodeImageBytes(bytes, { targetWidth: 320, targetHeight: 240, intrinsicWidth: 6000, intrinsicHeight: 4500 });
        const kind = d.source instanceof HTMLCanvasElement ? 'canvas' : 'bitmap';
        d.close();
        return { asked, kind, size: [d.sourceWidth, d.sourceHeight, d.imageWidth, d.imageHeight] };
      } finally {
        scope.ImageDecoder = decoder;
        scope.createImageBitmap = original;
      }
    }, fixture.file);
    expect(r.asked).toEqual([null]);
    expect(r.kind).toBe('canvas');
    expect(r.size).toEqual([320, 240, 6000, 4500]);
  });

  it.each([
    ['zero', 0, 48],
    ['not a number', NaN, NaN],
  ])('treats a header size of %s as unknown and measures the picture', async (_, w, h) => {
    const fixture = MANIFEST.find((f) => f.file === 'quadrants.gif')!;
    const d = await decode(page, fixture.file, false, { intrinsicWidth: w, intrinsicHeight: h, maxDimension: 32 }, fixture.points);
    expect([d.imageWidth, d.imageHeight, d.sourceWidth, d.sourceHeight]).toEqual([64, 48, 32, 24]);
  });

  it.each([
    [
      'HEIC photos',
      `return load('photo.heic')`,
      { name: 'UnsupportedFormatError', code: 'unsupported-format', message: 'Kolvex can’t open HEIC or HEIF photos yet. Export as JPEG or PNG and try again.' },
    ],
    [
      'bytes of no known container',
      `return new Uint8Array([1, 2, 3, 4])`,
      { name: 'ImageDecodeError', code: 'decode-failed', message: 'Unsupported or corrupt image data — expected PNG, JPEG, WebP, GIF, BMP, TIFF or SVG.' },
    ],
    [
      'a PNG cut after its header',
      `const b = await load('quadrants.png'); return b.slice(0, 33)`,
      { name: 'ImageDecodeError', code: 'decode-failed', message: 'Could not decode PNG image' },
    ],
    [
      'a TIFF declaring 20000 × 20000 pixels',
      `const b = await load('quadrants-deflate.tif'); const v = new DataView(b.buffer); v.setUint32(18, 20000, true); v.setUint32(30, 20000, true); return b`,
      { name: 'ImageDecodeError', code: 'decode-failed', message: 'Could not decode TIFF image' },
    ],
    [
      'a TIFF whose directory lies beyond its end',
      `const b = await load('quadrants-deflate.tif'); new DataView(b.buffer).setUint32(4, 0xfffffff0, true); return b`,
      { name: 'ImageDecodeError', code: 'decode-failed', message: 'Could not decode TIFF image' },
    ],
  ])('refuses %s with its message', async (_, script, expected) => {
    const err = await failure(page, script);
    expect({ name: err.name, code: err.code, message: err.message }).toEqual(expected);
    expect(err.userMessage).toBe(expected.message);
  });

  it('decodes off the page to the pixels the worker made, at full size too, and leaves to the page what no worker takes', async () => {
    const pictures = ['quadrants.png', 'quadrants.webp', 'quadrants.gif', 'quadrants.bmp', 'quadrants-orientation6.jpg', 'quadrants.svg', 'quadrants-deflate.tif', 'photo.heic'];
    const results = await page.evaluate(async (files) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { decodeImageOffThread }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
      const { offThreadDecoder }: typeof import('./decodeOffThread.ts') = await load('/model/decoding/decodeOffThread.ts');
      const { probeImageSize }: typeof import('./probeImageSize.ts') = await load('/model/decoding/probeImageSize.ts');
      // Counts what reached a worker.
      const workers = offThreadDecoder();
      let asked = 0;
      const offThread = { decode: (...args: Parameters<typeof workers.decode>) => (asked++, workers.decode(...args)) };
      const out = [];
      for (const file of [...files, 'junk']) {
        const bytes = file === 'junk' ? new Uint8Array([1, 2, 3, 4]) : new Uint8Array(await (await fetch(`/test/fixtures/pictures/${file}`)).arrayBuffer());
        const size = probeImageSize(bytes) ?? { width: 64, height: 48 };
        for (const [answer, scale] of [['pixels', 1], ['pixels', 0.5], [undefined, 1]] as const) {
          const before = asked;
          const d = await decodeImageOffThread(bytes, {
            intrinsicWidth: size.width,
            intrinsicHeight: size.height,
            targetWidth: size.width * scale,
            targetHeight: size.height * scale,
            answer,
            offThreadDecoder: offThread,
          });
          // The colour at the middle of each quadrant, read from the pixels as they came.
          const pixels = d?.pixels;
          const at = (fx: number, fy: number) => (Math.floor(fy * d!.height) * d!.width + Math.floor(fx * d!.width)) * 4;
          const rgb = pixels ? [0.25, 0.75].flatMap((fy) => [0.25, 0.75].map((fx) => Array.from(pixels.slice(at(fx, fy), at(fx, fy) + 3)))) : [];
          d?.bitmap?.close();
          out.push({ file, answer: answer ?? 'either', scale, asked: asked - before, kind: !d ? 'none' : d.pixels ? 'pixels' : 'bitmap', size: d ? [d.width, d.height] : [], rgb });
        }
      }
      return out;
    }, pictures);
    const byEngine = ['quadrants.png', 'quadrants.webp', 'quadrants.gif', 'quadrants.bmp', 'quadrants-orientation6.jpg'];
    for (const r of results) {
      const name = `${r.file} as ${r.answer} at ${r.scale}`;
      if (!byEngine.includes(r.file)) {
        // SVG, TIFF, HEIC and unknown bytes: no worker is asked.
        expect({ name, asked: r.asked, kind: r.kind }).toEqual({ name, asked: 0, kind: 'none' });
        continue;
      }
      const fixture = MANIFEST.find((f) => f.file === r.file)!;
      const kind = r.answer === 'pixels' || r.scale < 1 ? 'pixels' : 'bitmap';
      expect({ name, asked: r.asked, kind: r.kind, size: r.size }).toEqual({ name, asked: 1, kind, size: [fixture.width * r.scale, fixture.height * r.scale] });
      if (r.kind !== 'pixels') continue;
      const tolerance = fixture.tolerance + (r.scale === 1 ? 0 : 12);
      r.rgb.forEach((rgb, i) => rgb.forEach((c, k) => expect(Math.abs(c - fixture.points[i].rgb[k]), `${name} point ${i}: ${rgb}`).toBeLessThanOrEqual(tolerance)));
    }
  });

  it('decodes an SVG sized only by its viewBox at that size, as the probe says', async () => {
    const sizes = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
      const { probeImageSize }: typeof import('./probeImageSize.ts') = await load('/model/decoding/probeImageSize.ts');
      const bytes = new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 90"><rect width="60" height="90" fill="red"/></svg>');
      const d = await decodeImageBytes(bytes);
      d.close();
      return { probed: probeImageSize(bytes), decoded: [d.imageWidth, d.imageHeight, d.sourceWidth, d.sourceHeight] };
    });
    expect(sizes).toEqual({ probed: { width: 120, height: 90 }, decoded: [120, 90, 120, 90] });
  });

  it('reads only the first directory of a TIFF whose chain loops', async () => {
    // The next-directory offset points back at the first directory.
    const result = await failure(page, `const b = await load('quadrants-deflate.tif'); new DataView(b.buffer).setUint32(8 + 2 + 10 * 12, 8, true); return b`);
    expect(result.message).toBe('decoded');
  });

  it('names the pixel cap as the cause of a refused TIFF', async () => {
    const err = await failure(page, `const b = await load('quadrants-deflate.tif'); const v = new DataView(b.buffer); v.setUint32(18, 20000, true); v.setUint32(30, 20000, true); return b`);
    expect(err.cause).toContain('too large');
  });
});

describe('the TIFF decoder worker', () => {
  let page: Page;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ page, close } = await openHarness());
  });
  afterAll(async () => close?.());

  it('is fetched again after a failed load', async () => {
    let requests = 0;
    await page.route(/tiffDecode\.worker/, (route) => (requests++ === 0 ? route.abort() : route.continue()));
    const results = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
      const bytes = new Uint8Array(await (await fetch('/test/fixtures/pictures/quadrants-deflate.tif')).arrayBuffer());
      const out: string[] = [];
      for (let i = 0; i < 2; i++) {
        try {
          const d = await decodeImageBytes(bytes);
          out.push(`${d.sourceWidth}x${d.sourceHeight}`);
        } catch (e) {
          out.push((e as Error).message);
        }
      }
      return out;
    });
    expect(results).toEqual(['Could not decode TIFF image', '64x48']);
    expect(requests).toBe(2);
    await page.unroute(/tiffDecode\.worker/);
  });

  it('ends a decode that never returns by its time limit while the page goes on answering', async () => {
    // Starts the looping file's decode and leaves it running.
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { decodeImageBytes }: typeof import('./decodeImageBytes.ts') = await load('/model/decoding/decodeImageBytes.ts');
      const bytes = new Uint8Array(await (await fetch('/test/fixtures/pictures/looping-lzw.tif')).arrayBuffer());
      const state = window as unknown as { tiffOutcome: Promise<string[]>; tiffSettled: boolean };
      state.tiffSettled = false;
      state.tiffOutcome = decodeImageBytes(bytes).then(
        () => ['decoded'],
        (e: Error) => [e.message, String(e.cause)],
      ).finally(() => (state.tiffSettled = true));
    });
    // The page answers while the worker loops.
    expect(await page.evaluate(() => (window as unknown as { tiffSettled: boolean }).tiffSettled)).toBe(false);
    const [message, cause] = await page.evaluate(() => (window as unknown as { tiffOutcome: Promise<string[]> }).tiffOutcome);
    expect(message).toBe('Could not decode TIFF image');
    expect(cause).toMatch(/ran past its \d+ ms limit \(decoding the pixels\)/);
  });
});

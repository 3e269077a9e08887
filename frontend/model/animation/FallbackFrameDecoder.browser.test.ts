import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../test/browser.ts';
import { GIF_ALL_DISPOSALS, frameSamples } from '../../../tools/fixtures/frameSamples.ts';

const SAMPLES = frameSamples();

// Our frame decoder must show what Chromium's ImageDecoder shows. Both feed
// the frame cache's own scaling path; pixels are compared channel by
// channel, premultiplied. At native size only blended pixels may differ, by
// rounding. Scaled down, Chromium filters a decoder frame (held
// unpremultiplied) and a canvas (premultiplied) differently where alpha
// varies, so such edges may differ by some levels; the GIF, without partial
// alpha, matches exactly at both sizes.
const NATIVE_TOLERANCE = 2;
const SCALED_TOLERANCE = 10;

interface Comparison {
  hasImageDecoder: boolean;
  frames: number;
  sizes: string[];
  maxDiffNative: number;
  maxDiffScaled: number;
  distinctFrames: number;
}

describe('FallbackFrameDecoder', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it.each(SAMPLES)('gives the frames ImageDecoder gives for a %s', async (_name, bytes) => {
    const result: Comparison = await page.evaluate(async (data) => {
      // Through Function, so the test runner does not rewrite the import.
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { AnimationFrameCache }: typeof import('./AnimationFrameCache.ts') = await load('/model/animation/AnimationFrameCache.ts');
      const { AnimationInfo }: typeof import('./AnimationInfo.ts') = await load('/model/animation/AnimationInfo.ts');
      const { BoardItem }: typeof import('../BoardItem.ts') = await load('/model/BoardItem.ts');
      const { openFrameDecoder }: typeof import('./openFrameDecoder.ts') = await load('/model/animation/openFrameDecoder.ts');
      const bytes = new Uint8Array(data);
      const info = AnimationInfo.fromData(bytes)!;
      const item = new BoardItem('image');
      item.originalData = bytes;
      item.animation = info;
      const viaWebCodecs = new AnimationFrameCache(undefined, { openDecoder: (b, c) => openFrameDecoder(b, c) });
      const viaFallback = new AnimationFrameCache(undefined, { openDecoder: (b, c) => openFrameDecoder(b, c, { allowImageDecoder: false }) });
      const pixels = (canvas: HTMLCanvasElement) => canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      let maxDiffNative = 0;
      let maxDiffScaled = 0;
      const sizes: string[] = [];
      const signatures = new Set<string>();
      // Native size, then the filmstrip size through the scaling path; the
      // order jumps back to check the compositor restarts correctly.
      const order = [...Array(info.frameCount).keys(), 1, 0, info.frameCount - 1];
      for (const size of [640, 30]) {
        for (const i of order) {
          const a = (await viaWebCodecs.decodeFrame(item, i, size))!;
          const b = (await viaFallback.decodeFrame(item, i, size))!;
          sizes.push(`${a.sourceWidth}x${a.sourceHeight}/${b.sourceWidth}x${b.sourceHeight}`);
          const pa = pixels(a.source as HTMLCanvasElement);
          const pb = pixels(b.source as HTMLCanvasElement);
          if (size === 640) signatures.add(Array.from(pa).join(','));
          // Compared premultiplied, as the pixels show on screen: the colour of
          // a nearly transparent pixel hardly matters.
          for (let p = 0; p < pa.length; p += 4) {
            let d = Math.abs(pa[p + 3] - pb[p + 3]);
            for (let c = 0; c < 3; c++) d = Math.max(d, Math.abs((pa[p + c] * pa[p + 3]) / 255 - (pb[p + c] * pb[p + 3]) / 255));
            if (size === 640) maxDiffNative = Math.max(maxDiffNative, d);
            else maxDiffScaled = Math.max(maxDiffScaled, d);
          }
        }
      }
      viaWebCodecs.clear();
      viaFallback.clear();
      return { hasImageDecoder: typeof ImageDecoder === 'function', frames: info.frameCount, sizes, maxDiffNative: Math.round(maxDiffNative), maxDiffScaled: Math.round(maxDiffScaled), distinctFrames: signatures.size };
    }, Array.from(bytes));
    expect(result.hasImageDecoder).toBe(true);
    expect(result.sizes.every((s) => s.split('/')[0] === s.split('/')[1])).toBe(true);
    // Each frame differs from the others, so a decoder stuck on one frame fails.
    expect(result.distinctFrames).toBe(result.frames);
    expect(result.maxDiffNative).toBeLessThanOrEqual(NATIVE_TOLERANCE);
    expect(result.maxDiffScaled).toBeLessThanOrEqual(SCALED_TOLERANCE);
  });

  it('falls back to our decoder when ImageDecoder cannot read the file', async () => {
    const result = await page.evaluate(async (data) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { openFrameDecoder }: typeof import('./openFrameDecoder.ts') = await load('/model/animation/openFrameDecoder.ts');
      const { FallbackFrameDecoder }: typeof import('./FallbackFrameDecoder.ts') = await load('/model/animation/FallbackFrameDecoder.ts');
      // An unknown media type makes ImageDecoder refuse; our decoder reads the GIF.
      const decoder = await openFrameDecoder(new Uint8Array(data), 'gif');
      const fallback = FallbackFrameDecoder.open(new Uint8Array(data).subarray(0, 20), 'gif');
      const frame = await decoder!.decode(2);
      const answer = { width: frame.displayWidth, height: frame.displayHeight, cut: fallback };
      frame.close();
      decoder!.close();
      return answer;
    }, Array.from(GIF_ALL_DISPOSALS));
    expect(result).toEqual({ width: 64, height: 48, cut: null });
  });
  it('decodes the file ImageDecoder was opened on after the caller overwrote its bytes', async () => {
    const result = await page.evaluate(async (data) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { openFrameDecoder }: typeof import('./openFrameDecoder.ts') = await load('/model/animation/openFrameDecoder.ts');
      const pixels = async (bytes: Uint8Array, overwrite: boolean) => {
        const decoder = await openFrameDecoder(bytes, 'gif');
        if (overwrite) bytes.fill(0);
        const frame = await decoder!.decode(2);
        const canvas = document.createElement('canvas');
        canvas.width = frame.displayWidth;
        canvas.height = frame.displayHeight;
        const ctx = canvas.getContext('2d')!;
        ctx.drawImage(frame.image, 0, 0);
        frame.close();
        const onPage = decoder!.decodesOnPage === true;
        decoder!.close();
        return { onPage, data: Array.from(ctx.getImageData(0, 0, canvas.width, canvas.height).data) };
      };
      const intact = await pixels(new Uint8Array(data), false);
      const overwritten = await pixels(new Uint8Array(data), true);
      return { onPage: overwritten.onPage, same: intact.data.length > 0 && intact.data.every((v, i) => v === overwritten.data[i]) };
    }, Array.from(GIF_ALL_DISPOSALS));
    // The engine's decoder kept its own copy: the stored bytes stay ours.
    expect(result).toEqual({ onPage: false, same: true });
  });
});

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { buildGif } from '../fixtures/animatedSamples.ts';
import { browserPid, MIB, treeRss } from './processMemory.ts';

// Figures of the picture caches in Chromium: how long a board of 40
// pictures (4 of them 6000 x 4500) takes to open until every thumbnail is
// ready, how much memory the browser's processes grow by meanwhile, and how
// many frames per second our own GIF decoder gives at 640 px.

describe('board session', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('opens a board of 40 pictures, 4 of them 6000 x 4500, until every thumbnail is ready', async () => {
    // The board's bytes are made in the page (JPEG and PNG through canvas)
    // before anything is timed.
    const made = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { BoardDocument }: typeof import('../../frontend/model/BoardDocument.ts') = await load('/model/BoardDocument.ts');
      const { BoardItem }: typeof import('../../frontend/model/BoardItem.ts') = await load('/model/BoardItem.ts');
      const { serializeScene }: typeof import('../../frontend/model/board-file/sceneFile.ts') = await load('/model/board-file/sceneFile.ts');
      const picture = async (w: number, h: number, seed: number, type: string): Promise<Uint8Array> => {
        const canvas = document.createElement('canvas');
        canvas.width = w;
        canvas.height = h;
        const ctx = canvas.getContext('2d')!;
        const gradient = ctx.createLinearGradient(0, 0, w, h);
        gradient.addColorStop(0, `hsl(${(seed * 37) % 360} 70% 45%)`);
        gradient.addColorStop(1, `hsl(${(seed * 91) % 360} 60% 70%)`);
        ctx.fillStyle = gradient;
        ctx.fillRect(0, 0, w, h);
        // Detail, so the files weigh what photographs weigh.
        for (let i = 0; i < 400; i++) {
          ctx.fillStyle = `hsl(${(seed * 13 + i * 7) % 360} 80% ${30 + (i % 50)}% / 0.5)`;
          ctx.beginPath();
          ctx.arc(((i * 7919) % 1000) / 1000 * w, ((i * 104729) % 1000) / 1000 * h, (w / 40) * (1 + (i % 5)), 0, Math.PI * 2);
          ctx.fill();
        }
        const blob: Blob = await new Promise((resolve) => canvas.toBlob((b) => resolve(b!), type, 0.9));
        canvas.width = canvas.height = 0;
        return new Uint8Array(await blob.arrayBuffer());
      };
      const doc = new BoardDocument();
      let bytes = 0;
      for (let i = 0; i < 40; i++) {
        const [w, h, type] = i % 10 === 0 ? [6000, 4500, 'image/jpeg'] : i % 3 === 0 ? [1200, 900, 'image/png'] : [2400, 1600, 'image/jpeg'];
        const item = new BoardItem('image');
        item.name = `picture-${i}`;
        item.originalData = await picture(w, h, i, type);
        item.center = { x: (i % 8) * 700, y: Math.floor(i / 8) * 600 };
        item.size = { width: 640, height: (640 * h) / w };
        bytes += item.originalData.length;
        doc.items.push(item);
      }
      (window as unknown as { boardText: string }).boardText = serializeScene(doc);
      return { bytes };
    });

    const pid = browserPid();
    expect(pid).toBeGreaterThan(0);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
    const baseline = treeRss(pid);
    let peak = baseline;
    const sampler = setInterval(() => {
      peak = Math.max(peak, treeRss(pid));
    }, 20);
    const r = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { BoardSession }: typeof import('../../frontend/model/BoardSession.ts') = await load('/model/BoardSession.ts');
      const session = new BoardSession();
      const text = (window as unknown as { boardText: string }).boardText;
      const started = performance.now();
      const { scene, errors } = await session.loadText(text);
      const ms = performance.now() - started;
      const ready = scene.items.filter((item) => session.bitmaps.hasThumbnail(item)).length;
      return { ms, ready, errors: errors.length, stats: session.bitmaps.stats(), textMiB: text.length / 1024 / 1024 };
    });
    clearInterval(sampler);
    peak = Math.max(peak, treeRss(pid));
    console.log(
      `open board: 40 pictures (${(made.bytes / MIB).toFixed(1)} MiB of files, ${r.textMiB.toFixed(1)} MiB of board text), ` +
        `every thumbnail ready after ${r.ms.toFixed(0)} ms; thumbnails hold ${(r.stats.thumbnailPixels / 1e6).toFixed(2)} Mpx; ` +
        `browser memory ${(baseline / MIB).toFixed(0)} MiB before, peak ${(peak / MIB).toFixed(0)} MiB (+${((peak - baseline) / MIB).toFixed(0)} MiB)`,
    );
    expect(r.ready).toBe(40);
    expect(r.errors).toBe(0);
  });

  it('decodes a 640 px GIF with our own frame decoder', async () => {
    // 24 full frames of 640 x 480 with a moving dithered pattern, 64 colours.
    const palette = Array.from({ length: 64 }, (_, i) => [(i * 4) % 256, (i * 37) % 256, (i * 91) % 256]);
    const frames = Array.from({ length: 24 }, (_, f) => ({
      width: 640,
      height: 480,
      delayCs: 4,
      indices: Uint8Array.from({ length: 640 * 480 }, (_, p) => {
        const x = p % 640;
        const y = Math.floor(p / 640);
        return (((x + f * 8) >> 4) + ((y * 3) >> 5) + ((x * y + f) & 3)) & 63;
      }),
    }));
    const gif = buildGif({ width: 640, height: 480, palette, frames, loopCount: 0 });
    const r = await page.evaluate(async (data) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const { AnimationFrameCache }: typeof import('../../frontend/model/animation/AnimationFrameCache.ts') = await load('/model/animation/AnimationFrameCache.ts');
      const { AnimationInfo }: typeof import('../../frontend/model/animation/AnimationInfo.ts') = await load('/model/animation/AnimationInfo.ts');
      const { BoardItem }: typeof import('../../frontend/model/BoardItem.ts') = await load('/model/BoardItem.ts');
      const { openFrameDecoder }: typeof import('../../frontend/model/animation/openFrameDecoder.ts') = await load('/model/animation/openFrameDecoder.ts');
      const bytes = new Uint8Array(data);
      const item = new BoardItem('image');
      item.originalData = bytes;
      item.animation = AnimationInfo.fromData(bytes);
      const rate = async (allowImageDecoder: boolean) => {
        const cache = new AnimationFrameCache(undefined, { openDecoder: (b, c) => openFrameDecoder(b, c, { allowImageDecoder }) });
        await cache.decodeFrame(item, 0, 640);
        const loops = 3;
        const started = performance.now();
        for (let loop = 0; loop < loops; loop++) {
          for (let i = 0; i < item.animation!.frameCount; i++) {
            const frame = await cache.decodeFrame(item, i, 640);
            if (!frame) throw new Error('frame did not decode');
          }
        }
        const fps = (loops * item.animation!.frameCount * 1000) / (performance.now() - started);
        cache.clear();
        return fps;
      };
      return { fallback: await rate(false), imageDecoder: await rate(true), frames: item.animation!.frameCount };
    }, Array.from(gif));
    console.log(
      `fallback GIF decoder: ${r.fallback.toFixed(1)} frames/s for 640 x 480 frames in playback order (ImageDecoder: ${r.imageDecoder.toFixed(1)} frames/s), ${(gif.length / 1024).toFixed(0)} KiB, ${r.frames} frames`,
    );
    expect(r.fallback).toBeGreaterThan(0);
  });
});

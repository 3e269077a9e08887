import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';
import { buildGif, buildPatternPng, buildPng, solidRgba } from '../../tools/fixtures/animatedSamples.ts';

// Real decodes in Chromium: a board opens into a session whose caches hold
// pictures of the sizes the rules give.
const BIG = buildPatternPng(6000, 4500, 1);
const RED = buildPng(100, 300, solidRgba(100, 300, [255, 0, 0, 255]));
// A PNG signature followed by zeros: no decoder reads it.
const BROKEN = Uint8Array.from([...RED.subarray(0, 8), ...new Uint8Array(52)]);
const GIF = buildGif({
  width: 96,
  height: 96,
  palette: [[0, 0, 0], [220, 20, 20], [20, 20, 220]],
  loopCount: 0,
  frames: [1, 2, 1].map((colour, i) => ({ width: 96, height: 96, indices: new Uint8Array(96 * 96).fill(colour), delayCs: [10, 20, 50][i] })),
});

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

describe('BoardSession in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('opens a board into thumbnails, previews and grey copies of the right sizes, and reports a corrupt picture', async () => {
    const r = await page.evaluate(
      async (samples) => {
        // Through Function, so the test runner does not rewrite the import.
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
        const { BoardSession }: typeof import('./BoardSession.ts') = await load('/model/BoardSession.ts');
        const { BoardDocument }: typeof import('./BoardDocument.ts') = await load('/model/BoardDocument.ts');
        const { BoardItem }: typeof import('./BoardItem.ts') = await load('/model/BoardItem.ts');
        const { serializeScene }: typeof import('./board-file/sceneFile.ts') = await load('/model/board-file/sceneFile.ts');
        const bytes = (s: string) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const doc = new BoardDocument();
        for (const [name, data] of [
          ['big.png', samples.big],
          ['red.png', samples.red],
          ['broken.png', samples.broken],
          ['anim.gif', samples.gif],
        ]) {
          const item = new BoardItem('image');
          item.name = name;
          item.originalData = bytes(data);
          item.size = name === 'big.png' ? { width: 1200, height: 900 } : { width: 100, height: 300 };
          doc.items.push(item);
        }
        const framesReady: string[] = [];
        const decodeErrors: string[] = [];
        const session = new BoardSession((item) => decodeErrors.push(item.name), (id) => framesReady.push(id));
        const { scene, errors } = await session.loadText(serializeScene(doc));
        const [big, red, broken, anim] = scene.items;
        const size = (b: { width: number; height: number } | null) => (b ? `${b.width}x${b.height}` : null);

        // Full resolution follows the view: none at zoom 0.2, 1280 × 960 at zoom 1.
        const view = (zoom: number) => ({ viewport: { width: 900, height: 600 }, camera: { center: big.center, zoom }, mirror: null, devicePixelRatio: 1 });
        const wantsAtSmallZoom = session.bitmaps.wantsFull(big, view(0.2));
        const full = await session.bitmaps.ensureFull(big, view(1));

        // A large source drawn small goes through a power-of-two reduced copy.
        const target = document.createElement('canvas');
        target.width = target.height = 200;
        const ctx = target.getContext('2d')!;
        const fullBitmap = session.bitmapFor(big)!;
        session.previews.draw(ctx, big.id, fullBitmap.source, 0, 0, fullBitmap.width, fullBitmap.height, 0, 0, 100, 75, 1, true);

        // A grey copy computed from the pixels: pure red becomes 54.
        const redThumb = session.bitmaps.thumbnailFor(red)!;
        const grey = session.grayscale.get(red.id, 'thumb', redThumb.source, redThumb.width, redThumb.height) as HTMLCanvasElement;
        const greyPixel = Array.from(grey.getContext('2d')!.getImageData(50, 150, 1, 1).data);

        // The current frame of an animation comes from the frame cache.
        session.frames.ensureCurrent(anim);
        for (let i = 0; i < 100 && framesReady.length === 0; i++) await new Promise((res) => setTimeout(res, 10));
        const animBitmap = session.bitmapFor(anim);

        const result = {
          items: scene.items.length,
          errors,
          brokenKeepsBytes: broken.originalData?.length,
          brokenImage: broken.image,
          bigImage: big.image,
          thumbs: [big, red, anim].map((i) => size(session.bitmaps.thumbnailFor(i))),
          wantsAtSmallZoom,
          full: full ? `${full.sourceWidth}x${full.sourceHeight}` : null,
          previewPixels: session.previews.pixels,
          previewCount: session.previews.size,
          grey: [grey.width, grey.height, ...greyPixel],
          framesReady: framesReady.length,
          animBitmap: animBitmap ? `${animBitmap.width}x${animBitmap.height}:${animBitmap.tier}` : null,
          // The stored bytes are shared with snapshots and copies: decoding never detaches them.
          animBytes: anim.originalData?.byteLength,
          stats: session.bitmaps.stats(),
          decodeErrors,
        };
        session.releaseFull();
        const afterRelease = session.bitmaps.stats();
        session.dispose();
        return { ...result, afterRelease };
      },
      { big: b64(BIG), red: b64(RED), broken: b64(BROKEN), gif: b64(GIF) },
    );
    expect(r.items).toBe(4);
    expect(r.errors).toHaveLength(1);
    expect(r.errors[0]).toMatchObject({ itemName: 'broken.png', code: 'decode-failed' });
    expect(r.errors[0].message).toMatch(/^“broken.png”: Could not decode PNG image$/);
    expect(r.brokenKeepsBytes).toBe(60);
    expect(r.brokenImage).toBeNull();
    expect(r.bigImage).toEqual({ container: 'png', width: 6000, height: 4500 });
    expect(r.thumbs).toEqual(['320x240', '100x300', '96x96']);
    expect(r.wantsAtSmallZoom).toBe(false);
    expect(r.full).toBe('1280x960');
    expect([r.previewCount, r.previewPixels]).toEqual([1, 160 * 120]);
    expect(r.grey).toEqual([100, 300, 54, 54, 54, 255]);
    expect(r.framesReady).toBe(1);
    expect(r.animBitmap).toBe('96x96:thumb');
    expect(r.animBytes).toBe(GIF.length);
    expect(r.stats).toMatchObject({ thumbnails: 3, full: 1 });
    expect(r.afterRelease).toMatchObject({ thumbnails: 3, full: 0 });
    // Load failures reach the caller through the error list, not the toast callback.
    expect(r.decodeErrors).toEqual([]);
  });

  it('adds pictures from bytes, flattens them and never blanks a grey copy the focus viewer shows', async () => {
    const r = await page.evaluate(
      async (samples) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
        const { BoardSession }: typeof import('./BoardSession.ts') = await load('/model/BoardSession.ts');
        const { SourceCache }: typeof import('./caches/SourceCache.ts') = await load('/model/caches/SourceCache.ts');
        const { flattenItemSource }: typeof import('./caches/flattenItemSource.ts') = await load('/model/caches/flattenItemSource.ts');
        const bytes = (s: string) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));
        const session = new BoardSession();
        const item = await session.addImageBytes(bytes(samples.red), 'red.png', { x: 10, y: 20 });
        const decoded = await session.bitmaps.ensureThumbnail(item);
        const plain = flattenItemSource(item, decoded, session.grayscale);
        item.crop = { x: 0.5, y: 0, width: 0.5, height: 1 };
        const cropped = flattenItemSource(item, decoded, session.grayscale);
        item.crop = { x: 0, y: 0, width: 1, height: 1 };
        // Turned a quarter inside its 100 × 300 card, the picture covers only the card's middle band.
        item.rotation = Math.PI / 2;
        const turned = flattenItemSource(item, decoded, session.grayscale);
        const turnedCtx = (turned.canvas as HTMLCanvasElement).getContext('2d')!;
        const alphaAt = (x: number, y: number) => turnedCtx.getImageData(x, y, 1, 1).data[3];
        const turnedResult = [turned.width, turned.height, alphaAt(50, 10), alphaAt(50, 150), alphaAt(5, 110)];
        item.rotation = 0;

        item.grayscale = true;
        const sources = new SourceCache(session.grayscale, 3);
        await new Promise<void>((resolve) => sources.ensure(item, resolve));
        // Untransformed, the flattened picture is the grayscale cache's own copy.
        const shown = sources.get(item) as HTMLCanvasElement;
        const greyPixel = () => Array.from(shown.getContext('2d')!.getImageData(0, 0, 1, 1).data);
        const before = greyPixel();
        sources.remove(item.id);
        const result = {
          card: item.size,
          uti: item.originalUTI,
          center: item.center,
          plainIsSource: plain.canvas === decoded.source && !plain.isCopy,
          cropped: [cropped.width, cropped.height, cropped.isCopy],
          turned: turnedResult,
          before,
          greyAfterRemove: [shown.width, shown.height, ...greyPixel()],
        };
        session.dispose();
        return result;
      },
      { red: b64(RED) },
    );
    expect(r.card).toEqual({ width: 100, height: 300 });
    expect(r.uti).toBe('public.png');
    expect(r.center).toEqual({ x: 10, y: 20 });
    expect(r.plainIsSource).toBe(true);
    expect(r.cropped).toEqual([50, 300, true]);
    expect(r.turned).toEqual([100, 300, 0, 255, 255]);
    expect(r.before).toEqual([54, 54, 54, 255]);
    expect(r.greyAfterRemove).toEqual([100, 300, 54, 54, 54, 255]);
  });
});

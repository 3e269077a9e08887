import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// The board view on a real board session: decoded thumbnails on the board,
// the grayscale cache, and full-resolution passes that load what the view
// needs and release what left it.
describe('BoardView with a board session', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('draws decoded pictures, loads full resolution in view and releases it when gone', async () => {
    const result = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { BoardView } = await load('/board/BoardView.ts');
      const { BoardSession } = await load('/model/BoardSession.ts');
      // A 2000 x 1000 PNG: red left half, blue right half.
      const source = new OffscreenCanvas(2000, 1000);
      const sc = source.getContext('2d')!;
      sc.fillStyle = '#ff0000';
      sc.fillRect(0, 0, 1000, 1000);
      sc.fillStyle = '#0000ff';
      sc.fillRect(1000, 0, 1000, 1000);
      const bytes = new Uint8Array(await (await source.convertToBlob({ type: 'image/png' })).arrayBuffer());

      document.body.replaceChildren();
      const canvas = document.createElement('canvas');
      canvas.style.cssText = 'display:block;width:900px;height:600px';
      document.body.append(canvas);
      const session = new BoardSession();
      session.scene.grid.visible = false;
      const item = await session.addImageBytes(bytes, 'wide.png', { x: 0, y: 0 }); // a 640 x 320 card
      const gray = await session.addImageBytes(bytes, 'gray.png', { x: 0, y: 250 });
      gray.size = { width: 100, height: 50 };
      gray.grayscale = true;
      const view = new BoardView({ canvas, session });
      view.setResizeGesture(true); // keep the view's own schedule out of the way
      view.setResizeGesture(false);
      view.drawNow();
      const ctx = canvas.getContext('2d')!;
      const px = (x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
      const thumbTier = session.bitmapFor(item)?.tier;
      const colours = [px(300, 300), px(600, 300), px(425, 550)];
      // At zoom 1 the 640-wide card needs more than its 320-wide thumbnail.
      const loaded = await view.loadFullResolutionNow();
      const fullTier = session.bitmapFor(item)?.tier;
      const again = await view.loadFullResolutionNow();
      // Far away the picture is neither wanted nor kept.
      session.scene.camera = { center: { x: 5000, y: 0 }, zoom: 1 };
      view.cameraChanged();
      await view.loadFullResolutionNow();
      const afterLeaving = session.bitmapFor(item)?.tier;
      view.dispose();
      session.dispose();
      return { thumbTier, colours, loaded, fullTier, again, afterLeaving };
    });
    expect(result.thumbTier).toBe('thumb');
    expect(result.colours).toEqual([
      [255, 0, 0],
      [0, 0, 255],
      [54, 54, 54], // the grayscale card's red half through the session's grayscale cache
    ]);
    expect(result.loaded).toBe(1);
    expect(result.fullTier).toBe('full');
    expect(result.again).toBe(0);
    expect(result.afterLeaving).toBe('thumb');
  });
});

import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../tools/webkit/runInWebKit.ts';

// The kept background and grid must look exactly as the grid drawn each
// time, and every change of the view must show in the drawing that follows
// it: a pan of a fraction of a pixel, a zoom, a flip, the grid's style and
// cell, the background, a pixel ratio, the mirror axis. Each step draws three times (the
// drawing that meets a new view, the one that keeps it, one from the kept
// picture) and compares every pixel of each with a drawing without it.

interface StepResult {
  step: string;
  maxDiff: number;
  builds: number;
}

/** Runs in the page (Chromium or WebKitGTK); self-contained, it travels as its source. */
async function probeBackdrop(): Promise<StepResult[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { drawBoard } = await load('/board/drawBoard.ts');
  const { BoardBackdrop } = await load('/board/BoardBackdrop.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');

  const scene = new BoardDocument();
  const item = new BoardItem('note');
  item.text = 'grid';
  item.center = { x: 40, y: 30 };
  item.size = { width: 120, height: 60 };
  scene.items.push(item);
  const viewport = { width: 300, height: 200 };
  let dpr = 1;
  function canvasOf(): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
    const canvas = document.createElement('canvas');
    // In memory, as the board view's canvas.
    return { canvas, ctx: canvas.getContext('2d', { alpha: false, willReadFrequently: true })! };
  }
  const plain = canvasOf();
  const kept = canvasOf();
  const backdrop = new BoardBackdrop();
  function render(target: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D }, withBackdrop: boolean): void {
    const w = viewport.width * dpr;
    const h = viewport.height * dpr;
    if (target.canvas.width !== w) target.canvas.width = w;
    if (target.canvas.height !== h) target.canvas.height = h;
    target.ctx.setTransform(1, 0, 0, 1, 0, 0);
    target.ctx.clearRect(0, 0, w, h);
    target.ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    drawBoard(target.ctx, {
      scene,
      viewport,
      devicePixelRatio: dpr,
      bitmaps: { bitmapFor: () => null },
      backdrop: withBackdrop ? backdrop : null,
    });
  }
  const out: StepResult[] = [];
  function step(name: string, change: () => void): void {
    change();
    for (let k = 0; k < 3; k++) {
      render(plain, false);
      render(kept, true);
      const a = plain.ctx.getImageData(0, 0, plain.canvas.width, plain.canvas.height).data;
      const b = kept.ctx.getImageData(0, 0, kept.canvas.width, kept.canvas.height).data;
      let maxDiff = a.length === b.length ? 0 : 255;
      for (let i = 0; i < a.length && i < b.length; i++) maxDiff = Math.max(maxDiff, Math.abs(a[i] - b[i]));
      out.push({ step: `${name} #${k + 1}`, maxDiff, builds: backdrop.builds });
    }
  }
  step('first view', () => {});
  step('a pan of a third of a pixel', () => (scene.camera = { center: { x: 1 / 3, y: 0 }, zoom: 1 }));
  step('a zoom', () => (scene.camera = { center: { x: 1 / 3, y: 0 }, zoom: 0.7 }));
  step('a flipped board', () => (scene.boardFlipped = true));
  step('the mirror axis moved', () => (scene.flipCenterX = 17));
  step('grid dots', () => (scene.grid.style = 'dots'));
  step('a larger cell', () => (scene.grid.cell = 130));
  step('a redder background', () => (scene.background = { ...scene.background, r: 0.3 }));
  step('pixel ratio 2', () => (dpr = 2));
  step('grid hidden', () => (scene.grid.visible = false));
  return out;
}

function check(results: StepResult[]): void {
  expect(results).toHaveLength(30);
  for (const r of results) expect(r.maxDiff, r.step).toBe(0);
  // Each still view with a grid is kept once, on its second drawing; a hidden grid is never kept.
  const builds = results.filter((r) => r.step.endsWith('#3')).map((r) => r.builds);
  expect(builds).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 9]);
  expect(results.filter((r) => r.step.endsWith('#1')).map((r) => r.builds)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
}

describe('BoardBackdrop', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('draws the kept background and grid as drawn afresh, and every view change at once, in Chromium', async () => {
    check(await page.evaluate(probeBackdrop));
  });

  it.skipIf(!HAS_WEBKIT)('draws the kept background and grid as drawn afresh, and every view change at once, in WebKitGTK', async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, probeBackdrop, undefined, { timeoutS: 100 }));
  });
});

import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// What cutting a tile picture's rounded corners costs, in both engines:
// 1,000 tile pictures (a 160 x 120 picture at 72 x 54 in a 74 x 60 slot of
// an unaccelerated sheet, at 'high', as the grid paints a far jump's new
// tiles), with no cut and with the four corners cut: by conic arcs (arcTo)
// or cubic Bézier quarters built for each tile, by one path built once and
// filled in one call (as the grid does), by a copy of the corners' mask;
// and, for the least a cut could cost, drawn 'source-atop' into slots
// already holding the rounded tile (no clear, no cut: exact only for a
// picture that covers its tile); drawn through a clip of the rounded
// rectangle kept as a path, or the rounded rectangle filled with the
// picture as a pattern (no cut after the draw either way). Each the median of 15 rounds in turns.

interface CornerArgs {
  count: number;
}

async function tileCorners(args: CornerArgs): Promise<{ way: string; ms: number }[]> {
  const W = 74;
  const H = 60;
  const R = 6;
  const K = 0.5522847498;
  const sheet = document.createElement('canvas');
  sheet.width = 8 * W;
  sheet.height = 8 * H;
  const g = sheet.getContext('2d', { willReadFrequently: true })!;
  const source = document.createElement('canvas');
  source.width = 160;
  source.height = 120;
  const sg = source.getContext('2d')!;
  const gradient = sg.createLinearGradient(0, 0, 160, 120);
  gradient.addColorStop(0, '#e02020');
  gradient.addColorStop(1, '#2040e0');
  sg.fillStyle = gradient;
  sg.fillRect(0, 0, 160, 120);
  const picture = await createImageBitmap(source);
  // A quarter from (x0, y0) to (x1, y1) about the box corner (cx, cy).
  type PathLike = CanvasRenderingContext2D | Path2D;
  const quarter = (p: PathLike, way: string, x0: number, y0: number, cx: number, cy: number, x1: number, y1: number) => {
    if (way === 'Bézier') p.bezierCurveTo(x0 + (cx - x0) * K, y0 + (cy - y0) * K, x1 + (cx - x1) * K, y1 + (cy - y1) * K, x1, y1);
    else p.arcTo(cx, cy, x1, y1, R);
  };
  const cornerPieces = (p: PathLike, way: string, x: number, y: number, w: number, h: number) => {
    const right = x + w;
    const bottom = y + h;
    p.moveTo(x, y);
    p.lineTo(x + R, y);
    quarter(p, way, x + R, y, x, y, x, y + R);
    p.closePath();
    p.moveTo(right, y);
    p.lineTo(right, y + R);
    quarter(p, way, right, y + R, right, y, right - R, y);
    p.closePath();
    p.moveTo(right, bottom);
    p.lineTo(right - R, bottom);
    quarter(p, way, right - R, bottom, right, bottom, right, bottom - R);
    p.closePath();
    p.moveTo(x, bottom);
    p.lineTo(x, bottom - R);
    quarter(p, way, x, bottom - R, x, bottom, x + R, bottom);
    p.closePath();
  };
  // One tile's corners with its box at the origin, kept.
  const kept = new Path2D();
  cornerPieces(kept, 'arcTo', 0, 0, 72, 57.6);
  const mask = document.createElement('canvas');
  mask.width = W;
  mask.height = H;
  const mg = mask.getContext('2d')!;
  mg.translate(0.3, 0.6);
  mg.fill(kept);
  // Slots already holding the rounded tile, for the 'source-atop' draws.
  const rounded = document.createElement('canvas');
  rounded.width = 8 * W;
  rounded.height = 8 * H;
  const rg = rounded.getContext('2d', { willReadFrequently: true })!;
  // The tile's rounded rectangle, kept, for the clip and the pattern fill.
  const tile = new Path2D();
  tile.roundRect(0, 0, 72, 57.6, R);
  const ways = ['no cut', 'arcTo', 'Bézier', 'path kept', 'mask copy', 'source-atop', 'clip kept', 'pattern fill'];
  const times = new Map<string, number[]>(ways.map((w) => [w, []]));
  for (let round = 0; round < 16; round++) {
    for (const way of ways) {
      const atop = way === 'source-atop';
      if (atop) {
        rg.globalCompositeOperation = 'source-over';
        rg.setTransform(1, 0, 0, 1, 0, 0);
        rg.clearRect(0, 0, rounded.width, rounded.height);
        for (let s = 0; s < 64; s++) {
          rg.setTransform(1, 0, 0, 1, (s % 8) * W + 0.3, Math.floor(s / 8) * H + 0.6);
          rg.beginPath();
          rg.roundRect(0, 0, 72, 57.6, R);
          rg.fill();
        }
        rg.getImageData(0, 0, 1, 1);
      }
      const target = atop ? rg : g;
      const t0 = performance.now();
      for (let i = 0; i < args.count; i++) {
        const x = (i % 8) * W;
        const y = (Math.floor(i / 8) % 8) * H;
        target.setTransform(1, 0, 0, 1, 0, 0);
        target.globalCompositeOperation = atop ? 'source-atop' : 'source-over';
        if (!atop) target.clearRect(x, y, W, H);
        target.imageSmoothingEnabled = true;
        target.imageSmoothingQuality = 'high';
        if (way === 'clip kept') {
          // The picture drawn through the rounded rectangle's clip.
          g.save();
          g.setTransform(1, 0, 0, 1, x + 0.3, y + 0.6);
          g.clip(tile);
          g.drawImage(picture, 0, 1.8, 72, 54);
          g.restore();
          continue;
        }
        if (way === 'pattern fill') {
          // The rounded rectangle filled with the picture as a pattern
          // (transparent past its edges), scaled to its place.
          const pattern = g.createPattern(picture, 'no-repeat')!;
          pattern.setTransform(new DOMMatrix([72 / 160, 0, 0, 54 / 120, 0, 1.8]));
          g.setTransform(1, 0, 0, 1, x + 0.3, y + 0.6);
          g.fillStyle = pattern;
          g.fill(tile);
          continue;
        }
        target.drawImage(picture, x + 0.3, y + 2.4, 72, 54);
        if (way === 'arcTo' || way === 'Bézier') {
          g.beginPath();
          cornerPieces(g, way, x + 0.3, y + 0.6, 72, 57.6);
          g.globalCompositeOperation = 'destination-out';
          g.fill();
        } else if (way === 'path kept') {
          g.setTransform(1, 0, 0, 1, x + 0.3, y + 0.6);
          g.globalCompositeOperation = 'destination-out';
          g.fill(kept);
        } else if (way === 'mask copy') {
          g.globalCompositeOperation = 'destination-out';
          g.drawImage(mask, x, y);
        }
      }
      target.getImageData(0, 0, 1, 1);
      if (round > 0) times.get(way)!.push(performance.now() - t0);
    }
  }
  return ways.map((way) => ({ way, ms: [...times.get(way)!].sort((a, b) => a - b)[7] }));
}

const ARGS: CornerArgs = { count: 1000 };

function print(engine: string, rows: { way: string; ms: number }[]): void {
  const none = rows[0].ms;
  console.log(`\ntile corners cut in ${engine}, ${ARGS.count} tile pictures, median ms (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  for (const r of rows) console.log(`${r.way.padEnd(12)} ${r.ms.toFixed(1).padStart(8)}   cut per tile ${(((r.ms - none) / ARGS.count) * 1000).toFixed(1).padStart(6)} us`);
}

describe('tile corners', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints the cost of a cut in Chromium', async () => {
    const rows = await page.evaluate(tileCorners, ARGS);
    print('Chromium', rows);
    expect(rows).toHaveLength(8);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 600_000 }, async () => {
    const rows = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, tileCorners, ARGS, { timeoutS: 500 });
    print('WebKitGTK', rows);
    expect(rows).toHaveLength(8);
  });
});

import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../tools/webkit/runInWebKit.ts';

// A board of small pictures drawn through the tile layer must look as it
// does drawn in full, at both edges of a zoom level (where tiles are drawn
// at the zoom, and where they are halved on screen), with grayscale,
// opacity, flip and crop, and right after an edit (move, delete,
// grayscale). The probes are the centres of each picture's quadrants.
// The layer draws one tile anew a drawing here: each comparison draws until
// none is left, and the first of those drawings shows the other tiles as
// the level before scaled, or their items in full.
// The level before's tiles, scaled, agree as closely at the probes (flat
// quadrants); a missing, misplaced or stale tile differs by far more.
const TOLERANCE = 12;

interface ProbeResult {
  zoom: number;
  phase: string;
  probes: number;
  maxDiff: number;
  tiled: number;
  inFull: number;
  worst: string;
  /** The first drawing of the comparison. */
  first: { maxDiff: number; pending: number; scaled: number; inFull: number; worst: string };
  /** Drawings until no tile was left. */
  frames: number;
}

/** Runs in the page (Chromium or WebKitGTK); self-contained, it travels as its source. */
async function probeTiles(zooms: number[]): Promise<ProbeResult[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { drawBoard } = await load('/board/drawBoard.ts');
  const { BoardTileLayer } = await load('/board/BoardTileLayer.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { PreviewCache } = await load('/model/caches/PreviewCache.ts');
  const { GrayscaleCache } = await load('/model/caches/GrayscaleCache.ts');
  const { boardToScreen } = await load('/model/camera.ts');

  const COLOURS = [
    [230, 40, 40],
    [40, 200, 60],
    [50, 80, 230],
    [240, 220, 40],
  ];
  // A 64 x 48 picture of four flat quadrants.
  function quadrants(): HTMLCanvasElement {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d')!;
    COLOURS.forEach(([r, gr, b], i) => {
      g.fillStyle = `rgb(${r}, ${gr}, ${b})`;
      g.fillRect((i % 2) * 32, Math.floor(i / 2) * 24, 32, 24);
    });
    return c;
  }
  const picture = quadrants();
  const bitmaps = { bitmapFor: () => ({ source: picture, width: 64, height: 48, tier: 'thumb' }) };

  const scene = new BoardDocument();
  for (let row = 0; row < 12; row++) {
    for (let column = 0; column < 16; column++) {
      const item = new BoardItem('image');
      item.center = { x: (column - 7.5) * 200, y: (row - 5.5) * 160 };
      item.size = { width: 88, height: 66 };
      item.bilinear = true;
      const kind = (row * 16 + column) % 5;
      if (kind === 1) item.grayscale = true;
      if (kind === 2) item.opacity = 0.5;
      if (kind === 3) item.flipX = true;
      if (kind === 4) item.crop = { x: 0.5, y: 0, width: 0.5, height: 1 };
      scene.items.push(item);
    }
  }
  // A long picture under some small ones and another over some: too large
  // for tiles at every zoom probed, they are drawn in full beneath and above
  // the tiles.
  const large = (x: number, y: number, w: number, h: number) => {
    const item = new BoardItem('image');
    item.center = { x, y };
    item.size = { width: w, height: h };
    item.bilinear = true;
    return item;
  };
  scene.items.unshift(large(-300, -200, 2200, 300));
  scene.items.push(large(300, 200, 2200, 300));
  const viewport = { width: 900, height: 600 };

  function canvasOf(): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
    const canvas = document.createElement('canvas');
    canvas.width = viewport.width;
    canvas.height = viewport.height;
    return { canvas, ctx: canvas.getContext('2d', { alpha: false })! };
  }
  const full = canvasOf();
  const tiledCanvas = canvasOf();
  const layer = new BoardTileLayer({ minItems: 1, buildBudgetMs: 0 });
  let tiledCount = 0;
  let inFullCount = 0;
  const countingLayer = {
    plan: (drawing: unknown) => {
      const answer = layer.plan(drawing);
      tiledCount = answer ? answer.filter((l: number) => l === 1).length : 0;
      inFullCount = answer ? answer.length - tiledCount : 0;
      return answer;
    },
    drawTiles: (context: CanvasRenderingContext2D) => layer.drawTiles(context),
  };
  function render(target: { ctx: CanvasRenderingContext2D }, tiles: unknown): void {
    target.ctx.setTransform(1, 0, 0, 1, 0, 0);
    drawBoard(target.ctx, {
      scene,
      viewport,
      bitmaps,
      previews: new PreviewCache(),
      grayscale: new GrayscaleCache(),
      devicePixelRatio: 1,
      tiles,
    });
  }

  const formerly: { center: { x: number; y: number }; size: { width: number; height: number } }[] = [];
  // The quadrant centres of every item well inside the view, on the screen.
  function compare(zoom: number, phase: string): ProbeResult {
    render(full, null);
    const standIns = { ...layer.standIns };
    render(tiledCanvas, countingLayer);
    const first = { ...difference(), pending: layer.pending, scaled: layer.standIns.scaled - standIns.scaled, inFull: layer.standIns.inFull - standIns.inFull };
    let frames = 1;
    while (layer.pending > 0 && frames < 200) {
      render(tiledCanvas, countingLayer);
      frames++;
    }
    const { probes, maxDiff, worst } = difference();
    return { zoom, phase, probes, maxDiff, tiled: tiledCount, inFull: inFullCount, worst, first, frames };
  }
  function difference(): { probes: number; maxDiff: number; worst: string } {
    const a = full.ctx.getImageData(0, 0, viewport.width, viewport.height).data;
    const b = tiledCanvas.ctx.getImageData(0, 0, viewport.width, viewport.height).data;
    let maxDiff = 0;
    let probes = 0;
    let worst = '';
    // Where edited pictures were is probed as well as where pictures are.
    for (const item of [...scene.items, ...formerly]) {
      for (const [fx, fy] of [
        [-0.25, -0.25],
        [0.25, -0.25],
        [-0.25, 0.25],
        [0.25, 0.25],
      ]) {
        const p = boardToScreen({ x: item.center.x + fx * item.size.width, y: item.center.y + fy * item.size.height }, viewport, scene.camera, scene);
        const x = Math.round(p.x);
        const y = Math.round(p.y);
        if (x < 2 || y < 2 || x > viewport.width - 3 || y > viewport.height - 3) continue;
        const i = (y * viewport.width + x) * 4;
        probes++;
        for (let k = 0; k < 3; k++) {
          const d = Math.abs(a[i + k] - b[i + k]);
          if (d > maxDiff) {
            maxDiff = d;
            worst = `(${x}, ${y}): ${a[i]},${a[i + 1]},${a[i + 2]} vs ${b[i]},${b[i + 1]},${b[i + 2]}`;
          }
        }
      }
    }
    return { probes, maxDiff, worst };
  }

  const out: ProbeResult[] = [];
  for (const zoom of zooms) {
    scene.camera = { center: { x: 30, y: 20 }, zoom };
    out.push(compare(zoom, 'drawn'));
  }
  // Edits show at once through the same layer.
  const zoom = zooms[zooms.length - 1];
  scene.camera = { center: { x: 30, y: 20 }, zoom };
  // The picture to delete goes on top first, so its delete moves no other
  // picture in the drawing order and only its own tiles tell.
  scene.items.push(...scene.items.splice(4 * 16 + 8, 1));
  compare(zoom, 'before edits');
  const moved = scene.items[5 * 16 + 6];
  for (const item of [moved, scene.items[scene.items.length - 1]]) formerly.push({ center: { ...item.center }, size: { ...item.size } });
  moved.center = { x: moved.center.x + 37, y: moved.center.y + 11 };
  scene.items.pop();
  scene.items[6 * 16 + 9].grayscale = !scene.items[6 * 16 + 9].grayscale;
  out.push(compare(zoom, 'after a move, a delete and grayscale'));
  // An edit while the level before stands in shows at once too: a picture
  // near the middle, where the level before's tiles stand in, moves.
  scene.camera = { center: { x: 30, y: 20 }, zoom: zoom / 2 };
  render(tiledCanvas, countingLayer);
  const middle = scene.items[5 * 16 + 8];
  formerly.push({ center: { ...middle.center }, size: { ...middle.size } });
  middle.center = { x: middle.center.x + 41, y: middle.center.y - 13 };
  out.push(compare(zoom / 2, 'a move while the level before stands in'));
  return out;
}

// Zoom levels are powers of two: at 0.25 the tiles are drawn at the zoom,
// just above it they are drawn at 0.5 and halved on screen.
const ZOOMS = [0.25, 0.2501, 0.4999, 0.5];

function check(results: ProbeResult[]): void {
  expect(results).toHaveLength(ZOOMS.length + 2);
  const [first, levelUp, within, atEdge, edited, editedInSpread] = results;
  // The first drawing shows the tiles not drawn yet in full; a new level the level before, scaled.
  expect(first.first).toMatchObject({ scaled: 0 });
  expect(first.first.inFull).toBeGreaterThan(3);
  expect(levelUp.first.scaled).toBeGreaterThan(3);
  expect(levelUp.first.maxDiff, levelUp.first.worst).toBeLessThanOrEqual(TOLERANCE);
  expect(levelUp.frames).toBe(levelUp.first.pending + 1);
  // Within a level nothing is left to draw.
  expect([within.frames, atEdge.frames]).toEqual([1, 1]);
  // Edits show in the very drawing after them, in full where no tile is drawn yet.
  for (const r of [edited, editedInSpread]) {
    expect(r.first.scaled, r.phase).toBe(0);
    expect(r.first.maxDiff, `${r.phase}: ${r.first.worst}`).toBeLessThanOrEqual(TOLERANCE);
  }
  expect(first.first.maxDiff, first.first.worst).toBeLessThanOrEqual(TOLERANCE);
  for (const r of results) {
    // Most pictures come from tiles, and the probes are many.
    expect(r.tiled, `${r.zoom} ${r.phase}`).toBeGreaterThan(100);
    // The two long pictures, and only they, are drawn in full.
    expect(r.inFull, `${r.zoom} ${r.phase}`).toBe(2);
    // After the last drawing the tiles are as full drawing.
    expect(r.probes, `${r.zoom} ${r.phase}`).toBeGreaterThan(200);
    expect(r.maxDiff, `${r.zoom} ${r.phase}: ${r.worst}`).toBeLessThanOrEqual(TOLERANCE);
  }
}

describe('BoardTileLayer', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('draws a board as full drawing does at zoom level edges and after edits, in Chromium', async () => {
    check(await page.evaluate(probeTiles, ZOOMS));
  });

  it.skipIf(!HAS_WEBKIT)('draws a board as full drawing does at zoom level edges and after edits, in WebKitGTK', async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, probeTiles, ZOOMS, { timeoutS: 100 }));
  });
});

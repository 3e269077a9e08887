import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarness } from '../../frontend/test/browser.ts';

// Board drawing speed in Chromium: a board view on a 900 x 600 canvas draws
// the stress board's mix (36 small pictures and 4 of 6000 x 4500, as the
// session hands them over: 256 x 192 small thumbnails, 320 x 240 thumbnails
// of the huge ones at low zoom and 1280 x 960 full decodes at zoom 1), and
// a 400-item board of ten such sets stacked in view. Each draw is followed
// by a one-pixel read that forces the drawing to complete. Beside it, a bare
// loop of drawImage calls draws the same bitmaps at the same screen places.
const WARMUP = 5;
const RUNS = 60;

interface Figures {
  scene: string;
  zoom: number;
  drawn: number;
  oursAvg: number;
  oursP95: number;
  bareAvg: number;
  bareP95: number;
}

describe('board drawing', () => {
  let page: Page;
  let close: () => Promise<void>;
  beforeAll(async () => {
    ({ page, close } = await openHarness());
  });
  afterAll(async () => close?.());

  it('prints draw times of 40 and 400 items at zoom 0.22 and 1 beside a bare drawImage loop', async () => {
    const figures: Figures[] = await page.evaluate(
      async ({ warmup, runs }) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
        const { BoardView } = await load('/board/BoardView.ts');
        const { FakeBoardViewSession } = await load('/board/fakeBoardViewSession.ts');
        const { PreviewCache } = await load('/model/PreviewCache.ts');
        const { BoardItem } = await load('/model/BoardItem.ts');
        const { viewportBoardBounds, boardToScreen } = await load('/model/camera.ts');

        async function picture(width: number, height: number, seed: number): Promise<ImageBitmap> {
          const canvas = new OffscreenCanvas(width, height);
          const ctx = canvas.getContext('2d')!;
          const gradient = ctx.createLinearGradient(0, 0, width, height);
          gradient.addColorStop(0, `hsl(${seed * 37} 70% 50%)`);
          gradient.addColorStop(1, `hsl(${seed * 37 + 120} 70% 30%)`);
          ctx.fillStyle = gradient;
          ctx.fillRect(0, 0, width, height);
          for (let i = 0; i < 40; i++) {
            ctx.fillStyle = `hsl(${(seed * 13 + i * 29) % 360} 80% 60%)`;
            ctx.fillRect((i * 53) % width, (i * 31) % height, width / 8, height / 8);
          }
          return createImageBitmap(canvas);
        }
        const small = await Promise.all([0, 1, 2, 3].map((i) => picture(256, 192, i)));
        const hugeThumb = await Promise.all([0, 1, 2, 3].map((i) => picture(320, 240, i + 4)));
        const hugeFull = await Promise.all([0, 1, 2, 3].map((i) => picture(1280, 960, i + 8)));

        document.body.replaceChildren();
        const canvas = document.createElement('canvas');
        canvas.style.cssText = 'display:block;width:900px;height:600px';
        document.body.append(canvas);
        const session = new FakeBoardViewSession(new PreviewCache());
        const view = new BoardView({ canvas, session });
        const ctx = canvas.getContext('2d', { alpha: false })!;

        function build(sets: number, zoom: number): void {
          const scene = session.scene;
          scene.items = [];
          scene.selection.clear();
          session.pictures.clear();
          for (let set = 0; set < sets; set++) {
            const dx = set * 40;
            const dy = set * 30;
            for (let c = 0; c < 36; c++) {
              const item = new BoardItem('image');
              item.name = `small-${c + 1}.png`;
              item.bilinear = true;
              item.center = { x: ((c % 6) - 2.5) * 190 + dx, y: (Math.floor(c / 6) - 2.5) * 150 - 520 + dy };
              item.size = { width: 128, height: 96 };
              scene.items.push(item);
              session.pictures.set(item.id, { source: small[c % 4], width: 256, height: 192, tier: 'thumb' });
            }
            for (let c = 0; c < 4; c++) {
              const item = new BoardItem('image');
              item.name = `huge-${c + 1}.png`;
              item.bilinear = true;
              item.center = { x: (c - 1.5) * 1400 + dx, y: 420 + dy };
              item.size = { width: 1200, height: 900 };
              scene.items.push(item);
              const full = zoom >= 1;
              session.pictures.set(item.id, {
                source: full ? hugeFull[c] : hugeThumb[c],
                width: full ? 1280 : 320,
                height: full ? 960 : 240,
                tier: full ? 'full' : 'thumb',
              });
            }
          }
          scene.camera = { center: { x: 0, y: -120 }, zoom };
        }

        function flush(): void {
          ctx.getImageData(450, 300, 1, 1);
        }

        function stats(times: number[]): { avg: number; p95: number } {
          const sorted = [...times].sort((a, b) => a - b);
          const avg = times.reduce((a, b) => a + b, 0) / times.length;
          return { avg, p95: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)] };
        }

        // The two loops take turns, so load from elsewhere on the machine falls on both alike.
        function measurePair(ours: () => void, bare: () => void): { ours: { avg: number; p95: number }; bare: { avg: number; p95: number } } {
          for (let i = 0; i < warmup; i++) {
            ours();
            flush();
            bare();
            flush();
          }
          const oursTimes: number[] = [];
          const bareTimes: number[] = [];
          for (let i = 0; i < runs; i++) {
            let t0 = performance.now();
            ours();
            flush();
            oursTimes.push(performance.now() - t0);
            t0 = performance.now();
            bare();
            flush();
            bareTimes.push(performance.now() - t0);
          }
          return { ours: stats(oursTimes), bare: stats(bareTimes) };
        }

        const out: Figures[] = [];
        for (const [label, sets] of [
          ['40 items', 1],
          ['400 items', 10],
        ] as const) {
          for (const zoom of [0.22, 1]) {
            build(sets, zoom);
            view.resize();
            const scene = session.scene;
            const viewport = { width: 900, height: 600 };
            // The bare loop's places: every item in view, at its screen rectangle.
            const visible = viewportBoardBounds(viewport, scene.camera, scene);
            const places: { source: CanvasImageSource; x: number; y: number; w: number; h: number }[] = [];
            for (const item of scene.items) {
              const b = item.bounds();
              if (b.x > visible.x + visible.width || b.x + b.width < visible.x) continue;
              if (b.y > visible.y + visible.height || b.y + b.height < visible.y) continue;
              const p = boardToScreen({ x: b.x, y: b.y }, viewport, scene.camera, scene);
              places.push({ source: session.pictures.get(item.id).source, x: p.x, y: p.y, w: b.width * zoom, h: b.height * zoom });
            }
            const { ours, bare } = measurePair(
              () => view.drawNow(),
              () => {
                ctx.setTransform(1, 0, 0, 1, 0, 0);
                ctx.fillStyle = '#1c1c1f';
                ctx.fillRect(0, 0, 900, 600);
                ctx.imageSmoothingEnabled = true;
                for (const p of places) ctx.drawImage(p.source, p.x, p.y, p.w, p.h);
              },
            );
            out.push({ scene: label, zoom, drawn: places.length, oursAvg: ours.avg, oursP95: ours.p95, bareAvg: bare.avg, bareP95: bare.p95 });
          }
        }
        view.dispose();
        return out;
      },
      { warmup: WARMUP, runs: RUNS },
    );

    console.log('\nboard drawing, 900 x 600 view, forced flush, ms per draw');
    console.log('scene      zoom  drawn   ours avg  ours p95   bare avg  bare p95   ratio');
    for (const f of figures) {
      console.log(
        `${f.scene.padEnd(10)} ${f.zoom.toFixed(2).padStart(4)} ${String(f.drawn).padStart(6)} ` +
          `${f.oursAvg.toFixed(2).padStart(10)} ${f.oursP95.toFixed(2).padStart(9)} ` +
          `${f.bareAvg.toFixed(2).padStart(10)} ${f.bareP95.toFixed(2).padStart(9)} ` +
          `${(f.oursAvg / f.bareAvg).toFixed(2).padStart(7)}x`,
      );
    }
    expect(figures).toHaveLength(4);
  });
});

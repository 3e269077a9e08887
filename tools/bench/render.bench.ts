import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';

// Board drawing speed in Chromium: a board view on a 900 x 600 canvas and a
// real board session draws the stress board's mix (36 pictures of 256 x 192
// and 4 of 6000 x 4500, their thumbnails decoded, full resolution loaded
// where the view wants it), and a 400-item board of ten such sets shifted a
// little so they stay in view. Each draw is followed
// by a one-pixel read that forces the drawing to complete. Beside it, a bare
// loop of drawImage calls draws the same bitmaps at the same screen places.
const WARMUP = 5;
const RUNS = 60;

interface Figures {
  scene: string;
  zoom: number;
  drawn: number;
  full: number;
  oursAvg: number;
  oursP95: number;
  bareAvg: number;
  bareP95: number;
}

describe('board drawing', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints draw times of 40 and 400 items at zoom 0.22 and 1 beside a bare drawImage loop', async () => {
    const figures: Figures[] = await page.evaluate(
      async ({ warmup, runs }) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
        const { BoardView } = await load('/board/BoardView.ts');
        const { BoardSession } = await load('/model/BoardSession.ts');
        const { BoardDocument } = await load('/model/BoardDocument.ts');
        const { BoardItem } = await load('/model/BoardItem.ts');
        const { placeholderImage } = await load('/model/ImageRecord.ts');
        const { viewportBoardBounds, boardToScreen } = await load('/model/camera.ts');

        async function png(width: number, height: number, seed: number): Promise<Uint8Array> {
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
          return new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
        }
        const smallBytes = await png(256, 192, 1);
        const hugeBytes = await png(6000, 4500, 2);

        document.body.replaceChildren();
        const canvas = document.createElement('canvas');
        canvas.style.cssText = 'display:block;width:900px;height:600px';
        document.body.append(canvas);
        const session = new BoardSession();
        const view = new BoardView({ canvas, session });
        const ctx = canvas.getContext('2d', { alpha: false })!;

        function picture(name: string, bytes: Uint8Array, x: number, y: number, w: number, h: number): any {
          const item = new BoardItem('image');
          item.name = name;
          item.bilinear = true;
          item.originalData = bytes;
          item.image = placeholderImage(bytes);
          item.center = { x, y };
          item.size = { width: w, height: h };
          return item;
        }

        // The stress board's layout, repeated in sets shifted a little so all stay in view.
        async function build(sets: number): Promise<void> {
          session.bitmaps.clear();
          session.previews.clear();
          session.grayscale.clear();
          const scene = new BoardDocument();
          for (let set = 0; set < sets; set++) {
            const dx = set * 40;
            const dy = set * 30;
            for (let c = 0; c < 36; c++) {
              scene.items.push(
                picture(`small-${c + 1}.png`, smallBytes, ((c % 6) - 2.5) * 190 + dx, (Math.floor(c / 6) - 2.5) * 150 - 520 + dy, 128, 96),
              );
            }
            for (let c = 0; c < 4; c++) scene.items.push(picture(`huge-${c + 1}.png`, hugeBytes, (c - 1.5) * 1400 + dx, 420 + dy, 1200, 900));
          }
          for (const item of scene.items) await session.bitmaps.ensureThumbnail(item);
          session.scene = scene;
        }

        async function setZoom(zoom: number): Promise<void> {
          session.scene.camera = { center: { x: 0, y: -120 }, zoom };
          view.cameraChanged();
          view.resize();
          // Load what the view wants at full resolution, as the schedule would after settling.
          while ((await view.loadFullResolutionNow()) > 0);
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
          await build(sets);
          for (const zoom of [0.22, 1]) {
            await setZoom(zoom);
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
              places.push({ source: session.bitmapFor(item).source, x: p.x, y: p.y, w: b.width * zoom, h: b.height * zoom });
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
            out.push({ scene: label, zoom, drawn: places.length, full: session.bitmaps.stats().full, oursAvg: ours.avg, oursP95: ours.p95, bareAvg: bare.avg, bareP95: bare.p95 });
          }
        }
        view.dispose();
        session.dispose();
        return out;
      },
      { warmup: WARMUP, runs: RUNS },
    );

    console.log('\nboard drawing, 900 x 600 view, forced flush, ms per draw');
    console.log('scene      zoom  drawn  full   ours avg  ours p95   bare avg  bare p95   ratio');
    for (const f of figures) {
      console.log(
        `${f.scene.padEnd(10)} ${f.zoom.toFixed(2).padStart(4)} ${String(f.drawn).padStart(6)} ${String(f.full).padStart(5)} ` +
          `${f.oursAvg.toFixed(2).padStart(10)} ${f.oursP95.toFixed(2).padStart(9)} ` +
          `${f.bareAvg.toFixed(2).padStart(10)} ${f.bareP95.toFixed(2).padStart(9)} ` +
          `${(f.oursAvg / f.bareAvg).toFixed(2).padStart(7)}x`,
      );
    }
    expect(figures).toHaveLength(4);
  });
});

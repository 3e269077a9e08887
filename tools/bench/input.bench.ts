import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';

// Board input speed in Chromium: the time one pointer move takes in the
// board view, drawing excluded (the view's animation frames never run), on
// a board of 400 picture cards in a 20 x 20 grid. Three gestures: a move of
// all 400 selected with Shift (axis lock and edge snapping), a marquee
// across them, and a hover. Beside them a bare loop that sets 400 centres,
// the least a move can do. Moves alternate between two points so every
// update really moves something.
const WARMUP = 50;
// Chromium rounds the clock to 0.1 ms, so updates are timed in batches.
const BATCH = 400;
const RUNS = 60;

interface Figure {
  gesture: string;
  medianMs: number;
  p95Ms: number;
}

describe('board input', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints pointer-move update times of 400 items beside a bare centre loop', async () => {
    const figures: Figure[] = await page.evaluate(
      async ({ warmup, runs, batch }) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
        const { BoardView } = await load('/board/BoardView.ts');
        const { FakeBoardViewSession } = await load('/board/fakeBoardViewSession.ts');
        const { BoardItem } = await load('/model/BoardItem.ts');
        const { applyMoveDrag } = await load('/board/moveDrag.ts');
        const { pointer } = await load('/selftest/selftestSteps.ts');

        document.body.replaceChildren();
        const canvas = document.createElement('canvas');
        canvas.style.cssText = 'display:block;width:900px;height:600px';
        document.body.append(canvas);
        const session = new FakeBoardViewSession();
        session.scene.grid.visible = false;
        for (let i = 0; i < 400; i++) {
          const item = new BoardItem('image');
          item.center = { x: (i % 20) * 40 - 380, y: Math.floor(i / 20) * 28 - 266 };
          item.size = { width: 32, height: 22 };
          session.scene.items.push(item);
        }
        const view = new BoardView({
          canvas,
          session,
          // Drawing is not what is measured here.
          services: { requestAnimationFrame: () => 0, cancelAnimationFrame: () => {} },
        });
        view.resize();

        // Pointer events as the self-test sends them.
        const send = (type: string, x: number, y: number, extra: Record<string, unknown> = {}) => pointer(canvas, type, x, y, extra);

        function stats(gesture: string, times: number[]): Figure {
          const sorted = [...times].sort((a, b) => a - b);
          // The median, since other work on a shared machine lands on a few batches.
          return {
            gesture,
            medianMs: sorted[Math.floor(sorted.length / 2)],
            p95Ms: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)],
          };
        }

        function measure(gesture: string, step: (i: number) => void): Figure {
          for (let i = 0; i < warmup; i++) step(i);
          const times: number[] = [];
          for (let i = 0; i < runs; i++) {
            const t0 = performance.now();
            for (let k = 0; k < batch; k++) step(k);
            times.push((performance.now() - t0) / batch);
          }
          return stats(gesture, times);
        }

        const scene = session.scene;
        const out: Figure[] = [];
        const centre = view.screenPoint(scene.items[210].center);

        scene.selection = new Set(scene.items.map((it: any) => it.id));
        send('pointerdown', centre.x, centre.y, { shiftKey: true });
        out.push(measure('move 400 selected, Shift', (i) => send('pointermove', centre.x + 30 + (i % 2) * 7, centre.y + 3, { shiftKey: true })));
        // The view's own handler without the platform's dispatch (pointer capture, event objects).
        const moves = [0, 1].map(
          (k) => new PointerEvent('pointermove', { pointerId: 1, pointerType: 'mouse', clientX: centre.x + 30 + k * 7, clientY: centre.y + 3, shiftKey: true }),
        );
        out.push(measure('move handler, no dispatch', (i) => view.handlePointerMove(moves[i % 2])));
        const move = view.interaction;
        const pending = { pendingAdd: null, pendingDeselect: null };
        out.push(
          measure('move rule alone (no event)', (i) => applyMoveDrag(scene, move, pending, { x: 30 + (i % 2) * 7, y: 3 }, { zoom: 1, shift: true })),
        );
        send('pointerup', centre.x, centre.y, { shiftKey: true });

        scene.selection = new Set();
        send('pointerdown', 2, 2);
        out.push(measure('marquee across 400', (i) => send('pointermove', 880 - (i % 2) * 200, 590 - (i % 2) * 150)));
        send('pointerup', 880, 590);

        scene.selection = new Set();
        out.push(measure('hover, nothing selected', (i) => send('pointermove', 100 + (i % 2) * 400, 200, { buttons: 0 })));
        scene.selection = new Set(scene.items.map((it: any) => it.id));
        out.push(measure('hover, 400 selected', (i) => send('pointermove', 100 + (i % 2) * 400, 200, { buttons: 0 })));

        // What the platform alone costs: the same events on a canvas whose one listener does nothing.
        const bare = document.createElement('canvas');
        bare.style.cssText = 'position:fixed;left:0;top:0;width:900px;height:600px';
        document.body.append(bare);
        bare.addEventListener('pointermove', () => {});
        out.push(measure('bare: dispatch alone', (i) => pointer(bare, 'pointermove', 30 + (i % 2) * 7, 3)));

        const items = scene.items;
        const origins = items.map((it: any) => ({ ...it.center }));
        out.push(
          measure('bare loop: 400 centres', (i) => {
            const d = 30 + (i % 2) * 7;
            for (let k = 0; k < items.length; k++) items[k].center = { x: origins[k].x + d, y: origins[k].y };
          }),
        );
        view.dispose();
        return out;
      },
      { warmup: WARMUP, runs: RUNS, batch: BATCH },
    );
    for (const f of figures) {
      console.log(`${f.gesture.padEnd(30)} median ${f.medianMs.toFixed(4)} ms  p95 ${f.p95Ms.toFixed(4)} ms (batches of ${BATCH})`);
    }
    const loop = figures.find((f) => f.gesture.startsWith('bare loop'))!;
    const handler = figures.find((f) => f.gesture.startsWith('move handler'))!;
    console.log(`move handler / bare loop: ${(handler.medianMs / loop.medianMs).toFixed(2)}x (goal: within 3x; every update under 1 ms)`);
    expect(figures).toHaveLength(8);
  });
});

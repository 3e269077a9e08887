import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { drawScenes, type DrawScenesArgs, type SceneFigures, type Spread } from './drawScenes.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// Board drawing speed in Chromium and in WebKitGTK (the desktop host's
// engine): a board view on a 900 x 600 canvas and a real board session draw
// the stress board's mix (36 pictures of 256 x 192 and 4 of 6000 x 4500 per
// set of 40) at 40, 400 and 2,000 items. Each draw is followed by a
// one-pixel read that forces it to complete; each sample times drawings
// in a row for about 20 ms (WebKitGTK's clock moves in 1 ms steps), and
// the figures are per drawing. Beside ours: the fair floor,
// the very drawImage calls ours made replayed bare, and the bare loop, each
// item's whole cached bitmap drawn at its screen rectangle. Last, ours on a
// new zoom level, from its first drawing until every visible tile is drawn:
// with no tile of any level, and coming from a level up and a level down.
const ARGS: DrawScenesArgs = {
  warmup: 5,
  runs: Number(process.env.KOLVEX_BENCH_RENDER_RUNS ?? 40),
  minSampleMs: 20,
  scenes: [
    ['40 items', 1],
    ['400 items', 10],
    ['2000 items', 50],
  ],
  zooms: [0.22, 1],
};

function print(engine: string, figures: SceneFigures[]): void {
  console.log(`\nboard drawing in ${engine}, 900 x 600 view, forced flush, ms per draw (${ARGS.runs} samples of n drawings, load ${loadavg().map((l) => l.toFixed(1)).join(', ')})`);
  console.log('scene       zoom  drawn  calls  full  builds    n   ours avg  ours p95  floor avg floor p95   bare avg  bare p95  ours/floor  medians: ours  floor  ours/floor');
  for (const f of figures) {
    console.log(
      `${f.scene.padEnd(11)} ${f.zoom.toFixed(2).padStart(4)} ${String(f.drawn).padStart(6)} ${String(f.calls).padStart(6)} ${String(f.full).padStart(5)} ` +
        `${String(f.previewBuilds).padStart(7)} ${String(f.drawsPerSample).padStart(4)} ` +
        `${f.ours.avg.toFixed(2).padStart(10)} ${f.ours.p95.toFixed(2).padStart(9)} ` +
        `${f.floor.avg.toFixed(2).padStart(10)} ${f.floor.p95.toFixed(2).padStart(9)} ` +
        `${f.bare.avg.toFixed(2).padStart(10)} ${f.bare.p95.toFixed(2).padStart(9)} ` +
        `${(f.ours.avg / f.floor.avg).toFixed(2).padStart(10)}x ${f.ours.median.toFixed(2).padStart(14)} ${f.floor.median.toFixed(2).padStart(6)} ${(f.ours.median / f.floor.median).toFixed(2).padStart(10)}x`,
    );
  }
  console.log(`\nnew zoom level in ${engine}: first drawing avg / p95, slowest drawing after it, drawings until no tile is left (${Math.ceil(ARGS.runs / 4)} runs)`);
  console.log('scene       zoom   no tiles: first avg   p95  later  n   from 1.25x: first avg   p95  later  n   from 0.45x: first avg   p95  later  n');
  const cell = (s: Spread) =>
    `${s.first.avg.toFixed(2).padStart(20)} ${s.first.p95.toFixed(1).padStart(5)} ${s.laterMax.toFixed(1).padStart(6)} ${String(s.frames).padStart(2)}`;
  for (const f of figures) {
    console.log(`${f.scene.padEnd(11)} ${f.zoom.toFixed(2).padStart(4)} ${cell(f.newLevel)}   ${cell(f.zoomOut)}   ${cell(f.zoomIn)}`);
  }
}

describe('board drawing', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints draw times of 40, 400 and 2,000 items in Chromium beside the fair floor and the bare loop', async () => {
    const figures = await page.evaluate(drawScenes, ARGS);
    print('Chromium', figures);
    expect(figures).toHaveLength(ARGS.scenes.length * ARGS.zooms.length);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', async () => {
    const figures = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, drawScenes, ARGS);
    print('WebKitGTK', figures);
    expect(figures).toHaveLength(ARGS.scenes.length * ARGS.zooms.length);
  });
});

import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { focusScenes, type FocusFigures, type FocusScenesArgs, type OnePaint, type PaintFigures } from './focusScenes.ts';
import { MIB, RssSampler } from './processMemory.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// The focus viewer in Chromium and in WebKitGTK (the desktop host's engine),
// 900 x 600: the tile grid of 3,000 pictures painted per scroll frame beside
// its fair floor (the very drawImage calls it made, replayed bare, in turns
// with ours), a drag move and a layout at tile scales 0.6 and 1; stepping
// through 50 photos of 6000 x 4500 with a heartbeat's longest gap, copies
// arriving included, beside the same steps with no copy asked; and the grid
// scrolled to its bottom and back on a 256 MiB picture budget, the budget
// read after every paint.
const ARGS: FocusScenesArgs = {
  tiles: 3000,
  scales: [0.6, 1],
  frames: 40,
  photos: 50,
  photoWidth: 6000,
  photoHeight: 4500,
  stepGapMs: 120,
  budgetBytes: 256 * MIB,
};

// WebKitGTK decodes every thumbnail several times slower: the grid at a
// third of the pictures fits its run within the time limit, the 50 photos
// too (KOLVEX_BENCH_FOCUS_FULL=1 runs the full grid there as well).
// KOLVEX_BENCH_FOCUS_GRID_ONLY=1: the grid alone, no photos stepped through.
// KOLVEX_BENCH_FOCUS_PHOTOS_ONLY=1: the photos alone.
// KOLVEX_BENCH_FOCUS_FRAMES=n: n paints timed per case (40).
// KOLVEX_BENCH_FOCUS_SCALES=0.6,1: the tile scales timed.
if (process.env.KOLVEX_BENCH_FOCUS_GRID_ONLY === '1') ARGS.photos = 0;
if (process.env.KOLVEX_BENCH_FOCUS_FRAMES) ARGS.frames = Number(process.env.KOLVEX_BENCH_FOCUS_FRAMES);
if (process.env.KOLVEX_BENCH_FOCUS_PHOTOS_ONLY === '1') ARGS.photosOnly = true;
if (process.env.KOLVEX_BENCH_FOCUS_SCALES) ARGS.scales = process.env.KOLVEX_BENCH_FOCUS_SCALES.split(',').map(Number);
// KOLVEX_BENCH_FOCUS_MADE_PER_PAINT=n: the grid makes at most n tile
// pictures a paint (24; 1000000 makes every one in the paint that shows it).
if (process.env.KOLVEX_BENCH_FOCUS_MADE_PER_PAINT) ARGS.madePerPaint = Number(process.env.KOLVEX_BENCH_FOCUS_MADE_PER_PAINT);
// KOLVEX_BENCH_FOCUS_PAINTS=1: every timed far jump's paint printed, in order;
// with KOLVEX_WEBKIT_CONSOLE=1 KOLVEX_WEBKIT_STDERR=<file> each timed paint's
// start and end also go to the web process's standard error, among what
// JSC_logGC=1 writes there, so a collection can be placed against the paints.
if (process.env.KOLVEX_BENCH_FOCUS_PAINTS === '1') ARGS.eachPaint = true;
// KOLVEX_BENCH_FOCUS_WARMUP=n: n untimed pairs of paints before the timed ones (5).
if (process.env.KOLVEX_BENCH_FOCUS_WARMUP) ARGS.warmup = Number(process.env.KOLVEX_BENCH_FOCUS_WARMUP);
// KOLVEX_BENCH_FOCUS_WARM_THUMBNAILS=high|low: every thumbnail drawn once
// at that quality before the timed scrolls (a thumbnail's first draw costs
// many times a later one).
if (process.env.KOLVEX_BENCH_FOCUS_WARM_THUMBNAILS) ARGS.warmThumbnails = process.env.KOLVEX_BENCH_FOCUS_WARM_THUMBNAILS as ImageSmoothingQuality;
// KOLVEX_BENCH_FOCUS_SCRIPT_ONLY=1: the far jumps' paints timed once more
// with the canvas's drawing calls made empty, after everything else.
if (process.env.KOLVEX_BENCH_FOCUS_SCRIPT_ONLY === '1') ARGS.scriptOnly = true;
// KOLVEX_BENCH_FOCUS_FLOOR_SPLIT=1: the floor's calls into the sheets,
// straight onto the grid and copies onto the grid also timed apart.
if (process.env.KOLVEX_BENCH_FOCUS_FLOOR_SPLIT === '1') ARGS.floorSplit = true;
const WEBKIT_ARGS: FocusScenesArgs = process.env.KOLVEX_BENCH_FOCUS_FULL === '1' ? ARGS : { ...ARGS, tiles: 1000 };

function print(engine: string, args: FocusScenesArgs, f: FocusFigures, growth: number | null): void {
  const ARGS = args;
  console.log(`\ntile grid in ${engine}, ${ARGS.tiles} pictures, 900 x 600, ms (${ARGS.frames} paints a case after ${ARGS.warmup ?? 5} untimed pairs, forced flush${ARGS.madePerPaint !== undefined ? `, at most ${ARGS.madePerPaint} tile pictures made a paint` : ''}; load average ${loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  console.log('floor: every drawImage call of a paint (tile pictures made and copies) replayed bare; paints in pairs, the first timed bare, the second recorded for the floor');
  console.log('scale  columns  scroll        calls  paint avg  paint p95  floor avg  floor p95  paint/floor  medians: paint  floor  paint/floor');
  for (const g of f.grid) {
    for (const [name, p] of [['far jumps', g.jumps], ['24 px', g.steps]] as const) {
      console.log(
        `${g.scale.toFixed(1).padStart(5)} ${String(g.columns).padStart(8)}  ${name.padEnd(10)} ${String(p.calls).padStart(7)} ` +
          `${p.ours.avg.toFixed(2).padStart(10)} ${p.ours.p95.toFixed(2).padStart(10)} ${p.floor.avg.toFixed(2).padStart(10)} ${p.floor.p95.toFixed(2).padStart(10)} ` +
          `${(p.ours.avg / Math.max(p.floor.avg, 1e-6)).toFixed(2).padStart(11)}x` +
          `${p.ours.median.toFixed(2).padStart(16)} ${p.floor.median.toFixed(2).padStart(6)} ${(p.ours.median / Math.max(p.floor.median, 1e-6)).toFixed(2).padStart(11)}x`,
      );
    }
  }
  // A canvas made during a paint (a tile sheet) pays its backing at its first draw.
  for (const g of f.grid) console.log(`${g.scale.toFixed(1).padStart(5)}  canvases made by the timed paints: far jumps ${g.jumps.canvasesMade}, 24 px ${g.steps.canvasesMade}`);
  // The longest paints, each split into the paint call and the flush,
  // with the tile pictures made, the tiles drawn straight and any canvas
  // made (a new sheet).
  const one = (l: OnePaint) => `#${l.at} [${l.held} held, ${l.recycled} over older] ${l.ours.toFixed(1)} (${l.script.toFixed(1)} + ${l.raster.toFixed(1)}; ${l.made} made in ${l.sheets} sheet${l.sheets === 1 ? '' : 's'}, ${l.straight} straight${l.canvases > 0 ? `, ${l.canvases} canvas` : ''}; floor ${l.floor.toFixed(1)})`;
  const longest = (p: PaintFigures) => p.longest.map(one).join(', ');
  for (const g of f.grid) if (g.scriptOnly) console.log(`${g.scale.toFixed(1).padStart(5)}  far jump paints with the drawing calls made empty (script and bindings alone), ms: avg ${g.scriptOnly.avg.toFixed(2)}, median ${g.scriptOnly.median.toFixed(2)}, p95 ${g.scriptOnly.p95.toFixed(2)}`);
  for (const g of f.grid) if (g.thumbnailsWarmedMs !== null) console.log(`${g.scale.toFixed(1).padStart(5)}  every thumbnail drawn once at '${ARGS.warmThumbnails}' before the timed scrolls: ${g.thumbnailsWarmedMs.toFixed(0)} ms`);
  console.log('paints split (#n: its place among the timed paints): ms in the paint call (script, recording, the sheets it copies from drawn) + ms in the flush (the grid canvas drawn)');
  for (const g of f.grid) console.log(`${g.scale.toFixed(1).padStart(5)}  longest paints, ms: far jumps ${longest(g.jumps)}; 24 px ${longest(g.steps)}`);
  // A warm-up inside the timed window shows as a first third slower than the rest, on our side alone or on both.
  const early = (p: PaintFigures, k: 'avg' | 'median') =>
    `first ${p.early.first} ours ${p.early.ours[k].toFixed(1)} floor ${p.early.floor[k].toFixed(1)} (${(p.early.ours[k] / Math.max(p.early.floor[k], 1e-6)).toFixed(2)}x), ` +
    `the rest ours ${p.early.restOurs[k].toFixed(1)} floor ${p.early.restFloor[k].toFixed(1)} (${(p.early.restOurs[k] / Math.max(p.early.restFloor[k], 1e-6)).toFixed(2)}x)`;
  for (const g of f.grid) for (const k of ['avg', 'median'] as const) console.log(`${g.scale.toFixed(1).padStart(5)}  ${k} ms: far jumps ${early(g.jumps, k)}; 24 px ${early(g.steps, k)}`);
  for (const g of f.grid) {
    for (const [name, p] of [['far jumps', g.jumps], ['24 px', g.steps]] as const) {
      const s = p.floorSplit;
      if (s) console.log(`${g.scale.toFixed(1).padStart(5)}  floor split, ${name}, avg ms: into sheets ${s[0].toFixed(2)} (${s[3].toFixed(0)} calls), straight ${s[1].toFixed(2)} (${s[4].toFixed(0)}), copies ${s[2].toFixed(2)} (${s[5].toFixed(0)})`);
    }
  }
  for (const g of f.grid) console.log(`${g.scale.toFixed(1).padStart(5)}  medians of the split, ms: far jumps ${g.jumps.script.toFixed(2)} + ${g.jumps.raster.toFixed(2)}; 24 px ${g.steps.script.toFixed(2)} + ${g.steps.raster.toFixed(2)}`);
  for (const g of f.grid) if (g.jumps.each) console.log(`${g.scale.toFixed(1).padStart(5)}  every far jump's paint, ms: ${g.jumps.each.map(one).join(', ')}`);
  // The paints recorded for the floor, timed with the recording: what recording would have added to ours.
  for (const g of f.grid) console.log(`${g.scale.toFixed(1).padStart(5)}  recorded paints avg (p95), ms: far jumps ${g.jumps.oursRecorded.avg.toFixed(2)} (${g.jumps.oursRecorded.p95.toFixed(2)}); 24 px ${g.steps.oursRecorded.avg.toFixed(2)} (${g.steps.oursRecorded.p95.toFixed(2)})`);
  console.log('scale  drag move avg  drag move p95  layout avg  layout p95  resized layout avg  resized p95  reloadGrid avg  reloadGrid p95  paint after resize avg  p95');
  for (const g of f.grid) {
    console.log(
      `${g.scale.toFixed(1).padStart(5)} ${g.dragMove.avg.toFixed(3).padStart(14)} ${g.dragMove.p95.toFixed(3).padStart(14)} ` +
        `${g.layout.avg.toFixed(2).padStart(11)} ${g.layout.p95.toFixed(2).padStart(11)} ${g.resizedLayout.avg.toFixed(2).padStart(19)} ${g.resizedLayout.p95.toFixed(2).padStart(12)} ${g.reload.avg.toFixed(2).padStart(15)} ${g.reload.p95.toFixed(2).padStart(15)} ${g.resizedPaint.avg.toFixed(2).padStart(23)} ${g.resizedPaint.p95.toFixed(2).padStart(5)}`,
    );
  }
  for (const g of f.grid) {
    console.log(`${g.scale.toFixed(1).padStart(5)}  far jump to the second frame after it (paint and showing): avg ${g.jumpFrames.avg.toFixed(2)}, p95 ${g.jumpFrames.p95.toFixed(2)}; its paints (unflushed) avg ${g.framePaints.avg.toFixed(2)}, p95 ${g.framePaints.p95.toFixed(2)}; thumbnails decoded again ${g.jumpDecodes}, budget used after ${(g.usedAfterJumps / MIB).toFixed(0)} MiB`);
  }
  const s = f.stepping;
  console.log(`stepping through ${s.photos} photos of ${ARGS.photoWidth} x ${ARGS.photoHeight} in ${engine}, a step every ${ARGS.stepGapMs} ms: longest stall ${s.longestStallMs.toFixed(1)} ms (floor, no copy asked: ${s.floorStallMs.toFixed(1)} ms), ${s.copies} copies asked, ${s.totalMs.toFixed(0)} ms`);
  const m = f.memory;
  console.log(
    `grid scrolled down and back on a ${(m.budgetBytes / MIB).toFixed(0)} MiB budget in ${engine}: ${m.paints} paints, most used ${(m.maxUsedBytes / MIB).toFixed(1)} MiB, ` +
      `${m.overBudgetPaints} paints over budget` +
      (growth === null ? '' : `, web process grew ${(growth / MIB).toFixed(0)} MiB`),
  );
}

describe('focus viewer', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints grid paints, stepping stalls and memory in Chromium', async () => {
    // KOLVEX_BENCH_FOCUS_PROFILE=1: the far jumps through real frames under
    // the CDP profiler, the functions with most own time printed.
    const profile = process.env.KOLVEX_BENCH_FOCUS_PROFILE === '1';
    const cdp = profile ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      cdp.on('Profiler.consoleProfileFinished', ({ title, profile: p }) => {
        const self = new Map<string, number>();
        const byId = new Map(p.nodes.map((n) => [n.id, n]));
        const deltas = p.timeDeltas ?? [];
        (p.samples ?? []).forEach((id, i) => {
          const n = byId.get(id)!;
          const key = `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
          self.set(key, (self.get(key) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
        });
        console.log(`\nprofile of ${title}, own time ms:`);
        for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${ms.toFixed(1).padStart(9)}  ${key}`);
      });
    }
    // KOLVEX_BENCH_FOCUS_TRACE=1: a trace of the same jumps, the events
    // with most time (summed per name and thread) printed per scale;
    // KOLVEX_BENCH_FOCUS_TRACE_OUT=<file> keeps its events as JSON.
    const trace = process.env.KOLVEX_BENCH_FOCUS_TRACE === '1' ? await page.context().newCDPSession(page) : null;
    const events: { name: string; ph: string; ts: number; dur?: number; tid: number; args?: { name?: string; data?: { message?: string } } }[] = [];
    if (trace) {
      trace.on('Tracing.dataCollected', ({ value }) => events.push(...(value as unknown as typeof events)));
      await trace.send('Tracing.start', { traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'cc', 'gpu', 'v8', 'skia'] }, transferMode: 'ReportEvents' });
    }
    const figures = await page.evaluate(focusScenes, { ...ARGS, profile });
    if (trace) {
      const done = new Promise((resolve) => trace.once('Tracing.tracingComplete', resolve));
      await trace.send('Tracing.end');
      await done;
      if (process.env.KOLVEX_BENCH_FOCUS_TRACE_OUT) (await import('node:fs')).writeFileSync(process.env.KOLVEX_BENCH_FOCUS_TRACE_OUT, JSON.stringify(events));
      for (const scale of ARGS.scales) {
        const mark = (what: string) => events.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === `far jumps ${what} ${scale}`)?.ts ?? 0;
        const from = mark('start');
        const to = mark('end');
        const threads = new Map(events.filter((e) => e.ph === 'M' && e.name === 'thread_name').map((e) => [e.tid, e.args?.name ?? '']));
        const sums = new Map<string, number>();
        for (const e of events) {
          if (e.ph !== 'X' || e.dur === undefined || e.ts < from || e.ts > to) continue;
          const key = `${e.name} (${threads.get(e.tid) ?? 'thread'} ${e.tid})`;
          sums.set(key, (sums.get(key) ?? 0) + e.dur / 1000);
        }
        console.log(`\ntrace of far jumps at ${scale} (${((to - from) / 1000).toFixed(0)} ms), summed ms per event and thread:`);
        for (const [key, ms] of [...sums].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`${ms.toFixed(1).padStart(9)}  ${key}`);
      }
    }
    print('Chromium', ARGS, figures, null);
    expect(figures.grid).toHaveLength(ARGS.photosOnly ? 0 : ARGS.scales.length);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 1_600_000 }, async () => {
    let root = 0;
    const sampler = new RssSampler(() => root);
    try {
      const figures = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, focusScenes, WEBKIT_ARGS, { onStart: (pid) => (root = pid), timeoutS: 1500 });
      const growth = sampler.peak(figures.memory.startedAt, figures.memory.endedAt) - sampler.at(figures.memory.startedAt);
      print('WebKitGTK', WEBKIT_ARGS, figures, growth);
      expect(figures.grid).toHaveLength(ARGS.photosOnly ? 0 : ARGS.scales.length);
    } finally {
      sampler.stop();
    }
  });
});

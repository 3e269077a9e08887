import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, inject, it } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { buildGif } from '../fixtures/animatedSamples.ts';
import { playbackExportScenes, type FeltStalls, type PlaybackExportArgs, type PlaybackExportFigures, type PlayCase } from './playbackExportScenes.ts';
import { MIB, RssSampler } from './processMemory.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';
import { startXvfb, stopXvfb } from '../selftest/runSelftestInHost.ts';
import { pageBundle, withHost } from './hostBench.ts';

const HOST_BINARY = resolve(process.env.HOST_TEST_BUILD ?? 'build/host-test', 'kolvex');
const HOST_PAGE_MODULE = resolve(import.meta.dirname, 'playbackExportHostPage.ts');

// Playback and export in Chromium and in WebKitGTK (the desktop host's
// engine): a generated 640 x 480 GIF of 100 frames, every frame changing all
// of it, played alone at 4 cs and 2 cs, and as 200 of a 2,000-picture board
// drawn at 0.22 and at 1 (96-unit tiles); frame rate against the file's,
// dropped frames, draw times, the longest stall and the picture budget,
// beside the floor of the same frames decoded alone. Then Export Board of
// many photo copies whole at scale 1 as PNG (or JPEG) and Export Images of them to a
// memory target, each beside its floor; and, in the host's test build,
// Export Images of them into a granted folder through the host's file
// service, beside the same files written bare.

/** 640 x 480, `frames` frames of diagonal stripes moving on, each at `delayCs`. */
function stripesGif(frames: number, delayCs: number): string {
  const width = 640;
  const height = 480;
  const palette = Array.from({ length: 16 }, (_, i) => [(i * 53) % 256, (i * 97 + 40) % 256, (i * 151 + 90) % 256]);
  const spec = {
    width,
    height,
    palette,
    loopCount: 0,
    frames: Array.from({ length: frames }, (_, f) => {
      const indices = new Uint8Array(width * height);
      for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) indices[y * width + x] = ((x + y + f * 13) >> 4) & 15;
      return { width, height, indices, delayCs };
    }),
  };
  return Buffer.from(buildGif(spec)).toString('base64');
}

/**
 * 1920 x 1080, `frames` frames of colour bands moving on at `delayMs`,
 * base64: frames written as PPM and put together by img2webp (lossy, as
 * cameras and screen recorders write them); null without img2webp.
 */
function bandsWebp(frames: number, delayMs: number): string | null {
  const HAS_IMG2WEBP = (() => {
    try {
      execFileSync('img2webp', ['-version'], { stdio: 'ignore' });
      return true;
    } catch {
      return false;
    }
  })();
  if (!HAS_IMG2WEBP) return null;
  const width = 1920;
  const height = 1080;
  const dir = mkdtempSync(join(tmpdir(), 'kolvex-webp-'));
  try {
    const argv = ['-loop', '0', '-lossy', '-q', '60', '-m', '0', '-d', String(delayMs)];
    const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
    for (let f = 0; f < frames; f++) {
      const pixels = Buffer.alloc(width * height * 3);
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const o = (y * width + x) * 3;
          const band = ((x + 2 * y + f * 37) >> 5) & 7;
          pixels[o] = (band * 36 + (x >> 3)) & 255;
          pixels[o + 1] = (band * 71 + (y >> 2)) & 255;
          pixels[o + 2] = (255 - band * 29 + f * 4) & 255;
        }
      }
      const file = join(dir, `f${f}.ppm`);
      writeFileSync(file, Buffer.concat([header, pixels]));
      argv.push(file);
    }
    const out = join(dir, 'bands.webp');
    argv.push('-o', out);
    execFileSync('img2webp', argv, { stdio: 'ignore' });
    if (!existsSync(out)) return null;
    return readFileSync(out).toString('base64');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const MB = (bytes: number) => (bytes / MIB).toFixed(1);

// KOLVEX_BENCH_EXPORT_FORMAT=jpeg: Export Board as JPEG (quality 0.9), its floor's bare encode too.
const EXPORT_FORMAT = process.env.KOLVEX_BENCH_EXPORT_FORMAT === 'jpeg' ? 'jpeg' : 'png';

// KOLVEX_BENCH_HAND_DRAWN=1: the big board's tiles drawn by hand, each
// picture scaled from its thumbnail, instead of by a board view.
const HAND_DRAWN = process.env.KOLVEX_BENCH_HAND_DRAWN === '1';

function cases(gif4: string, gif2: string, webp: string | null): PlayCase[] {
  return [
    { name: 'GIF alone, 4 cs, zoom 1', file: gif4, items: 1, animatedEvery: 1, tilePx: 480, speed: 1, seconds: 6, budgetBytes: 256 * MIB },
    { name: 'GIF alone, 2 cs, zoom 1', file: gif2, items: 1, animatedEvery: 1, tilePx: 480, speed: 1, seconds: 4, budgetBytes: 256 * MIB },
    ...(webp === null
      ? []
      : [
          { name: 'WebP 1920 x 1080 alone, 40 ms, zoom 1', file: webp, items: 1, animatedEvery: 1, tilePx: 600, speed: 1, seconds: 6, budgetBytes: 256 * MIB },
          { name: 'WebP 1920 x 1080, 40 ms, in focus', file: webp, items: 1, animatedEvery: 1, tilePx: 600, speed: 1, seconds: 6, budgetBytes: 256 * MIB, inFocus: true },
        ]),
    { name: 'GIF 4 cs, in focus', file: gif4, items: 1, animatedEvery: 1, tilePx: 480, speed: 1, seconds: 6, budgetBytes: 256 * MIB, inFocus: true },
    { name: '2,000 pictures, 200 GIFs, zoom 0.22', file: gif4, items: 2000, animatedEvery: 10, tilePx: 21, speed: 1, seconds: 6, budgetBytes: 256 * MIB, onBoard: !HAND_DRAWN },
    { name: '2,000 pictures, 200 GIFs, zoom 1', file: gif4, items: 2000, animatedEvery: 10, tilePx: 96, speed: 1, seconds: 6, budgetBytes: 256 * MIB, onBoard: !HAND_DRAWN },
  ];
}

function floorNote(e: PlaybackExportFigures['exports']): string {
  return (e.boardFloorCopies < e.copies ? ` (decodes timed on ${e.boardFloorCopies} copies, scaled;` : ' (') + ` its encode ${e.boardFloorEncodeMs.toFixed(0)} ms)`;
}

/** Every process below `root` (children read from /proc). */
function descendants(root: number): number[] {
  const found: number[] = [];
  const stack = [root];
  while (stack.length > 0) {
    const pid = stack.pop()!;
    let kids: number[] = [];
    try {
      kids = readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number);
    } catch {
      kids = [];
    }
    found.push(...kids);
    stack.push(...kids);
  }
  return found;
}

/** One reading of a thread's scheduler counters: ms on a CPU and ms runnable but waiting for one. */
interface SchedSample {
  at: number;
  runMs: number;
  waitMs: number;
}

/**
 * Samples the page thread of this run's Chromium renderer every few ms from
 * /proc (schedstat), so each long page gap can be split into time the
 * thread ran, time it waited for a CPU (the machine's load) and time it
 * slept (held by a lock or a wait of the engine's own).
 */
function samplePageThread(): { stop(): SchedSample[] } {
  const samples: SchedSample[] = [];
  const renderer = descendants(process.pid)
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
      } catch {
        return false;
      }
    })
    .sort((a, b) => b - a)[0];
  if (renderer === undefined) return { stop: () => samples };
  const timer = setInterval(() => {
    try {
      const [run, wait] = readFileSync(`/proc/${renderer}/task/${renderer}/schedstat`, 'utf8').split(' ').map(Number);
      samples.push({ at: Date.now(), runMs: run / 1e6, waitMs: wait / 1e6 });
    } catch {
      // The renderer is gone.
    }
  }, 3);
  return {
    stop() {
      clearInterval(timer);
      return samples;
    },
  };
}

/** Each of the longest gaps split into the page thread's run, CPU wait and sleep, from the samples. */
function gapBreakdown(felt: FeltStalls, samples: SchedSample[]): string {
  const lines: string[] = [];
  for (const g of felt.worst.slice(0, 6)) {
    const from = felt.originEpochMs + g.atMs;
    const inside = samples.filter((s) => s.at >= from && s.at <= from + g.ms);
    if (inside.length < 2) continue;
    const first = inside[0];
    const last = inside[inside.length - 1];
    const span = last.at - first.at;
    const run = last.runMs - first.runMs;
    const wait = last.waitMs - first.waitMs;
    lines.push(`${g.kind} ${g.ms.toFixed(0)} ms: of ${span.toFixed(0)} sampled, ran ${run.toFixed(0)}, waited for a CPU ${wait.toFixed(0)}, slept ${Math.max(0, span - run - wait).toFixed(0)}`);
  }
  return lines.length > 0 ? `\n    page thread in those gaps: ${lines.join('; ')}` : '';
}

interface KeyEcho {
  presses: number;
  longestMs: number;
}

interface KeyPresser {
  stop(): Promise<KeyEcho>;
}

/** Presses Shift every 50 ms until stopped; each press timed until the page took it. */
function pressKeys(page: Page): KeyPresser {
  let running = true;
  let presses = 0;
  let longestMs = 0;
  const loop = (async () => {
    while (running) {
      const t = performance.now();
      await page.keyboard.down('Shift');
      longestMs = Math.max(longestMs, performance.now() - t);
      presses++;
      await page.keyboard.up('Shift');
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();
  return {
    async stop() {
      running = false;
      await loop;
      return { presses, longestMs };
    },
  };
}

function feltText(felt: FeltStalls | null, echo: KeyEcho | undefined): string {
  if (!felt) return '';
  const worst = felt.worst
    .slice(0, 8)
    .map((g) => `${g.kind} ${g.ms.toFixed(0)}@${(g.atMs / 1000).toFixed(1)}s`)
    .join(' ');
  return (
    `\n    felt: message ${felt.messageMs.toFixed(0)} ms, display frame gap ${felt.frameGapMs.toFixed(0)} ms, timer gap ${felt.timerGapMs.toFixed(0)} ms` +
    (felt.inputs > 0 ? `, key press handled late by ${felt.inputDelayMs.toFixed(0)} ms (${felt.inputs} presses)` : ', no key presses') +
    (echo ? `, a press answered after ${echo.longestMs.toFixed(0)} ms at most (${echo.presses})` : '') +
    (worst ? `\n    longest gaps: ${worst}` : '')
  );
}

function print(engine: string, f: PlaybackExportFigures, growth: number | null, echoes: Record<string, KeyEcho> = {}): void {
  const load = loadavg().map((v) => v.toFixed(2)).join(' ');
  console.log(`\nplayback in ${engine} (load average ${load}), 900 x 600 canvas, every tile drawn each display frame`);
  console.log('(dropped: a due frame not shown by the second display frame; skipped: of those, passed over between two display frames;')
  console.log(' drawn fps: changes of the picture drawn for the measured animation, slowest: the fewest among the animations on screen)')
  console.log('case                                   drawn  animated  file fps  due fps  shown fps  dropped  skipped  drawn fps  slowest  draw avg  draw p95  draw max  stall max  frame px  deferred  used MiB/budget  floor ms/frame');
  for (const p of f.play) {
    const drawn = p.inFocus ? 1 : Math.min(p.items, Math.floor(900 / p.tilePx) * Math.ceil(600 / p.tilePx));
    console.log(
      `${p.name.padEnd(38)} ${String(drawn).padStart(6)} ${String(p.animated).padStart(9)} ${p.fileFps.toFixed(1).padStart(9)} ${p.dueFps.toFixed(1).padStart(8)} ${p.shownFps.toFixed(1).padStart(10)} ` +
        `${String(p.dropped).padStart(8)} ${String(p.skipped).padStart(8)} ${p.drawnFps.toFixed(1).padStart(10)} ${p.slowestDrawnFps.toFixed(1).padStart(8)} ${p.draw.avg.toFixed(2).padStart(9)} ${p.draw.p95.toFixed(2).padStart(9)} ${p.draw.max.toFixed(1).padStart(9)} ` +
        `${p.longestStallMs.toFixed(1).padStart(10)} ${String(p.largestFrameAsked).padStart(9)} ${String(p.deferredTurns).padStart(9)} ` +
        `${(MB(p.maxUsedBytes) + '/' + MB(p.budgetBytes)).padStart(16)} ${p.floorMsPerFrame.toFixed(2).padStart(15)}`,
    );
  }
  for (const p of f.play) {
    const t = p.decodeTurns;
    console.log(
      `  ${p.name}: ${p.movedOnScreen} of ${p.onScreen} animations on screen moved; ${t.opened} decoders opened, ` +
        `${(t.openPageMs / Math.max(1, t.opened)).toFixed(1)} ms page time each; ${t.turns} turns, ${(t.turnPageMs / Math.max(1, t.turns)).toFixed(2)} ms each`,
    );
    const s = p.split;
    if (s) {
      console.log(
        (s.onBoard ? `    drawn by the board view: ${s.view.toFixed(2)} ms` : `    drawn by hand: frame asks ${s.asks.toFixed(2)}`) +
          `, stills ${s.stills.toFixed(2)}, animations ${s.animations.toFixed(2)}, flush ${s.flush.toFixed(2)}, trim ${s.trim.toFixed(2)} ms; ` +
          `longest gap between display frames ${s.longestFrameGap.toFixed(0)} ms, longest decode turn ${Number(s.longestTurnPageMs ?? NaN).toFixed(1)} ms of page time`,
      );
    }
    for (const g of p.gaps ?? []) {
      console.log(
        `    gap ${g.ms.toFixed(0)} ms at ${g.atMs.toFixed(0)} ms${g.collected ? ' (the collector ran)' : ''}: ${g.turns} decode turns (${g.turnPageMs.toFixed(0)} ms page time, longest ${g.longestTurnMs.toFixed(0)} ms, ${g.opens} openings), board draws ${g.drawMs.toFixed(0)} ms`,
      );
    }
    if (p.marks && p.marks.length > 0) {
      console.log(`marks of ${p.name} (ms from when each frame fell due; display frames as time:index on show):`);
      for (const line of p.marks) console.log(`  ${line}`);
    }
  }
  const e = f.exports;
  console.log(`export in ${engine} (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}), ${e.copies} photo copies`);
  console.log(
    `  Export Board, whole, scale 1, ${EXPORT_FORMAT === 'jpeg' ? 'JPEG' : 'PNG'} ${e.width} x ${e.height}, drawn on the ${e.boardRoad}: ${e.boardMs.toFixed(0)} ms, longest stall ${e.boardStallMs.toFixed(0)} ms, ` +
      `floor ${e.boardFloorMs.toFixed(0)} ms${floorNote(e)} (${(e.boardMs / Math.max(1, e.boardFloorMs)).toFixed(2)}x), ${MB(e.boardBytes)} MiB written` +
      (e.boardEncodeAt > 0 ? `; of it, drawing ${(e.boardEncodeAt - e.startedAt).toFixed(0)} ms, encode ${(e.boardEndedAt - e.boardEncodeAt).toFixed(0)} ms by ${e.boardEncoder ?? 'strips'}` : '') +
      (growth === null ? '' : `, web process grew ${MB(growth)} MiB during both exports`) +
      feltText(e.boardFelt, echoes.board),
  );
  console.log(
    `  Export Images to memory: ${e.imagesMs.toFixed(0)} ms, longest stall ${e.imagesStallMs.toFixed(0)} ms, ` +
      `bare writes ${e.imagesFloorMs.toFixed(1)} ms (${(e.imagesMs / Math.max(0.1, e.imagesFloorMs)).toFixed(2)}x), the export again ${e.imagesAgainMs.toFixed(1)} ms (${(e.imagesAgainMs / Math.max(0.1, e.imagesFloorMs)).toFixed(2)}x); ` +
      `a turn costs ${e.messageTurnMs.toFixed(3)} ms by message, ${e.timerTurnMs.toFixed(2)} ms by nested timer` +
      feltText(e.imagesFelt, echoes.images),
  );
  for (const g of e.boardGaps ?? []) console.log(`  gap ${g.ms.toFixed(0)} ms at ${g.atMs.toFixed(0)} ms: ${g.calls}`);
}

/**
 * Where the web process grew during Export Board: its peak while the
 * pictures were drawn and while the file was encoded, and (with
 * KOLVEX_BENCH_RSS_STEPS=n) its growth at n even steps through the export.
 */
function growthSteps(sampler: RssSampler, startedAt: number, encodeAt: number, endedAt: number): string {
  const base = sampler.at(startedAt);
  const grown = (from: number, to: number) => MB(sampler.peak(from, to) - base);
  let text = encodeAt > 0 ? `  growth while drawing ${grown(startedAt, encodeAt)} MiB, while encoding ${grown(encodeAt, endedAt)} MiB (encode ${((endedAt - encodeAt) / 1000).toFixed(1)} s)` : '';
  const steps = Number(process.env.KOLVEX_BENCH_RSS_STEPS) || 0;
  if (steps > 0) {
    const span = (endedAt - startedAt) / steps;
    const marks = Array.from({ length: steps }, (_, i) => `${((span * (i + 1)) / 1000).toFixed(0)}s:${grown(startedAt + span * i, startedAt + span * (i + 1))}`);
    text += `\n  growth by step (peak in each): ${marks.join(' ')}`;
  }
  return text;
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  pid: number;
  tid: number;
  args?: { name?: string; data?: { functionName?: string; url?: string } };
}

interface LongTask {
  atMs: number;
  ms: number;
  inside: [string, number][];
}

async function stopTracing(cdp: CDPSession): Promise<TraceEvent[]> {
  const done = new Promise<string>((resolve) => cdp.once('Tracing.tracingComplete', (e) => resolve(e.stream!)));
  await cdp.send('Tracing.end');
  const handle = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle, size: 1 << 22 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle });
  const parsed = JSON.parse(text) as { traceEvents?: TraceEvent[] } | TraceEvent[];
  return Array.isArray(parsed) ? parsed : (parsed.traceEvents ?? []);
}

/** The page thread's tasks over 100 ms, with the traced work inside each (by name, summed, a function call by its function). */
function longTasksOf(events: TraceEvent[]): LongTask[] {
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return [];
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined);
  const first = mine.reduce((m, e) => Math.min(m, e.ts), Infinity);
  const runs = mine.filter((e) => (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask') && e.dur! > 100_000);
  return runs.map((task) => {
    const sums = new Map<string, number>();
    for (const e of mine) {
      if (e === task || e.ts < task.ts || e.ts + e.dur! > task.ts + task.dur!) continue;
      const fn = e.args?.data?.functionName;
      const key = fn ? `${e.name} ${fn} ${(e.args?.data?.url ?? '').split('/').pop()}` : e.name;
      sums.set(key, (sums.get(key) ?? 0) + e.dur! / 1000);
    }
    return { atMs: (task.ts - first) / 1000, ms: task.dur! / 1000, inside: [...sums].sort((a, b) => b[1] - a[1]).slice(0, 10) };
  });
}

function printLongTasks(tasks: LongTask[]): void {
  console.log(`\ntrace of Export Board: ${tasks.length} page-thread tasks over 100 ms`);
  for (const t of [...tasks].sort((a, b) => b.ms - a.ms).slice(0, 15)) {
    console.log(`  ${t.ms.toFixed(0)} ms at ${(t.atMs / 1000).toFixed(1)} s: ${t.inside.map(([name, ms]) => `${name} ${ms.toFixed(0)}`).join(', ')}`);
  }
}

describe('playback and export', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  // KOLVEX_BENCH_QUICK=1: every playback case for 3 s and 50 copies, to try the scenes out.
  const QUICK = process.env.KOLVEX_BENCH_QUICK === '1';
  // KOLVEX_BENCH_EXPORT_ONLY=1: the exports alone; KOLVEX_BENCH_TRACE_EXPORT=1: each long gap of Export Board and the calls in it.
  const EXPORT_ONLY = process.env.KOLVEX_BENCH_EXPORT_ONLY === '1';
  const TRACE = process.env.KOLVEX_BENCH_TRACE_EXPORT === '1';
  // KOLVEX_BENCH_PROFILE=1: a CPU profile of the Chromium run, printing each page-thread stretch busy over 100 ms and what ran in it.
  const PROFILE = process.env.KOLVEX_BENCH_PROFILE === '1';
  // KOLVEX_BENCH_FLOOR_COPIES=n: Export Board's floor decodes timed on n copies and scaled.
  const FLOOR_COPIES = Number(process.env.KOLVEX_BENCH_FLOOR_COPIES) > 0 ? Number(process.env.KOLVEX_BENCH_FLOOR_COPIES) : undefined;
  // KOLVEX_BENCH_EXPORT_COPIES=n: n photo copies in both engines.
  const COPIES = Number(process.env.KOLVEX_BENCH_EXPORT_COPIES) > 0 ? Number(process.env.KOLVEX_BENCH_EXPORT_COPIES) : null;
  const playCases = (): PlayCase[] => cases(stripesGif(100, 4), stripesGif(100, 2), bandsWebp(60, 40));
  // KOLVEX_BENCH_PLAY_ONLY=1: playback alone (one photo copy exported); KOLVEX_BENCH_CASES=text: the playback cases whose names hold it.
  const PLAY_ONLY = process.env.KOLVEX_BENCH_PLAY_ONLY === '1';
  const CASES = process.env.KOLVEX_BENCH_CASES ?? '';
  const PLAY = (EXPORT_ONLY ? [] : QUICK ? playCases().map((c) => ({ ...c, seconds: 3 })) : playCases()).filter((c) => c.name.includes(CASES));
  const ARGS: PlaybackExportArgs = {
    play: PLAY,
    exportCopies: PLAY_ONLY ? 1 : (COPIES ?? (QUICK ? 50 : 2000)),
    photoWidth: 1600,
    photoHeight: 1200,
    format: EXPORT_FORMAT,
    traceExport: TRACE,
    floorCopies: FLOOR_COPIES,
    // KOLVEX_BENCH_MARKS=1: a line of timing marks for each dropped frame of a lone animation.
    marks: process.env.KOLVEX_BENCH_MARKS === '1',
  };
  // WebKitGTK decodes several times slower and its floor encodes on the
  // page: all 2,000 copies did not finish within 25 minutes at load 20, so
  // a quarter of them runs there unless KOLVEX_BENCH_EXPORT_FULL=1.
  const WEBKIT_ARGS: PlaybackExportArgs = process.env.KOLVEX_BENCH_EXPORT_FULL === '1' || QUICK || PLAY_ONLY || COPIES !== null ? ARGS : { ...ARGS, exportCopies: 500 };

  it('prints playback and export figures in Chromium', { timeout: 900_000 }, async () => {
    let tasks: LongTask[] = [];
    const cdp = PROFILE ? await page.context().newCDPSession(page) : null;
    // Through each export the runner presses a key every 50 ms (trusted
    // input), timing each press from its sending to the page's answer.
    let keys: KeyPresser | null = null;
    const echoes: Record<string, KeyEcho> = {};
    let sampler: { stop(): SchedSample[] } | null = null;
    const samples: Record<string, SchedSample[]> = {};
    await page.exposeFunction('kolvexBenchMark', async (what: string) => {
      const [name, edge] = what.split('-');
      if (edge === 'start') {
        keys = pressKeys(page);
        sampler = samplePageThread();
      } else if (keys) {
        echoes[name] = await keys.stop();
        keys = null;
        samples[name] = sampler?.stop() ?? [];
      }
      if (!cdp || name !== 'board') return;
      // Traces the page thread through Export Board alone.
      if (edge === 'start') await cdp.send('Tracing.start', { categories: 'toplevel,v8,blink,devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReturnAsStream' });
      else {
        const events = await stopTracing(cdp);
        const file = join(tmpdir(), 'kolvex-export-trace.json');
        writeFileSync(file, JSON.stringify(events));
        console.log(`trace of Export Board written to ${file}`);
        tasks = longTasksOf(events);
      }
    });
    // The renderer's memory through Export Board, as WebKitGTK's web process is read below.
    const rssSampler = new RssSampler(() => process.pid);
    let figures: PlaybackExportFigures;
    try {
      figures = await page.evaluate(playbackExportScenes, ARGS);
    } finally {
      rssSampler.stop();
    }
    print('Chromium', figures, null, echoes);
    {
      const e = figures.exports;
      const growth = rssSampler.peak(e.startedAt, e.boardEndedAt) - rssSampler.at(e.startedAt);
      console.log(`  Export Board: renderer grew ${MB(growth)} MiB (w x h x 4 = ${MB(e.width * e.height * 4)} MiB)`);
      console.log(growthSteps(rssSampler, e.startedAt, e.boardEncodeAt, e.boardEndedAt));
    }
    console.log(`  Export Board${gapBreakdown(figures.exports.boardFelt, samples.board ?? [])}`);
    if (process.env.KOLVEX_BENCH_FELT_JSON) writeFileSync(process.env.KOLVEX_BENCH_FELT_JSON, JSON.stringify(figures.exports.boardFelt));
    if (PROFILE) printLongTasks(tasks);
    expect(figures.play).toHaveLength(ARGS.play.length);
    // A key is pressed every 50 ms: an export of seconds that met none was not measured for input.
    if (figures.exports.boardMs > 2000) expect(figures.exports.boardFelt.inputs).toBeGreaterThan(0);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 1_600_000 }, async () => {
    let root = 0;
    const sampler = new RssSampler(() => root);
    try {
      const figures = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, playbackExportScenes, WEBKIT_ARGS, { onStart: (pid) => (root = pid), timeoutS: 1500 });
      const growth = sampler.peak(figures.exports.startedAt, figures.exports.endedAt) - sampler.at(figures.exports.startedAt);
      print('WebKitGTK', figures, growth);
      expect(figures.play).toHaveLength(ARGS.play.length);
    } finally {
      sampler.stop();
    }
  });

  // Export Board alone of 2,000 copies (KOLVEX_BENCH_EXPORT_COPIES) in
  // WebKitGTK with a limit of its own; the floor's decodes are timed on 200
  // copies (KOLVEX_BENCH_FLOOR_COPIES) and scaled, its encode whole. KOLVEX_BENCH_SKIP_WEBKIT_BOARD=1 leaves it out.
  const WEBKIT_BOARD_COPIES = COPIES ?? (QUICK ? 50 : 2000);
  it.skipIf(!HAS_WEBKIT || PLAY_ONLY || process.env.KOLVEX_BENCH_SKIP_WEBKIT_BOARD === '1')(`prints Export Board of ${WEBKIT_BOARD_COPIES} copies in WebKitGTK`, { timeout: 3_700_000 }, async () => {
    const args: PlaybackExportArgs = { ...ARGS, play: [], exportCopies: WEBKIT_BOARD_COPIES, boardOnly: true, floorCopies: FLOOR_COPIES ?? Math.min(200, WEBKIT_BOARD_COPIES) };
    let root = 0;
    const sampler = new RssSampler(() => root);
    try {
      const figures = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, playbackExportScenes, args, { onStart: (pid) => (root = pid), timeoutS: 3600 });
      const e = figures.exports;
      const growth = sampler.peak(e.startedAt, e.boardEndedAt) - sampler.at(e.startedAt);
      console.log(`\nExport Board alone in WebKitGTK (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}), ${e.copies} photo copies`);
      console.log(
        `  whole, scale 1, ${EXPORT_FORMAT === 'jpeg' ? 'JPEG' : 'PNG'} ${e.width} x ${e.height}, drawn on the ${e.boardRoad}: ${e.boardMs.toFixed(0)} ms, longest stall ${e.boardStallMs.toFixed(0)} ms, ` +
          `web process grew ${MB(growth)} MiB (w x h x 4 = ${MB(e.width * e.height * 4)} MiB), ${MB(e.boardBytes)} MiB written; ` +
          `floor ${e.boardFloorMs.toFixed(0)} ms${floorNote(e)} (${(e.boardMs / Math.max(1, e.boardFloorMs)).toFixed(2)}x)` +
          (e.boardEncodeAt > 0 ? `; of it, drawing ${(e.boardEncodeAt - e.startedAt).toFixed(0)} ms, encode ${(e.boardEndedAt - e.boardEncodeAt).toFixed(0)} ms by ${e.boardEncoder ?? 'strips'}` : '') +
          feltText(e.boardFelt, undefined),
      );
      console.log(growthSteps(sampler, e.startedAt, e.boardEncodeAt, e.boardEndedAt));
      for (const g of e.boardGaps ?? []) console.log(`  gap ${g.ms.toFixed(0)} ms at ${g.atMs.toFixed(0)} ms: ${g.calls}`);
      if (e.boardWorkerEvents) console.log(`  workers made and ended: ${e.boardWorkerEvents.join('; ') || 'none'}; the export started at ${e.startedAt} ms since the epoch`);
      expect(e.boardBytes).toBeGreaterThan(0);
    } finally {
      sampler.stop();
    }
  });

  it.skipIf(!existsSync(HOST_BINARY))("prints Export Images into a granted folder in the host's WebKitGTK", { timeout: 1_200_000 }, async () => {
    // Bare writes and the export in turn (bare, ours, ours, bare), each into
    // a fresh granted folder, so that neither side gets the quieter disk or
    // the warmer host alone.
    const bundle = await pageBundle(HOST_PAGE_MODULE);
    const root = mkdtempSync(join(tmpdir(), 'kolvex-bench-export-'));
    const runs = (['bare', 'ours', 'ours', 'bare'] as const).map((side, i) => ({ side, folder: join(root, `${side}-${i + 1}`) }));
    for (const run of runs) mkdirSync(run.folder);
    const { display, server } = await startXvfb();
    try {
      const copies = ARGS.exportCopies;
      const figures = await withHost(HOST_BINARY, display, bundle, async (control) => {
        const call = (script: string) => control.eval(script, 900_000);
        for (const run of runs) await call(`await KolvexBench.grantFolder(${JSON.stringify(run.folder)}); return true`);
        const photoBytes = (await call(`return await KolvexBench.buildPhotos(${copies}, ${ARGS.photoWidth}, ${ARGS.photoHeight})`)) as number;
        const timed: { side: 'bare' | 'ours'; ms: number; stallMs: number; failures: string[]; written: number; load: string }[] = [];
        for (const run of runs) {
          const got = (await call(
            run.side === 'ours' ? `return await KolvexBench.exportImages(${JSON.stringify(run.folder)})` : `return await KolvexBench.bareWrites(${JSON.stringify(run.folder)})`,
          )) as { ms: number; stallMs: number; written?: number; failures?: string[] };
          timed.push({ side: run.side, ms: got.ms, stallMs: got.stallMs, failures: got.failures ?? [], written: got.written ?? copies, load: loadavg()[0].toFixed(2) });
        }
        return { photoBytes, timed };
      });
      const total = (side: 'bare' | 'ours') => figures.timed.filter((t) => t.side === side).reduce((sum, t) => sum + t.ms, 0);
      console.log(`\nExport Images in the host's WebKitGTK into a granted folder, ${copies} copies of a ${MB(figures.photoBytes)} MiB photo, in turn (bare, ours, ours, bare)`);
      console.log('  ours: Export Images through the file service as the command runs it; bare: the same files through the file service one after another, no name checks, no turns');
      for (const t of figures.timed) console.log(`  ${t.side.padEnd(4)} ${t.ms.toFixed(0).padStart(7)} ms, longest stall ${t.stallMs.toFixed(0)} ms (load average ${t.load})`);
      console.log(`  ours / bare ${(total('ours') / Math.max(1, total('bare'))).toFixed(2)}x`);
      for (const t of figures.timed) {
        expect(t.failures).toEqual([]);
        expect(t.written).toBe(copies);
      }
      for (const run of runs) expect(readdirSync(run.folder)).toHaveLength(copies);
    } finally {
      await stopXvfb(server);
      rmSync(root, { recursive: true, force: true });
    }
  });
});

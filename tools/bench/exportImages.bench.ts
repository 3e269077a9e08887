import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// Export Images of many pictures to a memory target, in both engines,
// beside the same writes bare. "The same writes bare" are the files the
// export wrote (the same names, each with its picture's bytes, in the same
// order) written into a fresh memory target with nothing else: no names
// made or checked, no progress, no turns. Two floors: each file through the
// target's writeFile, awaited one after another (the target's own way of
// writing, which every caller has); and, where the target writes at once,
// each through writeFileNow, no wait at all (the stricter floor; "-" on
// sources whose target lacks it).
// The export runs as the command does: its progress text made by the
// toast's own function, a page turn between slices; its longest stretch
// without a turn is its stall. Every run gets new name strings, made before
// its clock starts (the engine keeps a string's hash once made, so names
// used in the last run would be found for less), flat and built from their
// UTF-16 units, as file names read from a board are; each side writes into
// fresh targets.
// A sample times `passes` runs back to back between two clock reads, as
// WebKitGTK's clock reads in whole ms and one run takes about one. Each
// side runs once first (bare first, so that neither rides on code only the
// other compiled), then in rounds, the sides' order reversed every round
// (bare, ours, at once; at once, ours, bare; ...). Printed per side: the
// median ms per export, its quartiles, tenth percentile and min; then ours
// over each floor as the ratio of the medians, as the median (quartiles)
// of each round's ratio, the round's samples taken side by side, as the
// ratio of the tenth percentiles and of the least samples (what is left to
// read under heavy load).
// WebKitGTK's samples fall in two states, seen at load 1-3 too: stretches
// where every side runs 3-10 times slower, the floors too, by about the
// same ms, and stretches at full speed. With collection put off
// (JSC_largeHeapSize=900000000) every sample was slow: the slow state goes
// with the engine's allocating between collections, not with our code.
// Rounds that straddle the states spread the medians. The tenth
// percentiles lean to the quick state and the rounds' own ratios take
// both sides in one state, but a side may spend more of its samples in
// one state than another does: at load 8-10 they still spread
// (ASCII, ours over at once, 1.7-2.6x either way, base or not).
// Last, ours and at once run call by call (one export, then the same
// writes at once, the order swapped every call), each call timed alone
// and summed per side over all rounds: both sides then share whatever
// state the engine is in, call by call. Printed as the ratio of the sums
// and the median (quartiles) of the rounds' ratios.
// Three name sets: plain ASCII names, names with Cyrillic letters and an
// emoji, and a camera's upper-case names.
// KOLVEX_BENCH_IMAGES_COPIES=n pictures (2,000), KOLVEX_BENCH_IMAGES_ROUNDS=n
// rounds (41), KOLVEX_BENCH_IMAGES_PASSES=n runs in each sample (20).

interface ImagesArgs {
  copies: number;
  rounds: number;
  passes: number;
}

interface SideFigures {
  firstMs: number;
  /** Median ms per export over the rounds, with the quartiles and the least. */
  medianMs: number;
  lowMs: number;
  highMs: number;
  minMs: number;
  /** The tenth percentile: WebKitGTK's samples fall in two states, this one the quick one. */
  tenthMs: number;
}

interface RatioFigures {
  ofMedians: number;
  /** Of the least samples: under heavy load the least disturbed. */
  ofMins: number;
  /** Of the tenth percentiles. */
  ofTenths: number;
  /** The median of the rounds' own ratios, with their quartiles. */
  median: number;
  low: number;
  high: number;
}

interface InterleavedFigures {
  /** Ms per export summed over every call of each side. */
  oursMs: number;
  nowMs: number;
  /** The ratio of the sums, and the median (quartiles) of the rounds' own. */
  ofSums: number;
  median: number;
  low: number;
  high: number;
}

interface ImagesFigures {
  names: string;
  ours: SideFigures;
  bare: SideFigures;
  /** Null where the target has no writeFileNow. */
  bareNow: SideFigures | null;
  oursOverBare: RatioFigures;
  oursOverNow: RatioFigures | null;
  /** Ours over at once, the two interleaved call by call; null where the target has no writeFileNow. */
  interleaved: InterleavedFigures | null;
  longestStallMs: number;
  /** Turns the export took, per run. */
  turnsPerRun: number;
  written: number;
  progressText: string;
}

async function exportImagesScenes(args: ImagesArgs): Promise<ImagesFigures[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { exportItemImages, imageExportProgressText } = await load('/playback-export/exportItemImages.ts');
  const { MemoryExportTarget } = await load('/playback-export/exportTargets.ts');
  const { yieldToPage } = await load('/model/yieldToPage.ts');
  const hasWriteNow = typeof MemoryExportTarget.prototype.writeFileNow === 'function';

  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 48;
  const g = canvas.getContext('2d')!;
  g.fillStyle = '#3070c0';
  g.fillRect(0, 0, 64, 48);
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg', 0.9));
  const photo = new Uint8Array(await blob.arrayBuffer());

  const quartiles = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { tenth: at(0.1), low: at(0.25), median: at(0.5), high: at(0.75), min: sorted[0] };
  };
  // A new flat string with the same text, its hash not yet made: built
  // from its UTF-16 units, as splitting and joining left so much garbage
  // behind that WebKitGTK collected through half the samples.
  const unitsOf = (name: string) => Array.from({ length: name.length }, (_, i) => name.charCodeAt(i));
  const fresh = (units: number[]) => String.fromCharCode.apply(null, units);
  const sets: [string, (i: number) => string][] = [
    ['ASCII ("photo-17.jpg")', (i) => `photo-${i}.jpg`],
    ['non-ASCII ("фото ✅ 17.jpg")', (i) => `фото ✅ ${i}.jpg`],
    // A camera's names: the file name is not the item's own (".JPG" → ".jpg").
    ['camera ("IMG_0017.JPG")', (i) => `IMG_${String(i).padStart(4, '0')}.JPG`],
  ];
  const out: ImagesFigures[] = [];
  for (const [label, nameOf] of sets) {
    // One set of items per run of a sample, their names made anew before each sample.
    const itemRuns = Array.from({ length: args.passes }, () =>
      Array.from({ length: args.copies }, (_, i) => {
        const item = new BoardItem('image');
        item.name = nameOf(i);
        item.originalData = photo;
        item.originalUTI = 'public.jpeg';
        return item;
      }),
    );
    const items = itemRuns[0];
    const itemUnits = items.map((item: { name: string }) => unitsOf(item.name));
    let names: string[] = [];
    let nameUnits: number[][] = [];
    let progressText = imageExportProgressText(0, items.length);
    let longestStallMs = 0;
    let turns = 0;
    let runs = 0;
    const ours = async (): Promise<number> => {
      for (const run of itemRuns) for (let i = 0; i < run.length; i++) run[i].name = fresh(itemUnits[i]);
      const targets = itemRuns.map(() => new MemoryExportTarget());
      const t0 = performance.now();
      for (let pass = 0; pass < args.passes; pass++) {
        let last = performance.now();
        const result = await exportItemImages({
          items: itemRuns[pass],
          target: targets[pass],
          pngOf: async () => null,
          onProgress: (done: number, total: number) => (progressText = imageExportProgressText(done, total)),
          between: async () => {
            longestStallMs = Math.max(longestStallMs, performance.now() - last);
            turns++;
            await yieldToPage();
            last = performance.now();
          },
        });
        longestStallMs = Math.max(longestStallMs, performance.now() - last);
        runs++;
        if (result.failures.length > 0 || result.written.length !== items.length) throw new Error(`export failed: ${result.failures[0]}`);
        names = result.written;
      }
      return (performance.now() - t0) / args.passes;
    };
    // The same writes bare: the names the export wrote, each with its
    // item's bytes, into a fresh target; awaited through writeFile, or
    // through writeFileNow without a wait.
    const bare = async (atOnce: boolean): Promise<number> => {
      const written = itemRuns.map(() => nameUnits.map(fresh));
      const targets = itemRuns.map(() => new MemoryExportTarget());
      const t0 = performance.now();
      for (let pass = 0; pass < args.passes; pass++) {
        const target = targets[pass];
        const run = itemRuns[pass];
        const files = written[pass];
        if (atOnce) {
          for (let i = 0; i < run.length; i++) if (!target.writeFileNow(files[i], run[i].originalData)) throw new Error(`refused ${files[i]}`);
        } else {
          for (let i = 0; i < run.length; i++) await target.writeFile(files[i], run[i].originalData);
        }
      }
      return (performance.now() - t0) / args.passes;
    };
    // The bare side writes the names the export writes: made here for its
    // first run, so that it runs before any of the export's code, and
    // checked against the export's own once it ran.
    const expected = items.map((item: { name: string }) => `${item.name.slice(0, item.name.lastIndexOf('.'))}.jpg`);
    names = expected;
    nameUnits = expected.map(unitsOf);
    const firstBare = await bare(false);
    const firstNow = hasWriteNow ? await bare(true) : NaN;
    const firstOurs = await ours();
    if (names.some((name, i) => name !== expected[i])) throw new Error(`the export wrote other names than the bare writes: ${names[0]}`);
    const times = { ours: [] as number[], bare: [] as number[], now: [] as number[] };
    const sides = hasWriteNow ? (['bare', 'ours', 'now'] as const) : (['bare', 'ours'] as const);
    turns = 0;
    runs = 0;
    for (let round = 0; round < args.rounds; round++) {
      const order = round % 2 === 0 ? sides : [...sides].reverse();
      for (const side of order) times[side].push(side === 'ours' ? await ours() : await bare(side === 'now'));
    }
    // Call by call: each run of ours beside one of the same writes at
    // once, the order swapped every run, each call timed alone and the
    // times summed per side. Both sides so meet the same engine state run
    // by run, which the rounds' samples of 20 runs did not in WebKitGTK;
    // its whole-ms clock still sums without bias over many calls.
    let interleaved: InterleavedFigures | null = null;
    if (hasWriteNow) {
      let oursSum = 0;
      let nowSum = 0;
      const roundRatios: number[] = [];
      for (let round = 0; round < args.rounds; round++) {
        for (const run of itemRuns) for (let i = 0; i < run.length; i++) run[i].name = fresh(itemUnits[i]);
        const written = itemRuns.map(() => nameUnits.map(fresh));
        const oursTargets = itemRuns.map(() => new MemoryExportTarget());
        const nowTargets = itemRuns.map(() => new MemoryExportTarget());
        let o = 0;
        let n = 0;
        for (let pass = 0; pass < args.passes; pass++) {
          const run = itemRuns[pass];
          for (const oursNow of (pass + round) % 2 === 0 ? [true, false] : [false, true]) {
            const t0 = performance.now();
            if (oursNow) {
              const result = await exportItemImages({
                items: run,
                target: oursTargets[pass],
                pngOf: async () => null,
                onProgress: (done: number, total: number) => (progressText = imageExportProgressText(done, total)),
                between: yieldToPage,
              });
              o += performance.now() - t0;
              if (result.written.length !== items.length) throw new Error(`export failed: ${result.failures[0]}`);
            } else {
              const target = nowTargets[pass];
              const files = written[pass];
              for (let i = 0; i < run.length; i++) if (!target.writeFileNow(files[i], run[i].originalData)) throw new Error(`refused ${files[i]}`);
              n += performance.now() - t0;
            }
          }
        }
        oursSum += o;
        nowSum += n;
        roundRatios.push(o / Math.max(1e-6, n));
      }
      const q = quartiles(roundRatios);
      const calls = args.rounds * args.passes;
      interleaved = { oursMs: oursSum / calls, nowMs: nowSum / calls, ofSums: oursSum / Math.max(1e-6, nowSum), median: q.median, low: q.low, high: q.high };
    }
    const side = (first: number, values: number[]): SideFigures => {
      const q = quartiles(values);
      return { firstMs: first, medianMs: q.median, lowMs: q.low, highMs: q.high, minMs: q.min, tenthMs: q.tenth };
    };
    const ratio = (floor: number[]): RatioFigures => {
      const q = quartiles(times.ours.map((ms, i) => ms / Math.max(1e-6, floor[i])));
      return {
        ofMedians: quartiles(times.ours).median / Math.max(1e-6, quartiles(floor).median),
        ofMins: Math.min(...times.ours) / Math.max(1e-6, Math.min(...floor)),
        ofTenths: quartiles(times.ours).tenth / Math.max(1e-6, quartiles(floor).tenth),
        median: q.median, low: q.low, high: q.high };
    };
    out.push({
      names: label,
      ours: side(firstOurs, times.ours),
      bare: side(firstBare, times.bare),
      bareNow: hasWriteNow ? side(firstNow, times.now) : null,
      oursOverBare: ratio(times.bare),
      oursOverNow: hasWriteNow ? ratio(times.now) : null,
      interleaved,
      longestStallMs,
      turnsPerRun: turns / Math.max(1, runs),
      written: names.length,
      progressText,
    });
  }
  return out;
}

function print(engine: string, figures: ImagesFigures[], args: ImagesArgs): void {
  console.log(
    `\nExport Images to a memory target in ${engine} (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}), ` +
      `${args.copies} pictures, ms per export: the first sample, then the median [quartiles] tenth percentile and min over ${args.rounds} rounds, each sample ${args.passes} runs`,
  );
  console.log('  ours: Export Images as the command runs it; bare: the same files written through writeFile, awaited one by one; at once: through writeFileNow, no wait');
  const ms = (v: number) => (Number.isFinite(v) ? v.toFixed(3) : '-');
  const sideText = (s: SideFigures | null) => (s ? `${ms(s.firstMs)} | ${ms(s.medianMs)} [${ms(s.lowMs)}-${ms(s.highMs)}] ${ms(s.tenthMs)} ${ms(s.minMs)}` : '-');
  const ratioText = (r: RatioFigures | null) => (r ? `${r.ofMedians.toFixed(2)}x; rounds ${r.median.toFixed(2)}x [${r.low.toFixed(2)}-${r.high.toFixed(2)}]; tenth ${r.ofTenths.toFixed(2)}x; least ${r.ofMins.toFixed(2)}x` : '-');
  for (const f of figures) {
    console.log(`  ${f.names}`);
    console.log(`    ours     ${sideText(f.ours)}   longest stall ${f.longestStallMs.toFixed(1)} ms, ${f.turnsPerRun.toFixed(2)} turns a run`);
    console.log(`    bare     ${sideText(f.bare)}`);
    console.log(`    at once  ${sideText(f.bareNow)}`);
    console.log(`    ours / bare ${ratioText(f.oursOverBare)};  ours / at once ${ratioText(f.oursOverNow)}`);
    const inter = f.interleaved;
    if (inter) console.log(`    call by call: ours ${ms(inter.oursMs)}, at once ${ms(inter.nowMs)}; ours / at once ${inter.ofSums.toFixed(2)}x of the sums; rounds ${inter.median.toFixed(2)}x [${inter.low.toFixed(2)}-${inter.high.toFixed(2)}]`);
  }
  console.log(`  last progress text: ${figures[0]?.progressText}`);
}

describe('Export Images to a memory target', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  const ARGS: ImagesArgs = {
    copies: Number(process.env.KOLVEX_BENCH_IMAGES_COPIES) > 0 ? Number(process.env.KOLVEX_BENCH_IMAGES_COPIES) : 2000,
    rounds: Number(process.env.KOLVEX_BENCH_IMAGES_ROUNDS) > 0 ? Number(process.env.KOLVEX_BENCH_IMAGES_ROUNDS) : 41,
    passes: Number(process.env.KOLVEX_BENCH_IMAGES_PASSES) > 0 ? Number(process.env.KOLVEX_BENCH_IMAGES_PASSES) : 20,
  };

  it('prints ours beside bare writes in Chromium', { timeout: 300_000 }, async () => {
    const figures = await page.evaluate(exportImagesScenes, ARGS);
    print('Chromium', figures, ARGS);
    for (const f of figures) expect(f.written).toBe(ARGS.copies);
  });

  it.skipIf(!HAS_WEBKIT)('prints ours beside bare writes in WebKitGTK', { timeout: 600_000 }, async () => {
    const figures = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, exportImagesScenes, ARGS, { timeoutS: 550 });
    print('WebKitGTK', figures, ARGS);
    for (const f of figures) expect(f.written).toBe(ARGS.copies);
  });
});

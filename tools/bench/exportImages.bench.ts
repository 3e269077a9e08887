import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// Export Images of many pictures to a memory target, in both engines,
// beside the same writes bare: the names the export wrote, each with its
// picture's bytes, awaited one after another into a fresh memory target.
// Both sides run first once each (bare first, so neither rides on code the
// other compiled but the target's), then in alternating rounds (bare, ours,
// ours, bare, ...), the median of each printed. The export runs as the
// command does: its progress text made as the toast's, a page turn between
// slices; its longest stretch without a turn is its stall. Each side's
// names are new strings each run. Three name sets: plain ASCII names,
// names with Cyrillic letters and an emoji, and a camera's upper-case names.
// KOLVEX_BENCH_IMAGES_COPIES=n pictures (2,000), KOLVEX_BENCH_IMAGES_ROUNDS=n
// rounds of each (12), KOLVEX_BENCH_IMAGES_PASSES=n runs timed together in
// each round (10).

interface ImagesArgs {
  copies: number;
  rounds: number;
  passes: number;
}

interface SideFigures {
  firstMs: number;
  medianMs: number;
  minMs: number;
  maxMs: number;
}

interface ImagesFigures {
  names: string;
  ours: SideFigures;
  bare: SideFigures;
  /** The bare writes of the same name strings every pass. */
  keptNames: SideFigures;
  longestStallMs: number;
  written: number;
  progressText: string;
}

async function exportImagesScenes(args: ImagesArgs): Promise<ImagesFigures[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { exportItemImages } = await load('/playback-export/exportItemImages.ts');
  const { MemoryExportTarget } = await load('/playback-export/exportTargets.ts');
  const { yieldToPage } = await load('/model/yieldToPage.ts');

  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 48;
  const g = canvas.getContext('2d')!;
  g.fillStyle = '#3070c0';
  g.fillRect(0, 0, 64, 48);
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg', 0.9));
  const photo = new Uint8Array(await blob.arrayBuffer());

  const median = (values: number[]) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  };
  const count = (n: number) => n.toLocaleString('en-US');
  const sets: [string, (i: number) => string][] = [
    ['ASCII ("photo-17.jpg")', (i) => `photo-${i}.jpg`],
    ['non-ASCII ("фото ✅ 17.jpg")', (i) => `фото ✅ ${i}.jpg`],
    // A camera's names: the file name is not the item's own (".JPG" → ".jpg").
    ['camera ("IMG_0017.JPG")', (i) => `IMG_${String(i).padStart(4, '0')}.JPG`],
  ];
  const out: ImagesFigures[] = [];
  for (const [label, nameOf] of sets) {
    const items = Array.from({ length: args.copies }, (_, i) => {
      const item = new BoardItem('image');
      item.name = nameOf(i);
      item.originalData = photo;
      item.originalUTI = 'public.jpeg';
      return item;
    });
    let names: string[] = [];
    let progressText = `Exporting images… 0 of ${count(items.length)}`;
    let longestStallMs = 0;
    // Each sample is `passes` runs, each into a fresh target, as the
    // clocks read in steps of 0.1 ms (Chromium) or 1 ms (WebKitGTK).
    const ours = async (): Promise<number> => {
      let ms = 0;
      for (let pass = 0; pass < args.passes; pass++) {
        // New copies of the items' names, as the bare side writes new
        // strings: the engine keeps a string's hash once made, so names
        // used in the last run would be found for less.
        for (const item of items) item.name = item.name.split('').join('');
        const target = new MemoryExportTarget();
        let last = performance.now();
        const t0 = last;
        const result = await exportItemImages({
          items,
          target,
          pngOf: async () => null,
          onProgress: (done: number, total: number) => (progressText = `Exporting images… ${count(done)} of ${count(total)}`),
          between: async () => {
            longestStallMs = Math.max(longestStallMs, performance.now() - last);
            await yieldToPage();
            last = performance.now();
          },
        });
        const end = performance.now();
        longestStallMs = Math.max(longestStallMs, end - last);
        ms += end - t0;
        if (result.failures.length > 0 || result.written.length !== items.length) throw new Error(`export failed: ${result.failures[0]}`);
        names = result.written;
      }
      return ms / args.passes;
    };
    // The same writes bare: the names the export wrote, each with its
    // item's bytes, awaited one after another into a fresh target. With
    // `fresh`, each pass writes new copies of the name strings (made before
    // the clock starts), as each export makes its names anew; without, the
    // same strings every pass, whose hashes the engine keeps from the last.
    const bare = async (fresh: boolean): Promise<number> => {
      let ms = 0;
      for (let pass = 0; pass < args.passes; pass++) {
        const written = fresh ? names.map((name) => name.split('').join('')) : names;
        const target = new MemoryExportTarget();
        const t0 = performance.now();
        for (let i = 0; i < items.length; i++) await target.writeFile(written[i], items[i].originalData);
        ms += performance.now() - t0;
      }
      return ms / args.passes;
    };
    // The bare side writes the names the export writes: made here for its
    // first run, so that it runs before any of the export's code, and
    // checked against the export's own once it ran.
    const expected = items.map((item: { name: string }) => `${item.name.slice(0, item.name.lastIndexOf('.'))}.jpg`);
    names = expected;
    const firstBare = await bare(true);
    const firstOurs = await ours();
    if (names.some((name, i) => name !== expected[i])) throw new Error(`the export wrote other names than the bare writes: ${names[0]}`);
    const times = { ours: [] as number[], bare: [] as number[], kept: [] as number[] };
    for (let round = 0; round < args.rounds; round++) {
      const order = round % 2 === 0 ? (['bare', 'kept', 'ours'] as const) : (['ours', 'kept', 'bare'] as const);
      for (const side of order) times[side].push(side === 'ours' ? await ours() : await bare(side === 'bare'));
    }
    const side = (first: number, values: number[]): SideFigures => ({ firstMs: first, medianMs: median(values), minMs: Math.min(...values), maxMs: Math.max(...values) });
    out.push({ names: label, ours: side(firstOurs, times.ours), bare: side(firstBare, times.bare), keptNames: side(NaN, times.kept), longestStallMs, written: names.length, progressText });
  }
  return out;
}

function print(engine: string, figures: ImagesFigures[], args: ImagesArgs): void {
  console.log(
    `\nExport Images to a memory target in ${engine} (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}), ` +
      `${args.copies} pictures, ms per export: the first run, then the median (min-max) of ${args.rounds} rounds of ${args.passes} runs each`,
  );
  console.log('  bare: the same names and bytes written bare, new name strings each run; kept: the same name strings every run');
  console.log('names                          ours first  bare first  ours median (min-max)     bare median (min-max)     kept median (min-max)   ours/bare  ours/kept  longest stall');
  const range = (s: SideFigures) => `${s.medianMs.toFixed(2)} (${s.minMs.toFixed(2)}-${s.maxMs.toFixed(2)})`.padStart(24);
  const ratio = (a: SideFigures, b: SideFigures) => `${(a.medianMs / Math.max(0.001, b.medianMs)).toFixed(2)}x`.padStart(9);
  for (const f of figures) {
    console.log(
      `${f.names.padEnd(30)} ${f.ours.firstMs.toFixed(2).padStart(10)} ${f.bare.firstMs.toFixed(2).padStart(11)}  ${range(f.ours)}  ${range(f.bare)}  ${range(f.keptNames)}  ` +
        `${ratio(f.ours, f.bare)}  ${ratio(f.ours, f.keptNames)} ${f.longestStallMs.toFixed(1).padStart(10)} ms`,
    );
  }
  console.log(`  last progress text: ${figures[0]?.progressText}`);
}

describe('Export Images to a memory target', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  const ARGS: ImagesArgs = {
    copies: Number(process.env.KOLVEX_BENCH_IMAGES_COPIES) > 0 ? Number(process.env.KOLVEX_BENCH_IMAGES_COPIES) : 2000,
    rounds: Number(process.env.KOLVEX_BENCH_IMAGES_ROUNDS) > 0 ? Number(process.env.KOLVEX_BENCH_IMAGES_ROUNDS) : 12,
    passes: Number(process.env.KOLVEX_BENCH_IMAGES_PASSES) > 0 ? Number(process.env.KOLVEX_BENCH_IMAGES_PASSES) : 10,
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

import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { describe, expect, it } from 'vitest';

// Export Images to a memory target beside the same writes at once, in
// JavaScriptCore (the host's engine) with a clock that can read one call:
// the page's reads whole ms, and a call takes about 0.3, so the page bench
// (exportImages.bench.ts) reads sums and medians of calls that fall in the
// engine's two states. Here each call is timed alone by this thread's CPU
// time (tools/bench/jsc_call_by_call.py), and the tenth percentile reads the
// quick state: the same calls without the collector's work that slows
// both sides in its span.
// The sides, call by call: "at once" writes the export's names, made
// beforehand, through writeFileNow; "ours" is exportItemImages with its
// progress text made by the toast's own function; "ours (text by
// toLocaleString)" the same with the text made as it was before, by
// toLocaleString('en-US') per count (the tree's own where it has no
// imageExportProgressText), which JavaScriptCore makes a new formatter for
// each time.
// KOLVEX_BENCH_JSC_CALLS=n calls a side (300).

const FRONTEND = new URL('../../frontend/', import.meta.url).pathname;
const RUNNER = new URL('./jsc_call_by_call.py', import.meta.url).pathname;

// The page's side: runs in the engine after the bundle, which sets K.
const PAGE = String.raw`
const photo = new Uint8Array(2000);
photo.set([255, 216, 255, 224, 0, 16, 74, 70, 73, 70]);
// A new flat string with the same text, its hash not yet made, as the page bench makes them.
const unitsOf = (name) => Array.from({ length: name.length }, (_, i) => name.charCodeAt(i));
const fresh = (units) => String.fromCharCode.apply(null, units);
const sets = {
  ascii: (i) => 'photo-' + i + '.jpg',
  nonascii: (i) => 'фото ✅ ' + i + '.jpg',
  camera: (i) => 'IMG_' + String(i).padStart(4, '0') + '.JPG',
};
const count = (n) => n.toLocaleString('en-US');
const localeText = (done, total) => 'Exporting images… ' + count(done) + ' of ' + count(total);
const ownText = K.imageExportProgressText || localeText;
let run = null;
let text = '';
globalThis.done = 0;
globalThis.setUp = (set) => {
  const names = Array.from({ length: COPIES }, (_, i) => sets[set](i));
  const items = names.map(() => {
    const item = new K.BoardItem('image');
    item.originalData = photo;
    item.originalUTI = 'public.jpeg';
    return item;
  });
  run = { items, itemUnits: names.map(unitsOf), fileUnits: names.map((n) => unitsOf(n.slice(0, n.lastIndexOf('.')) + '.jpg')), files: [], target: null };
  return COPIES;
};
globalThis.prepare = () => {
  for (let i = 0; i < run.items.length; i++) run.items[i].name = fresh(run.itemUnits[i]);
  run.files = run.fileUnits.map(fresh);
  run.target = new K.MemoryExportTarget();
};
const ours = (textOf) => () => {
  K.exportItemImages({ items: run.items, target: run.target, pngOf: async () => null, onProgress: (d, t) => (text = textOf(d, t)), between: async () => {} })
    .then((result) => (done = result.written.length));
};
globalThis.V = {
  'at once': () => {
    const { items, files, target } = run;
    for (let i = 0; i < items.length; i++) if (!target.writeFileNow(files[i], items[i].originalData)) throw new Error('refused ' + files[i]);
    done = items.length;
  },
  ours: ours(ownText),
  'ours (text by toLocaleString)': ours(localeText),
};
`;

interface SetTimes {
  set: string;
  times: Record<string, { wall: number[]; cpu: number[] }>;
}

const SIDES = ['at once', 'ours', 'ours (text by toLocaleString)'];

function hasJsc(): boolean {
  return spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('JavaScriptCore', '4.1')"]).status === 0;
}

describe('Export Images in JavaScriptCore, call by call', () => {
  it.skipIf(!hasJsc())('prints ours beside the writes at once, each call timed alone', { timeout: 600_000 }, async () => {
    const copies = 2000;
    const calls = Number(process.env.KOLVEX_BENCH_JSC_CALLS) > 0 ? Number(process.env.KOLVEX_BENCH_JSC_CALLS) : 300;
    const dir = mkdtempSync(join(tmpdir(), 'kolvex-jsc-bench-'));
    try {
      const entry = join(dir, 'entry.js');
      writeFileSync(
        entry,
        [
          `export { BoardItem } from '${FRONTEND}model/BoardItem.ts';`,
          `export * from '${FRONTEND}playback-export/exportItemImages.ts';`,
          `export { MemoryExportTarget } from '${FRONTEND}playback-export/exportTargets.ts';`,
        ].join('\n'),
      );
      await build({
        configFile: false,
        logLevel: 'silent',
        build: { lib: { entry, formats: ['iife'], name: 'K', fileName: () => 'bundle.js' }, outDir: dir, emptyOutDir: false, minify: false },
      });
      // The engine alone has no TextDecoder (made at load by the name
      // module, used only for SVG) and no MessageChannel (never reached: no
      // call runs a slice long).
      const prelude = 'globalThis.TextDecoder = class { decode() { return ""; } };\nconst COPIES = ' + copies + ';\n';
      const script = join(dir, 'script.js');
      writeFileSync(script, prelude + readFileSync(join(dir, 'bundle.js'), 'utf8') + PAGE);
      const out = spawnSync('/usr/bin/python3', [RUNNER, script, 'ascii,nonascii,camera', SIDES.join(','), String(calls)], { encoding: 'utf8', maxBuffer: 64 << 20 });
      if (out.status !== 0) throw new Error(`JavaScriptCore run failed: ${out.stderr.slice(-2000)}`);
      const sets = out.stdout.trim().split('\n').map((line) => JSON.parse(line) as SetTimes);
      const at = (values: number[], q: number) => [...values].sort((a, b) => a - b)[Math.floor(q * values.length)];
      const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);
      console.log(
        `\nExport Images to a memory target in JavaScriptCore, call by call (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}), ${copies} pictures, ${calls} calls a side; ` +
          'us a call by this thread\'s CPU time: tenth percentile (the quick state), median; then ÷ at once: of the tenth percentiles, of the medians, of the sums',
      );
      for (const { set, times } of sets) {
        const floor = times['at once'].cpu;
        console.log(`  ${set}`);
        for (const side of SIDES) {
          const cpu = times[side].cpu;
          const ratios = side === 'at once' ? '' : `   ÷ at once ${(at(cpu, 0.1) / at(floor, 0.1)).toFixed(2)}x, ${(at(cpu, 0.5) / at(floor, 0.5)).toFixed(2)}x, ${(sum(cpu) / sum(floor)).toFixed(2)}x`;
          console.log(`    ${side.padEnd(30)} ${at(cpu, 0.1).toFixed(0).padStart(6)} ${at(cpu, 0.5).toFixed(0).padStart(6)}${ratios}`);
        }
        expect(times.ours.cpu.length).toBe(calls);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

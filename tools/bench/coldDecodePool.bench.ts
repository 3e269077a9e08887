import { readdirSync, readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';
import { webProcesses } from './processMemory.ts';
import { coldDecodePool, type ColdDecodePoolArgs, type ColdDecodePoolResult } from './coldDecodePoolPage.ts';

// What a fresh decode worker's first photos cost against a warm one's: a
// pool of the page's decode workers (one per lane, as many as an open
// runs) decoding 6000 x 4500 photo-like JPEGs to thumbnails, started cold
// (as the open's fill meets the workers the read left idle) or each
// warmed by one untimed photo (as the open's floor has them). In
// WebKitGTK a fresh worker runs our JPEG decoder until the engine has
// compiled it, on compiler threads the whole web process shares; the run
// also prints those threads' CPU seconds (read from /proc), the compile
// work the cold pool costs. Each run is a fresh web process.
// KOLVEX_BENCH_COLD_WORKERS (default 7), _PHOTOS (default 28), _RUNS
// (default 2, each cold then warm); _POOLS=cold or warm for one of them.
// KOLVEX_BENCH_COLD_WARMED=<n> warms n workers of the cold pool first (an
// open's fill meets the read-ahead's few warm workers and the rest fresh);
// KOLVEX_BENCH_COLD_AT_ONCE=<n>[,<n>...] the pool's fresh workers decoding
// their first photo at once, for each run in turn (0: the pool's own).

const WORKERS = Number(process.env.KOLVEX_BENCH_COLD_WORKERS ?? 7);
const PHOTOS = Number(process.env.KOLVEX_BENCH_COLD_PHOTOS ?? 28);
const RUNS = Number(process.env.KOLVEX_BENCH_COLD_RUNS ?? 2);
const POOLS = (process.env.KOLVEX_BENCH_COLD_POOLS ?? 'cold,warm').split(',').map((pool) => pool === 'warm');
const WARMED = Number(process.env.KOLVEX_BENCH_COLD_WARMED ?? 0);
const AT_ONCE = (process.env.KOLVEX_BENCH_COLD_AT_ONCE ?? '0').split(',').map(Number);
const atOnce = (run: number) => AT_ONCE[run % AT_ONCE.length];
const args = (warm: boolean, run: number): ColdDecodePoolArgs => ({
  width: 6000,
  height: 4500,
  workers: WORKERS,
  photos: PHOTOS,
  warm,
  warmed: WARMED,
  coldAtOnce: atOnce(run),
});
const load = () => loadavg().map((n) => n.toFixed(1)).join(', ');
const median = (list: number[]) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted.length ? sorted[sorted.length >> 1] : NaN;
};

/**
 * CPU seconds of each thread of a process, from /proc, folded into `seen`
 * by thread id: a worker's thread that has ended keeps its last figure.
 */
function sampleThreads(pid: number, seen: Map<string, { group: string; seconds: number }>): void {
  const tick = 100;
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const seconds = (Number(fields[11]) + Number(fields[12])) / tick;
        seen.set(tid, { group: name.replace(/\s*\d+$/, ''), seconds: Math.max(seconds, seen.get(tid)?.seconds ?? 0) });
      } catch {
        // The thread ended while we looked.
      }
    }
  } catch {
    // The process ended.
  }
}

/** The seconds of each thread group. */
function groupSeconds(seen: Map<string, { group: string; seconds: number }>): Map<string, number> {
  const out = new Map<string, number>();
  for (const { group, seconds } of seen.values()) out.set(group, (out.get(group) ?? 0) + seconds);
  return out;
}

function print(engine: string, warm: boolean, run: number, r: ColdDecodePoolResult, threads?: Map<string, number>): void {
  const first = median(r.firstMs);
  const rest = median(r.restMs);
  const groups = threads ? [...threads].filter(([name]) => /JIT|Worker/.test(name)).map(([name, s]) => `${name} ${s.toFixed(2)} s`).join(', ') : '';
  console.log(
    `${engine} ${warm ? 'warm' : WARMED ? `cold but ${WARMED} warmed` : 'cold'}, ${atOnce(run) || 'default'} fresh at once: ` +
      `${PHOTOS} photos on ${WORKERS} workers in ${r.wallMs.toFixed(0)} ms; ` +
      `first per worker ${r.firstMs.map((ms) => ms.toFixed(0)).join(' / ')} ms (median ${first.toFixed(0)}), the rest median ${rest.toFixed(0)} ms, ` +
      `first ÷ rest ${(first / rest).toFixed(2)}${r.failed ? `, ${r.failed} FAILED` : ''}${groups ? `; CPU ${groups}` : ''} (load ${load()})`,
  );
}

describe('a fresh decode pool against a warm one', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints cold and warm pools in Chromium', async () => {
    for (let run = 0; run < RUNS; run++) {
      for (const warm of POOLS) {
        // A fresh page each time: its workers and their compiled code go with it.
        await page.reload();
        const result = await page.evaluate(coldDecodePool, args(warm, run));
        print('Chromium', warm, run, result);
        expect(result.failed).toBe(0);
      }
    }
  });

  it.skipIf(!HAS_WEBKIT)('prints cold and warm pools in WebKitGTK, with its compiler threads\' CPU', async () => {
    for (let run = 0; run < RUNS; run++) {
      for (const warm of POOLS) {
        let root = 0;
        const seen = new Map<string, { group: string; seconds: number }>();
        const sampler = setInterval(() => {
          const [web] = root ? webProcesses(root) : [];
          if (web) sampleThreads(web, seen);
        }, 50);
        try {
          const result = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, coldDecodePool, args(warm, run), { onStart: (pid) => (root = pid) });
          print('WebKitGTK', warm, run, result, groupSeconds(seen));
          expect(result.failed).toBe(0);
        } finally {
          clearInterval(sampler);
        }
      }
    }
  });
});

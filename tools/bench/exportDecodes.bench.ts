import { loadavg } from 'node:os';
import { describe, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { MIB, RssSampler } from './processMemory.ts';

// Export Board's decodes alone, nothing drawn, in Chromium: 2,000 decodes
// of one 1600 x 1200 JPEG at 192 x 144 through decode workers, as bitmaps,
// each closed as it comes, with as many in flight as the export keeps
// ahead. Printed: the time, and how much the renderer grew while they ran
// and what it still held once the workers had gone idle and ended. Each
// case runs in a browser of its own, so no case inherits another's memory.
// KOLVEX_BENCH_DECODES=n decodes (2,000).

interface DecodeCase {
  label: string;
  /** Workers in the pool; 0: the page's own pool, as the export used it. */
  workers: number;
  ahead: number;
  /** The photo goes to the worker as a copy of its bytes, never as a Blob. */
  bytes?: boolean;
}

interface DecodeFigures {
  ms: number;
  startedAt: number;
  endedAt: number;
  idleAt: number;
  workers: number;
}

async function decodeScene(args: { decodes: number; c: DecodeCase }): Promise<DecodeFigures> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { gradientPicture } = await load('/test/benchPictures.ts');
  const { OffThreadDecoderPool, offThreadDecoder } = await load('/model/decoding/decodeOffThread.ts');
  const photo: Uint8Array = await gradientPicture(1600, 1200, 5, 'image/jpeg');
  const pool = args.c.workers > 0 ? new OffThreadDecoderPool(args.c.workers, { usesBlobs: !args.c.bytes }) : offThreadDecoder();
  const one = async () => {
    const decoded = await pool.decode(photo, 'image/jpeg', 192, 144, 1600 * 1200, true);
    if (!decoded?.bitmap) throw new Error('no bitmap from the worker');
    decoded.bitmap.close();
  };
  // Warm: each worker started and its code compiled before the clock.
  await Promise.all(Array.from({ length: pool.size }, one));
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const startedAt = Date.now();
  const t0 = performance.now();
  const ahead: Promise<void>[] = [];
  let next = 0;
  for (let i = 0; i < args.decodes; i++) {
    while (next < args.decodes && ahead.length < args.c.ahead) {
      ahead.push(one());
      next++;
    }
    await ahead.shift();
  }
  const ms = performance.now() - t0;
  const endedAt = Date.now();
  // The workers end after a second idle.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  return { ms, startedAt, endedAt, idleAt: Date.now(), workers: pool.size };
}

const CASES: DecodeCase[] = [
  { label: "the page's pool, 4 ahead", workers: 0, ahead: 4 },
  { label: '4 workers, 4 ahead', workers: 4, ahead: 4 },
  { label: '2 workers, 4 ahead', workers: 2, ahead: 4 },
  { label: '1 worker, 4 ahead', workers: 1, ahead: 4 },
  { label: '1 worker, 1 ahead', workers: 1, ahead: 1 },
  { label: '4 workers, 4 ahead, bytes', workers: 4, ahead: 4, bytes: true },
  { label: '3 workers, 4 ahead, bytes', workers: 3, ahead: 4, bytes: true },
  { label: '2 workers, 4 ahead, bytes', workers: 2, ahead: 4, bytes: true },
];

const DECODES = Number(process.env.KOLVEX_BENCH_DECODES) > 0 ? Number(process.env.KOLVEX_BENCH_DECODES) : 2000;
const ONLY = process.env.KOLVEX_BENCH_DECODE_CASES ?? '';

describe("Export Board's decodes alone in Chromium", () => {
  for (const c of CASES.filter((one) => one.label.includes(ONLY))) {
    describe(c.label, () => {
      let page: Page;
      openHarnessPerSuite((opened) => (page = opened));
      it(`prints the renderer's growth: ${c.label}`, { timeout: 600_000 }, async () => {
        const sampler = new RssSampler(() => process.pid, 20);
        let f: DecodeFigures;
        try {
          f = await page.evaluate(decodeScene, { decodes: DECODES, c });
        } finally {
          sampler.stop();
        }
        const MB = (bytes: number) => (bytes / MIB).toFixed(0);
        const base = sampler.at(f.startedAt);
        console.log(
          `${c.label.padEnd(28)} (${f.workers} workers): ${DECODES} decodes ${f.ms.toFixed(0)} ms, renderer grew ${MB(sampler.peak(f.startedAt, f.endedAt) - base)} MiB, ` +
            `${MB(sampler.at(f.idleAt) - base)} MiB after the workers ended; load ${loadavg()[0].toFixed(1)}`,
        );
      });
    });
  }
});

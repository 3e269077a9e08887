import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { MIB, RssSampler } from './processMemory.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// The export drawing worker alone, in both engines: a 9008 x 8960 canvas
// opened there with a background, then 2,000 distinct 192 x 144 pictures
// (made on the page, handed over) drawn one at a time in a 45 x 45 grid,
// as Export Board of 2,000 photo copies draws them, and the canvas closed.
// Prints the drawing time and how much the web process grew from the open
// to the close (the canvas itself is w x h x 4 = 307.9 MiB), so the
// drawing's own cost shows without the decodes around it. Then the canvas
// is encoded as Export Board encodes it (PNG; KOLVEX_BENCH_FORMAT=jpeg
// for JPEG at 0.9; KOLVEX_BENCH_DRAW_ONLY=1 closes it instead), and the
// growth while encoding is printed apart. KOLVEX_BENCH_ENCODE_BY=strips
// (or the older KOLVEX_BENCH_PNG_BY=strips) makes our strip encoder write
// it, as it did before the worker's canvas encoder was asked for that
// format (PNG in WebKitGTK, JPEG in both).

interface DrawFigures {
  drawMs: number;
  startedAt: number;
  endedAt: number;
  encodeMs: number;
  encodedAt: number;
  encoder: string;
  bytes: number;
}

async function drawWorkerScene({ count, encode, settle, byStrips, type }: { count: number; encode: boolean; settle: boolean | null; byStrips: boolean; type: string }): Promise<DrawFigures> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { WorkerExportCanvas } = await load('/playback-export/WorkerExportCanvas.ts');
  const side = Math.ceil(Math.sqrt(count));
  const startedAt = Date.now();
  const remote = await WorkerExportCanvas.open({ width: 9008, height: 8960, alpha: false, background: '#3a3a3a', ...(settle === null ? {} : { settle }) });
  if (!remote) throw new Error('no drawing worker here');
  const picture = new OffscreenCanvas(192, 144);
  const g = picture.getContext('2d')!;
  const t0 = performance.now();
  for (let i = 0; i < count; i++) {
    g.fillStyle = `rgb(${i % 255},${(i * 7) % 255},${(i * 13) % 255})`;
    g.fillRect(0, 0, 192, 144);
    const bitmap = picture.transferToImageBitmap();
    await remote.draw([{ image: 0, args: [(i % side) * 200, Math.floor(i / side) * 200, 192, 144] }], [bitmap], [null]);
  }
  const drawMs = performance.now() - t0;
  const endedAt = Date.now();
  if (!encode) {
    remote.close();
    return { drawMs, startedAt, endedAt, encodeMs: 0, encodedAt: endedAt, encoder: '', bytes: 0 };
  }
  const t1 = performance.now();
  const file = await remote.encode(type, 0.9, false, !byStrips);
  if (file.type !== type) throw new Error(`asked ${type}, got ${file.type}`);
  return { drawMs, startedAt, endedAt, encodeMs: performance.now() - t1, encodedAt: Date.now(), encoder: file.encoder, bytes: file.bytes.byteLength };
}

const ENCODE = process.env.KOLVEX_BENCH_DRAW_ONLY !== '1';
// KOLVEX_BENCH_SETTLE=1 or 0: a pixel read after each picture, or none, whatever the engine's default.
const SETTLE = process.env.KOLVEX_BENCH_SETTLE === undefined ? null : process.env.KOLVEX_BENCH_SETTLE === '1';
const ENCODE_BY = process.env.KOLVEX_BENCH_ENCODE_BY ?? process.env.KOLVEX_BENCH_PNG_BY;
const BY_STRIPS = ENCODE_BY === 'strips';
const TYPE = process.env.KOLVEX_BENCH_FORMAT === 'jpeg' ? 'image/jpeg' : 'image/png';

function print(engine: string, f: DrawFigures, sampler: RssSampler): void {
  const growth = sampler.peak(f.startedAt, f.endedAt) - sampler.at(f.startedAt);
  console.log(
    `\nexport drawing worker in ${engine}${SETTLE === null ? '' : SETTLE ? ', a pixel read after each picture' : ', no pixel read after each picture'} (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')}): 2,000 pictures drawn in ${f.drawMs.toFixed(0)} ms, ` +
      `web process grew ${(growth / MIB).toFixed(1)} MiB from the open (canvas 307.9 MiB)`,
  );
  if (f.encodedAt > f.endedAt) {
    const encoding = sampler.peak(f.endedAt, f.encodedAt) - sampler.at(f.startedAt);
    console.log(`  ${TYPE === 'image/png' ? 'PNG' : 'JPEG'} by ${f.encoder} in ${f.encodeMs.toFixed(0)} ms, ${(f.bytes / MIB).toFixed(1)} MiB; peak growth from the open while encoding ${(encoding / MIB).toFixed(1)} MiB`);
  }
}

describe('export drawing worker', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints drawing time and growth in Chromium', { timeout: 300_000 }, async () => {
    const sampler = new RssSampler(() => process.pid, 20);
    try {
      const figures = await page.evaluate(drawWorkerScene, { count: 2000, encode: ENCODE, settle: SETTLE, byStrips: BY_STRIPS, type: TYPE });
      print('Chromium', figures, sampler);
      expect(figures.drawMs).toBeGreaterThan(0);
    } finally {
      sampler.stop();
    }
  });

  it.skipIf(!HAS_WEBKIT)('prints drawing time and growth in WebKitGTK', { timeout: 600_000 }, async () => {
    let root = 0;
    const sampler = new RssSampler(() => root, 20);
    try {
      const figures = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, drawWorkerScene, { count: 2000, encode: ENCODE, settle: SETTLE, byStrips: BY_STRIPS, type: TYPE }, { onStart: (pid) => (root = pid), timeoutS: 550 });
      print('WebKitGTK', figures, sampler);
      expect(figures.drawMs).toBeGreaterThan(0);
    } finally {
      sampler.stop();
    }
  });
});

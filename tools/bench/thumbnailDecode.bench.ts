import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';
import { browserPid, RssSampler } from './processMemory.ts';
import { thumbnailDecodes, type ThumbnailDecodeArgs, type RoadFigures } from './thumbnailDecodePage.ts';

// Whether decoding at a reduced size is cheaper for thumbnails, per engine:
// a 6000 x 4500 photo-like JPEG to a 320-pixel thumbnail in a worker, by
// each road the engine offers - the whole picture decoded then drawn
// smaller at high quality (the thumbnails' road), createImageBitmap with
// resizeWidth/resizeHeight, our own reduced JPEG decoder (the decode
// worker's road in WebKitGTK) and ImageDecoder with desiredWidth/Height
// (Chromium only). Per road: time per decode, the web process's peak
// resident memory beyond its size before the road, and how far the
// thumbnail's pixels are from the whole decode drawn smaller. The same
// for the stress board's 6000 x 4500 PNG: the whole decode, resize, our
// streaming reduced PNG decoder, and the page's decode worker as this
// build has it (run the same bench on an older build for a pair).

const RUNS = Number(process.env.KOLVEX_BENCH_THUMBNAIL_RUNS ?? 3);
const ARGS: ThumbnailDecodeArgs = { width: 6000, height: 4500, thumbnail: 320, runs: RUNS, pauseMs: 1500 };
const PNG_ARGS: ThumbnailDecodeArgs = { ...ARGS, format: 'png' };
const MIB = 1024 * 1024;
const load = () => loadavg().map((n) => n.toFixed(1)).join(', ');

function print(engine: string, jpegBytes: number, roads: RoadFigures[], sampler: RssSampler, format = 'JPEG'): void {
  console.log(`\nthumbnail of a ${ARGS.width} x ${ARGS.height} ${format} (${(jpegBytes / MIB).toFixed(1)} MiB) to ${ARGS.thumbnail} px in a worker, ${engine} (load ${load()})`);
  console.log('road            ms per decode (each run)      peak beyond before   pixels from the whole decode drawn smaller');
  for (const r of roads) {
    if (!r.available) {
      console.log(`${r.road.padEnd(15)} not available${r.error ? ` (${r.error})` : ''}`);
      continue;
    }
    const before = sampler.at(r.startAt);
    const peak = sampler.peak(r.startAt, r.endAt + 200);
    const ms = r.ms.map((m) => m.toFixed(0)).join(' / ');
    console.log(`${r.road.padEnd(15)} ${ms.padEnd(29)} ${((peak - before) / MIB).toFixed(0).padStart(8)} MiB ${r.road === 'whole' ? '(the reference)'.padStart(26) : `${r.difference.toFixed(2)} of 255`.padStart(26)}`);
  }
}

describe('reduced-size decoding for thumbnails', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints time, memory and pixels of each road in Chromium', async () => {
    const sampler = new RssSampler(browserPid, 20);
    try {
      const { jpegBytes, roads } = await page.evaluate(thumbnailDecodes, ARGS);
      print('Chromium', jpegBytes, roads, sampler);
      expect(roads.find((r) => r.road === 'whole')?.available).toBe(true);
    } finally {
      sampler.stop();
    }
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', async () => {
    let root = 0;
    const sampler = new RssSampler(() => root, 20);
    try {
      const { jpegBytes, roads } = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, thumbnailDecodes, ARGS, { onStart: (pid) => (root = pid) });
      print('WebKitGTK', jpegBytes, roads, sampler);
      expect(roads.find((r) => r.road === 'whole')?.available).toBe(true);
    } finally {
      sampler.stop();
    }
  });

  it('prints the same for the stress board\'s PNG in Chromium', async () => {
    const sampler = new RssSampler(browserPid, 20);
    try {
      const { jpegBytes, roads } = await page.evaluate(thumbnailDecodes, PNG_ARGS);
      print('Chromium', jpegBytes, roads, sampler, 'PNG');
      expect(roads.find((r) => r.road === 'decodeWorker')?.available).toBe(true);
    } finally {
      sampler.stop();
    }
  });

  it.skipIf(!HAS_WEBKIT)('prints the same for the stress board\'s PNG in WebKitGTK', async () => {
    let root = 0;
    const sampler = new RssSampler(() => root, 20);
    try {
      const { jpegBytes, roads } = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, thumbnailDecodes, PNG_ARGS, { onStart: (pid) => (root = pid) });
      print('WebKitGTK', jpegBytes, roads, sampler, 'PNG');
      expect(roads.find((r) => r.road === 'decodeWorker')?.available).toBe(true);
    } finally {
      sampler.stop();
    }
  });
});

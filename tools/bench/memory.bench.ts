import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { openPhotoBoard, type OpenPhotoBoardArgs, type OpenPhotoBoardResult } from './openPhotoBoard.ts';
import { MIB, RssSampler } from './processMemory.ts';
import { HAS_WEBKIT, runInWebKit } from './runInWebKit.ts';

// Memory of the web process (Chromium's renderer, WebKitGTK's web process)
// while a board of 6000 x 4500 photos opens and stays open: its peak beside
// the board's file size, and what each kept thumbnail costs beside its own
// pixels (4 bytes each). Held memory is read 3 s after the open, without a
// forced collection, so garbage of the open may still count.
const ARGS: OpenPhotoBoardArgs = { photos: 24, width: 6000, height: 4500 };

function print(engine: string, r: OpenPhotoBoardResult, sampler: RssSampler): void {
  const before = sampler.at(r.startAt);
  const peak = sampler.peak(r.startAt, r.settledAt);
  const held = sampler.at(r.settledAt);
  // The items keep their files' bytes (saving writes them back); the rest is pictures.
  const perThumb = (held - before - r.fileBytes) / Math.max(1, r.thumbnails);
  const ownBytes = (r.thumbnailPixels * 4) / Math.max(1, r.thumbnails);
  console.log(
    `\nopen ${ARGS.photos} photos of ${ARGS.width} x ${ARGS.height} in ${engine} (ImageDecoder: ${r.hasImageDecoder ? 'yes' : 'no'}): ` +
      `${(r.fileBytes / MIB).toFixed(1)} MiB of files, ${r.thumbnails} thumbnails in ${r.openMs.toFixed(0)} ms\n` +
      `  web process: ${(before / MIB).toFixed(0)} MiB before, peak +${((peak - before) / MIB).toFixed(0)} MiB ` +
      `(${((peak - before) / r.fileBytes).toFixed(2)}x the files), held +${((held - before) / MIB).toFixed(0)} MiB after 3 s ` +
      `(${((held - before) / r.fileBytes).toFixed(2)}x the files)\n` +
      `  per kept thumbnail, beside the files' bytes the items keep: ${(perThumb / MIB).toFixed(2)} MiB held, its own pixels ${(ownBytes / MIB).toFixed(2)} MiB (${(perThumb / ownBytes).toFixed(2)}x)`,
  );
}

describe('photo board memory', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints the renderer memory of opening 24 photos in Chromium', async () => {
    // Playwright started this run's Chromium below this process.
    const sampler = new RssSampler(() => process.pid);
    try {
      const r = await page.evaluate(openPhotoBoard, ARGS);
      print('Chromium', r, sampler);
      expect(r.thumbnails).toBe(ARGS.photos);
    } finally {
      sampler.stop();
    }
  });

  it.skipIf(!HAS_WEBKIT)('prints the web process memory of the same in WebKitGTK', async () => {
    let root = 0;
    const sampler = new RssSampler(() => root);
    try {
      const r = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, openPhotoBoard, ARGS, { onStart: (pid) => (root = pid) });
      print('WebKitGTK', r, sampler);
      expect(r.thumbnails).toBe(ARGS.photos);
    } finally {
      sampler.stop();
    }
  });
});

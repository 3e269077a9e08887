import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { openPhotoBoard, type OpenPhotoBoardArgs, type OpenPhotoBoardResult } from './openPhotoBoard.ts';
import { MIB, RssSampler } from './processMemory.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// Memory of the web process (Chromium's renderer, WebKitGTK's web process)
// while a board of 6000 x 4500 photos opens and stays open: its peak beside
// the board's file size, and what each kept thumbnail costs beside its own
// pixels (4 bytes each), measured on thumbnails decoded alone. Memory after
// the open is read 3 s later, without a forced collection, so garbage of
// the open (its board text) may still count.
const ARGS: OpenPhotoBoardArgs = { photos: 24, width: 6000, height: 4500 };
// The boards the desktop host opens in tools/bench/host_photo_board.py, here
// in Chromium: 64 photos (200 MiB of pictures) and 1,000 smaller photos
// (their board text must stay within Chromium's longest string, 512 MiB).
const BOARDS: OpenPhotoBoardArgs[] = [
  { photos: 64, width: 6000, height: 4500, aloneThumbnails: 0 },
  { photos: 1000, width: 1600, height: 1200, aloneThumbnails: 0, quality: 0.8 },
];

function print(engine: string, args: OpenPhotoBoardArgs, r: OpenPhotoBoardResult, sampler: RssSampler): void {
  const alone = args.aloneThumbnails ?? args.photos;
  const thumbsBefore = sampler.at(r.thumbsAt);
  const perThumb = (sampler.at(r.thumbsHeldAt) - thumbsBefore) / Math.max(1, alone);
  const ownBytes = (r.thumbnailPixels * 4) / Math.max(1, r.thumbnails);
  const before = sampler.at(r.startAt);
  const peak = sampler.peak(r.startAt, r.settledAt);
  const held = sampler.at(r.settledAt);
  // The board's text is made inside the window (base64, 4/3 of the files):
  // what the session's read and fill add beyond the process once it is made.
  const atText = sampler.at(r.textAt);
  const readPeak = sampler.peak(r.textAt, r.settledAt);
  const thumbsLine =
    alone > 0
      ? `  ${alone} thumbnails alone: web process +${((perThumb * alone) / MIB).toFixed(1)} MiB held, ` +
        `${(perThumb / MIB).toFixed(2)} MiB each beside its own ${(ownBytes / MIB).toFixed(2)} MiB of pixels (${(perThumb / ownBytes).toFixed(2)}x)\n`
      : '';
  console.log(
    `\n${args.photos} photos of ${args.width} x ${args.height} in ${engine} (ImageDecoder: ${r.hasImageDecoder ? 'yes' : 'no'}), ` +
      `${(r.fileBytes / MIB).toFixed(1)} MiB of files\n` +
      thumbsLine +
      `  open as a board in ${r.openMs.toFixed(0)} ms (${r.thumbnails} thumbnails): web process ${(before / MIB).toFixed(0)} MiB before, ` +
      `peak +${((peak - before) / MIB).toFixed(0)} MiB (${((peak - before) / r.fileBytes).toFixed(2)}x the files; ${(peak / MIB).toFixed(0)} MiB in all), ` +
      `+${((held - before) / MIB).toFixed(0)} MiB 3 s later (${((held - before) / r.fileBytes).toFixed(2)}x; the items keep their files' bytes); ` +
      `from the text made (+${((atText - before) / MIB).toFixed(0)} MiB), the read and fill peak +${((readPeak - atText) / MIB).toFixed(0)} MiB ` +
      `(${((readPeak - atText) / r.fileBytes).toFixed(2)}x the files)`,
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
      print('Chromium', ARGS, r, sampler);
      expect(r.thumbnails).toBe(ARGS.photos);
      await page.evaluate(() => delete (window as unknown as { keptSession?: unknown }).keptSession);
    } finally {
      sampler.stop();
    }
  });

  it.each(BOARDS)('prints the renderer memory of opening $photos photos of $width x $height in Chromium', async (args) => {
    const sampler = new RssSampler(() => process.pid);
    try {
      const r = await page.evaluate(openPhotoBoard, args);
      print('Chromium', args, r, sampler);
      expect(r.thumbnails).toBe(args.photos);
      await page.evaluate(() => delete (window as unknown as { keptSession?: unknown }).keptSession);
    } finally {
      sampler.stop();
    }
  });

  it.skipIf(!HAS_WEBKIT)('prints the web process memory of the same in WebKitGTK', async () => {
    let root = 0;
    const sampler = new RssSampler(() => root);
    try {
      const r = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, openPhotoBoard, ARGS, { onStart: (pid) => (root = pid) });
      print('WebKitGTK', ARGS, r, sampler);
      expect(r.thumbnails).toBe(ARGS.photos);
    } finally {
      sampler.stop();
    }
  });
});

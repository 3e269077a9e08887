import { loadavg } from 'node:os';
import { describe, expect, inject, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../../frontend/test/browser.ts';
import { tileSourceForms, type TileSourceFormFigures, type TileSourceFormsArgs } from './tileSourceForms.ts';
import { HAS_WEBKIT, runInWebKit } from '../webkit/runInWebKit.ts';

// A tile picture's first draw against its second, by the form its
// thumbnail is kept in, in both engines: 100 pictures of 160 x 120 drawn
// at 72 x 58 into one sheet at 'high' (KOLVEX_BENCH_FORMS_COUNT to change
// the count).
const ARGS: TileSourceFormsArgs = { count: Number(process.env.KOLVEX_BENCH_FORMS_COUNT ?? 100), width: 160, height: 120, tileWidth: 72, tileHeight: 58, readFrequently: process.env.KOLVEX_BENCH_FORMS_READ === '1' };

function print(engine: string, rows: TileSourceFormFigures[]): void {
  console.log(`\ntile picture draws by source form in ${engine}, ${ARGS.count} of ${ARGS.width} x ${ARGS.height} at ${ARGS.tileWidth} x ${ARGS.tileHeight}, ms for all${ARGS.readFrequently ? ', sheet willReadFrequently' : ''} (load average ${loadavg().map((v) => v.toFixed(2)).join(' ')})`);
  console.log('form                                      make    first   second  1x1 warm-up  first after warm-up');
  for (const r of rows) {
    console.log(`${r.form.padEnd(40)} ${r.makeMs.toFixed(1).padStart(6)} ${r.firstMs.toFixed(1).padStart(8)} ${r.secondMs.toFixed(1).padStart(8)} ${r.warmUpMs.toFixed(1).padStart(12)} ${r.afterWarmUpMs.toFixed(1).padStart(20)}`);
  }
}

describe('tile picture source forms', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('prints first and second draws in Chromium', async () => {
    const rows = await page.evaluate(tileSourceForms, ARGS);
    print('Chromium', rows);
    expect(rows.length).toBeGreaterThan(0);
  });

  it.skipIf(!HAS_WEBKIT)('prints the same in WebKitGTK', { timeout: 600_000 }, async () => {
    const rows = await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, tileSourceForms, ARGS, { timeoutS: 500 });
    print('WebKitGTK', rows);
    expect(rows.length).toBeGreaterThan(0);
  });
});

import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { boardWindowsPerFile } from '../test/browser.ts';
import { SELFTEST_CHECKS } from './runBrowserSelfTest.ts';

// The self-test's checks fail when the feature they guard breaks: the whole
// self-test runs on the development server's page with one subsystem
// replaced through findExport's test-only global, and exactly the check of
// that subsystem must fail, with its own detail.

interface Published {
  passed: number;
  failed: number;
  results: { name: string; ok: boolean; detail: string }[];
}

// Each replacement is page script: a function of the real export answering the stand-in.
const FAULTS = [
  {
    check: 17,
    // A constant that equals nothing, itself included; a finite one gets past
    // the first comparison and fails the next ("1.0/0.9 match").
    subsystem: 'zoomDecade a constant (NaN)',
    replace: `{ zoomDecade: () => () => NaN }`,
    detail: /^0\.6\/0\.9 differ$/,
  },
  {
    check: 21,
    subsystem: 'flipBoard never setting the flip',
    replace: `{ BoardView: (Real) => class extends Real { flipBoard() {} } }`,
    detail: /^flip not set$/,
  },
  {
    // Only PNG pictures are mirrored, so the checks of the other formats
    // keep their own decoder.
    check: 2,
    subsystem: 'a decoder that mirrors PNG pictures',
    replace: `{ decodeImageBytes: (real) => async (bytes, options) => {
      const decoded = await real(bytes, options);
      if (bytes[1] !== 0x50 || bytes[2] !== 0x4e || bytes[3] !== 0x47) return decoded;
      const canvas = document.createElement('canvas');
      canvas.width = decoded.sourceWidth;
      canvas.height = decoded.sourceHeight;
      const context = canvas.getContext('2d');
      context.translate(canvas.width, 0);
      context.scale(-1, 1);
      context.drawImage(decoded.source, 0, 0);
      return { ...decoded, source: canvas, close: () => decoded.close() };
    } }`,
    detail: /^left at \(6,96\): got \[\d+,\d+,\d+\], expected ≈\[220,30,30\] \(Δ\d+\)$/,
  },
  {
    check: 32,
    subsystem: 'drawing slowed by 2 ms per item',
    replace: `{ BoardView: (Real) => {
      const sessions = new WeakMap();
      return class extends Real {
        constructor(options) { super(options); sessions.set(this, options.session); }
        drawNow() {
          const until = performance.now() + 2 * (sessions.get(this)?.scene.items.length ?? 0);
          while (performance.now() < until);
          return super.drawNow();
        }
      };
    } }`,
    detail: /^average draw \d+\.\d ms exceeds 50 ms$/,
  },
] as const;

const boards = boardWindowsPerFile();

async function runWith(replace: string): Promise<Published> {
  const page: Page = await boards.context().newPage();
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    await page.addInitScript(`window.__kolvexSelftestReplace = ${replace};`);
    await page.goto(`${inject('pageOrigin')}/index.html?selftest=1`);
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-selftest'), undefined, { timeout: 110_000, polling: 250 });
    return (await page.evaluate(() => (window as unknown as { __kolvexTestResults: Published }).__kolvexTestResults)) as Published;
  } finally {
    await page.close();
  }
}

describe('self-test checks against a broken subsystem', () => {
  it.each(FAULTS.map((f) => [f.check, f.subsystem, f] as const))('check %d fails with %s, the others pass', async (check, _subsystem, fault) => {
    const published = await runWith(fault.replace);
    const failing = published.results.filter((r) => !r.ok);
    expect(failing.map((r) => r.name), JSON.stringify(failing)).toEqual([SELFTEST_CHECKS[check - 1].name]);
    expect(failing[0].detail).toMatch(fault.detail);
    expect([published.passed, published.failed]).toEqual([31, 1]);
  });
});

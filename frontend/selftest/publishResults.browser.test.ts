import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// The self-test's runner, steps and publication together in Chromium: a run
// with a passing check, a missing sample and a thrown non-error publishes
// every result, in order, in all three places.
describe('self-test publication', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('publishes a failing run with each result in the global, the pre element and the attribute', async () => {
    // The dev server answers unknown paths with its page, so the missing
    // sample is made to answer 404 as the built page's server does.
    await page.route('**/images/missing.png', (route) => route.fulfill({ status: 404, body: '' }));
    const published = await page.evaluate(async () => {
      // Built at run time so the test runner leaves the page's imports alone.
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<never>;
      const runner: typeof import('./runChecks.ts') = await load('/selftest/runChecks.ts');
      const steps: typeof import('./selftestSteps.ts') = await load('/selftest/selftestSteps.ts');
      const { publishResults }: typeof import('./publishResults.ts') = await load('/selftest/publishResults.ts');
      const results = await runner.runChecks([
        {
          name: 'tiny sample decodes',
          run: async (ctx) => {
            const sampler = await steps.sampleDecoded(ctx, await steps.fetchSample(ctx, '/images/tiny-1x1.png'));
            steps.assertColour('tiny', sampler, [0, 0], [128, 128, 128], 0);
          },
        },
        { name: 'missing sample', run: async (ctx) => void (await steps.fetchSample(ctx, '/images/missing.png')) },
        { name: 'wrong colour', run: async (ctx) => steps.assertColour('blue', await steps.sampleDecoded(ctx, steps.syntheticBmp()), [0, 0], [255, 0, 0], 4) },
        { name: 'throws a string', run: () => { throw 'plain'; } },
      ]);
      const before = document.documentElement.getAttribute('data-selftest');
      publishResults(results);
      return {
        before,
        attribute: document.documentElement.getAttribute('data-selftest'),
        global: (window as unknown as { __kolvexTestResults: unknown }).__kolvexTestResults,
        pre: JSON.parse(document.getElementById('selftest-results')?.textContent ?? 'null'),
      };
    });
    const expected = {
      passed: 1,
      failed: 3,
      results: [
        { name: 'tiny sample decodes', ok: true, detail: 'ok' },
        { name: 'missing sample', ok: false, detail: '/images/missing.png: HTTP 404' },
        { name: 'wrong colour', ok: false, detail: 'blue at (0,0): got [0,0,255], expected ≈[255,0,0] (Δ255)' },
        { name: 'throws a string', ok: false, detail: 'plain' },
      ],
      finished: true,
    };
    expect(published).toEqual({ before: null, attribute: 'fail', global: expected, pre: expected });
  });
});

import { MODEL_CHECKS } from './modelChecks.ts';
import { publishResults } from './publishResults.ts';
import { runChecks, type SelfTestCheck } from './runChecks.ts';
import { VIEW_CHECKS } from './viewChecks.ts';

// The page's self-test mode: runs every check in order and publishes the
// results once at the end, for a person looking at the page and for the
// outside harnesses that wait for data-selftest.

/** Every check, in running order. */
export const SELFTEST_CHECKS: readonly SelfTestCheck[] = [...MODEL_CHECKS, ...VIEW_CHECKS];

/** Runs the built-in self-test and publishes its results on the page. */
export async function runBrowserSelfTest(): Promise<void> {
  const results = await runChecks(SELFTEST_CHECKS, {
    onResult: (result, index) => console.info(`selftest ${index + 1} ${result.ok ? 'ok' : 'FAIL'}: ${result.name}${result.ok ? '' : ` — ${result.detail}`}`),
  });
  publishResults(results);
}

import { MODEL_CHECKS } from './modelChecks.ts';
import { resultsJson, runChecks, type SelfTestCheck, type SelfTestResults } from './runChecks.ts';
import { VIEW_CHECKS } from './viewChecks.ts';

// The page's self-test mode: runs every check in order and publishes the
// results once at the end, for a person looking at the page and for the
// outside harnesses that wait for data-selftest.

declare global {
  interface Window {
    __kolvexTestResults?: SelfTestResults;
  }
}

/** Every check, in running order. */
export const SELFTEST_CHECKS: readonly SelfTestCheck[] = [...MODEL_CHECKS, ...VIEW_CHECKS];

function publish(results: SelfTestResults): void {
  window.__kolvexTestResults = results;
  const pre = document.createElement('pre');
  pre.id = 'selftest-results';
  pre.textContent = resultsJson(results);
  document.body.appendChild(pre);
  document.documentElement.setAttribute('data-selftest', results.failed === 0 ? 'pass' : 'fail');
}

/** Runs the built-in self-test and publishes its results on the page. */
export async function runBrowserSelfTest(): Promise<void> {
  const results = await runChecks(SELFTEST_CHECKS, {
    onResult: (result, index) => console.info(`selftest ${index + 1} ${result.ok ? 'ok' : 'FAIL'}: ${result.name}${result.ok ? '' : ` — ${result.detail}`}`),
  });
  publish(results);
}

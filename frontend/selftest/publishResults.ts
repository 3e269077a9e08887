import { resultsJson, type SelfTestResults } from './runChecks.ts';

declare global {
  interface Window {
    __kolvexTestResults?: SelfTestResults;
  }
}

/**
 * Publishes a finished run: the global record, a "selftest-results" pre
 * element with its JSON, and data-selftest "pass" or "fail" on the document
 * element, set last so a harness waiting for it finds the rest in place.
 */
export function publishResults(results: SelfTestResults): void {
  window.__kolvexTestResults = results;
  const pre = document.createElement('pre');
  pre.id = 'selftest-results';
  pre.textContent = resultsJson(results);
  document.body.appendChild(pre);
  document.documentElement.setAttribute('data-selftest', results.failed === 0 ? 'pass' : 'fail');
}

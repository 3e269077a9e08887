import { describe, expect, it } from 'vitest';
import { verdictDisagreements, type PublishedRecord } from './verdictAgreement.ts';

function record(oks: boolean[]): PublishedRecord {
  const results = oks.map((ok, i) => ({ name: `check ${i}`, ok, detail: ok ? 'ok' : 'broke' }));
  return { passed: oks.filter(Boolean).length, failed: oks.filter((ok) => !ok).length, results, finished: true };
}

const shown = (r: PublishedRecord) => JSON.stringify(r, null, 2);

describe('verdictDisagreements', () => {
  it.each([
    // name, record, attribute, pre text, problems
    ['all passed, said so', record([true, true]), 'pass', null, []],
    ['one failed, said so', record([true, false]), 'fail', null, []],
    ['"pass" over a failed check', record([true, false]), 'pass', null, ['data-selftest is "pass", expected "fail"']],
    ['no attribute', record([true]), null, null, ['data-selftest is null, expected "pass"']],
    ['a miscounted passed', { ...record([true, true]), passed: 1 }, 'pass', undefined, ['passed is 1, but 2 results are ok']],
    ['a miscounted failed', { ...record([true, false]), failed: 0 }, 'fail', undefined, ['failed is 0, but 1 results are not ok']],
    ['no results block', record([true]), 'pass', 'missing', ['pre#selftest-results is missing']],
    ['a block of other results', record([true]), 'pass', shown(record([false])), ['pre#selftest-results differs from __kolvexTestResults']],
    ['a block in one line', record([true]), 'pass', JSON.stringify(record([true])), ['pre#selftest-results is not the record with two-space indentation']],
  ] as const)('%s', (_name, r, attribute, pre, problems) => {
    const preText = pre === 'missing' ? null : (pre ?? shown(r as PublishedRecord));
    expect(verdictDisagreements(r as PublishedRecord, { attribute, preText })).toEqual(problems);
  });
});

import { describe, expect, it } from 'vitest';
import { compareSelftest, parseExpectations, relabelConsoleLine, summaryLine, type ExpectationsFile } from './compareSelftest.ts';

const EXPECTATIONS: ExpectationsFile = {
  checks: [
    { name: 'a', expect: 'pass' },
    { name: 'b', expect: 'pending', reason: 'no toasts yet' },
    { name: 'c', expect: 'pass', webkitgtk: 'pending' },
  ],
};

describe('compareSelftest', () => {
  it.each([
    // engine, results ok for a, b, c, expected counts [passed, failed, skipped]
    ['chromium', [true, false, true], [2, 0, 1]],
    ['chromium', [false, false, true], [1, 1, 1]], // an expected pass failed
    ['chromium', [true, true, true], [2, 1, 0]], // a pending check passed
    ['webkitgtk', [true, false, false], [1, 0, 2]], // pending in that engine only
    ['webkitgtk', [true, false, true], [1, 1, 1]],
  ] as const)('in %s with results %j counts %j', (engine, oks, counts) => {
    const results = ['a', 'b', 'c'].map((name, i) => ({ name, ok: oks[i], detail: oks[i] ? 'ok' : `${name} broke` }));
    const v = compareSelftest(results, EXPECTATIONS, engine);
    expect([v.passed, v.failed, v.skipped]).toEqual(counts);
    expect(v.lines).toHaveLength(3);
  });

  it('fails on a check missing from either side', () => {
    const v = compareSelftest([{ name: 'a', ok: true, detail: 'ok' }, { name: 'new', ok: true, detail: 'ok' }], EXPECTATIONS, 'chromium');
    expect([v.passed, v.failed, v.skipped]).toEqual([1, 3, 0]);
    expect(v.lines.filter((l) => l.startsWith('FAIL'))).toEqual([
      'FAIL     2 new: not in the expectations file',
      'FAIL    b: expected but not reported by the page',
      'FAIL    c: expected but not reported by the page',
    ]);
  });

  it('names the detail of a failure and the reason of a pending check', () => {
    const v = compareSelftest([{ name: 'a', ok: false, detail: 'boom' }, { name: 'b', ok: false, detail: 'missing' }, { name: 'c', ok: true, detail: 'ok' }], EXPECTATIONS, 'chromium');
    expect(v.lines.slice(0, 2)).toEqual(['FAIL     1 a: boom', 'pending  2 b: missing (no toasts yet)']);
    expect(summaryLine(v)).toBe('selftest: 1 passed, 1 failed, 1 skipped');
  });

  it.each([
    [{}, '"checks" must be an array'],
    [{ checks: [{ name: 'x', expect: 'maybe' }] }, 'checks[0].expect must be "pass" or "pending"'],
    [{ checks: [{ name: 'x', expect: 'pass', webkitgtk: 'skip' }] }, 'checks[0].webkitgtk must be'],
    [{ checks: [{ name: 'x', expect: 'pass' }, { name: 'x', expect: 'pass' }] }, '"x" is listed twice'],
  ])('refuses a malformed expectations file %j', (value, message) => {
    expect(() => parseExpectations(value)).toThrow(message);
  });
});

describe('relabelConsoleLine', () => {
  it.each([
    // engine, line, expected line
    ['chromium', 'CONSOLE INFO selftest 2 FAIL: b — missing', 'CONSOLE INFO selftest 2 pending: b — missing'],
    ['chromium', 'CONSOLE INFO selftest 1 FAIL: a — boom', 'CONSOLE INFO selftest 1 FAIL: a — boom'], // expected to pass
    ['webkitgtk', 'CONSOLE INFO selftest 3 FAIL: c — no feature', 'CONSOLE INFO selftest 3 pending: c — no feature'],
    ['chromium', 'CONSOLE INFO selftest 3 FAIL: c — broke', 'CONSOLE INFO selftest 3 FAIL: c — broke'], // pending elsewhere only
    ['chromium', 'CONSOLE INFO selftest 4 FAIL: bb — other check', 'CONSOLE INFO selftest 4 FAIL: bb — other check'],
    ['chromium', 'CONSOLE INFO selftest 2 ok: b', 'CONSOLE INFO selftest 2 ok: b'],
    ['chromium', 'some other FAIL: b', 'some other FAIL: b'],
  ] as const)('in %s says %j as %j', (engine, line, expected) => {
    expect(relabelConsoleLine(line, EXPECTATIONS, engine)).toBe(expected);
  });
});

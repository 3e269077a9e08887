import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { SELFTEST_CHECKS } from '../../frontend/selftest/runBrowserSelfTest.ts';
import { parseExpectations } from './compareSelftest.ts';
import { EXPECTATIONS_FILE } from './runSelftest.ts';

describe('self-test expectations file', () => {
  it('lists every check of the page, once, in running order', () => {
    const file = parseExpectations(JSON.parse(readFileSync(EXPECTATIONS_FILE, 'utf8')));
    expect(SELFTEST_CHECKS).toHaveLength(32);
    expect(file.checks.map((c) => c.name)).toEqual(SELFTEST_CHECKS.map((c) => c.name));
  });

  it('gives a reason for every pending check', () => {
    const file = parseExpectations(JSON.parse(readFileSync(EXPECTATIONS_FILE, 'utf8')));
    const pending = file.checks.filter((c) => c.expect === 'pending' || c.chromium === 'pending' || c.webkitgtk === 'pending');
    expect(pending.filter((c) => !c.reason).map((c) => c.name)).toEqual([]);
  });

  it('leaves no check pending in either engine', () => {
    const file = parseExpectations(JSON.parse(readFileSync(EXPECTATIONS_FILE, 'utf8')));
    const pending = file.checks.filter((c) => c.expect !== 'pass' || (c.chromium ?? 'pass') !== 'pass' || (c.webkitgtk ?? 'pass') !== 'pass');
    expect(pending.map((c) => c.name)).toEqual([]);
  });
});

// Judges a self-test run against the expectations file: each check is
// expected to "pass", or is "pending" until its subsystem lands (per engine
// where a feature is truly missing in one). A pending check that passes fails
// the run too, so the file is kept up to date.

export type Engine = 'chromium' | 'webkitgtk';
export type Expectation = 'pass' | 'pending';

export interface CheckExpectation {
  name: string;
  /** The expectation in every engine unless an engine has its own below. */
  expect: Expectation;
  webkitgtk?: Expectation;
  chromium?: Expectation;
  /** Why the check is pending. */
  reason?: string;
}

export interface ExpectationsFile {
  checks: CheckExpectation[];
}

export interface PublishedResult {
  name: string;
  ok: boolean;
  detail: string;
}

export interface Verdict {
  lines: string[];
  passed: number;
  failed: number;
  skipped: number;
}

/** Reads the expectations file's parsed JSON, refusing anything malformed. */
export function parseExpectations(value: unknown): ExpectationsFile {
  const checks = (value as { checks?: unknown })?.checks;
  if (!Array.isArray(checks)) throw new Error('expectations: "checks" must be an array');
  const seen = new Set<string>();
  for (const [i, c] of checks.entries()) {
    const entry = c as Partial<CheckExpectation>;
    if (typeof entry?.name !== 'string') throw new Error(`expectations: checks[${i}].name must be a string`);
    if (seen.has(entry.name)) throw new Error(`expectations: "${entry.name}" is listed twice`);
    seen.add(entry.name);
    for (const key of ['expect', 'chromium', 'webkitgtk'] as const) {
      const v = entry[key];
      if ((key === 'expect' || v !== undefined) && v !== 'pass' && v !== 'pending') {
        throw new Error(`expectations: checks[${i}].${key} must be "pass" or "pending"`);
      }
    }
  }
  return { checks: checks as CheckExpectation[] };
}

/** One line per check and the counts; pending checks count as skipped. */
export function compareSelftest(results: readonly PublishedResult[], expectations: ExpectationsFile, engine: Engine): Verdict {
  const verdict: Verdict = { lines: [], passed: 0, failed: 0, skipped: 0 };
  const byName = new Map(expectations.checks.map((c) => [c.name, c]));
  const reported = new Set<string>();
  results.forEach((result, index) => {
    const label = `${String(index + 1).padStart(2)} ${result.name}`;
    reported.add(result.name);
    const entry = byName.get(result.name);
    if (!entry) {
      verdict.failed++;
      verdict.lines.push(`FAIL    ${label}: not in the expectations file`);
      return;
    }
    const expected = entry[engine] ?? entry.expect;
    if (expected === 'pass') {
      if (result.ok) {
        verdict.passed++;
        verdict.lines.push(`pass    ${label}`);
      } else {
        verdict.failed++;
        verdict.lines.push(`FAIL    ${label}: ${result.detail}`);
      }
    } else if (result.ok) {
      verdict.failed++;
      verdict.lines.push(`FAIL    ${label}: passes but is listed as pending; mark it "pass" in the expectations file`);
    } else {
      verdict.skipped++;
      verdict.lines.push(`pending ${label}: ${result.detail}${entry.reason ? ` (${entry.reason})` : ''}`);
    }
  });
  for (const entry of expectations.checks) {
    if (!reported.has(entry.name)) {
      verdict.failed++;
      verdict.lines.push(`FAIL    ${entry.name}: expected but not reported by the page`);
    }
  }
  return verdict;
}

/** The closing line. */
export function summaryLine(verdict: Verdict): string {
  return `selftest: ${verdict.passed} passed, ${verdict.failed} failed, ${verdict.skipped} skipped`;
}

/**
 * A page console line as the host echoes it ("… selftest N FAIL: name — detail"),
 * with FAIL said as "pending" for a check expected to be pending in that engine,
 * so a healthy run prints no FAIL at all. Other lines are answered unchanged.
 */
export function relabelConsoleLine(line: string, expectations: ExpectationsFile, engine: Engine): string {
  const match = /\bselftest \d+ (FAIL): /.exec(line);
  if (!match) return line;
  const rest = line.slice(match.index + match[0].length);
  const entry = expectations.checks.find((c) => rest === c.name || rest.startsWith(`${c.name} — `));
  if (!entry || (entry[engine] ?? entry.expect) !== 'pending') return line;
  const at = match.index + match[0].indexOf('FAIL');
  return `${line.slice(0, at)}pending${line.slice(at + 'FAIL'.length)}`;
}

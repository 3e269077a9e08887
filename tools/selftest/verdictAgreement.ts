// The page publishes its verdict three ways: the results global, the
// data-selftest attribute and a pre#selftest-results block. The harness
// accepts a run only when all three tell the same story, so a page that
// announces "pass" over failed checks (or counts wrongly) is caught.

export interface PublishedRecord {
  passed: unknown;
  failed: unknown;
  results: readonly { ok: boolean }[];
  finished: unknown;
}

/** What the page showed besides the global. */
export interface PublishedSigns {
  /** The document element's data-selftest attribute, null when missing. */
  attribute: string | null;
  /** The text of pre#selftest-results, null when missing. */
  preText: string | null;
}

/** The disagreements, empty when the page's verdict is consistent. */
export function verdictDisagreements(record: PublishedRecord, signs: PublishedSigns): string[] {
  const problems: string[] = [];
  const passed = record.results.filter((r) => r.ok).length;
  const failed = record.results.length - passed;
  if (record.passed !== passed) problems.push(`passed is ${JSON.stringify(record.passed)}, but ${passed} results are ok`);
  if (record.failed !== failed) problems.push(`failed is ${JSON.stringify(record.failed)}, but ${failed} results are not ok`);
  const attribute = failed === 0 ? 'pass' : 'fail';
  if (signs.attribute !== attribute) problems.push(`data-selftest is ${JSON.stringify(signs.attribute)}, expected "${attribute}"`);
  if (signs.preText === null) {
    problems.push('pre#selftest-results is missing');
  } else {
    let shown: unknown;
    try {
      shown = JSON.parse(signs.preText);
    } catch {
      problems.push('pre#selftest-results holds no JSON');
      return problems;
    }
    // Key order counts too: the block is the record written with two-space indentation.
    if (JSON.stringify(shown) !== JSON.stringify(record)) problems.push('pre#selftest-results differs from __kolvexTestResults');
    else if (signs.preText !== JSON.stringify(record, null, 2)) problems.push('pre#selftest-results is not the record with two-space indentation');
  }
  return problems;
}

// The self-test's runner, kept free of the DOM so it can be tested in Node:
// runs named checks one after another, turns each failure into its detail,
// bounds every check in time and always runs a check's clean-up.

import { globalTimers, type TimerService } from '../model/timerService.ts';

/** One check's outcome as the page publishes it. */
export interface CheckResult {
  name: string;
  ok: boolean;
  /** "ok" when it passed, else the failure's message. */
  detail: string;
}

/** The whole run as the page publishes it (key order is the published order). */
export interface SelfTestResults {
  passed: number;
  failed: number;
  results: CheckResult[];
  finished: true;
}

/** What a check gets from the runner. */
export interface CheckContext {
  /** Aborted when the check ran out of time; its later steps then stop. */
  readonly signal: AbortSignal;
  /** Registers clean-up that runs when the check ends, however it ends (last registered, first run). */
  defer(cleanup: () => unknown): void;
  /** Throws when the check has been abandoned, so late work cannot reach shared state. */
  throwIfAbandoned(): void;
}

export interface SelfTestCheck {
  name: string;
  run(ctx: CheckContext): unknown;
}

export interface RunOptions {
  /** Longest time one check may take. */
  limitMs?: number;
  timers?: TimerService;
  /** Called after each check, for progress output. */
  onResult?: (result: CheckResult, index: number) => void;
}

/** A check that never settles would otherwise hold back the whole run. */
export const CHECK_TIME_LIMIT_MS = 60_000;

/** The detail of a failure: an error's message, or the text form of any other thrown value. */
export function failureDetail(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

class Abandoned extends Error {
  constructor(name: string) {
    super(`check "${name}" was abandoned after its time limit`);
  }
}

type Ending = { state: 'done' } | { state: 'failed'; failure: unknown } | { state: 'late' };

// Runs the work and answers how it ended, or 'late' once the limit passes
// first; the work itself is never stopped, only no longer waited for.
async function runWithin(work: () => unknown, limitMs: number, timers: TimerService): Promise<Ending> {
  let timer: unknown;
  const late = new Promise<Ending>((resolve) => {
    timer = timers.setTimeout(() => resolve({ state: 'late' }), limitMs);
  });
  const settled = Promise.resolve()
    .then(work)
    .then(
      (): Ending => ({ state: 'done' }),
      (failure: unknown): Ending => ({ state: 'failed', failure }),
    );
  try {
    return await Promise.race([settled, late]);
  } finally {
    timers.clearTimeout(timer);
  }
}

// Clean-up is bounded too: one that never settles would otherwise hold back
// the run as surely as a check that never settles. The ones after it still run.
async function runCleanups(cleanups: (() => unknown)[], limitMs: number, timers: TimerService): Promise<string | null> {
  let firstFailure: string | null = null;
  while (cleanups.length > 0) {
    const ending = await runWithin(cleanups.pop()!, limitMs, timers);
    if (ending.state === 'late') firstFailure ??= `did not finish within ${limitMs / 1000} s`;
    else if (ending.state === 'failed') firstFailure ??= failureDetail(ending.failure);
  }
  return firstFailure;
}

async function runOne(check: SelfTestCheck, limitMs: number, timers: TimerService): Promise<CheckResult> {
  const controller = new AbortController();
  const cleanups: (() => unknown)[] = [];
  let abandoned = false;
  const ctx: CheckContext = {
    signal: controller.signal,
    defer(cleanup) {
      // Work registered after the check was abandoned is undone at once.
      if (abandoned) {
        try {
          void Promise.resolve(cleanup()).catch(() => undefined);
        } catch {
          // Nothing is listening any more.
        }
        return;
      }
      cleanups.push(cleanup);
    },
    throwIfAbandoned() {
      if (abandoned) throw new Abandoned(check.name);
    },
  };

  let outcome: { ok: true } | { ok: false; detail: string } = { ok: false, detail: 'the runner stopped before the check ended' };
  try {
    const ending = await runWithin(() => check.run(ctx), limitMs, timers);
    if (ending.state === 'late') {
      abandoned = true;
      controller.abort();
      outcome = { ok: false, detail: `did not finish within ${limitMs / 1000} s; abandoned` };
    } else if (ending.state === 'done') {
      outcome = { ok: true };
    } else {
      outcome = { ok: false, detail: failureDetail(ending.failure) };
    }
  } finally {
    abandoned = true;
    const cleanupFailure = await runCleanups(cleanups, limitMs, timers);
    // A check that passed but could not clean up fails, since what it left
    // behind may break the checks after it.
    if (cleanupFailure !== null && outcome.ok) {
      outcome = { ok: false, detail: `clean-up failed: ${cleanupFailure}` };
    }
  }
  return { name: check.name, ...(outcome.ok ? { ok: true, detail: 'ok' } : { ok: false, detail: outcome.detail }) };
}

/** Runs the checks strictly in sequence and answers the record to publish. */
export async function runChecks(checks: readonly SelfTestCheck[], options: RunOptions = {}): Promise<SelfTestResults> {
  const limitMs = options.limitMs ?? CHECK_TIME_LIMIT_MS;
  const timers = options.timers ?? globalTimers;
  const results: CheckResult[] = [];
  for (const [index, check] of checks.entries()) {
    const result = await runOne(check, limitMs, timers);
    results.push(result);
    options.onResult?.(result, index);
  }
  const passed = results.filter((r) => r.ok).length;
  return { passed, failed: results.length - passed, results, finished: true };
}

/** The published text: the record as JSON with two-space indentation. */
export function resultsJson(results: SelfTestResults): string {
  return JSON.stringify(
    {
      passed: results.passed,
      failed: results.failed,
      results: results.results.map((r) => ({ name: r.name, ok: r.ok, detail: r.detail })),
      finished: results.finished,
    },
    null,
    2,
  );
}

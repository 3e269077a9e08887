import { describe, expect, it, vi } from 'vitest';
import { resultsJson, runChecks, type SelfTestCheck } from './runChecks.ts';

describe('runChecks', () => {
  it('records passes and each kind of failure, and goes on after a failure', async () => {
    const checks: SelfTestCheck[] = [
      { name: 'passes', run: () => undefined },
      { name: 'throws an error', run: () => { throw new Error('boom'); } },
      { name: 'rejects with a string', run: () => Promise.reject('plain text') },
      { name: 'throws a number', run: () => { throw 42; } },
      { name: 'throws an object with a message', run: () => { throw { message: 'not an error' }; } },
      { name: 'async pass', run: async () => { await Promise.resolve(); } },
    ];
    const results = await runChecks(checks);
    expect(results).toEqual({
      passed: 2,
      failed: 4,
      results: [
        { name: 'passes', ok: true, detail: 'ok' },
        { name: 'throws an error', ok: false, detail: 'boom' },
        { name: 'rejects with a string', ok: false, detail: 'plain text' },
        { name: 'throws a number', ok: false, detail: '42' },
        { name: 'throws an object with a message', ok: false, detail: '[object Object]' },
        { name: 'async pass', ok: true, detail: 'ok' },
      ],
      finished: true,
    });
  });

  it('runs clean-up after a pass and after a failure, last registered first', async () => {
    const log: string[] = [];
    await runChecks([
      { name: 'a', run: (ctx) => { ctx.defer(() => log.push('a1')); ctx.defer(() => log.push('a2')); } },
      { name: 'b', run: (ctx) => { ctx.defer(() => log.push('b1')); throw new Error('x'); } },
    ]);
    expect(log).toEqual(['a2', 'a1', 'b1']);
  });

  it('fails a passing check whose clean-up throws, keeping the first failure otherwise', async () => {
    const results = await runChecks([
      { name: 'a', run: (ctx) => { ctx.defer(() => { throw new Error('stuck'); }); } },
      { name: 'b', run: (ctx) => { ctx.defer(() => { throw new Error('stuck'); }); throw new Error('real'); } },
    ]);
    expect(results.results.map((r) => r.detail)).toEqual(['clean-up failed: stuck', 'real']);
  });

  it('bounds a clean-up that never settles and still runs the clean-up before it and the next check', async () => {
    vi.useFakeTimers();
    try {
      const log: string[] = [];
      const run = runChecks(
        [
          {
            name: 'stuck clean-up',
            run: (ctx) => {
              ctx.defer(() => log.push('first registered'));
              ctx.defer(() => new Promise(() => undefined));
            },
          },
          { name: 'next', run: () => void log.push('next ran') },
        ],
        { limitMs: 1000 },
      );
      await vi.advanceTimersByTimeAsync(1000);
      const results = await run;
      expect(results.results.map((r) => r.detail)).toEqual(['clean-up failed: did not finish within 1 s', 'ok']);
      expect(log).toEqual(['first registered', 'next ran']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('abandons a check that never settles, cleans up, and keeps its late work away from the next check', async () => {
    vi.useFakeTimers();
    try {
      const shared: string[] = [];
      let release!: () => void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      const run = runChecks(
        [
          {
            name: 'hangs',
            run: async (ctx) => {
              ctx.defer(() => shared.push('hangs cleaned'));
              await gate;
              // Late work: must stop here instead of touching shared state.
              ctx.throwIfAbandoned();
              shared.push('late write');
            },
          },
          { name: 'next', run: () => { shared.push('next ran'); } },
        ],
        { limitMs: 1000 },
      );
      await vi.advanceTimersByTimeAsync(1000);
      const results = await run;
      release();
      await vi.advanceTimersByTimeAsync(0);
      expect(results.results).toEqual([
        { name: 'hangs', ok: false, detail: 'did not finish within 1 s; abandoned' },
        { name: 'next', ok: true, detail: 'ok' },
      ]);
      expect(shared).toEqual(['hangs cleaned', 'next ran']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('undoes at once what an abandoned check registers later', async () => {
    vi.useFakeTimers();
    try {
      const log: string[] = [];
      let later!: (ctx: Parameters<SelfTestCheck['run']>[0]) => void;
      const run = runChecks([{ name: 'hangs', run: (ctx) => new Promise(() => (later = () => ctx.defer(() => log.push('undone')))) }], {
        limitMs: 10,
      });
      await vi.advanceTimersByTimeAsync(10);
      await run;
      later(undefined as never);
      expect(log).toEqual(['undone']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('publishes JSON with the keys in the published order', () => {
    const text = resultsJson({ passed: 1, failed: 0, results: [{ name: 'n', ok: true, detail: 'ok' }], finished: true });
    expect(text).toBe('{\n  "passed": 1,\n  "failed": 0,\n  "results": [\n    {\n      "name": "n",\n      "ok": true,\n      "detail": "ok"\n    }\n  ],\n  "finished": true\n}');
  });
});

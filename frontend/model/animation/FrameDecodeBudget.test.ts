import { describe, expect, it } from 'vitest';
import { FrameDecodeBudget, type EndTurn } from './FrameDecodeBudget.ts';

// A clock and time-outs the test moves by hand.
function fakeTime() {
  let now = 0;
  const timers: { at: number; run: () => void }[] = [];
  return {
    now: () => now,
    timers: {
      setTimeout: (run: () => void, delayMs: number) => {
        const timer = { at: now + delayMs, run };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (handle: unknown) => void timers.splice(timers.indexOf(handle as never), 1),
    },
    /** Moves the clock on, running the time-outs that fall due. */
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > end) break;
        timers.shift();
        now = next.at;
        next.run();
      }
      now = end;
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('FrameDecodeBudget', () => {
  it('starts decodes while the display frame has page time left and moves the rest to later frames', async () => {
    const time = fakeTime();
    const budget = new FrameDecodeBudget({ now: time.now, timers: time.timers, budgetMs: 6, frameMs: 16, atOnce: 4 });
    const startedAt: number[] = [];
    // 200 small playing pictures each ask a frame that holds the page 2 ms.
    const all = Array.from({ length: 200 }, () =>
      budget.turn().then(async (end: EndTurn) => {
        startedAt.push(time.now());
        time.advance(2);
        end(2);
      }),
    );
    for (let i = 0; i < 5000 && startedAt.length < 200; i++) {
      await flush();
      time.advance(1);
    }
    await Promise.all(all);
    // The page is never held longer than the budget and the one decode
    // that began inside it: decodes run back to back at most that long.
    let longestBusyMs = 0;
    let runMs = 0;
    startedAt.forEach((at, i) => {
      runMs = i > 0 && at === startedAt[i - 1] + 2 ? runMs + 2 : 2;
      longestBusyMs = Math.max(longestBusyMs, runMs);
    });
    expect(longestBusyMs).toBeLessThanOrEqual(6 + 2);
    expect(startedAt.length).toBe(200);
    expect(budget.deferred).toBeGreaterThan(0);
  });

  it('overlaps decodes beside the page up to the limit, without spending the budget', async () => {
    const time = fakeTime();
    const budget = new FrameDecodeBudget({ now: time.now, timers: time.timers, budgetMs: 6, frameMs: 16, atOnce: 4 });
    const ends: EndTurn[] = [];
    for (let i = 0; i < 10; i++) void budget.turn(false).then((end) => ends.push(end));
    await flush();
    expect(ends.length).toBe(4);
    expect(budget.waitingCount).toBe(6);
    // Each one that ends lets the next start at once, in the same display frame.
    ends[0](0);
    ends[1](0);
    await flush();
    expect(ends.length).toBe(6);
    // Ending a turn twice counts once.
    ends[0](0);
    await flush();
    expect(ends.length).toBe(6);
  });

  it('runs decodes on the page one at a time beside those off it', async () => {
    const time = fakeTime();
    const budget = new FrameDecodeBudget({ now: time.now, timers: time.timers, budgetMs: 6, frameMs: 16, atOnce: 4 });
    const started: string[] = [];
    const ends = new Map<string, EndTurn>();
    for (const [name, isOnPage] of [['page 1', true], ['page 2', true], ['beside', false]] as const) {
      void budget.turn(isOnPage).then((end) => {
        started.push(name);
        ends.set(name, end);
      });
    }
    await flush();
    expect(started).toEqual(['page 1', 'beside']);
    ends.get('page 1')!(1);
    await flush();
    expect(started).toEqual(['page 1', 'beside', 'page 2']);
  });

  it('leaves the page alone after a decode on it that overran a display frame, as long as it took, up to a bound', async () => {
    for (const [heldMs, restMs] of [
      [40, 40],
      [300, 64],
    ]) {
      const time = fakeTime();
      const budget = new FrameDecodeBudget({ now: time.now, timers: time.timers, budgetMs: 6, frameMs: 16, atOnce: 4 });
      const started: [string, number][] = [];
      const ends = new Map<string, EndTurn>();
      for (const [name, isOnPage] of [['first', true], ['second', true], ['beside', false]] as const) {
        void budget.turn(isOnPage).then((end) => {
          started.push([name, time.now()]);
          ends.set(name, end);
        });
      }
      await flush();
      ends.get('beside')!(0);
      await flush();
      time.advance(heldMs);
      ends.get('first')!(heldMs);
      await flush();
      // A display frame later the page is still resting.
      time.advance(16);
      await flush();
      expect(started.map(([name]) => name)).toEqual(['first', 'beside']);
      time.advance(restMs - 16);
      await flush();
      expect(started).toEqual([
        ['first', 0],
        ['beside', 0],
        ['second', heldMs + restMs],
      ]);
    }
  });
});

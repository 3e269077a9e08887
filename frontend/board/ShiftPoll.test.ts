import { describe, expect, it } from 'vitest';
import { ShiftPoll } from './ShiftPoll.ts';

// A fake host whose answers the test releases one by one, and fake frames.
function harness() {
  const frames: (() => void)[] = [];
  const calls: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const state = { current: true, revision: 0, answers: [] as boolean[], inFlight: 0, maxInFlight: 0 };
  const poll = new ShiftPoll({
    queryShift: () => {
      state.inFlight += 1;
      state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
      return new Promise((resolve, reject) => {
        calls.push({
          resolve: (v) => {
            state.inFlight -= 1;
            resolve(v);
          },
          reject: (e) => {
            state.inFlight -= 1;
            reject(e);
          },
        });
      });
    },
    requestFrame: (cb) => frames.push(cb),
    isCurrent: () => state.current,
    shiftKeyRevision: () => state.revision,
    onShift: (shift) => state.answers.push(shift),
  });
  const frame = () => {
    const pending = frames.splice(0);
    for (const cb of pending) cb();
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { poll, frames, calls, state, frame, settle };
}

describe('ShiftPoll', () => {
  it('applies answers, ignores null and never overlaps calls', async () => {
    const h = harness();
    h.poll.start();
    h.frame();
    h.frame(); // No second call while the first is out.
    expect(h.calls).toHaveLength(1);
    h.calls[0].resolve(true);
    await h.settle();
    h.frame();
    h.calls[1].resolve(null);
    await h.settle();
    h.frame();
    h.calls[2].resolve(false);
    await h.settle();
    expect(h.state.answers).toEqual([true, false]);
    expect(h.state.maxInFlight).toBe(1);
    expect(h.poll.isStopped).toBe(false);
  });

  it('a Shift key event during a call wins over its answer', async () => {
    const h = harness();
    h.poll.start();
    h.frame();
    h.state.revision += 1;
    h.calls[0].resolve(true);
    await h.settle();
    expect(h.state.answers).toEqual([]);
    h.frame();
    h.calls[1].resolve(true);
    await h.settle();
    expect(h.state.answers).toEqual([true]);
  });

  it('a failed call stops the polling', async () => {
    const h = harness();
    h.poll.start();
    h.frame();
    h.calls[0].reject(new Error('no such command'));
    await h.settle();
    h.frame();
    expect(h.calls).toHaveLength(1);
    expect(h.poll.isStopped).toBe(true);
  });

  it('stops when the rotation ended, before a call or during one, and drops that answer', async () => {
    const h = harness();
    h.poll.start();
    h.frame();
    h.state.current = false;
    h.calls[0].resolve(true);
    await h.settle();
    expect(h.state.answers).toEqual([]);
    expect(h.poll.isStopped).toBe(true);
    expect(h.frames).toHaveLength(0);

    const late = harness();
    late.poll.start();
    late.state.current = false;
    late.frame();
    expect(late.calls).toHaveLength(0);
    expect(late.poll.isStopped).toBe(true);
  });

  it('ignores answers that are not booleans', async () => {
    const h = harness();
    h.poll.start();
    h.frame();
    h.calls[0].resolve('yes');
    await h.settle();
    expect(h.state.answers).toEqual([]);
    expect(h.poll.isStopped).toBe(false);
  });
});

import { describe, expect, it } from 'vitest';
import { PhotoBuffers, PHOTO_BUFFER_MIN_BYTES } from './photoBuffers.ts';

const MIB = PHOTO_BUFFER_MIN_BYTES;

describe('PhotoBuffers', () => {
  // Buffers given (in MiB), then the length taken (in MiB): which given
  // buffer serves it (its index, or null for a new one) and the MiB left kept.
  it.each([
    { name: 'the smallest that holds it', given: [4, 2, 3], take: 1.5, serves: 1, left: 7 },
    { name: 'one of the same length', given: [2], take: 2, serves: 0, left: 0 },
    { name: 'never one more than twice as long', given: [4], take: 1.5, serves: null, left: 4 },
    { name: 'never one too short', given: [1, 2], take: 2.5, serves: null, left: 3 },
    { name: 'none from one too small to keep', given: [0.5], take: 0.25, serves: null, left: 0 },
    { name: 'none past the bound: the oldest went', given: [4, 3, 3, 2], take: 4, serves: null, left: 8 },
  ])('gives $name', ({ given, take, serves, left }) => {
    const buffers = new PhotoBuffers({ maxBytes: 10 * MIB, setTimer: () => 0, clearTimer: () => undefined });
    const made = given.map((mib) => new ArrayBuffer(mib * MIB));
    for (const buffer of made) buffers.give(buffer);
    const { into: taken, isUsed } = buffers.take(take * MIB);
    expect(isUsed).toBe(serves !== null);
    expect([taken.length, taken.byteOffset, made.indexOf(taken.buffer) < 0 ? null : made.indexOf(taken.buffer), buffers.keptBytes / MIB]).toEqual([take * MIB, 0, serves, left]);
  });

  it('lets its buffers go when none was given or taken for a while', () => {
    const timers: { callback: () => void; ms: number; cleared: boolean }[] = [];
    const buffers = new PhotoBuffers({
      holdMs: 3000,
      setTimer: (callback, ms) => timers.push({ callback, ms, cleared: false }) - 1,
      clearTimer: (handle) => void (timers[handle as number].cleared = true),
    });
    buffers.give(new ArrayBuffer(MIB));
    buffers.give(new ArrayBuffer(2 * MIB));
    buffers.take(MIB);
    // Each use re-arms the one timer.
    expect(timers.map((t) => [t.ms, t.cleared])).toEqual([[3000, true], [3000, true], [3000, false]]);
    timers[2].callback();
    expect(buffers.keptBytes).toBe(0);
    expect(buffers.take(MIB)).toMatchObject({ isUsed: false, into: { length: MIB } });
  });
});

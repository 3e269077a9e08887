import { describe, expect, it } from 'vitest';
import { concatBytes, concatBytesInTurns } from './concatBytes.ts';

describe('concatBytesInTurns', () => {
  const parts = [Uint8Array.of(1, 2, 3, 4, 5), new Uint8Array(0), Uint8Array.of(6), Uint8Array.of(7, 8, 9, 10, 11, 12, 13)];

  // slice size, then how many turns the copy of 13 bytes waits for
  it.each([
    [1, 12],
    [4, 3],
    [5, 2],
    [13, 0],
    [100, 0],
  ])('copies in slices of %i bytes, waiting %i times, the bytes concatBytes gives', async (slice, turns) => {
    let waited = 0;
    const copied = await concatBytesInTurns(parts, async () => void waited++, slice);
    expect([...copied]).toEqual([...concatBytes(parts)]);
    expect(waited).toBe(turns);
  });

  it('gives a copy of its own', async () => {
    const only = Uint8Array.of(9, 9);
    const copied = await concatBytesInTurns([only], async () => undefined);
    only[0] = 0;
    expect([...copied]).toEqual([9, 9]);
  });
});

describe('concatBytesInTurns into a given array', () => {
  it.each([
    { name: 'a longer one', length: 6, left: [9, 9] },
    { name: 'one of the same length', length: 4, left: [] },
  ])('copies the parts into the start of $name and gives that view', async ({ length, left }) => {
    const into = new Uint8Array(length).fill(9);
    const copied = await concatBytesInTurns([Uint8Array.of(1, 2), Uint8Array.of(3, 4)], async () => undefined, 1, into);
    expect([copied.buffer === into.buffer, copied.byteOffset, [...copied], [...into.subarray(4)]]).toEqual([true, 0, [1, 2, 3, 4], left]);
  });

  it('refuses a shorter one', async () => {
    await expect(concatBytesInTurns([Uint8Array.of(1, 2, 3)], async () => undefined, 8, new Uint8Array(2))).rejects.toThrow(RangeError);
  });
});

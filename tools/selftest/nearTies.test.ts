import { describe, expect, it } from 'vitest';
import { nearTies, stringsToMeasure } from './nearTies.ts';

// A monospaced stand-in: 50 units per character at the reference size of 100 px,
// so at 16 px a character is 8 wide and the available width of a 240 note is 224.
const mono = (text: string) => text.length * 50;

describe('nearTies', () => {
  it.each([
    // text, ties at 16 px in a 240 wide note (224 available)
    ['a'.repeat(10), 0], // 80: far below
    ['a'.repeat(28), 1], // 224: a tie
    ['aaaaaaaaaaaaa aaaaaaaaaaaaaa', 1], // the whole line, 28 characters: refused on a tie
    ['aaaaaaaaaa aaaaaaaaaaaaaaaaaaaaa', 0], // 32 characters: clearly too wide, 21 clearly fit
  ])('%s: %d', (text, count) => {
    expect(nearTies(text, 16, 240, mono)).toHaveLength(count);
  });

  it('finds every string the layout measures', () => {
    const cases = [{ text: 'one two three', fontSize: 64, width: 100 }];
    const known = new Map<string, number>();
    for (let round = 0; round < 20; round++) {
      const missing = stringsToMeasure(cases, known);
      if (missing.length === 0) break;
      for (const s of missing) known.set(s, mono(s));
    }
    expect(stringsToMeasure(cases, known)).toEqual([]);
    expect(known.has('one')).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import {
  PICTURE_BUDGET_DEFAULT_BYTES,
  PICTURE_BUDGET_MAX_BYTES,
  PICTURE_BUDGET_MIN_BYTES,
  PictureMemoryBudget,
  pictureBudgetBytes,
} from './PictureMemoryBudget.ts';

// Steps of a small script: "frame" starts a drawing, "+name[:bytes][!]" adds
// a picture (10 bytes unless given; "!" marks one that is never evicted),
// "~name" adds one made ahead of drawing, "name" touches one, "-name"
// removes one, "trim" trims after a drawing.
function run(maxBytes: number, steps: string[]): { evicted: string[]; held: string[]; used: number } {
  const budget = new PictureMemoryBudget(maxBytes);
  const tokens = new Map<string, object>();
  const evicted: string[] = [];
  for (const step of steps) {
    if (step === 'frame') {
      budget.beginFrame();
    } else if (step === 'trim') {
      budget.trim();
    } else if (step.startsWith('~')) {
      const token = {};
      tokens.set(step.slice(1), token);
      budget.addAhead(token, 10, () => evicted.push(step.slice(1)));
    } else if (step.startsWith('+')) {
      const match = /^\+(\w+)(?::(\d+))?(!)?$/.exec(step)!;
      const name = match[1];
      const token = {};
      tokens.set(name, token);
      budget.add(token, Number(match[2] ?? 10), match[3] ? null : () => evicted.push(name));
    } else if (step.startsWith('-')) {
      budget.remove(tokens.get(step.slice(1))!);
    } else {
      budget.touch(tokens.get(step)!);
    }
  }
  const held = [...tokens.keys()].filter((name) => !evicted.includes(name) && !steps.includes(`-${name}`));
  return { evicted, held, used: budget.usedBytes };
}

describe('PictureMemoryBudget', () => {
  it.each([
    // Eviction order: the least recently used goes first.
    { name: 'oldest first', max: 30, steps: ['+a', 'frame', '+b', 'frame', '+c', 'frame', '+d'], evicted: ['a'], used: 30 },
    { name: 'a touch makes a picture young again', max: 30, steps: ['+a', 'frame', '+b', 'frame', '+c', 'frame', 'a', 'frame', '+d'], evicted: ['b'], used: 30 },
    { name: 'as many go as the new one needs', max: 30, steps: ['+a', '+b', '+c', 'frame', '+d:25'], evicted: ['a', 'b', 'c'], used: 25 },
    // What the current drawing uses stays, even over budget.
    { name: 'pictures of the current drawing are kept', max: 20, steps: ['+a', '+b', '+c'], evicted: [], used: 30 },
    { name: 'a touched picture is kept in its drawing', max: 20, steps: ['+a', '+b', 'frame', 'a', '+c'], evicted: ['b'], used: 20 },
    { name: 'the kept ones may go in the next drawing', max: 20, steps: ['+a', '+b', '+c', 'frame', '+d'], evicted: ['a', 'b'], used: 20 },
    // Pictures that cannot be made again count but never go.
    { name: 'a picture without evict is never evicted', max: 20, steps: ['+t!', 'frame', '+a', 'frame', '+b'], evicted: ['a'], used: 20 },
    // After a drawing, what it did not draw goes.
    { name: 'a trim evicts the least recently drawn', max: 20, steps: ['+a', '+b', '+c', 'frame', 'b', 'trim'], evicted: ['a'], used: 20 },
    { name: 'a trim keeps what the drawing drew, over budget', max: 10, steps: ['+a', '+b', 'frame', 'a', 'b', 'trim'], evicted: [], used: 20 },
    { name: 'a trim within budget evicts nothing', max: 30, steps: ['+a', '+b', 'frame', 'trim'], evicted: [], used: 20 },
    // Pictures made ahead of drawing are not on screen: they may go at once, the oldest first.
    { name: 'one made ahead may go in the drawing it was made in', max: 20, steps: ['+a', '~b', '~c'], evicted: ['b'], used: 20 },
    { name: 'ones made ahead join the order of a drawing already evicting', max: 20, steps: ['+a', '+b', 'frame', '+c', '~d', '~e'], evicted: ['a', 'b', 'd'], used: 20 },
    { name: 'removed pictures free their bytes without an evict call', max: 20, steps: ['+a', '+b', '-a', 'frame', '+c'], evicted: [], used: 20 },
  ])('$name', ({ max, steps, evicted, used }) => {
    const r = run(max, steps);
    expect(r.evicted).toEqual(evicted);
    expect(r.used).toBe(used);
  });

  // A touch finds the charge kept on the picture itself: it must be this
  // budget's, of the picture's latest charge, and a picture that takes no
  // property (frozen) is found all the same.
  it('keeps the charges of a picture apart per budget, across removes and new charges, frozen or not', () => {
    const one = new PictureMemoryBudget(20);
    const two = new PictureMemoryBudget(20);
    const evicted: string[] = [];
    const shared = {};
    const frozen = Object.freeze({});
    const old = {};
    one.add(shared, 10, () => evicted.push('shared in one'));
    two.add(shared, 10, () => evicted.push('shared in two'));
    one.add(frozen, 10, () => evicted.push('frozen'));
    two.add(old, 10, () => evicted.push('old'));
    // Removed and charged again: the touch must reach the new charge.
    one.remove(shared);
    one.add(shared, 10, () => evicted.push('shared in one'));
    one.beginFrame();
    two.beginFrame();
    one.touch(frozen);
    two.touch(shared);
    // Over budget: what each drawing did not touch goes.
    one.add({}, 10, () => evicted.push('new in one'));
    two.add({}, 10, () => evicted.push('new in two'));
    expect(evicted).toEqual(['shared in one', 'old']);
    expect(Object.keys(shared)).toEqual([]);
    expect(JSON.stringify(shared)).toBe('{}');
  });

  it('tells whether a picture would fit by evicting only what the current drawing does not use', () => {
    const budget = new PictureMemoryBudget(30);
    const a = {};
    budget.add(a, 10, () => {});
    budget.add({}, 10, () => {});
    budget.add({}, 10, null);
    expect(budget.canFit(10)).toBe(false);
    budget.beginFrame();
    budget.touch(a);
    budget.touch(a);
    // Only the untouched evictable one may go, however often the other is touched.
    expect([budget.canFit(10), budget.canFit(11)]).toEqual([true, false]);
    budget.beginFrame();
    expect(budget.canFit(20)).toBe(true);
  });

  it.each([
    ['unknown', undefined, PICTURE_BUDGET_DEFAULT_BYTES],
    ['not a number', NaN, PICTURE_BUDGET_DEFAULT_BYTES],
    ['a small machine gets the floor', 1, PICTURE_BUDGET_MIN_BYTES],
    ['8 GiB gives an eighth', 8, 1024 * 1024 * 1024],
    ['a large machine gets the ceiling', 64, PICTURE_BUDGET_MAX_BYTES],
  ])('sizes the budget from the machine memory: %s', (_, memory, bytes) => {
    expect(pictureBudgetBytes(memory)).toBe(bytes);
  });
});

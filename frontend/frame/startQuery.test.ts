import { describe, expect, it } from 'vitest';
import { exportBaseName, readStartQuery, stressCounts } from './startQuery.ts';

describe('stressCounts', () => {
  it.each([
    // As asked
    ['10', '4', 10, 4],
    ['3', null, 3, 4],
    ['10', '-2', 10, 0],
    // Defaults: 0 or no number is 40; a huge count that is no finite number is 4
    ['0', null, 40, 4],
    ['abc', '2', 40, 2],
    ['Infinity', null, 40, 4],
    ['10', 'lots', 10, 4],
    ['10', 'Infinity', 10, 4],
    // Fractions are floored
    ['7.9', '1.5', 7, 1],
  ])('stress %j, huge %j: %i pictures, %i huge', (stress, huge, count, hugeCount) => {
    expect(stressCounts(stress, huge)).toEqual({ count, huge: hugeCount });
  });
});

describe('readStartQuery', () => {
  it.each([
    ['', { isChromeOn: true, scene: null, stress: null }],
    ['?chrome=0&scene=basic.kolvex', { isChromeOn: false, scene: 'basic.kolvex', stress: null }],
    ['?chrome=false&stress=10&huge=4', { isChromeOn: true, scene: null, stress: { count: 10, huge: 4 } }],
  ])('%j', (search, expected) => {
    expect(readStartQuery(search)).toEqual(expected);
  });
});

describe('exportBaseName', () => {
  it.each([
    [null, 'Untitled'],
    ['basic.kolvex', 'basic'],
    ['archive.tar.kolvex', 'archive.tar'],
    ['../../etc/passwd', 'passwd'],
    ['C:\\boards\\mood.kolvex', 'mood'],
    ['a:b*c?"d"<e>|f.kolvex', 'a_b_c__d__e__f'],
    ['tab\there.kolvex', 'tab_here'],
    ['.kolvex', '.kolvex'],
    ['dir/', 'Untitled'],
    ['', 'Untitled'],
  ])('%j gives %j', (scene, expected) => {
    expect(exportBaseName(scene)).toBe(expected);
  });
});

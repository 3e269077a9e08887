import { describe, expect, it } from 'vitest';
import { viewFirstOrder } from './viewFirstOrder.ts';

const at = (name: string, x: number, y: number, side = 10) => ({ name, bounds: () => ({ x: x - side / 2, y: y - side / 2, width: side, height: side }) });
const VIEW = { x: 0, y: 0, width: 100, height: 100 };

describe('viewFirstOrder', () => {
  it.each([
    ['in view first, nearest the centre first', [at('edge', 95, 50), at('centre', 50, 50), at('outside-near', 120, 50), at('corner', 5, 5)], ['centre', 'edge', 'corner', 'outside-near']],
    ['the rest by distance from the centre', [at('far', 1000, 0), at('near', -60, 50), at('mid', 300, 300)], ['near', 'mid', 'far']],
    ['a large item reaching into the view counts as in view', [at('close', 130, 50), at('huge', 400, 50, 600)], ['huge', 'close']],
    ['ties keep drawing order', [at('b', 40, 50), at('a', 60, 50)], ['b', 'a']],
    ['an item without a usable place goes last', [at('nan', Number.NaN, 0), at('far', 5000, 0)], ['far', 'nan']],
  ])('%s', (_name, items, order) => {
    expect(viewFirstOrder(items, VIEW).map((item) => item.name)).toEqual(order);
  });
});

import { describe, expect, it } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import { focusLabels } from './focusLabels.ts';
import { focusPictures, moveInOrder, navigationOrder, reloadTarget, restoredGridOrder, stepIndex, syncGridOrder } from './focusNavigation.ts';

const pic = (id: string) => ({ id, kind: 'image', image: {} });
const items = [pic('a'), { id: 'n', kind: 'note', image: null }, pic('b'), { id: 'x', kind: 'image', image: null }, pic('c')];

describe('focus navigation', () => {
  it('shows readable pictures only, in board order', () => {
    expect(focusPictures(items).map((p) => p.id)).toEqual(['a', 'b', 'c']);
  });

  it.each([
    [[], ['a', 'b', 'c']],
    [['c', 'a'], ['c', 'a', 'b']],
    [['gone', 'b', 'b', 'a'], ['b', 'a', 'c']],
  ])('orders by tiles %j', (order, expected) => {
    expect(navigationOrder(focusPictures(items), order).map((p) => p.id)).toEqual(expected);
    expect(syncGridOrder(order, focusPictures(items))).toEqual(expected);
  });

  it.each([
    ['b', 'a', 'b'],
    ['gone', 'c', 'c'],
    [null, 'gone', 'a'],
  ])('reload(%s) from %s shows %s', (asked, current, shown) => {
    expect(reloadTarget(['a', 'b', 'c'], asked, current)).toBe(shown);
    expect(reloadTarget([], asked, current)).toBeNull();
  });

  it('steps with wrap and not without a position', () => {
    expect(stepIndex(2, 3, 1)).toBe(0);
    expect(stepIndex(0, 3, -1)).toBe(2);
    expect(stepIndex(-1, 3, 1)).toBeNull();
    expect(stepIndex(0, 0, 1)).toBeNull();
  });

  it('takes an undo snapshot order back only when it brings a picture back', () => {
    const present = new Set(['a', 'b', 'c']);
    expect(restoredGridOrder(['a', 'c'], ['c', 'b', 'a'], present)).toEqual(['c', 'b', 'a']);
    expect(restoredGridOrder(['c', 'a', 'b'], ['a', 'b', 'c', 'gone'], present)).toEqual(['c', 'a', 'b']);
  });

  it('moves a tile to an index', () => {
    expect(moveInOrder(['a', 'b', 'c'], 'a', 2)).toEqual(['b', 'c', 'a']);
    expect(moveInOrder(['a', 'b', 'c'], 'c', 0)).toEqual(['c', 'a', 'b']);
    expect(moveInOrder(['a', 'b'], 'z', 0)).toEqual(['a', 'b']);
  });
});

describe('focus labels', () => {
  const shown = (zoom: number, changed: boolean) => ({ focusZoom: zoom, focusFlipX: false, hasFocusTransformChanges: changed });
  it.each([
    [null, -1, 0, '0 / 0', '0%', false, false],
    [shown(1, false), 1, 3, '2 / 3', '100%', true, false],
    [shown(1.006, true), -1, 3, '1 / 3', '101%', true, true],
    [shown(0.1, true), 0, 1, '1 / 1', '10%', true, true],
  ])('labels %j at %d of %d', (picture, position, count, index, zoom, navigation, reset) => {
    const labels = focusLabels(picture, position, count);
    expect(labels).toMatchObject({ index, zoom, navigationEnabled: navigation, resetEnabled: reset });
  });
});

describe('the Reset button', () => {
  it.each([
    [{ focusPan: { x: 0.0009, y: 0 } }, false],
    [{ focusPan: { x: 0, y: 0.0011 } }, true],
    [{ focusRotation: -0.0009 }, false],
    [{ focusRotation: 0.0011 }, true],
    [{ focusZoom: 1.0011 }, true],
    [{ focusFlipX: true }, true],
  ])('after %j is enabled: %s', (change, enabled) => {
    const item = Object.assign(new BoardItem('image'), change);
    expect(focusLabels(item, 0, 1).resetEnabled).toBe(enabled);
  });
});

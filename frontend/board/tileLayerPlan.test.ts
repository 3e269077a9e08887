import { describe, expect, it } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import { ItemLayer, planItemLayers, tileGrid, TileInvalidation, tileKey, tileZoom, TILE_SIZE_PX } from './tileLayerPlan.ts';

const { under, tiles, over } = ItemLayer;

function card(x: number, y: number, w = 10, h = 10, kind: 'image' | 'note' = 'image'): BoardItem {
  const item = new BoardItem(kind);
  item.center = { x, y };
  item.size = { width: w, height: h };
  return item;
}

const none = { selection: new Set<string>(), editingNoteId: null };

describe('tileZoom', () => {
  it.each([
    [1, 1],
    [0.22, 0.25],
    [0.25, 0.25],
    [0.26, 0.5],
    [3, 4],
    [0.001, 2 ** -9],
  ])('draws tiles for zoom %s at %s, never enlarged on screen', (zoom, level) => {
    expect(tileZoom(zoom)).toBe(level);
  });
});

describe('planItemLayers', () => {
  // At zoom 0.25 and ratio 1 an item comes from tiles up to 48 / 0.25 = 192 board units.
  const grid = tileGrid(0.2, 1);

  it.each([
    { name: 'small items come from tiles', items: () => [card(0, 0), card(500, 0, 150, 100)], layers: [tiles, tiles] },
    { name: 'items large enough to show detail are drawn in full', items: () => [card(0, 0, 200, 100), card(500, 0, 192, 192)], layers: [under, tiles] },
    // The drawing is: under, tiles, over; every two items that overlap keep their order.
    { name: 'a small item on a large one leaves the large one under the tiles', items: () => [card(0, 0, 1000, 1000), card(0, 0)], layers: [under, tiles] },
    { name: 'a large item on a small one goes over the tiles', items: () => [card(0, 0), card(0, 0, 1000, 1000)], layers: [tiles, over] },
    { name: 'a small item on an item over the tiles goes over too', items: () => [card(0, 0), card(0, 0, 1000, 1000), card(300, 0)], layers: [tiles, over, over] },
    { name: 'a small item beside one over the tiles stays in them', items: () => [card(0, 0), card(0, 0, 1000, 1000), card(700, 0)], layers: [tiles, over, tiles] },
    { name: 'large items apart from the tiles stay under them', items: () => [card(0, 0), card(700, 0, 1000, 1000), card(900, 0, 1000, 1000)], layers: [tiles, under, under] },
    { name: 'a playing animation is drawn in full', items: () => [Object.assign(card(0, 0), { animation: { frameCount: 2 } })], layers: [under] },
    { name: 'small notes come from tiles too', items: () => [card(0, 0, 100, 40, 'note')], layers: [tiles] },
  ])('$name', ({ items, layers }) => {
    expect(planItemLayers(items(), grid, none)).toEqual(layers);
  });

  it('draws selected items and the note being edited in full', () => {
    const items = [card(0, 0), card(100, 0, 100, 40, 'note'), card(200, 0)];
    expect(planItemLayers(items, grid, { selection: new Set([items[0].id]), editingNoteId: items[1].id })).toEqual([under, under, tiles]);
  });
});

describe('TileInvalidation', () => {
  // Tiles of 256 device pixels at zoom 1: 256 board units.
  const grid = tileGrid(1, 1);
  const source = {};
  const sourceOf = () => source;

  function setUp() {
    const items = [card(100, 100), card(600, 100), card(100, 600)];
    const invalidation = new TileInvalidation();
    const all = items.map(() => tiles);
    const first = invalidation.update(items, all, grid, sourceOf);
    return { items, invalidation, all, first };
  }

  it('draws the tiles of every tiled item the first time, and none while nothing changes', () => {
    const { items, invalidation, all, first } = setUp();
    expect([...first].sort()).toEqual([tileKey(0, 0), tileKey(0, 2), tileKey(2, 0)].sort());
    expect(invalidation.update(items, all, grid, sourceOf).size).toBe(0);
  });

  it.each([
    { name: 'a move touches its old and new tiles', change: (items: BoardItem[]) => (items[0].center = { x: 300, y: 100 }), touched: [[0, 0], [1, 0]] },
    { name: 'grayscale touches its tiles only', change: (items: BoardItem[]) => (items[1].grayscale = true), touched: [[2, 0]] },
    { name: 'opacity touches its tiles only', change: (items: BoardItem[]) => (items[2].opacity = 0.5), touched: [[0, 2]] },
    { name: 'a crop touches its tiles only', change: (items: BoardItem[]) => (items[2].crop = { x: 0.5, y: 0, width: 0.5, height: 1 }), touched: [[0, 2]] },
    { name: 'a delete touches its tiles', change: (items: BoardItem[]) => items.splice(2, 1), touched: [[0, 2]] },
    { name: 'an item across a tile edge touches both tiles', change: (items: BoardItem[]) => (items[1].center = { x: 512, y: 100 }), touched: [[1, 0], [2, 0]] },
  ])('$name', ({ change, touched }) => {
    const { items, invalidation } = setUp();
    change(items);
    const dirty = invalidation.update(items, items.map(() => tiles), grid, sourceOf);
    expect([...dirty].sort()).toEqual(touched.map(([c, r]) => tileKey(c, r)).sort());
  });

  it('draws again where an item leaves the tiles for full drawing, or its picture changes', () => {
    const { items, invalidation } = setUp();
    expect([...invalidation.update(items, [tiles, over, tiles], grid, sourceOf)]).toEqual([tileKey(2, 0)]);
    const newer = {};
    expect([...invalidation.update(items, [tiles, over, tiles], grid, (item) => (item === items[0] ? newer : source))]).toEqual([tileKey(0, 0)]);
  });

  it('sizes tiles in board units by the zoom level and pixel ratio', () => {
    expect(tileGrid(0.3, 2)).toEqual({ zoom: 0.5, devicePixelRatio: 2, boardSize: TILE_SIZE_PX });
  });
});

import { describe, expect, it } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import { ItemLayer, planItemLayers, tileGrid, TileInvalidation, tileKey, tileZoom, TILE_ITEM_MAX_PX, TILE_SIZE_PX } from './tileLayerPlan.ts';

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
  // At zoom 0.25 and ratio 1 a picture comes from tiles up to L board units, a note up to 192.
  const grid = tileGrid(0.2, 1);
  const L = TILE_ITEM_MAX_PX / 0.25;
  const big = 2 * L;

  it.each([
    { name: 'small items come from tiles', items: () => [card(0, 0), card(5000, 0, 150, 100)], layers: [tiles, tiles] },
    { name: 'pictures up to the limit come from tiles, larger ones are drawn in full', items: () => [card(0, 0, L + 8, 100), card(5000, 0, L, L)], layers: [under, tiles] },
    // The drawing is: under, tiles, over; every two items that overlap keep their order.
    { name: 'a small item on a large one leaves the large one under the tiles', items: () => [card(0, 0, big, big), card(0, 0)], layers: [under, tiles] },
    { name: 'a large item on a small one goes over the tiles', items: () => [card(0, 0), card(0, 0, big, big)], layers: [tiles, over] },
    { name: 'a small item on an item over the tiles goes over too', items: () => [card(0, 0), card(0, 0, big, big), card(L / 2, 0)], layers: [tiles, over, over] },
    { name: 'a small item beside one over the tiles stays in them', items: () => [card(0, 0), card(0, 0, big, big), card(big, 0)], layers: [tiles, over, tiles] },
    { name: 'large items apart from the tiles stay under them', items: () => [card(0, 0), card(big, 0, big, big), card(big + 200, 0, big, big)], layers: [tiles, under, under] },
    { name: 'a very large item on a small one goes over the tiles', items: () => [card(0, 0), card(0, 0, 1e7, 1e7)], layers: [tiles, over] },
    { name: 'a small item on a very large one over the tiles goes over too', items: () => [card(0, 0), card(0, 0, 1e7, 1e7), card(4e6, 4e6)], layers: [tiles, over, over] },
    // A card that only touches another shares no pixel area with it: a grid laid edge to edge around a
    // playing animation keeps its other cards in the tiles.
    {
      name: 'cards edge to edge with an animation stay in the tiles',
      items: () => [card(0, 0), Object.assign(card(10, 0), { animation: { frameCount: 2 } }), card(20, 0), card(10, 10), card(30, 0)],
      layers: [tiles, under, tiles, tiles, tiles],
    },
    { name: 'a card overlapping one over the tiles by a sliver goes over too', items: () => [card(0, 0), card(0, 0, big, big), card(big / 2 + 4.9, 0)], layers: [tiles, over, over] },
    { name: 'a playing animation is drawn in full', items: () => [Object.assign(card(0, 0), { animation: { frameCount: 2 } })], layers: [under] },
    { name: 'notes too small to read come from tiles', items: () => [card(0, 0, 100, 40, 'note')], layers: [tiles] },
    { name: 'notes large enough to read are drawn in full', items: () => [card(0, 0, 400, 100, 'note')], layers: [under] },
  ])('$name', ({ items, layers }) => {
    expect(planItemLayers(items(), grid, none)).toEqual(layers);
  });

  it('draws selected items and the note being edited in full', () => {
    const items = [card(0, 0), card(100, 0, 100, 40, 'note'), card(200, 0)];
    expect(planItemLayers(items, grid, { selection: new Set([items[0].id]), editingNoteId: items[1].id })).toEqual([under, under, tiles]);
  });
});

describe('TileInvalidation', () => {
  const everywhere = { x: -1e6, y: -1e6, width: 2e6, height: 2e6 };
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

  it.each([
    { name: 'nothing changed', change: () => {}, unchanged: true },
    { name: 'a move', change: (items: BoardItem[]) => (items[0].center = { x: 101, y: 100 }), unchanged: false },
    { name: 'grayscale of an item drawn in full', change: (items: BoardItem[]) => (items[1].grayscale = true), unchanged: false },
    { name: 'a new order', change: (items: BoardItem[]) => items.reverse(), unchanged: false },
    { name: 'a delete', change: (items: BoardItem[]) => items.pop(), unchanged: false },
    { name: 'an item replaced by a copy of itself', change: (items: BoardItem[]) => (items[2] = card(100, 600)), unchanged: false },
  ])('tells whether the last plan still holds: $name', ({ change, unchanged }) => {
    const items = [card(100, 100), card(600, 100), card(100, 600)];
    const invalidation = new TileInvalidation();
    invalidation.update(items, [tiles, under, tiles], grid, sourceOf);
    change(items);
    expect(invalidation.unchanged(items, sourceOf, everywhere)).toBe(unchanged);
  });

  // Every value the drawing of an item reads: a change to any must be seen.
  const edits: [string, (item: BoardItem) => void][] = [
    ['kind', (item) => (item.kind = 'note')],
    ['x', (item) => (item.center = { ...item.center, x: item.center.x + 1 })],
    ['y', (item) => (item.center = { ...item.center, y: item.center.y + 1 })],
    ['width', (item) => (item.size = { ...item.size, width: 11 })],
    ['height', (item) => (item.size = { ...item.size, height: 11 })],
    ['rotation', (item) => (item.rotation = 0.5)],
    ['card rotation', (item) => (item.cardRotation = 0.5)],
    ['opacity', (item) => (item.opacity = 0.5)],
    ['grayscale', (item) => (item.grayscale = true)],
    ['smoothing', (item) => (item.bilinear = true)],
    ['flip', (item) => (item.flipX = true)],
    ['crop x', (item) => (item.crop = { ...item.crop, x: 0.1 })],
    ['crop y', (item) => (item.crop = { ...item.crop, y: 0.1 })],
    ['crop width', (item) => (item.crop = { ...item.crop, width: 0.9 })],
    ['crop height', (item) => (item.crop = { ...item.crop, height: 0.9 })],
    ['content zoom', (item) => (item.contentZoom = 2)],
    ['content scale width', (item) => (item.contentScale = { ...item.contentScale, width: 2 })],
    ['content scale height', (item) => (item.contentScale = { ...item.contentScale, height: 2 })],
    ['content offset x', (item) => (item.contentOffset = { ...item.contentOffset, x: 3 })],
    ['content offset y', (item) => (item.contentOffset = { ...item.contentOffset, y: 3 })],
    ['image record', (item) => (item.image = { ...(item.image ?? {}) } as BoardItem['image'])],
    ['bytes', (item) => (item.originalData = new Uint8Array(1))],
    ['name', (item) => (item.name = 'other')],
    ['text', (item) => (item.text = 'other')],
    ['font size', (item) => (item.fontSize = 30)],
    ['alignment', (item) => (item.noteAlignment = 2)],
    ['animation', (item) => (item.animation = { frameCount: 2 } as BoardItem['animation'])],
  ];
  it.each(edits)('sees a change of the %s', (_, edit) => {
    const items = [card(100, 100), card(600, 100)];
    const invalidation = new TileInvalidation();
    invalidation.update(items, [tiles, under], grid, sourceOf);
    edit(items[0]);
    expect(invalidation.unchanged(items, sourceOf, everywhere)).toBe(false);
    expect([...invalidation.update(items, [tiles, under], grid, sourceOf)]).toContain(tileKey(0, 0));
  });

  it('tells that the last plan no longer holds when a tiled item draws from a new picture', () => {
    const items = [card(100, 100), card(600, 100)];
    const invalidation = new TileInvalidation();
    invalidation.update(items, [tiles, under], grid, sourceOf);
    const newer = {};
    expect(invalidation.unchanged(items, (item) => (item === items[1] ? newer : source), everywhere)).toBe(true);
    expect(invalidation.unchanged(items, (item) => (item === items[0] ? newer : source), everywhere)).toBe(false);
    // Out of view it is seen once the item comes into view.
    const newPicture = (item: BoardItem) => (item === items[0] ? newer : source);
    expect(invalidation.unchanged(items, newPicture, { x: 500, y: 0, width: 200, height: 200 })).toBe(true);
    expect(invalidation.unchanged(items, newPicture, { x: 0, y: 0, width: 200, height: 200 })).toBe(false);
  });

  it('sizes tiles in board units by the zoom level and pixel ratio', () => {
    expect(tileGrid(0.3, 2)).toEqual({ zoom: 0.5, devicePixelRatio: 2, boardSize: TILE_SIZE_PX });
  });
});

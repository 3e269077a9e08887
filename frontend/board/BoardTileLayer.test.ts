import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { PictureMemoryBudget, pictureBytes } from '../model/PictureMemoryBudget.ts';
import { BoardTileLayer } from './BoardTileLayer.ts';
import { TILE_SIZE_PX } from './tileLayerPlan.ts';

// A canvas whose context does nothing: what is tested is which tiles are
// kept and what they cost, not their pixels.
function fakeCanvas(width: number, height: number) {
  const canvas = { width, height } as HTMLCanvasElement;
  const ctx = new Proxy({}, { get: () => () => undefined }) as CanvasRenderingContext2D;
  return { canvas, ctx };
}

const TILE_BYTES = pictureBytes(TILE_SIZE_PX + 2, TILE_SIZE_PX + 2);

// 400 small pictures (no decode yet, so nothing to draw) over 4,000 x 4,000 board units.
function board(): BoardDocument {
  const scene = new BoardDocument();
  for (let i = 0; i < 400; i++) {
    const item = new BoardItem('image');
    item.center = { x: (i % 20) * 200, y: Math.floor(i / 20) * 200 };
    item.size = { width: 40, height: 30 };
    scene.items.push(item);
  }
  return scene;
}

describe('BoardTileLayer and the window budget', () => {
  function drawAt(layer: BoardTileLayer, memory: PictureMemoryBudget, scene: BoardDocument, x: number): void {
    memory.beginFrame();
    // At zoom 1 a tile is 256 board units: this view meets 3 x 2 tiles.
    const drawing = {
      scene,
      visible: { x, y: 0, width: 600, height: 400 },
      zoom: 1,
      devicePixelRatio: 1,
      editingNoteId: null,
      itemOptions: { zoom: 1, bitmaps: { bitmapFor: () => null }, grayscale: null, drawSelection: false },
    };
    expect(layer.plan(drawing)).not.toBeNull();
    layer.drawTiles(fakeCanvas(900, 600).ctx);
  }

  it('charges every tile to the budget and keeps those on screen even over it', () => {
    const memory = new PictureMemoryBudget(4 * TILE_BYTES);
    const layer = new BoardTileLayer({ createCanvas: fakeCanvas, memory, minItems: 1 });
    drawAt(layer, memory, board(), 0);
    expect(layer.size).toBe(6);
    expect(memory.usedBytes).toBe(6 * TILE_BYTES);
  });

  it('lets the least recently drawn tiles go when others are needed, and gives their bytes back on clear', () => {
    const memory = new PictureMemoryBudget(8 * TILE_BYTES);
    const layer = new BoardTileLayer({ createCanvas: fakeCanvas, memory, minItems: 1 });
    const scene = board();
    drawAt(layer, memory, scene, 0);
    // Three tiles to the right: six new tiles, over budget by four.
    drawAt(layer, memory, scene, 3 * 256);
    expect(layer.size).toBe(8);
    expect(memory.usedBytes).toBe(8 * TILE_BYTES);
    // The same view again draws no tile anew.
    let builds = layer.builds;
    drawAt(layer, memory, scene, 3 * 256);
    expect(layer.builds).toBe(builds);
    // Back at the start: two of its tiles stayed, the four drawn first went.
    builds = layer.builds;
    drawAt(layer, memory, scene, 0);
    expect(layer.builds - builds).toBe(4);
    layer.clear();
    expect(memory.usedBytes).toBe(0);
  });
});

describe('BoardTileLayer and the pictures it looks at', () => {
  it('uses the pictures of tiled items in view (they are on screen) and only peeks at the others', () => {
    const scene = board();
    const used = new Set<string>();
    const peeked = new Set<string>();
    const bitmaps = {
      bitmapFor: (item: BoardItem) => (used.add(item.id), null),
      peek: (item: BoardItem) => (peeked.add(item.id), null),
    };
    const memory = new PictureMemoryBudget(Number.MAX_SAFE_INTEGER);
    const layer = new BoardTileLayer({ createCanvas: fakeCanvas, memory, minItems: 1 });
    const visible = { x: 0, y: 0, width: 600, height: 400 };
    const inView = scene.items.filter((item) => {
      const b = item.bounds();
      return b.x < visible.x + visible.width && b.x + b.width > visible.x && b.y < visible.y + visible.height && b.y + b.height > visible.y;
    });
    const plan = () =>
      layer.plan({ scene, visible, zoom: 1, devicePixelRatio: 1, editingNoteId: null, itemOptions: { zoom: 1, bitmaps, grayscale: null, drawSelection: false } });
    // The first plan looks at every tiled item's picture; the unchanged board after it at those in view.
    for (const round of [0, 1]) {
      used.clear();
      peeked.clear();
      expect(plan()).not.toBeNull();
      expect([...used].sort()).toEqual(inView.map((item) => item.id).sort());
      expect(peeked.size).toBe(round === 0 ? scene.items.length : 0);
    }
  });
});

import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../model/BoardDocument.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { PictureMemoryBudget, pictureBytes } from '../model/caches/PictureMemoryBudget.ts';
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
    const layer = new BoardTileLayer({ createCanvas: fakeCanvas, memory, minItems: 1, buildBudgetMs: Infinity });
    drawAt(layer, memory, board(), 0);
    expect(layer.size).toBe(6);
    expect(memory.usedBytes).toBe(6 * TILE_BYTES);
  });

  it('lets the least recently drawn tiles go when others are needed, and gives their bytes back on clear', () => {
    const memory = new PictureMemoryBudget(8 * TILE_BYTES);
    const layer = new BoardTileLayer({ createCanvas: fakeCanvas, memory, minItems: 1, buildBudgetMs: Infinity });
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

describe('BoardTileLayer and its canvases', () => {
  it('paints the tiles of a new zoom level in the canvases of the last, and gives them back on clear', () => {
    const made: HTMLCanvasElement[] = [];
    const createCanvas = (width: number, height: number) => {
      const c = fakeCanvas(width, height);
      made.push(c.canvas);
      return c;
    };
    const memory = new PictureMemoryBudget(1e9);
    const layer = new BoardTileLayer({ createCanvas, memory, minItems: 1, buildBudgetMs: Infinity });
    const scene = board();
    // The items change between levels, so the level before is not kept to stand in.
    const drawAt = (zoom: number) => {
      memory.beginFrame();
      scene.items[0].center = { x: zoom, y: 0 };
      const drawing = {
        scene,
        visible: { x: 0, y: 0, width: 600 / zoom, height: 400 / zoom },
        zoom,
        devicePixelRatio: 1,
        editingNoteId: null,
        itemOptions: { zoom, bitmaps: { bitmapFor: () => null }, grayscale: null, drawSelection: false },
      };
      layer.plan(drawing);
      layer.drawTiles(fakeCanvas(900, 600).ctx);
    };
    drawAt(1);
    const first = made.length;
    drawAt(0.5);
    drawAt(1);
    expect(first).toBe(6);
    expect(made).toHaveLength(first);
    expect(layer.builds).toBe(18);
    layer.clear();
    expect(made.every((c) => c.width === 0 && c.height === 0)).toBe(true);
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

describe('BoardTileLayer spreads drawing tiles anew over drawings', () => {
  // Zoom 1 and 0.5 are two levels: a tile is 256 or 512 board units. The
  // view (600 x 400 screen pixels from board 0, 0) meets 3 x 2 tiles at
  // either; each drawing draws one tile anew, the first in rows.
  function drawing(scene: BoardDocument, zoom: number) {
    return {
      scene,
      visible: { x: 0, y: 0, width: 600 / zoom, height: 400 / zoom },
      zoom,
      devicePixelRatio: 1,
      editingNoteId: null,
      itemOptions: { zoom, bitmaps: { bitmapFor: () => null }, grayscale: null, drawSelection: false },
    };
  }
  interface Frame {
    pending: number;
    scaled: number;
    inFull: number;
  }
  function draw(layer: BoardTileLayer, scene: BoardDocument, zoom: number): Frame {
    const before = { ...layer.standIns };
    expect(layer.plan(drawing(scene, zoom))).not.toBeNull();
    layer.drawTiles(fakeCanvas(900, 600).ctx);
    return { pending: layer.pending, scaled: layer.standIns.scaled - before.scaled, inFull: layer.standIns.inFull - before.inFull };
  }
  // Draws until nothing is pending; answers the number of drawings.
  function settle(layer: BoardTileLayer, scene: BoardDocument, zoom: number): number {
    let frames = 0;
    do frames++;
    while (draw(layer, scene, zoom).pending > 0 && frames < 50);
    return frames;
  }
  function spreadLayer(memory = new PictureMemoryBudget(1 << 30)) {
    return new BoardTileLayer({ createCanvas: fakeCanvas, memory, minItems: 1, buildBudgetMs: 0 });
  }

  it('shows the items in full where no tile is drawn yet, one tile drawn anew a drawing', () => {
    const layer = spreadLayer();
    const scene = board();
    expect([1, 2, 3, 4, 5, 6].map(() => draw(layer, scene, 1))).toEqual([
      { pending: 5, scaled: 0, inFull: 5 },
      { pending: 4, scaled: 0, inFull: 4 },
      { pending: 3, scaled: 0, inFull: 3 },
      { pending: 2, scaled: 0, inFull: 2 },
      { pending: 1, scaled: 0, inFull: 1 },
      { pending: 0, scaled: 0, inFull: 0 },
    ]);
    expect(layer.builds).toBe(6);
  });

  it('shows the level before scaled until the new level is drawn, then lets it go', () => {
    const memory = new PictureMemoryBudget(1 << 30);
    const layer = spreadLayer(memory);
    const scene = board();
    settle(layer, scene, 0.5);
    expect(memory.usedBytes).toBe(6 * TILE_BYTES);
    // Zooming in: every tile of the new level lies within the level before's.
    expect(draw(layer, scene, 1)).toEqual({ pending: 5, scaled: 5, inFull: 0 });
    expect(memory.usedBytes).toBe(7 * TILE_BYTES);
    expect(settle(layer, scene, 1)).toBe(5);
    expect(memory.usedBytes).toBe(6 * TILE_BYTES);
    // Zooming out: only the new level's first tile lies within the level
    // before's (board 0-768 x 0-512); the first is drawn anew, the rest in full.
    expect(draw(layer, scene, 0.5)).toEqual({ pending: 5, scaled: 0, inFull: 5 });
  });

  // Any change of the board while the level before stands in: it shows the
  // board as it was, so the tiles not drawn yet show their items in full.
  it.each<[string, (scene: BoardDocument) => void]>([
    ['a move', (scene) => (scene.items[25].center = { x: 1010, y: 230 })],
    ['a delete', (scene) => scene.items.splice(25, 1)],
    ['grayscale', (scene) => (scene.items[25].grayscale = true)],
    ['opacity', (scene) => (scene.items[25].opacity = 0.5)],
    ['a crop', (scene) => (scene.items[25].crop = { x: 0.5, y: 0, width: 0.5, height: 1 })],
    ['a flip', (scene) => (scene.items[25].flipX = true)],
    ['a new order', (scene) => scene.items.push(...scene.items.splice(25, 1))],
    ['a selection', (scene) => scene.selection.add(scene.items[25].id)],
  ])('stops showing the level before after %s', (_, edit) => {
    const layer = spreadLayer();
    const scene = board();
    settle(layer, scene, 0.5);
    expect(draw(layer, scene, 1).scaled).toBe(5);
    edit(scene);
    expect(draw(layer, scene, 1)).toEqual({ pending: 4, scaled: 0, inFull: 4 });
  });

  it('does not let the level before stand in where an item is in tiles at one level and in full at the other', () => {
    const layer = spreadLayer();
    const scene = board();
    // 1,000 board units long: 500 device pixels at level 0.5 (in tiles),
    // 1,000 at level 1 (in full). It lies across columns 0-2 of rows 0 and
    // 1 at level 1 (board y 250-350), which are all the view's tiles.
    const long = scene.items[1];
    long.size = { width: 1000, height: 100 };
    long.center = { x: 128, y: 300 };
    settle(layer, scene, 0.5);
    expect(draw(layer, scene, 1)).toEqual({ pending: 5, scaled: 0, inFull: 5 });
  });
});


describe('BoardTileLayer paints each tile from its own items', () => {
  // Each tile's context records the pictures drawn into it, in order, and
  // the board area it was last painted for (from the painting's transform).
  interface Painted {
    area: { x: number; y: number } | null;
    drawn: string[];
  }
  function recordingCanvas(painted: Painted[]) {
    return (width: number, height: number) => {
      const record: Painted = { area: null, drawn: [] };
      painted.push(record);
      const canvas = { width, height } as HTMLCanvasElement;
      const ctx = new Proxy(
        {},
        {
          get: (_, name) => {
            if (name === 'setTransform') {
              // The last of the painting's transforms places the tile on the board.
              return (a: number, _b: number, _c: number, _d: number, e: number, f: number) => (record.area = { x: -e / a, y: -f / a });
            }
            if (name === 'clearRect') return () => (record.drawn = []);
            if (name === 'drawImage') return (source: { id: string }) => record.drawn.push(source.id);
            return () => undefined;
          },
          set: () => true,
        },
      ) as CanvasRenderingContext2D;
      return { canvas, ctx };
    };
  }

  // Every picture draws from a source that names it, the same each time.
  const sources = new Map<string, { source: CanvasImageSource; width: number; height: number; tier: 'thumb' }>();
  const bitmaps = {
    bitmapFor: (item: BoardItem) => {
      let bitmap = sources.get(item.id);
      if (!bitmap) sources.set(item.id, (bitmap = { source: { id: item.id } as unknown as CanvasImageSource, width: 40, height: 30, tier: 'thumb' }));
      return bitmap;
    },
  };

  // The items (in board order) whose bounds meet a tile grown by its one-pixel border.
  function expected(scene: BoardDocument, column: number, row: number): string[] {
    const size = 256;
    const x0 = column * size - 1;
    const y0 = row * size - 1;
    return scene.items
      .filter((item) => {
        const b = item.bounds();
        return b.x <= x0 + size + 2 && x0 <= b.x + b.width && b.y <= y0 + size + 2 && y0 <= b.y + b.height;
      })
      .map((item) => item.id);
  }

  // Each edit may leave its undo, which is drawn after it.
  it.each<[string, (scene: BoardDocument) => (() => void) | void]>([
    ['a move across tiles', (scene) => void (scene.items[5].center = { x: 250, y: 255 })],
    [
      'a move and its undo',
      (scene) => {
        const item = scene.items[7];
        const before = item.center;
        item.center = { x: 500, y: 300 };
        return () => (item.center = before);
      },
    ],
    ['an add', (scene) => void scene.items.push(Object.assign(new BoardItem('image'), { center: { x: 300, y: 300 }, size: { width: 40, height: 30 } }))],
    ['a delete', (scene) => void scene.items.splice(21, 1)],
    [
      'a delete and its undo',
      (scene) => {
        const [gone] = scene.items.splice(21, 1);
        return () => scene.items.splice(21, 0, gone);
      },
    ],
    ['a new order', (scene) => void scene.items.unshift(...scene.items.splice(22, 1))],
    ['an item on a tile edge', (scene) => void (scene.items[0].center = { x: 256, y: 20 })],
  ])('after %s', (_, edit) => {
    const painted: Painted[] = [];
    const memory = new PictureMemoryBudget(1 << 30);
    const layer = new BoardTileLayer({ createCanvas: recordingCanvas(painted), memory, minItems: 1, buildBudgetMs: Infinity });
    const scene = board();
    // Pictures of 40 x 30 around tile corners too, so some lie in two or four tiles.
    for (const [i, item] of scene.items.entries()) if (i % 3 === 0) item.center = { x: item.center.x + 56 - (i % 7), y: item.center.y + 56 };
    const drawOnce = () => {
      memory.beginFrame();
      layer.plan({ scene, visible: { x: 0, y: 0, width: 600, height: 400 }, zoom: 1, devicePixelRatio: 1, editingNoteId: null, itemOptions: { zoom: 1, bitmaps, grayscale: null, drawSelection: false } });
      layer.drawTiles(recordingCanvas([])(900, 600).ctx);
    };
    drawOnce();
    const undo = edit(scene);
    drawOnce();
    if (undo) {
      undo();
      drawOnce();
    }
    const tiles = painted.filter((p) => p.area);
    expect(tiles).toHaveLength(6);
    for (const tile of tiles) {
      const column = Math.round((tile.area!.x + 1) / 256);
      const row = Math.round((tile.area!.y + 1) / 256);
      expect(tile.drawn, `tile ${column},${row}`).toEqual(expected(scene, column, row));
    }
  });
});

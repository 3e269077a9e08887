import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// The board view on a real board session: decoded thumbnails on the board,
// the grayscale cache, and full-resolution passes that load what the view
// needs and release what left it.
describe('BoardView with a board session', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('draws decoded pictures, loads full resolution in view and releases it when gone', async () => {
    const result = await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { BoardView } = await load('/board/BoardView.ts');
      const { BoardSession } = await load('/model/BoardSession.ts');
      // A 2000 x 1000 PNG: red left half, blue right half.
      const source = new OffscreenCanvas(2000, 1000);
      const sc = source.getContext('2d')!;
      sc.fillStyle = '#ff0000';
      sc.fillRect(0, 0, 1000, 1000);
      sc.fillStyle = '#0000ff';
      sc.fillRect(1000, 0, 1000, 1000);
      const bytes = new Uint8Array(await (await source.convertToBlob({ type: 'image/png' })).arrayBuffer());

      document.body.replaceChildren();
      const canvas = document.createElement('canvas');
      canvas.style.cssText = 'display:block;width:900px;height:600px';
      document.body.append(canvas);
      const session = new BoardSession();
      session.scene.grid.visible = false;
      const item = await session.addImageBytes(bytes, 'wide.png', { x: 0, y: 0 }); // a 640 x 320 card
      const gray = await session.addImageBytes(bytes, 'gray.png', { x: 0, y: 250 });
      gray.size = { width: 100, height: 50 };
      gray.grayscale = true;
      const view = new BoardView({ canvas, session });
      view.setResizeGesture(true); // keep the view's own schedule out of the way
      view.setResizeGesture(false);
      view.drawNow();
      const ctx = canvas.getContext('2d')!;
      const px = (x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
      const thumbTier = session.bitmapFor(item)?.tier;
      const colours = [px(300, 300), px(600, 300), px(425, 550)];
      // At zoom 1 the 640-wide card needs more than its 320-wide thumbnail.
      const loaded = await view.loadFullResolutionNow();
      const fullTier = session.bitmapFor(item)?.tier;
      const again = await view.loadFullResolutionNow();
      // Far away the picture is neither wanted nor kept.
      session.scene.camera = { center: { x: 5000, y: 0 }, zoom: 1 };
      view.cameraChanged();
      await view.loadFullResolutionNow();
      const afterLeaving = session.bitmapFor(item)?.tier;
      view.dispose();
      session.dispose();
      return { thumbTier, colours, loaded, fullTier, again, afterLeaving };
    });
    expect(result.thumbTier).toBe('thumb');
    expect(result.colours).toEqual([
      [255, 0, 0],
      [0, 0, 255],
      [54, 54, 54], // the grayscale card's red half through the session's grayscale cache
    ]);
    expect(result.loaded).toBe(1);
    expect(result.fullTier).toBe('full');
    expect(result.again).toBe(0);
    expect(result.afterLeaving).toBe('thumb');
  });
});

// A window budget far smaller than the board: pictures off screen are
// evicted, and those that come back into view are decoded again and drawn,
// by full drawing (a few large cards) and through the tile layer (many
// small ones).
interface BudgetBoard {
  name: string;
  columns: number;
  rows: number;
  card: { width: number; height: number };
  spacing: number;
  picture: { width: number; height: number };
  budgetBytes: number;
}

const TILE_BYTES = 258 * 258 * 4;
const BUDGET_BOARDS: BudgetBoard[] = [
  // 320 x 200 thumbnails; room for 20 of the 24.
  { name: '24 large cards', columns: 4, rows: 3, card: { width: 150, height: 100 }, spacing: 200, picture: { width: 640, height: 400 }, budgetBytes: 20 * 320 * 200 * 4 },
  // 64 x 40 thumbnails; room for one group's thumbnails and a screen of
  // tiles (at most 20), and a little more: the far group's pictures alone
  // push most of the near group out, whatever else is kept.
  { name: '320 small cards in tiles', columns: 16, rows: 10, card: { width: 40, height: 25 }, spacing: 52, picture: { width: 64, height: 40 }, budgetBytes: 180 * 64 * 40 * 4 + 22 * TILE_BYTES },
];

describe('BoardView with a board larger than its picture budget', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it.each(BUDGET_BOARDS)('shows the pictures again after a pan far away and back, within the budget: $name', async (board) => {
    const result = await page.evaluate(async (board: BudgetBoard) => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { BoardView } = await load('/board/BoardView.ts');
      const { BoardSession } = await load('/model/BoardSession.ts');
      const { BoardDocument } = await load('/model/BoardDocument.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const { serializeScene } = await load('/model/board-file/sceneFile.ts');
      const { SESSION_DECODERS } = await load('/model/caches/BitmapCache.ts');
      const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

      // Two groups of single-colour pictures, one around (0, 0) and one
      // 20,000 units to the right.
      const FAR = 20000;
      const perGroup = board.columns * board.rows;
      // The open reads new copies of the bytes: pictures are known by their content.
      const keyOf = (bytes: Uint8Array) => Array.from(bytes).join(',');
      const expected = new Map<string, number[]>();
      const decodes = new Map<string, number>();
      const nameOf = new Map<string, string>();
      const doc = new BoardDocument();
      for (let i = 0; i < 2 * perGroup; i++) {
        // A colour of its own for each of up to 1,024 pictures.
        const colour = [(i * 37) % 256, 40 + (i >> 8) * 60, (i * 53 + 120) % 256];
        const picture = new OffscreenCanvas(board.picture.width, board.picture.height);
        const pc = picture.getContext('2d')!;
        pc.fillStyle = `rgb(${colour.join(',')})`;
        pc.fillRect(0, 0, board.picture.width, board.picture.height);
        const bytes = new Uint8Array(await (await picture.convertToBlob({ type: 'image/png' })).arrayBuffer());
        const item = new BoardItem('image');
        item.name = `p${i}`;
        item.originalData = bytes;
        const k = i % perGroup;
        item.center = {
          x: (k % board.columns - (board.columns - 1) / 2) * board.spacing + (i >= perGroup ? FAR : 0),
          y: (Math.floor(k / board.columns) - (board.rows - 1) / 2) * board.spacing,
        };
        item.size = { ...board.card };
        doc.items.push(item);
        expected.set(item.name, colour);
        nameOf.set(keyOf(bytes), item.name);
      }
      const session = new BoardSession(undefined, undefined, {
        memoryBudgetBytes: board.budgetBytes,
        decoders: {
          ...SESSION_DECODERS,
          thumbnail(bytes: Uint8Array) {
            const name = nameOf.get(keyOf(bytes)) ?? '?';
            decodes.set(name, (decodes.get(name) ?? 0) + 1);
            return SESSION_DECODERS.thumbnail(bytes);
          },
        },
      });
      await session.loadText(serializeScene(doc));
      const usedAfterOpen = session.memory.usedBytes;
      const items: any[] = session.scene.items;
      session.scene.grid.visible = false;

      document.body.replaceChildren();
      const canvas = document.createElement('canvas');
      canvas.style.cssText = 'display:block;width:900px;height:600px';
      document.body.append(canvas);
      const view = new BoardView({ canvas, session });
      const ctx = canvas.getContext('2d')!;
      let maxUsed = 0;
      const px = (x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
      // The centre of each card of a group, as drawn at zoom 1 around (x0, 0).
      const shows = (group: any[], x0: number) =>
        group.map((item) => {
          const got = px(Math.round(450 + item.center.x - x0), Math.round(300 + item.center.y));
          const want = expected.get(item.name)!;
          return got.every((v, j) => Math.abs(v - want[j]) <= 3);
        });
      const visit = async (x0: number, group: any[]) => {
        session.scene.camera = { center: { x: x0, y: 0 }, zoom: 1 };
        view.cameraChanged();
        for (let i = 0; i < 800; i++) {
          await sleep(25);
          maxUsed = Math.max(maxUsed, session.memory.usedBytes);
          // Until every tile is drawn too: tiles not drawn yet show their
          // items in full for a few drawings, holding less memory meanwhile.
          if (shows(group, x0).every(Boolean) && !(view.tiles?.pending > 0)) break;
        }
        return shows(group, x0).filter((shown) => !shown).length;
      };
      const near = items.slice(0, perGroup);
      const far = items.slice(perGroup);
      const first = await visit(0, near);
      const toFar = await visit(FAR, far);
      const tiles = view.tiles?.size;
      // Far away, a near picture whose thumbnail went is deleted.
      const evictedNear = near.filter((item: any) => !session.bitmaps.hasThumbnail(item));
      const deleted = evictedNear[0];
      view.deleteItems([deleted.id]);
      const before = new Map(decodes);
      const back = await visit(0, near.filter((item: any) => item !== deleted));
      // A few more drawings: nothing is decoded again.
      for (let i = 0; i < 5; i++) {
        view.drawNow();
        await sleep(20);
      }
      const again = [...decodes].filter(([name, n]) => n !== (before.get(name) ?? 0)).map(([name, n]) => [name, n - (before.get(name) ?? 0)]);
      const spot = (dx: number) => px(Math.round(450 + deleted.center.x + dx), Math.round(300 + deleted.center.y));
      const result = {
        usedAfterOpen,
        maxUsed,
        first,
        toFar,
        back,
        tiles,
        evictedNear: evictedNear.map((item: any): string => item.name),
        deleted: deleted.name,
        again,
        // The deleted card's place and the board between it and the next card.
        deletedSpot: spot(0),
        background: spot(board.spacing / 2),
      };
      view.dispose();
      session.dispose();
      return result;
    }, board);
    expect(result.usedAfterOpen).toBeLessThanOrEqual(board.budgetBytes);
    expect(result.maxUsed).toBeLessThanOrEqual(board.budgetBytes);
    // Cards not showing their picture: none near, far, and near again.
    expect([result.first, result.toFar, result.back]).toEqual([0, 0, 0]);
    // The small cards come from tiles, the large ones are drawn in full.
    expect(result.tiles > 0).toBe(board.columns * board.rows >= 150);
    // Most of the near group had to go for the far one.
    expect(result.evictedNear.length).toBeGreaterThan(2);
    // Back near: each evicted picture still on the board decoded once, the deleted one not at all.
    expect(Object.fromEntries(result.again)).toEqual(Object.fromEntries(result.evictedNear.filter((name) => name !== result.deleted).map((name) => [name, 1])));
    expect(result.deletedSpot).toEqual(result.background);
  });
});

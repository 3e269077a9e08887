import { beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// Pixel probes of the board drawing in Chromium. Every scene draws into a
// 400 x 200 opaque canvas at zoom 1 centred on the board origin, so board
// point (x, y) is canvas pixel (200 + x, 100 + y).
type Rgb = [number, number, number];

describe('drawBoard in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  beforeAll(async () => {
    await page.evaluate(async () => {
      // Built at run time so the test's own transform leaves the page's import alone.
      (window as any).load = new Function('p', 'return import(p)');
      const { drawBoard } = await (window as any).load('/board/drawBoard.ts');
      const { BoardDocument } = await (window as any).load('/model/BoardDocument.ts');
      const { BoardItem } = await (window as any).load('/model/BoardItem.ts');
      const { lumaGrayscale } = await (window as any).load('/board/drawBoard.ts');
      // A 2 x 1 picture: red on the left, blue on the right.
      const picture = document.createElement('canvas');
      picture.width = 2;
      picture.height = 1;
      const pc = picture.getContext('2d')!;
      pc.fillStyle = '#ff0000';
      pc.fillRect(0, 0, 1, 1);
      pc.fillStyle = '#0000ff';
      pc.fillRect(1, 0, 1, 1);
      (window as any).probe = {
        BoardDocument,
        BoardItem,
        picture,
        // Draws one scene and answers the colours at the given canvas points.
        draw(setup: (scene: any, item: any) => void, points: [number, number][], opts: any = {}) {
          const canvas = document.createElement('canvas');
          canvas.width = 400;
          canvas.height = 200;
          const ctx = canvas.getContext('2d', { alpha: false })!;
          // WebKitGTK's canvas has no filter property; drawing must notice.
          if (opts.noFilter) Object.defineProperty(ctx, 'filter', { value: undefined, writable: true });
          const scene = new BoardDocument();
          scene.grid.visible = false;
          const item = new BoardItem('image');
          item.size = { width: 100, height: 100 };
          scene.items.push(item);
          setup(scene, item);
          const pictures = new Map(scene.items.map((it: any) => [it.id, { source: picture, width: 2, height: 1, tier: 'thumb' }]));
          const faults: string[] = [];
          for (let i = 0; i < (opts.times ?? 1); i++) {
            drawBoard(ctx, {
              scene,
              viewport: { width: 400, height: 200 },
              bitmaps: { bitmapFor: (it: any) => (opts.bitmapFor ? opts.bitmapFor(it) : (pictures.get(it.id) ?? null)) },
              grayscale: opts.cache ? { get: (_i: string, _t: string, s: any, w: number, h: number) => lumaGrayscale(s, w, h) } : null,
              marquee: opts.marquee ?? null,
              onItemError: (it: any, e: any) => faults.push(`${it.name}: ${e?.name}`),
            });
          }
          return {
            colours: points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3))),
            faults,
          };
        },
      };
    });
  });

  const BG: Rgb = [28, 28, 31];
  const RED: Rgb = [255, 0, 0];
  const BLUE: Rgb = [0, 0, 255];

  async function probe(setup: string, points: [number, number][], opts = '{}'): Promise<Rgb[]> {
    return page.evaluate(
      ({ setup, points, opts }) => {
        const p = (window as any).probe;
        // eslint-disable-next-line no-new-func
        return p.draw(new Function('scene', 'item', setup), points, new Function(`return ${opts}`)()).colours;
      },
      { setup, points, opts },
    );
  }

  it.each([
    // setup, left probe (board -25, 0), right probe (board 25, 0), outside the card (board 75, 0)
    ['', RED, BLUE, BG],
    ['item.flipX = true;', BLUE, RED, BG],
    ['item.crop = { x: 0.5, y: 0, width: 0.5, height: 1 };', BLUE, BLUE, BG],
    // Content twice as large, moved right by 50: the red half fills the card, the clip holds it in.
    ['item.contentZoom = 2; item.contentOffset = { x: 50, y: 0 };', RED, RED, BG],
    // Content half as wide: it spans board x -25..25, so the probe at 25 sees the board.
    ['item.contentScale = { width: 0.5, height: 1 };', RED, BG, BG],
    ['item.rotation = Math.PI;', BLUE, RED, BG],
    ['item.cardRotation = Math.PI;', BLUE, RED, BG],
    ['item.center = { x: 50, y: 0 };', BG, RED, BLUE],
    // The board mirrored about x = 0: the card's picture shows mirrored.
    ['scene.boardFlipped = true;', BLUE, RED, BG],
    // Mirrored about x = 50: the card at 0 lands at 100, its left (red) half on the right.
    ['scene.boardFlipped = true; scene.flipCenterX = 50;', BG, BG, BLUE],
  ])('%s draws the expected colours', async (setup, left, right, outside) => {
    const colours = await probe(setup, [
      [175, 100],
      [225, 100],
      [275, 100],
    ]);
    expect(colours).toEqual([left, right, outside]);
  });

  it.each([
    // grayscale via the cache, via the canvas filter, and a half-transparent card
    ['item.grayscale = true;', '{ cache: true }', [54, 54, 54]],
    ['item.grayscale = true;', '{}', [54, 54, 54]],
    ['item.grayscale = true;', '{ noFilter: true }', [54, 54, 54]],
    ['item.opacity = 0.5;', '{}', [142, 14, 15]],
  ])('%s with %s blends the red half to %o', async (setup, opts, rgb) => {
    const [colour] = await probe(setup, [[175, 100]], opts);
    colour.forEach((c, i) => expect(Math.abs(c - (rgb as number[])[i])).toBeLessThanOrEqual(1));
  });

  it('draws grayscale from pixel luma where the canvas has no filter', async () => {
    const colour = await page.evaluate(async () => {
      const { lumaGrayscale } = await (window as any).load('/board/drawBoard.ts');
      const gray = lumaGrayscale((window as any).probe.picture, 2, 1) as HTMLCanvasElement | OffscreenCanvas;
      const c = document.createElement('canvas');
      c.width = 2;
      c.height = 1;
      const ctx = c.getContext('2d')!;
      ctx.drawImage(gray, 0, 0);
      return [Array.from(ctx.getImageData(0, 0, 1, 1).data), Array.from(ctx.getImageData(1, 0, 1, 1).data)];
    });
    // Rec. 709 luma of pure red and pure blue; alpha kept.
    expect(colour).toEqual([
      [54, 54, 54, 255],
      [18, 18, 18, 255],
    ]);
  });

  it('outlines a selected card in blue, at half strength for a half-transparent card', async () => {
    // The 1.5 px line centred 0.5 px outside the card's left edge (x = 150) covers pixel 149 fully.
    const [full, half] = await Promise.all([
      probe('scene.selection.add(item.id);', [[149, 100]]),
      probe('scene.selection.add(item.id); item.opacity = 0.5;', [[149, 100]]),
    ]);
    expect(full[0]).toEqual([10, 132, 255]);
    expect(half[0][2]).toBeGreaterThan(130);
    expect(half[0][2]).toBeLessThan(156);
  });

  it('draws the grid lines once per crossing and not when hidden', async () => {
    const colours = await probe('scene.grid.visible = true; scene.items = [];', [
      [200, 30], // on the vertical line x = 0
      [210, 30],
    ]);
    expect(colours[0][0]).toBeGreaterThan(BG[0]);
    expect(colours[1]).toEqual(BG);
  });

  it.each(['lines', 'dots'])('ends the %s grid with the camera far from the origin', async (style) => {
    // At 1e20 adding one spacing to a coordinate leaves it unchanged.
    const colours = await probe(
      `scene.grid.visible = true; scene.grid.style = '${style}'; scene.items = [];` +
        'scene.camera = { center: { x: 1e20, y: -1e20 }, zoom: 1 };',
      [[0, 0]],
    );
    expect(colours).toHaveLength(1);
  });

  it('draws grid dots at the crossings', async () => {
    const colours = await probe("scene.grid.visible = true; scene.grid.style = 'dots'; scene.items = [];", [
      [200, 100], // the crossing at the board origin
      [225, 100],
    ]);
    expect(colours[0][0]).toBeGreaterThan(BG[0]);
    expect(colours[1]).toEqual(BG);
  });

  it('mirrors the grid about flipCenterX on a flipped board', async () => {
    // Spacing 50 at zoom 1; mirrored about x = 30, the lines sit at screen 210 and 260, not 200 and 250.
    const colours = await probe('scene.grid.visible = true; scene.items = []; scene.boardFlipped = true; scene.flipCenterX = 30;', [
      [210, 30],
      [260, 30],
      [200, 30],
      [250, 30],
    ]);
    expect(colours[0][0]).toBeGreaterThan(BG[0]);
    expect(colours[1][0]).toBeGreaterThan(BG[0]);
    expect(colours[2]).toEqual(BG);
    expect(colours[3]).toEqual(BG);
  });

  it('shows the placeholder for undecodable bytes and nothing for a picture still loading', async () => {
    const colours = await probe(
      `item.originalData = new Uint8Array([1, 2, 3]); item.image = null; item.name = 'x.png';
       const loading = new (window.probe.BoardItem)('image'); loading.center = { x: 150, y: 0 };
       loading.size = { width: 40, height: 40 }; loading.originalData = new Uint8Array([1]);
       loading.image = { container: 'png', width: 0, height: 0 }; scene.items.push(loading);`,
      [
        [160, 60],
        [350, 100],
      ],
      '{ bitmapFor: () => null }',
    );
    expect(colours).toEqual([[0x35, 0x39, 0x41], BG]);
  });

  it('guards each item: a closed bitmap gets the placeholder, later items still draw, the fault is reported', async () => {
    const result = await page.evaluate(async () => {
      const p = (window as any).probe;
      const closed = await createImageBitmap(p.picture);
      closed.close();
      let broken = '';
      return p.draw(
        (scene: any, item: any) => {
          item.name = 'broken.png';
          broken = item.id;
          const later = new p.BoardItem('image');
          later.name = 'later.png';
          later.center = { x: 120, y: 0 };
          later.size = { width: 20, height: 20 };
          scene.items.push(later);
        },
        [
          [160, 60],
          [316, 100],
        ],
        {
          times: 2,
          bitmapFor: (it: any) =>
            it.id === broken ? { source: closed, width: 2, height: 1, tier: 'thumb' } : { source: p.picture, width: 2, height: 1, tier: 'thumb' },
        },
      );
    });
    expect(result.colours).toEqual([[0x35, 0x39, 0x41], RED]);
    // drawBoard reports every throw; the view reports each item once (BoardView's test).
    expect(result.faults).toEqual(['broken.png: InvalidStateError', 'broken.png: InvalidStateError']);
  });

  it('covers the dragged screen rectangle with the marquee on a flipped board', async () => {
    const colours = await page.evaluate(async () => {
      const { screenToBoard } = await (window as any).load('/model/camera.ts');
      const p = (window as any).probe;
      const view = { width: 400, height: 200 };
      const camera = { center: { x: 0, y: 0 }, zoom: 1 };
      const flip = { boardFlipped: true, flipCenterX: 30 };
      // The user drags from (250, 50) to (350, 150) on the screen.
      const a = screenToBoard({ x: 250, y: 50 }, view, camera, flip);
      const b = screenToBoard({ x: 350, y: 150 }, view, camera, flip);
      const marquee = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
      return p.draw(
        (scene: any) => {
          scene.items = [];
          scene.boardFlipped = true;
          scene.flipCenterX = 30;
        },
        [
          [300, 100],
          [240, 100],
          [360, 100],
          [250, 100], // the stroke on the left edge
        ],
        { marquee },
      ).colours;
    });
    expect(colours[0]).not.toEqual(BG);
    expect(colours[0][2]).toBeGreaterThan(BG[2]);
    expect(colours[1]).toEqual(BG);
    expect(colours[2]).toEqual(BG);
    expect(colours[3][2]).toBeGreaterThan(colours[0][2]);
  });

  // Lit columns of each text line of a note 300 units wide (margin 8 at font 16,
  // so text runs from canvas x 58 to 342), drawn at zoom 1 on a 400 x 200 canvas.
  async function noteSpans(setup: string): Promise<[number, number][]> {
    return page.evaluate(async (setup) => {
      const p = (window as any).probe;
      const { drawBoard } = await (window as any).load('/board/drawBoard.ts');
      const canvas = document.createElement('canvas');
      canvas.width = 400;
      canvas.height = 200;
      const ctx = canvas.getContext('2d', { alpha: false })!;
      const scene = new p.BoardDocument();
      scene.grid.visible = false;
      const note = new p.BoardItem('note');
      note.size = { width: 300, height: 160 };
      note.fontSize = 16;
      scene.items.push(note);
      new Function('scene', 'note', setup)(scene, note);
      drawBoard(ctx, { scene, viewport: { width: 400, height: 200 }, bitmaps: { bitmapFor: () => null } });
      const spans: [number, number][] = [];
      // Line i lies between y = 28 + i * 19.2 and the next line.
      for (let line = 0; line < 3; line++) {
        const top = Math.round(28 + line * 19.2) + 2;
        const data = ctx.getImageData(0, top, 400, 14).data;
        let min = 400;
        let max = -1;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i] > 120) {
            const x = (i / 4) % 400;
            min = Math.min(min, x);
            max = Math.max(max, x);
          }
        }
        spans.push([min, max]);
      }
      return spans;
    }, setup);
  }

  it('aligns note lines left, right and centre within the margins', async () => {
    const text = "note.text = 'ab cd';";
    const [left] = await noteSpans(`${text} note.noteAlignment = 0;`);
    const [right] = await noteSpans(`${text} note.noteAlignment = 1;`);
    const [centre] = await noteSpans(`${text} note.noteAlignment = 2;`);
    const [other] = await noteSpans(`${text} note.noteAlignment = 4;`);
    expect(left[0]).toBeLessThanOrEqual(60);
    expect(right[1]).toBeGreaterThanOrEqual(338);
    expect(right[1]).toBeLessThanOrEqual(342);
    expect(Math.abs((centre[0] + centre[1]) / 2 - 200)).toBeLessThanOrEqual(2);
    expect(other).toEqual(left);
  });

  it('justifies every line but the last of the note, paragraph ends included', async () => {
    // Two paragraphs: the first paragraph's one line is justified, the last line is not.
    const spans = await noteSpans("note.noteAlignment = 3; note.text = 'aa bb cc\\ndd ee';");
    const [first, last] = spans;
    expect(first[0]).toBeLessThanOrEqual(60);
    expect(first[1]).toBeGreaterThanOrEqual(336);
    expect(last[1]).toBeLessThan(150);
  });

  it('mirrors note text on a flipped board about flipCenterX', async () => {
    const [plain] = await noteSpans("note.text = 'ab cd';");
    const [flipped] = await noteSpans("note.text = 'ab cd'; scene.boardFlipped = true;");
    // Mirrored about board x 0 (canvas x 200): the span's ends swap sides.
    expect(Math.abs(flipped[0] - (399 - plain[1]))).toBeLessThanOrEqual(1);
    expect(Math.abs(flipped[1] - (399 - plain[0]))).toBeLessThanOrEqual(1);
  });
});

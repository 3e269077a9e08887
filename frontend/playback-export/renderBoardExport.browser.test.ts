import type { Page } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';
import { HAS_WEBKIT, runInWebKit } from '../../tools/webkit/runInWebKit.ts';

// A board export is drawn on a canvas in a worker from the drawing calls
// recorded on the page. Its file must show what the page's own canvas
// shows: every transform, the mirror, grey pictures, see-through cards,
// notes, and each background.

interface Outcome {
  name: string;
  roads: string[];
  /** Who wrote each file, page's road then worker's. */
  encoders: string[];
  size: string;
  /** Pixels whose channels differ by more than 2 between the two files, and all pixels. */
  differing: number;
  pixels: number;
  maxDiff: number;
  /** Pixels off by more than 16 in a channel; the mean channel difference. */
  over16: number;
  meanDiff: number;
  /** The box holding the differing pixels, for a failure's message. */
  where: number[];
  /** Distinct colours in the worker's file, so a blank file cannot pass. */
  colours: number;
  /** The page canvas's first touch was left alone on the worker's road. */
  pageCanvasesOnWorkerRoad: number;
  /** Bitmap copies the page made on the worker's road (a picture's copy holds the page). */
  pageCopiesOnWorkerRoad: number;
  /** Bitmaps made in another thread that the page handed on to the drawing worker. */
  handedOnBitmaps: number;
}

async function exportCases(): Promise<Outcome[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardSession } = await load('/model/BoardSession.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { placeholderImage } = await load('/model/ImageRecord.ts');
  const { renderBoardExport } = await load('/playback-export/renderBoardExport.ts');
  const { forgetDrawWorker } = await load('/playback-export/WorkerExportCanvas.ts');
  const { gradientPicture } = await load('/test/benchPictures.ts');

  const session = new BoardSession();
  const scene = new BoardDocument();
  const picture = (bytes: Uint8Array, x: number, y: number, w: number, h: number, set: (item: any) => void = () => undefined) => {
    const item = new BoardItem('image');
    item.originalData = bytes;
    item.image = placeholderImage(bytes);
    item.center = { x, y };
    item.size = { width: w, height: h };
    set(item);
    scene.items.push(item);
  };
  const opaque = await gradientPicture(160, 120, 3, 'image/png');
  const clear = await gradientPicture(120, 120, 5, 'image/png', 30);
  picture(opaque, 0, 0, 160, 120);
  picture(opaque, 190, 10, 160, 120, (item) => {
    item.cardRotation = 0.4;
    item.opacity = 0.6;
  });
  picture(opaque, 20, 150, 200, 150, (item) => {
    item.flipX = true;
    item.grayscale = true;
    item.crop = { x: 0.1, y: 0.2, width: 0.5, height: 0.6 };
  });
  picture(clear, 240, 170, 120, 120, (item) => {
    item.rotation = 0.3;
    item.contentZoom = 1.5;
    item.bilinear = true;
  });
  const note = new BoardItem('note');
  note.center = { x: 120, y: 280 };
  note.size = { width: 220, height: 60 };
  note.text = 'Exported on two roads';
  note.fontSize = 18;
  scene.items.push(note);
  session.scene = scene;
  await Promise.all(scene.items.map((item: any) => session.bitmaps.ensureThumbnail(item).catch(() => undefined)));

  const { filePixels: pixelsOf } = await load('/test/filePixels.ts');
  // Drawn larger than the pictures, the decodes come at the pictures' own
  // size; drawn smaller, they are reduced in the decoding worker.
  const cases: [string, string, boolean, string, number][] = [
    ['board background', 'board', false, 'png', 1.5],
    ['see-through', 'transparent', false, 'png', 1.5],
    ['mirrored view', 'white', true, 'png', 1.5],
    ['JPEG', 'white', false, 'jpeg', 1.5],
    ['drawn smaller, see-through', 'transparent', false, 'png', 0.9],
  ];
  const out: Outcome[] = [];
  const getContext = HTMLCanvasElement.prototype.getContext;
  for (const [name, background, mirrored, format, scale] of cases) {
    scene.boardFlipped = mirrored;
    const options = { format, scope: mirrored ? 'currentView' : 'entireBoard', scale, background, selectionOnly: false };
    const common = { board: scene, activeItems: [], view: { width: 700, height: 500 }, session, options, baseName: 'roads' };
    const onPage = await renderBoardExport({ ...common, road: 'page' });
    // Counts canvases the page makes larger than a picture's drawn size.
    let big = 0;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: any[]) {
      if (this.width * this.height > 400 * 400) big++;
      return (getContext as any).apply(this, args);
    } as any;
    let copies = 0;
    const made = new WeakSet<ImageBitmap>();
    const copy = window.createImageBitmap;
    window.createImageBitmap = ((...args: any[]) => {
      // A decode on the page is not a copy.
      if (!(args[0] instanceof Blob)) copies++;
      const bitmap: Promise<ImageBitmap> = (copy as any).apply(window, args);
      return bitmap.then((one) => (made.add(one), one));
    }) as any;
    let handedOn = 0;
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (this: Worker, ...args: any[]) {
      const message = args[0];
      if (message?.kind === 'draw') handedOn += message.images.filter((image: unknown) => image instanceof ImageBitmap && !made.has(image)).length;
      return (post as any).apply(this, args);
    } as any;
    let inWorker: any;
    try {
      inWorker = await renderBoardExport(common);
    } finally {
      HTMLCanvasElement.prototype.getContext = getContext;
      window.createImageBitmap = copy;
      Worker.prototype.postMessage = post;
    }
    const a = await pixelsOf(onPage.data);
    const b = await pixelsOf(inWorker.data);
    let differing = 0;
    let maxDiff = 0;
    let over16 = 0;
    let sum = 0;
    const where = [Infinity, Infinity, -Infinity, -Infinity];
    const colours = new Set<number>();
    for (let i = 0; i < a.data.length; i += 4) {
      let worst = 0;
      for (let ch = 0; ch < 4; ch++) {
        const d = Math.abs(a.data[i + ch] - b.data[i + ch]);
        worst = Math.max(worst, d);
        sum += d;
      }
      if (worst > 16) over16++;
      if (worst > 2) {
        differing++;
        const x = (i / 4) % a.width;
        const y = Math.floor(i / 4 / a.width);
        where[0] = Math.min(where[0], x);
        where[1] = Math.min(where[1], y);
        where[2] = Math.max(where[2], x);
        where[3] = Math.max(where[3], y);
      }
      maxDiff = Math.max(maxDiff, worst);
      if ((i & 60) === 0) colours.add((b.data[i] << 16) | (b.data[i + 1] << 8) | b.data[i + 2]);
    }
    out.push({
      name,
      roads: [onPage.road, inWorker.road],
      encoders: [onPage.encoder, inWorker.encoder],
      size: `${a.width}x${a.height} ${b.width}x${b.height}`,
      differing,
      pixels: a.width * a.height,
      maxDiff,
      over16,
      meanDiff: sum / a.data.length,
      where,
      colours: colours.size,
      pageCanvasesOnWorkerRoad: big,
      pageCopiesOnWorkerRoad: copies,
      handedOnBitmaps: handedOn,
    });
  }
  // Where the engine has no worker canvas the page draws the export itself.
  // The drawing worker is made once, so a page that has made it keeps it:
  // this case drops it first.
  const offscreen = Object.getOwnPropertyDescriptor(window, 'OffscreenCanvas')!;
  delete (window as any).OffscreenCanvas;
  forgetDrawWorker();
  let withoutWorkerCanvas: any;
  try {
    withoutWorkerCanvas = await renderBoardExport({
      board: scene,
      activeItems: [],
      view: { width: 700, height: 500 },
      session,
      options: { format: 'png', scope: 'entireBoard', scale: 0.5, background: 'board', selectionOnly: false },
      baseName: 'roads',
    });
  } finally {
    Object.defineProperty(window, 'OffscreenCanvas', offscreen);
    forgetDrawWorker();
  }
  out.push({
    name: 'no worker canvas',
    roads: [withoutWorkerCanvas.road],
    encoders: [withoutWorkerCanvas.encoder],
    size: `${withoutWorkerCanvas.width}x${withoutWorkerCanvas.height} ${withoutWorkerCanvas.width}x${withoutWorkerCanvas.height}`,
    differing: 0,
    pixels: 1,
    maxDiff: 0,
    over16: 0,
    meanDiff: 0,
    where: [],
    colours: await (async () => {
      const { data } = await pixelsOf(withoutWorkerCanvas.data);
      const seen = new Set<number>();
      for (let i = 0; i < data.length; i += 4) seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
      return seen.size;
    })(),
    pageCanvasesOnWorkerRoad: 0,
    pageCopiesOnWorkerRoad: 0,
    handedOnBitmaps: 0,
  });
  scene.boardFlipped = false;
  return out;
}

/**
 * The engine writes a PNG or JPEG drawn in the worker, in both engines;
 * the page's road always streams its strips, so each case also holds the
 * engine's file against the strips' file (PNG pixel for pixel, see-through
 * ones too).
 * The decoded pictures go from the decoding worker to the drawing worker
 * without a copy on the page: the page copies only the grey picture's
 * luma copy, where the worker's canvas has no filter (`greyCopies`). They
 * go as the decoding worker's bitmaps only where bitmaps may pass between
 * threads (`handedOn`: each of the four pictures; else none, at any size).
 */
function check(results: Outcome[], greyCopies: number, handedOn: number): void {
  expect(results.map((r) => [r.name, r.roads, r.encoders, r.pageCanvasesOnWorkerRoad, r.pageCopiesOnWorkerRoad, r.handedOnBitmaps])).toEqual([
    ['board background', ['page', 'worker'], ['strips', 'engine'], 0, greyCopies, handedOn],
    ['see-through', ['page', 'worker'], ['strips', 'engine'], 0, greyCopies, handedOn],
    ['mirrored view', ['page', 'worker'], ['strips', 'engine'], 0, greyCopies, handedOn],
    ['JPEG', ['page', 'worker'], ['strips', 'engine'], 0, greyCopies, handedOn],
    ['drawn smaller, see-through', ['page', 'worker'], ['strips', 'engine'], 0, greyCopies, handedOn],
    ['no worker canvas', ['page'], ['strips'], 0, 0, 0],
  ]);
  for (const r of results) {
    const [pageSize, workerSize] = r.size.split(' ');
    expect(workerSize, r.name).toBe(pageSize);
    expect(r.colours, r.name).toBeGreaterThan(50);
    // Measured: the two canvases cover the edge pixels of a clipped, scaled
    // picture apart (a line along two of its edges, 360 of about 358,000 pixels);
    // everything else is the same to the level. A JPEG's blocks spread that
    // line over the blocks it crosses. The JPEG cases are two encoders'
    // files (the engine's and our strips'): a level or two apart nearly
    // everywhere, more along hard edges.
    const figures = `${r.name}: ${r.maxDiff} at most, within ${r.where.join(', ')}; ${r.over16} over 16, ${r.meanDiff.toFixed(2)} on average`;
    if (r.name === 'JPEG') {
      expect(r.meanDiff, figures).toBeLessThan(1);
      expect(r.over16, figures).toBeLessThanOrEqual(r.pixels / 200);
    } else {
      expect(r.differing, figures).toBeLessThanOrEqual(r.pixels / 500);
    }
  }
}

interface BlankCopyOutcome {
  name: string;
  road: string;
  /** Pixels off by more than 2 from the page's own drawing of the board, and all pixels. */
  differing: number;
  pixels: number;
  /** Distinct colours in the file, so a blank reference cannot pass. */
  colours: number;
}

/**
 * The engine's bitmap copy of a page picture comes out blank (right size,
 * no pixels), as WebKitGTK's did under heavy load: first only for canvases
 * and bitmaps, then for pixels too. The file must still show every picture.
 * Copied on the page: a picture decoded there (SVG) and a grey picture's
 * luma copy (where the worker's canvas has no filter).
 */
async function blankCopyCases(): Promise<BlankCopyOutcome[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardSession } = await load('/model/BoardSession.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { placeholderImage } = await load('/model/ImageRecord.ts');
  const { renderBoardExport } = await load('/playback-export/renderBoardExport.ts');
  const { gradientPicture } = await load('/test/benchPictures.ts');

  const session = new BoardSession();
  const scene = new BoardDocument();
  const opaque = await gradientPicture(160, 120, 3, 'image/png');
  // Decoded on the page (no decoding worker reads SVG), then copied there.
  const drawing = new TextEncoder().encode(
    '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120"><defs><linearGradient id="g" x2="1" y2="1">' +
      '<stop offset="0" stop-color="#e02010"/><stop offset="0.5" stop-color="#20c040"/><stop offset="1" stop-color="#1030e0"/></linearGradient></defs>' +
      '<rect width="160" height="120" fill="url(#g)"/><circle cx="80" cy="60" r="40" fill="#f0e020" fill-opacity="0.6"/></svg>',
  );
  for (const [x, grey, bytes] of [
    [0, false, drawing],
    [200, true, opaque],
  ] as const) {
    const item = new BoardItem('image');
    item.originalData = bytes;
    item.image = placeholderImage(bytes);
    item.center = { x, y: 0 };
    item.size = { width: 160, height: 120 };
    item.grayscale = grey;
    scene.items.push(item);
  }
  session.scene = scene;
  await Promise.all(scene.items.map((item: any) => session.bitmaps.ensureThumbnail(item).catch(() => undefined)));

  const { filePixels } = await load('/test/filePixels.ts');
  const pixelsOf = async (data: Uint8Array) => (await filePixels(data)).data;
  const common = {
    board: scene,
    activeItems: [],
    view: { width: 700, height: 500 },
    session,
    // Drawn below full size, so the decodes come back as pixels, not as bitmaps.
    options: { format: 'png', scope: 'entireBoard', scale: 0.5, background: 'white', selectionOnly: false },
    baseName: 'blank',
  };
  const reference = await pixelsOf((await renderBoardExport({ ...common, road: 'page' })).data);
  // As in WebKitGTK, which has no ImageDecoder: pictures decoded off the
  // page come as pixels and go on to the drawing worker without a copy.
  const decoder = Object.getOwnPropertyDescriptor(window, 'ImageDecoder');
  if (decoder) delete (window as any).ImageDecoder;
  const real = window.createImageBitmap;
  const blank = (source: any) => real(new ImageData(source.width, source.height));
  const fakes: [string, (source: any, ...rest: any[]) => Promise<ImageBitmap>][] = [
    ['copies of canvases and bitmaps blank', (source, ...rest) => (source instanceof Blob || source instanceof ImageData ? real(source, ...rest) : blank(source))],
    ['every copy blank', (source, ...rest) => (source instanceof Blob ? real(source, ...rest) : blank(source))],
  ];
  const out: BlankCopyOutcome[] = [];
  try {
    for (const [name, fake] of fakes) {
      (window as any).createImageBitmap = fake;
      let result: any;
      try {
        result = await renderBoardExport(common);
      } finally {
        window.createImageBitmap = real;
      }
      const pixels = await pixelsOf(result.data);
      let differing = 0;
      for (let i = 0; i < pixels.length; i += 4) {
        let worst = 0;
        for (let ch = 0; ch < 4; ch++) worst = Math.max(worst, Math.abs(pixels[i + ch] - reference[i + ch]));
        if (worst > 2) differing++;
      }
      const seen = new Set<number>();
      for (let i = 0; i < pixels.length; i += 4) seen.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
      out.push({ name, road: result.road, differing, pixels: pixels.length / 4, colours: seen.size });
    }
  } finally {
    window.createImageBitmap = real;
    if (decoder) Object.defineProperty(window, 'ImageDecoder', decoder);
  }
  return out;
}

function checkBlankCopies(results: BlankCopyOutcome[]): void {
  // A copy made again from the picture's pixels keeps the worker's road;
  // where no copy holds the picture, the page draws it itself.
  expect(results.map((r) => [r.name, r.road])).toEqual([
    ['copies of canvases and bitmaps blank', 'worker'],
    ['every copy blank', 'page'],
  ]);
  for (const r of results) {
    expect(r.colours, r.name).toBeGreaterThan(50);
    expect(r.differing, r.name).toBeLessThanOrEqual(r.pixels / 500);
  }
}

describe('renderBoardExport', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  it('draws in a worker the file the page would draw in Chromium', { timeout: 120_000 }, async () => {
    check(await page.evaluate(exportCases), 0, 4);
  });

  it.skipIf(!HAS_WEBKIT)('draws in a worker the file the page would draw in WebKitGTK', { timeout: 200_000 }, async () => {
    check(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, exportCases, undefined, { timeoutS: 180 }), 1, 0);
  });

  it('never leaves out a picture whose copy for the worker came out blank', { timeout: 120_000 }, async () => {
    checkBlankCopies(await page.evaluate(blankCopyCases));
  });

  it.skipIf(!HAS_WEBKIT)('never leaves out a picture whose copy for the worker came out blank in WebKitGTK', { timeout: 200_000 }, async () => {
    checkBlankCopies(await runInWebKit(`${inject('pageOrigin')}/test/harness.html`, blankCopyCases, undefined, { timeoutS: 180 }));
  });
});

// What a tile picture's first draw costs, by the form its thumbnail is kept
// in, against a second draw of the same: one self-contained page function,
// run in Chromium (page.evaluate) and in WebKitGTK (as a script).

/** Arguments of tileSourceForms. */
export interface TileSourceFormsArgs {
  /** Pictures per form (each drawn once, then once again). */
  count: number;
  width: number;
  height: number;
  /** The tile picture's size each is drawn at. */
  tileWidth: number;
  tileHeight: number;
  /** The sheet's context asked with willReadFrequently (unaccelerated). */
  readFrequently?: boolean;
}

/** One form's figures: ms for all its pictures. */
export interface TileSourceFormFigures {
  form: string;
  makeMs: number;
  firstMs: number;
  secondMs: number;
  /** First draws after each picture was first drawn 1 x 1 (a warm-up). */
  warmUpMs: number;
  afterWarmUpMs: number;
}

export async function tileSourceForms(args: TileSourceFormsArgs): Promise<TileSourceFormFigures[]> {
  const { count, width, height, tileWidth, tileHeight } = args;
  const pictures: Blob[] = [];
  for (let s = 0; s < 8; s++) {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d')!;
    const gradient = g.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, `hsl(${s * 37}, 70%, 50%)`);
    gradient.addColorStop(1, `hsl(${s * 37 + 120}, 70%, 30%)`);
    g.fillStyle = gradient;
    g.fillRect(0, 0, width, height);
    for (let i = 0; i < 60; i++) {
      g.fillStyle = `hsl(${(s * 13 + i * 29) % 360}, 80%, 60%)`;
      g.fillRect((i * 53) % width, (i * 31) % height, width / 9, height / 9);
    }
    pictures.push(await new Promise<Blob>((resolve) => c.toBlob((b) => resolve(b!), 'image/png')));
  }
  const pixels: ImageData[] = [];
  for (const blob of pictures) {
    const b = await createImageBitmap(blob);
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    const g = c.getContext('2d')!;
    g.drawImage(b, 0, 0);
    pixels.push(g.getImageData(0, 0, width, height));
    b.close();
  }
  const canvasOf = (w: number, h: number): HTMLCanvasElement => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  };
  type Make = (i: number) => Promise<CanvasImageSource>;
  const forms: [string, Make][] = [
    ['canvas, putImageData', async (i) => {
      const c = canvasOf(width, height);
      c.getContext('2d')!.putImageData(pixels[i % 8], 0, 0);
      return c;
    }],
    // As the page keeps a thumbnail decoded off the page (createCanvas2d).
    ['canvas willReadFrequently, putImageData', async (i) => {
      const c = canvasOf(width, height);
      c.getContext('2d', { willReadFrequently: true })!.putImageData(pixels[i % 8], 0, 0);
      return c;
    }],
    ['canvas, drawn from a bitmap', async (i) => {
      const b = await createImageBitmap(pictures[i % 8]);
      const c = canvasOf(width, height);
      c.getContext('2d')!.drawImage(b, 0, 0);
      b.close();
      return c;
    }],
    ['bitmap of a Blob', (i) => createImageBitmap(pictures[i % 8])],
    ['bitmap of a Blob, premultiply', (i) => createImageBitmap(pictures[i % 8], { premultiplyAlpha: 'premultiply', colorSpaceConversion: 'none' })],
    ['bitmap of ImageData', (i) => createImageBitmap(pixels[i % 8])],
    ['bitmap of a putImageData canvas', async (i) => {
      const c = canvasOf(width, height);
      c.getContext('2d')!.putImageData(pixels[i % 8], 0, 0);
      return createImageBitmap(c);
    }],
    ['bitmap of a Blob resized to the tile', (i) => createImageBitmap(pictures[i % 8], { resizeWidth: tileWidth, resizeHeight: tileHeight, resizeQuality: 'high' })],
    ['canvas of the tile size, putImageData', async (i) => {
      const c = canvasOf(width, height);
      c.getContext('2d')!.putImageData(pixels[i % 8], 0, 0);
      const t = canvasOf(tileWidth, tileHeight);
      const g = t.getContext('2d')!;
      g.imageSmoothingQuality = 'high';
      g.drawImage(c, 0, 0, tileWidth, tileHeight);
      return t;
    }],
  ];
  if (typeof OffscreenCanvas === 'function') {
    forms.push(['OffscreenCanvas transferToImageBitmap', async (i) => {
      const c = new OffscreenCanvas(width, height);
      c.getContext('2d')!.putImageData(pixels[i % 8], 0, 0);
      return c.transferToImageBitmap();
    }]);
  }
  if (typeof Worker === 'function' && typeof OffscreenCanvas === 'function' && 'ImageDecoder' in globalThis) {
    // Bitmaps made in a worker and moved to the page, as the decode pool
    // answers where bitmaps may cross threads (not in WebKitGTK, whose web
    // process crashed on such bitmaps).
    const source = `onmessage = async (e) => {
      const { blob, pixels, viaCanvas } = e.data;
      let bitmap;
      if (viaCanvas) {
        const c = new OffscreenCanvas(pixels.width, pixels.height);
        c.getContext('2d').putImageData(pixels, 0, 0);
        bitmap = c.transferToImageBitmap();
      } else bitmap = await createImageBitmap(blob);
      postMessage(bitmap, [bitmap]);
    };`;
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const worker = new Worker(url);
    const ask = (i: number, viaCanvas: boolean): Promise<ImageBitmap> =>
      new Promise((resolve) => {
        worker.onmessage = (e) => resolve(e.data as ImageBitmap);
        worker.postMessage({ blob: pictures[i % 8], pixels: pixels[i % 8], viaCanvas });
      });
    forms.push(['worker bitmap of a Blob', (i) => ask(i, false)]);
    forms.push(['worker OffscreenCanvas transferToImageBitmap', (i) => ask(i, true)]);
  }
  // The tile pictures go into slots of one sheet, as the grid paints them.
  const columns = Math.floor(4096 / (tileWidth + 2));
  const sheet = canvasOf(columns * (tileWidth + 2), Math.ceil(count / columns) * (tileHeight + 2));
  const g = sheet.getContext('2d', args.readFrequently ? { willReadFrequently: true } : undefined)!;
  const tiny = canvasOf(1, 1).getContext('2d')!;
  const drawAll = (sources: CanvasImageSource[]): number => {
    const t0 = performance.now();
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    sources.forEach((s, i) => g.drawImage(s, (i % columns) * (tileWidth + 2), Math.floor(i / columns) * (tileHeight + 2), tileWidth, tileHeight));
    g.getImageData(0, 0, 1, 1);
    return performance.now() - t0;
  };
  const out: TileSourceFormFigures[] = [];
  {
    // The sheet's flush alone, and one source drawn count times.
    let t0 = performance.now();
    g.getImageData(0, 0, 1, 1);
    const flushMs = performance.now() - t0;
    const one = canvasOf(tileWidth, tileHeight);
    one.getContext('2d')!.putImageData(pixels[0], 0, 0);
    const same = Array.from({ length: count }, () => one as CanvasImageSource);
    const firstMs = drawAll(same);
    const secondMs = drawAll(same);
    t0 = performance.now();
    for (let i = 0; i < count; i++) g.fillRect((i % columns) * (tileWidth + 2), 0, tileWidth, tileHeight);
    g.getImageData(0, 0, 1, 1);
    out.push({ form: `(flush ${flushMs.toFixed(1)}; fills ${(performance.now() - t0).toFixed(1)}) one canvas`, makeMs: 0, firstMs, secondMs, warmUpMs: 0, afterWarmUpMs: 0 });
  }
  for (const [form, make] of forms) {
    const makeAll = async (): Promise<{ sources: CanvasImageSource[]; ms: number }> => {
      const t0 = performance.now();
      const sources: CanvasImageSource[] = [];
      for (let i = 0; i < count; i++) sources.push(await make(i));
      return { sources, ms: performance.now() - t0 };
    };
    const a = await makeAll();
    const firstMs = drawAll(a.sources);
    const secondMs = drawAll(a.sources);
    const b = await makeAll();
    let t0 = performance.now();
    for (const s of b.sources) tiny.drawImage(s, 0, 0, 1, 1);
    tiny.getImageData(0, 0, 1, 1);
    const warmUpMs = performance.now() - t0;
    const afterWarmUpMs = drawAll(b.sources);
    for (const s of [...a.sources, ...b.sources]) if (s instanceof ImageBitmap) s.close();
    out.push({ form, makeMs: a.ms, firstMs, secondMs, warmUpMs, afterWarmUpMs });
    t0 = performance.now();
  }
  return out;
}

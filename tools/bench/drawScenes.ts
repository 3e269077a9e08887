// The drawing benchmark as one self-contained page function, so the same
// text runs in Chromium (page.evaluate) and in WebKitGTK (as a script). It
// must not use anything from this module's scope: it travels as its source.

/** One measured scene. */
export interface SceneFigures {
  scene: string;
  zoom: number;
  /** drawImage calls our drawing made. */
  calls: number;
  /** Items inside the view. */
  drawn: number;
  full: number;
  ours: Timing;
  /** The very drawImage calls ours made, replayed bare. */
  floor: Timing;
  /** Each item's whole cached bitmap drawn at its screen rectangle. */
  bare: Timing;
  /** Reduced copies built during the timed draws of ours. */
  previewBuilds: number;
  /** Drawings timed together in each sample of ours, the floor and the bare loop. */
  drawsPerSample: number;
  /** Ours right after every tile is dropped, as on the first drawing at a new zoom level. */
  newLevel: Spread;
  /** Ours on coming to the zoom from 1.25 times it, a level up: the level before covers the middle. */
  zoomOut: Spread;
  /** Ours on coming to the zoom from 0.45 times it, a level down: the level before covers all. */
  zoomIn: Spread;
}

/**
 * Ms per drawing over the samples. The median stands beside the average: on
 * a loaded machine a sample the page thread lost its core in moves the
 * average of whichever kind it fell on.
 */
export interface Timing {
  avg: number;
  median: number;
  p95: number;
}

/** The drawings from a new zoom level's first until none of its tiles is left. */
export interface Spread {
  /** The first drawing. */
  first: Timing;
  /** The slowest of the drawings after it, over all runs. */
  laterMax: number;
  /** Drawings until no tile was left, most over the runs. */
  frames: number;
}

/** Arguments of drawScenes. */
export interface DrawScenesArgs {
  warmup: number;
  runs: number;
  /** Scene label and the number of 40-item sets it repeats. */
  scenes: [string, number][];
  zooms: number[];
  /**
   * Each sample times enough drawings in a row to last about this long:
   * WebKitGTK's clock moves in 1 ms steps, and a drawing there takes 1-2 ms.
   */
  minSampleMs?: number;
}

/**
 * Builds boards of the stress board's mix in a real board view and session
 * (900 x 600 canvas) and times ours, the fair floor and the bare loop in
 * turns, each draw followed by a one-pixel read that forces it to complete.
 */
export async function drawScenes(args: DrawScenesArgs): Promise<SceneFigures[]> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardView } = await load('/board/BoardView.ts');
  const { BoardSession } = await load('/model/BoardSession.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { placeholderImage } = await load('/model/ImageRecord.ts');
  const { viewportBoardBounds, boardToScreen } = await load('/model/camera.ts');

  const { gradientPicture } = await load('/test/benchPictures.ts');
  const png = (width: number, height: number, seed: number): Promise<Uint8Array> => gradientPicture(width, height, seed, 'image/png', 40, 8);
  const smallBytes = await png(256, 192, 1);
  const hugeBytes = await png(6000, 4500, 2);

  document.body.replaceChildren();
  const canvas = document.createElement('canvas');
  canvas.style.cssText = 'display:block;width:900px;height:600px';
  document.body.append(canvas);
  // Every copy of a picture decodes once: what is measured is drawing, and
  // 200 decodes of a 6000 x 4500 picture would take minutes. A decode is
  // handed to each item as a record of its own whose close does nothing.
  const { SESSION_DECODERS } = await load('/model/caches/BitmapCache.ts');
  const decodes = new Map<Uint8Array, Map<string, Promise<any>>>();
  function shared(bytes: Uint8Array, key: string, decode: () => Promise<any>): Promise<any> {
    let byKey = decodes.get(bytes);
    if (!byKey) decodes.set(bytes, (byKey = new Map()));
    let decoded = byKey.get(key);
    if (!decoded) byKey.set(key, (decoded = decode()));
    return decoded.then((d: any) => ({ ...d, close() {} }));
  }
  const session = new BoardSession(undefined, undefined, {
    decoders: {
      thumbnail: (bytes: Uint8Array) => shared(bytes, 'thumb', () => SESSION_DECODERS.thumbnail(bytes)),
      full: (bytes: Uint8Array, size: { width: number; height: number }) =>
        shared(bytes, `${size.width}x${size.height}`, () => SESSION_DECODERS.full(bytes, size)),
    },
  });
  const view = new BoardView({ canvas, session });
  const ctx = canvas.getContext('2d', { alpha: false })!;

  function picture(name: string, bytes: Uint8Array, x: number, y: number, w: number, h: number): any {
    const item = new BoardItem('image');
    item.name = name;
    item.bilinear = true;
    item.originalData = bytes;
    item.image = placeholderImage(bytes);
    item.center = { x, y };
    item.size = { width: w, height: h };
    return item;
  }

  // The stress board's layout, repeated in sets shifted a little so many stay in view.
  async function build(sets: number): Promise<void> {
    session.dispose();
    const scene = new BoardDocument();
    for (let set = 0; set < sets; set++) {
      const dx = (set % 10) * 40;
      const dy = Math.floor(set / 10) * 300 + (set % 10) * 30;
      for (let c = 0; c < 36; c++) {
        scene.items.push(picture(`small-${c + 1}.png`, smallBytes, ((c % 6) - 2.5) * 190 + dx, (Math.floor(c / 6) - 2.5) * 150 - 520 + dy, 128, 96));
      }
      for (let c = 0; c < 4; c++) scene.items.push(picture(`huge-${c + 1}.png`, hugeBytes, (c - 1.5) * 1400 + dx, 420 + dy, 1200, 900));
    }
    for (const item of scene.items) await session.bitmaps.ensureThumbnail(item);
    session.scene = scene;
  }

  async function setZoom(zoom: number): Promise<void> {
    session.scene.camera = { center: { x: 0, y: -120 }, zoom };
    view.cameraChanged();
    view.resize();
    // Load what the view wants at full resolution, as the schedule would after settling.
    while ((await view.loadFullResolutionNow()) > 0);
  }

  function flush(): void {
    ctx.getImageData(450, 300, 1, 1);
  }

  function stats(times: number[]): Timing {
    const sorted = [...times].sort((a, b) => a - b);
    const avg = times.reduce((a, b) => a + b, 0) / times.length;
    const mid = sorted.length >> 1;
    const median = sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    return { avg, median, p95: sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)] };
  }

  // One drawImage call of ours with the state it was made in.
  interface Call {
    source: CanvasImageSource;
    args: number[];
    matrix: DOMMatrix;
    smoothing: boolean;
    quality: ImageSmoothingQuality;
    alpha: number;
  }

  // Draws once with ours while recording every drawImage call on the board's
  // context but the copy of the kept background and grid: the floor draws
  // the pictures only, as the bare loop does.
  function record(): Call[] {
    const calls: Call[] = [];
    const original = ctx.drawImage;
    const backdrop = (view as unknown as { backdrop?: { kept?: { canvas: HTMLCanvasElement } | null } }).backdrop;
    (ctx as any).drawImage = function (source: CanvasImageSource, ...rest: number[]) {
      if (source === backdrop?.kept?.canvas) return (original as any).call(ctx, source, ...rest);
      calls.push({
        source,
        args: rest,
        matrix: ctx.getTransform(),
        smoothing: ctx.imageSmoothingEnabled,
        quality: ctx.imageSmoothingQuality,
        alpha: ctx.globalAlpha,
      });
      return (original as any).call(ctx, source, ...rest);
    };
    try {
      view.drawNow();
    } finally {
      delete (ctx as any).drawImage;
    }
    return calls;
  }

  // The floor: the calls replayed bare, on the same cleared and filled canvas.
  function replay(calls: Call[]): void {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#1c1c1f';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    for (const call of calls) {
      // A copy a cache dropped within the drawing that used it cannot be replayed.
      if ((call.source as HTMLCanvasElement).width === 0) continue;
      ctx.setTransform(call.matrix);
      ctx.imageSmoothingEnabled = call.smoothing;
      ctx.imageSmoothingQuality = call.quality;
      ctx.globalAlpha = call.alpha;
      (ctx.drawImage as any)(call.source, ...call.args);
    }
    ctx.globalAlpha = 1;
  }

  // The tile layer: tiles left to draw anew after a drawing (none on a layer that draws all at once).
  const tileLayer = (view as unknown as { tiles: { clear(): void; pending?: number } }).tiles;
  // Left to later drawings: tiles, and reduced copies a drawing's time slice left.
  const pendingAfterDraw = (): number => (tileLayer.pending ?? 0) + ((session.previews as { deferred?: number }).deferred ?? 0);

  // Draws from a new level's first drawing until no tile is left, after
  // prepare; the first drawing and the slowest after it are timed.
  function spread(runs: number, prepare: () => void): Spread {
    const first: number[] = [];
    let laterMax = 0;
    let frames = 0;
    for (let i = 0; i < runs; i++) {
      prepare();
      let t0 = performance.now();
      view.drawNow();
      flush();
      first.push(performance.now() - t0);
      let n = 1;
      while (pendingAfterDraw() > 0 && n < 500) {
        t0 = performance.now();
        view.drawNow();
        flush();
        laterMax = Math.max(laterMax, performance.now() - t0);
        n++;
      }
      frames = Math.max(frames, n);
    }
    return { first: stats(first), laterMax, frames };
  }
  function cameraAt(zoom: number): void {
    session.scene.camera = { center: { x: 0, y: -120 }, zoom };
    view.cameraChanged();
  }
  // Draws at the zoom until no tile is left.
  function settleAt(zoom: number): void {
    cameraAt(zoom);
    for (let n = 0; n < 500; n++) {
      view.drawNow();
      if (!(pendingAfterDraw() > 0)) break;
    }
  }

  const out: SceneFigures[] = [];
  for (const [label, sets] of args.scenes) {
    await build(sets);
    for (const zoom of args.zooms) {
      await setZoom(zoom);
      const scene = session.scene;
      const viewport = { width: 900, height: 600 };
      const visible = viewportBoardBounds(viewport, scene.camera, scene);
      const places: { source: CanvasImageSource; x: number; y: number; w: number; h: number }[] = [];
      for (const item of scene.items) {
        const b = item.bounds();
        if (b.x > visible.x + visible.width || b.x + b.width < visible.x) continue;
        if (b.y > visible.y + visible.height || b.y + b.height < visible.y) continue;
        const p = boardToScreen({ x: b.x, y: b.y }, viewport, scene.camera, scene);
        places.push({ source: session.bitmapFor(item).source, x: p.x, y: p.y, w: b.width * zoom, h: b.height * zoom });
      }
      const bare = (): void => {
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        ctx.fillStyle = '#1c1c1f';
        ctx.fillRect(0, 0, 900, 600);
        ctx.imageSmoothingEnabled = true;
        for (const p of places) ctx.drawImage(p.source, p.x, p.y, p.w, p.h);
      };
      for (let i = 0; i < args.warmup; i++) {
        view.drawNow();
        flush();
        replay(record());
        flush();
        bare();
        flush();
      }
      // Every tile and reduced copy of the view is made before the timed drawings.
      settleAt(zoom);
      // Enough drawings per sample for the clock's steps to count little, from ours timed in a row.
      let drawsPerSample = 1;
      if (args.minSampleMs) {
        const t0 = performance.now();
        let n = 0;
        while (n < 200 && (n < 3 || performance.now() - t0 < args.minSampleMs)) {
          view.drawNow();
          flush();
          n++;
        }
        const each = Math.max(0.01, (performance.now() - t0) / n);
        drawsPerSample = Math.min(200, Math.max(1, Math.ceil(args.minSampleMs / each)));
      }
      const times = { ours: [] as number[], floor: [] as number[], bare: [] as number[] };
      let calls = 0;
      const previews = session.previews as { builds?: number };
      const buildsBefore = previews.builds ?? 0;
      let recordedBuilds = 0;
      // The three take turns, each first, second and third as often, so
      // neither load from elsewhere on the machine nor what the one before
      // left in the caches falls on one more than the others. The calls are
      // recorded before the turns.
      for (let i = 0; i < args.runs; i++) {
        const b0 = previews.builds ?? 0;
        const recorded = record();
        recordedBuilds += (previews.builds ?? 0) - b0;
        calls = recorded.length;
        flush();
        const turns: [number[], () => void][] = [
          [times.ours, () => view.drawNow()],
          [times.floor, () => replay(recorded)],
          [times.bare, bare],
        ];
        for (let k = 0; k < 3; k++) {
          const [into, draw] = turns[(i + k) % 3];
          const t0 = performance.now();
          for (let d = 0; d < drawsPerSample; d++) {
            draw();
            flush();
          }
          into.push((performance.now() - t0) / drawsPerSample);
        }
      }
      const previewBuilds = (previews.builds ?? 0) - buildsBefore - recordedBuilds;
      // A new zoom level: no tile of any level; coming from a level up; from a level down.
      const spreadRuns = Math.ceil(args.runs / 4);
      const newLevel = spread(spreadRuns, () => tileLayer.clear());
      const zoomOut = spread(spreadRuns, () => {
        settleAt(zoom * 1.25);
        cameraAt(zoom);
      });
      const zoomIn = spread(spreadRuns, () => {
        settleAt(zoom * 0.45);
        cameraAt(zoom);
      });
      out.push({
        scene: label,
        zoom,
        calls,
        drawn: places.length,
        full: session.bitmaps.stats().full,
        ours: stats(times.ours),
        floor: stats(times.floor),
        bare: stats(times.bare),
        previewBuilds,
        drawsPerSample,
        newLevel,
        zoomOut,
        zoomIn,
      });
    }
  }
  view.dispose();
  session.dispose();
  return out;
}

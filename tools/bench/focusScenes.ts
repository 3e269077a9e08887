// The focus viewer benchmark as one self-contained page function, so the
// same text runs in Chromium (page.evaluate) and in WebKitGTK (as a script).
// It must not use anything from this module's scope: it travels as its source.

/** Arguments of focusScenes. */
export interface FocusScenesArgs {
  tiles: number;
  scales: number[];
  /** Scroll frames timed per scale. */
  frames: number;
  photos: number;
  photoWidth: number;
  photoHeight: number;
  /** Between two steps through the photos, ms: above the 80 ms delay, so copies are asked. */
  stepGapMs: number;
  budgetBytes: number;
  /** Wraps the far jumps through real frames in console.profile (a CDP profiler listening). */
  profile?: boolean;
  /** Leaves out the grid and its memory scene: the photos alone. */
  photosOnly?: boolean;
  /** Tile pictures the grid makes a paint at most, where set (a large number: every one, as the grid once did). */
  madePerPaint?: number;
  /** Answers every timed paint, not only the longest. */
  eachPaint?: boolean;
  /** Untimed pairs of paints before the timed ones (5). */
  warmup?: number;
  /** Times the floor's calls into sheets, straight and copied apart as well. */
  floorSplit?: boolean;
  /** Times the far jumps' paints once more with the canvas's drawing calls made empty. */
  scriptOnly?: boolean;
  /** Draws every thumbnail once at this smoothing quality before the timed scrolls, as a first grid draw would. */
  warmThumbnails?: ImageSmoothingQuality;
}

interface Timing {
  avg: number;
  p95: number;
  /** The median: on a loaded machine steadier than the average. */
  median: number;
}

/** An average and a median: one slow paint moves the first, a few the second. */
interface Middle {
  avg: number;
  median: number;
}

/** Paints timed beside their floor. */
export interface PaintFigures {
  /** drawImage calls of a paint, on the grid and into new tile pictures. */
  calls: number;
  ours: Timing;
  floor: Timing;
  /** Canvases our timed paints made (the grid's tile sheets). */
  canvasesMade: number;
  /** Our paints that were recorded for the floor, timed with the recording. */
  oursRecorded: Timing;
  /** The three longest of our timed paints. */
  longest: OnePaint[];
  /** Medians of our timed paints' two parts. */
  script: number;
  raster: number;
  /** Every timed paint in order, when asked (eachPaint). */
  each?: OnePaint[];
  /** Averages and medians of the first third of the timed paints and of the rest, ours and floor: a warm-up shows as a slower first third. */
  early: { first: number; ours: Middle; floor: Middle; restOurs: Middle; restFloor: Middle };
  /** With floorSplit, averages: ms into the sheets, straight onto the grid, copies onto the grid; then the calls of each kind. */
  floorSplit?: number[];
}

/**
 * One of our timed paints: ms in all; of them the paint call (script,
 * recording the draws, and drawing the sheets it copies from) and the
 * flush after it (the grid canvas's draws carried out); the tile pictures
 * it made, the tiles it drew straight from their thumbnails, and the
 * canvases it made (new tile sheets).
 */
export interface OnePaint {
  /** Its place among the timed paints, from 0. */
  at: number;
  /** Tile pictures the grid held before it, and how many of its made pictures took a slot over an older picture. */
  held: number;
  recycled: number;
  ours: number;
  script: number;
  raster: number;
  made: number;
  /** The sheets those tile pictures went into. */
  sheets: number;
  straight: number;
  canvases: number;
  /** Its floor: the next paint's drawImage calls replayed bare. */
  floor: number;
}

/** What focusScenes answers. */
export interface FocusFigures {
  grid: { scale: number; columns: number; thumbnailsWarmedMs: number | null; scriptOnly: Timing | null; jumps: PaintFigures; steps: PaintFigures; dragMove: Timing; reload: Timing; layout: Timing; resizedLayout: Timing; resizedPaint: Timing; jumpFrames: Timing; framePaints: Timing; jumpDecodes: number; usedAfterJumps: number }[];
  stepping: { photos: number; longestStallMs: number; floorStallMs: number; copies: number; totalMs: number };
  memory: { budgetBytes: number; paints: number; maxUsedBytes: number; overBudgetPaints: number; startedAt: number; endedAt: number };
}

/**
 * Builds a grid of many small pictures and a board of large photos in real
 * sessions and focus viewers (900 x 600), and times the grid's paint per
 * scroll frame beside its fair floor, a drag move and a layout; steps
 * through the photos watching a heartbeat; and scrolls a grid on a small
 * picture budget, reading the budget after every paint.
 */
export async function focusScenes(args: FocusScenesArgs): Promise<FocusFigures> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { FocusViewer } = await load('/focus/FocusViewer.ts');
  const { BoardSession } = await load('/model/BoardSession.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { placeholderImage } = await load('/model/ImageRecord.ts');
  const css: string = (await load('/styles/focus.css?raw')).default;
  const style = document.createElement('style');
  style.textContent = css;
  document.head.appendChild(style);

  const stats = (values: number[]): Timing => {
    const sorted = [...values].sort((a, b) => a - b);
    return {
      avg: values.reduce((s, v) => s + v, 0) / Math.max(1, values.length),
      p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0,
      median: sorted[Math.floor(sorted.length / 2)] ?? 0,
    };
  };
  const flush = (canvas: HTMLCanvasElement) => canvas.getContext('2d')!.getImageData(0, 0, 1, 1);

  const { gradientPicture: picture } = await load('/test/benchPictures.ts');

  // A board of pictures with their thumbnails decoded, a few at a time.
  async function board(session: any, count: number, bytesOf: (i: number) => Uint8Array): Promise<void> {
    const scene = new BoardDocument();
    for (let i = 0; i < count; i++) {
      const item = new BoardItem('image');
      item.name = `p-${i}`;
      item.originalData = bytesOf(i);
      item.image = placeholderImage(item.originalData);
      scene.items.push(item);
    }
    session.scene = scene;
    for (let i = 0; i < count; i += 8) await Promise.all(scene.items.slice(i, i + 8).map((item: any) => session.bitmaps.ensureThumbnail(item)));
  }

  function viewer(session: any): any {
    const stubBoard = {
      enabled: true,
      boardLocked: false,
      resize() {},
      focusStateProvider: null,
      onFocusRestored: null,
      onGridMoveRestored: null,
      deleteItems: () => 0,
      recordGridMove() {},
    };
    const v = new FocusViewer({ session, board: stubBoard });
    Object.assign(v.root.style, { position: 'fixed', left: '0px', top: '0px', width: '900px', height: '600px' });
    v.setActive(true);
    v.layout();
    return v;
  }

  // Paints at the given scroll positions, timed beside their fair floor:
  // every drawImage call a paint made, on the grid canvas and into the new
  // tiles' pictures, replayed bare (same sources, sizes, transforms and
  // smoothing; no clip, path, fill or bookkeeping), the tiles' ones into
  // canvases of the same sizes made beforehand, in turns with ours.
  type Recorded = { onGrid: boolean; a: any[]; m: DOMMatrix | number[] | null; quality: ImageSmoothingQuality; smooth: boolean; w: number; h: number; readFrequently: boolean; into: CanvasRenderingContext2D | null };
  function halves(each: OnePaint[]): PaintFigures['early'] {
    const first = Math.max(1, Math.floor(each.length / 3));
    const avg = (xs: number[]) => (xs.length === 0 ? 0 : xs.reduce((a, b) => a + b, 0) / xs.length);
    const median = (xs: number[]) => {
      const sorted = [...xs].sort((a, b) => a - b);
      return sorted.length === 0 ? 0 : sorted.length % 2 === 1 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
    };
    const head = each.slice(0, first);
    const rest = each.slice(first);
    const both = (xs: number[]) => ({ avg: avg(xs), median: median(xs) });
    return { first, ours: both(head.map((p) => p.ours)), floor: both(head.map((p) => p.floor)), restOurs: both(rest.map((p) => p.ours)), restFloor: both(rest.map((p) => p.floor)) };
  }

  function timePaints(grid: any, canvas: HTMLCanvasElement, scroller: HTMLElement, frames: number, top: (f: number) => number): PaintFigures {
    const proto = CanvasRenderingContext2D.prototype;
    const original = proto.drawImage;
    const scratches = new Map<string, CanvasRenderingContext2D>();
    // A scratch canvas has the recorded one's size and context kind (an
    // unaccelerated one asked with willReadFrequently draws at another cost).
    const scratchOf = (w: number, h: number, readFrequently: boolean): CanvasRenderingContext2D => {
      const key = `${w}x${h}${readFrequently ? 'r' : ''}`;
      let g = scratches.get(key);
      if (!g) {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        g = c.getContext('2d', readFrequently ? { willReadFrequently: true } : undefined)!;
        scratches.set(key, g);
      }
      return g;
    };
    const ctx = canvas.getContext('2d')!;
    const ours: number[] = [];
    const floor: number[] = [];
    let calls = 0;
    const oursRecorded: number[] = [];
    const each: OnePaint[] = [];
    const splits: number[][] = [];
    const scripts: number[] = [];
    const rasters: number[] = [];
    // Tile pictures made by our paints, counted by a wrapper of the
    // grid's own maker (a call a made picture, two dozen a paint at most).
    const makeTileImage = grid.tileImageOf;
    let tileImagesMade = 0;
    let tileImagesRecycled = 0;
    // The sheets those pictures went into (the floor replays them into one canvas of each kind).
    const sheetsDrawn = new Set<unknown>();
    const countingMaker = function (this: unknown, ...a: unknown[]) {
      const before = (this as any).tileImageCount;
      const image = makeTileImage.apply(this, a);
      if (image && (this as any).tileImageCount === before) tileImagesRecycled++;
      if (image) {
        tileImagesMade++;
        sheetsDrawn.add(image.sheet);
      }
      return image;
    };
    // Canvases made during our paints: a new one pays its backing at its
    // first draw, which the floor (drawing into canvases made beforehand)
    // never does.
    const createElement = Document.prototype.createElement;
    let canvasesMade = 0;
    // The recording is timed with our paint, so it is kept cheap: a
    // context's kind is read once, and its transform is the last one set
    // whole (the grid sets its sheets' transforms whole), read back only
    // after any other change to it. Reading both at every call (a
    // dictionary and a matrix made each time) was counted as ours.
    const readsFrequently = new Map<CanvasRenderingContext2D, boolean>();
    const transforms = new Map<CanvasRenderingContext2D, number[]>();
    const setTransform = proto.setTransform;
    const changers = (['resetTransform', 'transform', 'translate', 'scale', 'rotate', 'restore'] as const).map((name) => [name, proto[name]] as const);
    const matrixOf = (g: CanvasRenderingContext2D): DOMMatrix | number[] => transforms.get(g) ?? g.getTransform();
    const record = (recorded: Recorded[]) => {
      proto.setTransform = function (this: CanvasRenderingContext2D, ...a: any[]) {
        if (a.length === 6) transforms.set(this, a);
        else transforms.delete(this);
        return (setTransform as any).apply(this, a);
      } as any;
      for (const [name, method] of changers) {
        (proto as any)[name] = function (this: CanvasRenderingContext2D, ...a: any[]) {
          transforms.delete(this);
          return (method as any).apply(this, a);
        };
      }
      proto.drawImage = function (this: CanvasRenderingContext2D, ...a: any[]) {
        const onGrid = this === ctx;
        let readFrequently = readsFrequently.get(this);
        if (readFrequently === undefined) {
          readFrequently = typeof this.getContextAttributes === 'function' && this.getContextAttributes().willReadFrequently === true;
          readsFrequently.set(this, readFrequently);
        }
        recorded.push({ onGrid, a, m: onGrid ? null : matrixOf(this), quality: this.imageSmoothingQuality, smooth: this.imageSmoothingEnabled, w: this.canvas.width, h: this.canvas.height, readFrequently, into: null });
        return (original as any).apply(this, a);
      } as any;
    };
    // The grid's calls replayed in order, each with the smoothing it was
    // made with (a copy pixel for pixel has it off, a picture scaled from
    // its thumbnail on at high quality), set only where it changes.
    const replayOnGrid = (recorded: Recorded[], which: (r: Recorded) => boolean) => {
      let smooth = ctx.imageSmoothingEnabled;
      let quality = ctx.imageSmoothingQuality;
      for (const r of recorded) {
        if (!r.onGrid || !which(r)) continue;
        if (r.smooth !== smooth) ctx.imageSmoothingEnabled = smooth = r.smooth;
        if (r.quality !== quality) ctx.imageSmoothingQuality = quality = r.quality;
        (original as any).apply(ctx, r.a);
      }
    };
    const unrecord = () => {
      proto.drawImage = original;
      proto.setTransform = setTransform;
      for (const [name, method] of changers) (proto as any)[name] = method;
      transforms.clear();
    };
    // Paints in pairs at two positions of the same kind (top(2f), then
    // top(2f + 1)): the first timed bare, the second recorded for the
    // floor. Recording every call costs the paint it records (WebKitGTK: a
    // tenth of a far jump's paint, 1-1.5 ms), so ours is never timed
    // while recording; the recorded paints' own times are kept apart.
    const warmup = args.warmup ?? 5;
    for (let f = 0; f < frames + warmup; f++) {
      scroller.scrollTop = top(2 * f);
      let made = 0;
      document.createElement = function (this: Document, ...a: any[]) {
        if (String(a[0]).toLowerCase() === 'canvas') made++;
        return (createElement as any).apply(this, a);
      } as any;
      grid.needsFullPaint = true;
      tileImagesMade = 0;
      tileImagesRecycled = 0;
      const held: number = grid.tileImageCount;
      sheetsDrawn.clear();
      grid.tileImageOf = countingMaker;
      if (args.eachPaint) console.log(`kolvex paint ${f - warmup} begins`);
      let t0 = performance.now();
      grid.paint();
      const t1 = performance.now();
      flush(canvas);
      const oursMs = performance.now() - t0;
      if (args.eachPaint) console.log(`kolvex paint ${f - warmup} ends ${oursMs.toFixed(1)}`);
      const scriptMs = t1 - t0;
      delete (document as any).createElement;
      delete grid.tileImageOf;
      // A full paint leaves unmade exactly the tiles it drew straight.
      const straight: number = grid.unmadeTileCount;
      scroller.scrollTop = top(2 * f + 1);
      const recorded: Recorded[] = [];
      record(recorded);
      grid.needsFullPaint = true;
      t0 = performance.now();
      grid.paint();
      flush(canvas);
      const recordedMs = performance.now() - t0;
      unrecord();
      const dpr = window.devicePixelRatio || 1;
      for (const r of recorded) if (!r.onGrid) r.into = scratchOf(r.w, r.h, r.readFrequently);
      t0 = performance.now();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      for (const r of recorded) {
        if (!r.into) continue;
        const m = r.m!;
        if (Array.isArray(m)) r.into.setTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
        else r.into.setTransform(m);
        r.into.imageSmoothingEnabled = r.smooth;
        r.into.imageSmoothingQuality = r.quality;
        (original as any).apply(r.into, r.a);
      }
      ctx.setTransform(dpr, 0, 0, dpr, 0, -scroller.scrollTop * dpr);
      replayOnGrid(recorded, () => true);
      // Each scratch canvas flushed once, as the paint's sheets are by their copies.
      for (const g of new Set(recorded.map((r) => r.into))) g?.getImageData(0, 0, 1, 1);
      flush(canvas);
      const floorMs = performance.now() - t0;
      if (args.floorSplit && f >= warmup) {
        // The floor's three kinds of call timed apart, each flushed: into
        // the sheets (pictures made), straight onto the grid (scaled from
        // thumbnails) and copies onto the grid (from the sheets).
        t0 = performance.now();
        for (const r of recorded) {
          if (!r.into) continue;
          const m = r.m!;
          if (Array.isArray(m)) r.into.setTransform(m[0], m[1], m[2], m[3], m[4], m[5]);
          else r.into.setTransform(m);
          (original as any).apply(r.into, r.a);
        }
        for (const g of new Set(recorded.map((r) => r.into))) g?.getImageData(0, 0, 1, 1);
        const t1 = performance.now();
        replayOnGrid(recorded, (r) => r.a.length === 5);
        flush(canvas);
        const t2 = performance.now();
        replayOnGrid(recorded, (r) => r.a.length !== 5);
        flush(canvas);
        const t3 = performance.now();
        splits.push([t1 - t0, t2 - t1, t3 - t2, recorded.filter((r) => !r.onGrid).length, recorded.filter((r) => r.onGrid && r.a.length === 5).length, recorded.filter((r) => r.onGrid && r.a.length !== 5).length]);
      }
      if (f >= warmup) {
        canvasesMade += made;
        ours.push(oursMs);
        oursRecorded.push(recordedMs);
        floor.push(floorMs);
        each.push({ at: f - warmup, held, recycled: tileImagesRecycled, ours: oursMs, script: scriptMs, raster: oursMs - scriptMs, made: tileImagesMade, sheets: sheetsDrawn.size, straight, canvases: made, floor: floorMs });
        scripts.push(scriptMs);
        rasters.push(oursMs - scriptMs);
        calls = Math.max(calls, recorded.length);
      }
    }
    return {
      calls,
      ours: stats(ours),
      oursRecorded: stats(oursRecorded),
      floor: stats(floor),
      canvasesMade,
      longest: [...each].sort((a, b) => b.ours - a.ours).slice(0, 3),
      script: stats(scripts).median,
      raster: stats(rasters).median,
      each: args.eachPaint ? each : undefined,
      early: halves(each),
      floorSplit: splits.length === 0 ? undefined : [0, 1, 2, 3, 4, 5].map((k) => splits.reduce((a, x) => a + x[k], 0) / splits.length),
    };
  }

  const figures: FocusFigures = {
    grid: [],
    stepping: { photos: args.photos, longestStallMs: 0, floorStallMs: 0, copies: 0, totalMs: 0 },
    memory: { budgetBytes: args.budgetBytes, paints: 0, maxUsedBytes: 0, overBudgetPaints: 0, startedAt: 0, endedAt: 0 },
  };

  // 1. The grid of many small pictures.
  const smalls = await Promise.all([0, 1, 2, 3, 4, 5, 6, 7].map((s) => picture(160, 120, s, 'image/png')));
  if (!args.photosOnly) {
    const session = new BoardSession(undefined, undefined, { memoryBudgetBytes: 1024 * 1024 * 1024 });
    await board(session, args.tiles, (i) => smalls[i % smalls.length]);
    const v = viewer(session);
    v.toggleGrid();
    const grid = v.grid;
    if (args.madePerPaint !== undefined) grid.tileImagesMadePerPaint = args.madePerPaint;
    const canvas: HTMLCanvasElement = grid.canvas;
    const scroller: HTMLElement = grid.scroller;
    for (const scale of args.scales) {
      grid.setTileScale(scale);
      const reloads: number[] = [];
      for (let r = 0; r < 20; r++) {
        const t0 = performance.now();
        grid.reload(false, false);
        reloads.push(performance.now() - t0);
      }
      // The viewer's layout: its measures, then the grid's reload.
      const layouts: number[] = [];
      for (let r = 0; r < 20; r++) {
        const t0 = performance.now();
        v.layout();
        layouts.push(performance.now() - t0);
      }
      // The same after each of 20 resizes (900 and 880 px wide in turns):
      // the page laid out anew and the tiles placed for the new width; then
      // the frame's drawing that follows (the viewer's and the grid's
      // canvases, flushed).
      const resizedLayouts: number[] = [];
      const resizedPaints: number[] = [];
      for (let r = 0; r < 20; r++) {
        v.root.style.width = r % 2 === 0 ? '880px' : '900px';
        const t0 = performance.now();
        v.layout();
        const t1 = performance.now();
        v.drawNow();
        grid.needsFullPaint = true;
        grid.paint();
        flush(v.canvas);
        flush(canvas);
        resizedLayouts.push(t1 - t0);
        resizedPaints.push(performance.now() - t1);
      }
      v.root.style.width = '900px';
      v.layout();
      grid.needsFullPaint = true;
      grid.paint();
      // The grid left still a moment, as between opening it and scrolling
      // it: what it does while still (sheets made ahead) is done before the
      // timed scrolls, which never leave it still.
      const stillFrom = performance.now();
      while (performance.now() - stillFrom < 3000 && (performance.now() - stillFrom < 200 || grid.sheetAheadTimer)) await new Promise((resolve) => setTimeout(resolve, 20));
      // Each thumbnail drawn once, where asked, so the timed paints meet
      // none for the first time.
      let thumbnailsWarmedMs: number | null = null;
      if (args.warmThumbnails) {
        const into = document.createElement('canvas');
        into.width = 96;
        into.height = 72;
        const g = into.getContext('2d', { willReadFrequently: true })!;
        g.imageSmoothingEnabled = true;
        g.imageSmoothingQuality = args.warmThumbnails;
        const t0 = performance.now();
        for (const item of session.scene.items) {
          const thumbnail = session.bitmaps.bitmapFor(item);
          if (thumbnail) g.drawImage(thumbnail.source, 0, 0, 86, 64);
          g.getImageData(0, 0, 1, 1);
        }
        thumbnailsWarmedMs = performance.now() - t0;
      }
      const max = scroller.scrollHeight - scroller.clientHeight;
      // Far jumps (every tile on show new) and a scroll of 24 px a frame
      // (most tiles kept), each paint beside its floor in turns.
      const jumps = timePaints(grid, canvas, scroller, args.frames, (f) => Math.min(max, ((f * 2311) % Math.max(1, max)) + 1));
      const steps = timePaints(grid, canvas, scroller, args.frames, (f) => Math.min(max, 3000 + 24 * f));
      // Far jumps as the page shows them: each from the scroll to the
      // second animation frame after it (the grid paints in the first), so
      // what the engine does to put the canvas on screen counts too.
      const jumpFrames: number[] = [];
      const framePaints: number[] = [];
      const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
      const bare = grid.paint;
      let painted = 0;
      grid.paint = function (this: unknown, ...a: unknown[]) {
        const t0 = performance.now();
        bare.apply(this, a);
        painted += performance.now() - t0;
      };
      await nextFrame();
      const decodes = () => [...session.bitmaps.thumbnailDecodes.values()].reduce((a: number, b: number) => a + b, 0);
      const decodesBefore = decodes();
      if (args.profile) console.profile(`far jumps at ${scale}`);
      console.timeStamp(`far jumps start ${scale}`);
      for (let f = 0; f < args.frames; f++) {
        painted = 0;
        const t0 = performance.now();
        scroller.scrollTop = Math.min(max, ((f * 1733 + 977) % Math.max(1, max)) + 1);
        await nextFrame();
        await nextFrame();
        jumpFrames.push(performance.now() - t0);
        framePaints.push(painted);
      }
      console.timeStamp(`far jumps end ${scale}`);
      if (args.profile) console.profileEnd(`far jumps at ${scale}`);
      grid.paint = bare;
      const jumpDecodes = decodes() - decodesBefore;
      const usedAfterJumps = session.memory.usedBytes;
      // A drag move: the insertion point over every tile, the ghost and the caret.
      const rect = canvas.getBoundingClientRect();
      grid.drag = { kind: 'dragging', id: grid.order[0], target: null };
      grid.dragPointerId = 77;
      const moves: number[] = [];
      for (let m = 0; m < 200; m++) {
        const event = { pointerId: 77, clientX: rect.left + ((m * 37) % 800), clientY: rect.top + ((m * 53) % 500) };
        const t0 = performance.now();
        grid.handlePointerMove(event);
        moves.push(performance.now() - t0);
      }
      grid.endPress();
      // The same far jumps' paints with the canvas's drawing calls made
      // empty, where asked: the share of a paint that is script and
      // bindings, not drawing. Last, as it leaves blank tile pictures.
      let scriptOnly: Timing | null = null;
      if (args.scriptOnly) {
        const proto = CanvasRenderingContext2D.prototype as any;
        const kept = (['drawImage', 'fill', 'stroke', 'clearRect', 'fillRect', 'fillText', 'getImageData'] as const).map((name) => [name, proto[name]] as const);
        for (const [name] of kept) proto[name] = function () {};
        const times: number[] = [];
        try {
          for (let f = 0; f < args.frames; f++) {
            scroller.scrollTop = Math.min(max, ((f * 2311 + 577) % Math.max(1, max)) + 1);
            grid.needsFullPaint = true;
            const t0 = performance.now();
            grid.paint();
            times.push(performance.now() - t0);
          }
        } finally {
          for (const [name, method] of kept) proto[name] = method;
        }
        scriptOnly = stats(times);
      }
      figures.grid.push({ scale, columns: grid.columns, thumbnailsWarmedMs, scriptOnly, jumps, steps, dragMove: stats(moves), reload: stats(reloads), layout: stats(layouts), resizedLayout: stats(resizedLayouts), resizedPaint: stats(resizedPaints), jumpFrames: stats(jumpFrames), framePaints: stats(framePaints), jumpDecodes, usedAfterJumps });
    }
    v.dispose();
    session.dispose();
  }

  // 2. Stepping through large photos, a heartbeat watching the page: first
  // with no full-resolution copy ever asked (the floor: what the steps and
  // the machine's load cost alone), then as the viewer does.
  if (args.photos > 0) {
    const photo = await picture(args.photoWidth, args.photoHeight, 3, 'image/jpeg');
    const session = new BoardSession();
    await board(session, args.photos, () => photo);
    const stepThrough = async (withCopies: boolean): Promise<{ longest: number; copies: number; totalMs: number }> => {
      const v = viewer(session);
      if (!withCopies) v.sourceCache.ensure = () => {};
      let last = performance.now();
      let longest = 0;
      let beating = true;
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (beating) setTimeout(() => channel.port2.postMessage(0), 0);
      };
      channel.port2.postMessage(0);
      const t0 = performance.now();
      for (let i = 0; i < args.photos; i++) {
        v.step(1);
        await new Promise((resolve) => setTimeout(resolve, args.stepGapMs));
      }
      // The last copy arrives and is drawn.
      const until = performance.now() + (withCopies ? 3000 : 0);
      while (v.sourceCacheSize === 0 && performance.now() < until) await new Promise((resolve) => setTimeout(resolve, 20));
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
      beating = false;
      channel.port1.onmessage = null;
      const result = { longest, copies: v.sourceDecodesStarted, totalMs: performance.now() - t0 };
      v.dispose();
      return result;
    };
    const floor = await stepThrough(false);
    const ours = await stepThrough(true);
    figures.stepping = { photos: args.photos, longestStallMs: ours.longest, floorStallMs: floor.longest, copies: ours.copies, totalMs: ours.totalMs };
    session.dispose();
  }

  // 3. The grid on a small budget, scrolled to the bottom and back.
  if (!args.photosOnly) {
    const session = new BoardSession(undefined, undefined, { memoryBudgetBytes: args.budgetBytes });
    await board(session, args.tiles, (i) => smalls[i % smalls.length]);
    const v = viewer(session);
    v.toggleGrid();
    const grid = v.grid;
    const scroller: HTMLElement = grid.scroller;
    const paint = grid.paint.bind(grid);
    grid.paint = () => {
      paint();
      const used = session.memory.usedBytes;
      figures.memory.paints++;
      figures.memory.maxUsedBytes = Math.max(figures.memory.maxUsedBytes, used);
      if (used > args.budgetBytes) figures.memory.overBudgetPaints++;
    };
    figures.memory.startedAt = Date.now();
    const max = scroller.scrollHeight - scroller.clientHeight;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    for (let y = 0; y <= max; y += 300) {
      scroller.scrollTop = y;
      await frame();
      await frame();
    }
    for (let y = max; y >= 0; y -= 300) {
      scroller.scrollTop = y;
      await frame();
      await frame();
    }
    // Thumbnails asked again arrive and are painted.
    await new Promise((resolve) => setTimeout(resolve, 500));
    await frame();
    figures.memory.endedAt = Date.now();
    v.dispose();
    session.dispose();
  }
  return figures;
}

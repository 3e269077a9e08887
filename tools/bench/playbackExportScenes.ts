// The playback and export benchmark as one self-contained page function, so
// the same text runs in Chromium (page.evaluate) and in WebKitGTK (as a
// script). It must not use anything from this module's scope: it travels as
// its source.

/** One animation played on a canvas of 900 x 600. */
export interface PlayCase {
  name: string;
  /** The file, base64. */
  file: string;
  /** Pictures drawn per display frame; every `animatedEvery`-th is the animation, the rest stills. */
  items: number;
  animatedEvery: number;
  /** Side of each drawn tile in CSS pixels. */
  tilePx: number;
  /** Playback speed. */
  speed: number;
  seconds: number;
  budgetBytes: number;
  /**
   * Drawn as the focus viewer shows one picture: alone, fitted whole into the
   * canvas, its frames asked at the frame decode size whatever it is drawn at.
   */
  inFocus?: boolean;
  /**
   * Drawn by a board view, as the board shows it: stills in its tiles, each
   * playing animation over them at its drawn size. The pictures lie in rows
   * of 96-unit cards, the camera at tilePx / 96; every thumbnail is decoded
   * before play. Without it each tile's picture is drawn by hand, scaled.
   */
  onBoard?: boolean;
}

export interface PlaybackExportArgs {
  play: PlayCase[];
  /** Export Board and Export Images of `exportCopies` copies of a photo of this size, in a square grid. */
  exportCopies: number;
  photoWidth: number;
  photoHeight: number;
  /** Record the page's long gaps during Export Board and the canvas calls inside each. */
  traceExport?: boolean;
  /** Export Board alone: no Export Images after it. */
  boardOnly?: boolean;
  /** Export Board's format (its floor's bare encode too): PNG when absent. */
  format?: 'png' | 'jpeg';
  /** The floor's decodes timed on this many copies and scaled to all of them (its bare encode is whole); all when absent. */
  floorCopies?: number;
  /**
   * Timing marks of the lone animation: for each dropped frame, when it fell
   * due, when the timer moved to it, its decode turn and decode, when it was
   * held, and the display frames around it.
   */
  marks?: boolean;
}

interface Timing {
  avg: number;
  p95: number;
  max: number;
}

export interface PlayFigures {
  name: string;
  inFocus: boolean;
  items: number;
  animated: number;
  tilePx: number;
  fileFps: number;
  shownFps: number;
  /** Frame changes of the lone animation per second. */
  dueFps: number;
  dropped: number;
  /** Of those, frames the index passed over between two display frames (the page or the timer late). */
  skipped: number;
  /** Changes of the picture drawn for the lone animation per second. */
  drawnFps: number;
  /** The fewest changes of the picture drawn per second among the animations on screen. */
  slowestDrawnFps: number;
  draw: Timing;
  longestStallMs: number;
  maxUsedBytes: number;
  budgetBytes: number;
  largestFrameAsked: number;
  deferredTurns: number;
  /** Decoders opened, and the page time of budgeted turns: openings and all, ms. */
  decodeTurns: { opened: number; openPageMs: number; turns: number; turnPageMs: number };
  /** Animations on screen, and those whose drawn picture changed at least once. */
  onScreen: number;
  movedOnScreen: number;
  /** The same frames decoded back to back, ms per frame. */
  floorMsPerFrame: number;
  /** Each display frame's drawing split, ms per frame; the longest gap between display frames and the longest decode turn's page time. */
  split: { onBoard: boolean; view: number; asks: number; stills: number; animations: number; flush: number; trim: number; longestFrameGap: number; longestTurnPageMs: number };
  /** With `marks`: one line per dropped frame of the lone animation. */
  marks?: string[];
  /**
   * The longest page gaps while playing (message heartbeat, over 50 ms):
   * when each began (ms from play), and what ran in it: decode turns (their
   * page time, openings among them) and board draws.
   */
  gaps?: { ms: number; collected: boolean; atMs: number; turns: number; turnPageMs: number; longestTurnMs: number; opens: number; drawMs: number }[];
}

export interface ExportFigures {
  copies: number;
  width: number;
  height: number;
  boardMs: number;
  /** Where the export was drawn (worker or page). */
  boardRoad: string;
  boardStallMs: number;
  boardFloorMs: number;
  /** Copies whose decodes the floor timed (scaled to all). */
  boardFloorCopies: number;
  /** Of the floor, its bare encode. */
  boardFloorEncodeMs: number;
  /** Date.now() when Export Board ended, before its floor. */
  boardEndedAt: number;
  /** Date.now() when Export Board asked its drawing worker for the encode (0 when drawn on the page). */
  boardEncodeAt: number;
  /** Who wrote Export Board's file: the engine's encoder or the strip encoders. */
  boardEncoder?: string;
  boardBytes: number;
  imagesMs: number;
  imagesStallMs: number;
  imagesFloorMs: number;
  /** Export Images run a second time, after the bare writes. */
  imagesAgainMs: number;
  /** What one turn of the page costs here, ms: a message to itself, and a nested zero-delay timer. */
  messageTurnMs: number;
  timerTurnMs: number;
  startedAt: number;
  endedAt: number;
  /** With `traceExport`: each page gap over 50 ms during Export Board and the traced calls that ran in it. */
  boardGaps?: { ms: number; atMs: number; calls: string }[];
  /** With `traceExport`: each worker made or ended during Export Board, and when (ms from its start). */
  boardWorkerEvents?: string[];
  /** Export Board's stalls as a user meets them (see `FeltStalls`). */
  boardFelt: FeltStalls;
  imagesFelt: FeltStalls | null;
}

/**
 * A page's stalls measured four ways: a message bounced through a
 * MessageChannel (the `...StallMs` figures), the gap between display
 * frames, the gap in a chain of zero-delay timers, and how late a key
 * press sent by the runner (trusted input, Chromium only) reached its
 * handler. The longest of each, and the three longest gaps with when they
 * began (ms from the start), so the kinds can be laid side by side.
 */
export interface FeltStalls {
  messageMs: number;
  frameGapMs: number;
  timerGapMs: number;
  inputDelayMs: number;
  inputs: number;
  worst: { kind: string; atMs: number; ms: number }[];
  /** Wall-clock time (ms since the epoch) that `atMs` counts from, to lay gaps beside outside samples. */
  originEpochMs: number;
}

export interface PlaybackExportFigures {
  play: PlayFigures[];
  exports: ExportFigures;
}

/**
 * Plays each case's animation on a real session (its frame cache, picture
 * budget and the playback engine) drawing every tile each display frame,
 * counting frames due and shown, dropped frames (a due frame not shown by
 * the next display frame), draw times and the page's longest stall; then
 * exports a board of photo copies whole at scale 1 as PNG and writes its
 * pictures to a memory target, each beside its floor.
 */
export async function playbackExportScenes(args: PlaybackExportArgs): Promise<PlaybackExportFigures> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const { BoardSession } = await load('/model/BoardSession.ts');
  const { BoardDocument } = await load('/model/BoardDocument.ts');
  const { BoardItem } = await load('/model/BoardItem.ts');
  const { AnimationInfo } = await load('/model/animation/AnimationInfo.ts');
  const { placeholderImage } = await load('/model/ImageRecord.ts');
  const { openFrameDecoder } = await load('/model/animation/openFrameDecoder.ts');
  const { sniffContainer } = await load('/model/decoding/sniffContainer.ts');
  const { PlaybackEngine } = await load('/playback-export/PlaybackEngine.ts');
  const { renderBoardExport } = await load('/playback-export/renderBoardExport.ts');
  const { exportItemImages } = await load('/playback-export/exportItemImages.ts');
  const { MemoryExportTarget } = await load('/playback-export/exportTargets.ts');
  const { drawnContentSide, FRAME_DECODE_SIZE } = await load('/model/animation/AnimationFrameCache.ts');
  const { BoardView } = await load('/board/BoardView.ts');
  const { SESSION_DECODERS } = await load('/model/caches/BitmapCache.ts');
  const { yieldToPage } = await load('/model/yieldToPage.ts');
  const { decodeImageBytes } = await load('/model/decoding/decodeImageBytes.ts');

  const stats = (values: number[]): Timing => {
    const sorted = [...values].sort((a, b) => a - b);
    return {
      avg: values.reduce((s, v) => s + v, 0) / Math.max(1, values.length),
      p95: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))] ?? 0,
      max: sorted[sorted.length - 1] ?? 0,
    };
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

  // A collection of the page's heap clears a weak reference to an object
  // nothing else holds: one made at each beat and cleared by the next says
  // the collector ran in between (any collection, the cheap ones too).
  const HAS_WEAK_REF = typeof (globalThis as { WeakRef?: unknown }).WeakRef === 'function';
  const collectorProbe = () => {
    let ref: { deref(): unknown } | null = HAS_WEAK_REF ? new (globalThis as any).WeakRef({}) : null;
    return () => {
      const collected = ref !== null && ref.deref() === undefined;
      ref = HAS_WEAK_REF ? new (globalThis as any).WeakRef({}) : null;
      return collected;
    };
  };

  function heartbeat(gaps?: [number, number, boolean][]): { stop(): number } {
    const channel = new MessageChannel();
    let last = performance.now();
    let longest = 0;
    let running = true;
    const collected = collectorProbe();
    channel.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      const wasCollected = collected();
      if (gaps && now - last > 50) gaps.push([last, now, wasCollected]);
      last = now;
      if (running) setTimeout(() => channel.port2.postMessage(0), 4);
    };
    channel.port2.postMessage(0);
    return {
      stop() {
        running = false;
        return longest;
      },
    };
  }

  // The page's stalls as a user meets them: display frames, timers and the
  // runner's key presses (trusted input) held, beside the message heartbeat.
  function feltStalls(): { stop(): FeltStalls } {
    const origin = performance.now();
    const gaps: { kind: string; atMs: number; ms: number }[] = [];
    const longest: Record<string, number> = { message: 0, frame: 0, timer: 0, input: 0 };
    const note = (kind: string, from: number, ms: number) => {
      const measure = kind.split('+')[0];
      longest[measure] = Math.max(longest[measure], ms);
      if (ms > 50) gaps.push({ kind, atMs: from - origin, ms });
    };
    let running = true;
    let inputs = 0;
    const channel = new MessageChannel();
    let lastMessage = performance.now();
    const collected = collectorProbe();
    channel.port1.onmessage = () => {
      const now = performance.now();
      note(collected() ? 'message+gc' : 'message', lastMessage, now - lastMessage);
      lastMessage = now;
      if (running) setTimeout(() => channel.port2.postMessage(0), 4);
    };
    channel.port2.postMessage(0);
    let lastFrame = performance.now();
    const onFrame = (now: number) => {
      note('frame', lastFrame, now - lastFrame);
      lastFrame = now;
      if (running) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    let lastTimer = performance.now();
    const onTimer = () => {
      const now = performance.now();
      note('timer', lastTimer, now - lastTimer);
      lastTimer = now;
      if (running) setTimeout(onTimer, 0);
    };
    setTimeout(onTimer, 0);
    const onKey = (event: KeyboardEvent) => {
      if (!event.isTrusted) return;
      inputs++;
      const now = performance.now();
      note('input', event.timeStamp, now - event.timeStamp);
    };
    window.addEventListener('keydown', onKey);
    return {
      stop() {
        running = false;
        window.removeEventListener('keydown', onKey);
        channel.port1.onmessage = null;
        return {
          messageMs: longest.message,
          frameGapMs: longest.frame,
          timerGapMs: longest.timer,
          inputDelayMs: longest.input,
          inputs,
          worst: gaps.sort((a, b) => b.ms - a.ms).slice(0, 12),
          originEpochMs: performance.timeOrigin + origin,
        };
      },
    };
  }

  const { gradientPicture: still } = await load('/test/benchPictures.ts');

  const canvas = document.createElement('canvas');
  canvas.width = 900;
  canvas.height = 600;
  Object.assign(canvas.style, { position: 'fixed', left: '0px', top: '0px' });
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d')!;

  const play: PlayFigures[] = [];
  const stillBytes = await still(160, 120, 2, 'image/png');
  for (const c of args.play) {
    const bytes = fromBase64(c.file);
    // Timing marks (args.marks): decodes of the lone animation [index, start, end],
    // decode turns [asked, granted], ticks [index, at] and display frames [at, index].
    const markDecodes: [number, number, number][] = [];
    const markTurns: [number, number][] = [];
    const markTicks: [number, number, number][] = [];
    const markFrames: [number, number][] = [];
    const heldAt = new Map<number, number>();
    let markLone: any = null;
    const noteHeld = () => {
      if (!markLone) return;
      const t = performance.now();
      for (let i = 0; i < markLone.animation.frameCount; i++) {
        const held = session.frames.peekFrame(markLone, i) !== null;
        if (held && !heldAt.has(i)) heldAt.set(i, t);
        else if (!held) heldAt.delete(i);
      }
    };
    let engine: any = null;
    let byId = new Map<string, any>();
    // As start-up wires it: decoded frames reach the playback controller, which tells the engine.
    const frameReady = (id: string) => {
      noteHeld();
      const item = byId.get(id);
      // An engine without `framesReady` (an older build) starts pictures at once.
      if (item && engine) engine.framesReady?.(item);
    };
    // On the board view every copy of the still decodes once: what is
    // measured is playback, not the fill of 1,800 thumbnails.
    const shared = new Map<string, Promise<any>>();
    const once = (key: string, decode: () => Promise<any>) => {
      let decoded = shared.get(key);
      if (!decoded) shared.set(key, (decoded = decode()));
      return decoded.then((d: any) => ({ ...d, close() {} }));
    };
    const session = new BoardSession(undefined, frameReady, {
      memoryBudgetBytes: c.budgetBytes,
      ...(c.onBoard
        ? {
            decoders: {
              thumbnail: (b: Uint8Array) => (b === stillBytes ? once('thumb', () => SESSION_DECODERS.thumbnail(b)) : SESSION_DECODERS.thumbnail(b)),
              full: (b: Uint8Array, size: { width: number; height: number }) =>
                b === stillBytes ? once(`${size.width}x${size.height}`, () => SESSION_DECODERS.full(b, size)) : SESSION_DECODERS.full(b, size),
            },
          }
        : {}),
    });
    if (args.marks) {
      const cache: any = session.frames;
      const open = cache.openDecoder;
      cache.openDecoder = async (b: Uint8Array, k: string) => {
        const d = await open(b, k);
        if (!d) return d;
        const decode = d.decode.bind(d);
        d.decode = async (i: number) => {
          const t = performance.now();
          try {
            return await decode(i);
          } finally {
            markDecodes.push([i, t, performance.now()]);
          }
        };
        return d;
      };
      const budget: any = session.frames.budget;
      const turn = budget.turn.bind(budget);
      budget.turn = (...turnArgs: unknown[]) => {
        const asked = performance.now();
        return turn(...turnArgs).then((end: unknown) => {
          markTurns.push([asked, performance.now()]);
          return end;
        });
      };
    }
    // Every budgeted decode turn: [granted, ended, page ms, decoders opened in it].
    const turnLog: [number, number, number, number][] = [];
    {
      const budget: any = session.frames.budget;
      const turn = budget.turn.bind(budget);
      budget.turn = (...turnArgs: unknown[]) =>
        turn(...turnArgs).then((end: (pageMs: number) => void) => {
          const granted = performance.now();
          const openedBefore = session.frames.decodeLog.opened;
          return (pageMs: number) => {
            turnLog.push([granted, performance.now(), pageMs, session.frames.decodeLog.opened - openedBefore]);
            end(pageMs);
          };
        });
    }
    const scene = new BoardDocument();
    const animated: any[] = [];
    for (let i = 0; i < c.items; i++) {
      const isAnimated = i % c.animatedEvery === 0;
      const item = new BoardItem('image');
      item.originalData = isAnimated ? bytes : stillBytes;
      item.image = placeholderImage(item.originalData);
      item.size = { width: c.tilePx, height: c.tilePx };
      if (c.onBoard) {
        const columns = Math.max(1, Math.floor(900 / c.tilePx));
        item.size = { width: 96, height: 96 };
        item.center = { x: ((i % columns) + 0.5) * 96, y: (Math.floor(i / columns) + 0.5) * 96 };
      }
      if (isAnimated) {
        item.animation = AnimationInfo.fromData(bytes);
        item.playbackSpeed = c.speed;
        animated.push(item);
      }
      scene.items.push(item);
    }
    let view: any = null;
    let viewCanvas: HTMLCanvasElement | null = null;
    if (c.onBoard) {
      const zoom = c.tilePx / 96;
      scene.camera = { center: { x: 450 / zoom, y: 300 / zoom }, zoom };
    }
    session.scene = scene;
    if (c.onBoard) {
      for (const item of scene.items) await session.bitmaps.ensureThumbnail(item);
      viewCanvas = document.createElement('canvas');
      viewCanvas.style.cssText = 'position:fixed;left:0;top:0;display:block;width:900px;height:600px';
      document.body.append(viewCanvas);
      view = new BoardView({ canvas: viewCanvas, session });
      view.resize();
      // Tiles and reduced copies of the view made before play, as after a settled zoom.
      for (let n = 0; n < 500; n++) {
        view.drawNow();
        if (!(view.tiles.pending > 0) && !((session.previews.deferred ?? 0) > 0)) break;
      }
    } else {
      await Promise.all(scene.items.slice(0, Math.min(scene.items.length, 64)).map((item: any) => session.bitmaps.ensureThumbnail(item)));
    }
    const columns = Math.max(1, Math.floor(900 / c.tilePx));
    byId = new Map(scene.items.map((item: any) => [item.id, item]));
    engine = new PlaybackEngine({
      resolve: (id: string) => byId.get(id),
      // As the playback controller does: frames are asked only for pictures on screen.
      onAdvance: (item: any) => {
        if (item === markLone) markTicks.push([item.animation.wrapped(item.frameIndex), performance.now(), markTicks.length + 1]);
        if (!onScreen.has(item)) return;
        session.frames.ensureCurrent(item);
        session.frames.ensureAhead(item);
      },
      onStateChange() {},
      // As the playback controller does: a picture on screen starts once its frame on show and the next are decoded.
      isPrepared: (item: any) =>
        !onScreen.has(item) ||
        (session.frames.peekFrame(item, item.frameIndex) !== null && session.frames.peekFrame(item, item.animation.wrapped(item.frameIndex + 1)) !== null),
    });
    const lone = animated[0];
    const onScreen = new Set<any>(
      animated.filter((item: any) => (c.inFocus ? item === lone : Math.floor(scene.items.indexOf(item) / columns) * c.tilePx < 600)),
    );
    const draws: number[] = [];
    // Where each display frame's drawing went, summed: asking for frames and
    // looking up pictures, drawing stills, drawing animation frames, the flush.
    const split = { asks: 0, stills: 0, animations: 0, view: 0, flush: 0, trim: 0 };
    let longestFrameGap = 0;
    let lastFrameAt = NaN;
    let dropped = 0;
    let shown = 0;
    let lastIndex = lone.animation.wrapped(lone.frameIndex);
    let loneChanges = 0;
    // The first frame is on show before play starts: the still picture is that frame.
    let state = 'shown' as 'due' | 'late' | 'shown' | 'dropped';
    let skippedTotal = 0;
    // Per animation on screen: the picture drawn last and how often it changed.
    const drawnLast = new Map<string, unknown>();
    const drawnChanges = new Map<string, number>();
    let maxUsed = 0;
    const deferredBefore = session.frames.budget.deferred;
    const log = session.frames.decodeLog;
    const logBefore = { ...log };
    const beatGaps: [number, number, boolean][] = [];
    const drawLog: [number, number][] = [];
    const beat = heartbeat(beatGaps);
    // As the playback controller does for pictures on screen when play starts.
    for (const item of onScreen) {
      session.frames.ensureCurrent(item, c.inFocus ? FRAME_DECODE_SIZE : drawnContentSide(item, window.devicePixelRatio || 1));
      session.frames.ensureAhead(item);
    }
    if (args.marks && c.items === 1) markLone = lone;
    const markLines: string[] = [];
    const playStarted = performance.now();
    engine.play(animated);
    const started = performance.now();
    // One line for a dropped frame: times from when it fell due (the n-th
    // deadline, as the engine chains them), in ms; the decodes
    // around it as index@start..end.
    const markDrop = (index: number, why: string) => {
      if (!markLone) return;
      const tick = [...markTicks].reverse().find(([i]) => i === index);
      const delayMs = lone.animation.delay(0) * 1000;
      // The clock may start after play (a picture waits for its first frames):
      // timers fire at or after their deadline, so the earliest tick against
      // the chain gives where the first deadline was.
      const firstDue = Math.min(...markTicks.map(([, at, n]) => at - (n - 1) * delayMs));
      const due = tick ? firstDue + (tick[2] - 1) * delayMs : NaN;
      const rel = (t: number) => (Number.isFinite(t) ? (t - due >= 0 ? '+' : '') + (t - due).toFixed(1) : '-');
      const around = (t: number) => t >= due - 3 * delayMs && t <= due + 60;
      const decodes = markDecodes.filter(([, s, e]) => around(s) || around(e)).map(([i, s, e]) => `${i}@${rel(s)}..${rel(e)}`);
      const frames = markFrames.filter(([t]) => t >= due - 20 && t <= due + 60).map(([t, i]) => `${rel(t)}:${i}`);
      const turns = markTurns.filter(([a, g]) => around(a) || around(g)).map(([a, g]) => `${rel(a)}>${rel(g)}`);
      markLines.push(
        `frame ${index} ${why}: due ${Number.isFinite(due) ? (due - playStarted).toFixed(0) : '-'} ms, tick ${tick ? rel(tick[1]) : '-'}, ` +
          `held ${rel(heldAt.get(index) ?? NaN)}, decodes ${decodes.join(' ')}, display frames ${frames.join(' ')}, turns ${turns.join(' ')}`,
      );
    };
    while (performance.now() - started < c.seconds * 1000) {
      await frame();
      const t0 = performance.now();
      if (Number.isFinite(lastFrameAt)) longestFrameGap = Math.max(longestFrameGap, t0 - lastFrameAt);
      lastFrameAt = t0;
      session.memory.beginFrame?.();
      ctx.fillStyle = '#1c1c1f';
      ctx.fillRect(0, 0, 900, 600);
      if (c.inFocus) {
        // The focus viewer's road: the frame asked at the decode size, drawn fitted whole.
        session.frames.ensureCurrent(lone, FRAME_DECODE_SIZE);
        const bitmap = session.bitmapFor(lone);
        if (bitmap && drawnLast.get(lone.id) !== bitmap.source) {
          drawnChanges.set(lone.id, (drawnChanges.get(lone.id) ?? -1) + 1);
          drawnLast.set(lone.id, bitmap.source);
        }
        if (bitmap) {
          const fit = Math.min(900 / bitmap.width, 600 / bitmap.height);
          const w = bitmap.width * fit;
          const h = bitmap.height * fit;
          ctx.drawImage(bitmap.source, (900 - w) / 2, (600 - h) / 2, w, h);
        }
      }
      if (view) {
        const v0 = performance.now();
        view.drawNow();
        split.view += performance.now() - v0;
        for (const item of onScreen) {
          const bitmap = session.bitmapFor(item);
          if (bitmap && drawnLast.get(item.id) !== bitmap.source) {
            drawnChanges.set(item.id, (drawnChanges.get(item.id) ?? -1) + 1);
            drawnLast.set(item.id, bitmap.source);
          }
        }
      }
      scene.items.forEach((item: any, i: number) => {
        if (c.inFocus || view) return;
        const x = (i % columns) * c.tilePx;
        const y = Math.floor(i / columns) * c.tilePx;
        if (y >= 600) return;
        const a0 = performance.now();
        if (item.supportsPlayback) session.frames.ensureCurrent(item, drawnContentSide(item, window.devicePixelRatio || 1));
        const bitmap = session.bitmapFor(item);
        if (item.supportsPlayback && bitmap && drawnLast.get(item.id) !== bitmap.source) {
          drawnChanges.set(item.id, (drawnChanges.get(item.id) ?? -1) + 1);
          drawnLast.set(item.id, bitmap.source);
        }
        const a1 = performance.now();
        split.asks += a1 - a0;
        if (bitmap) ctx.drawImage(bitmap.source, x, y, c.tilePx, c.tilePx);
        if (item.supportsPlayback) split.animations += performance.now() - a1;
        else split.stills += performance.now() - a1;
      });
      const f0 = performance.now();
      (view ? view.context : ctx).getImageData(0, 0, 1, 1);
      const f1 = performance.now();
      split.flush += f1 - f0;
      if (!view) session.memory.trim?.();
      split.trim += performance.now() - f1;
      draws.push(performance.now() - t0);
      drawLog.push([t0, performance.now()]);
      maxUsed = Math.max(maxUsed, session.memory.usedBytes);
      // The lone animation's due frame: shown at the first or second display
      // frame after it fell due, else dropped; a frame passed over without
      // ever being shown (the index moved on first, or skipped it) is dropped
      // too.
      const frameCount: number = lone.animation.frameCount;
      const index: number = lone.animation.wrapped(lone.frameIndex);
      if (markLone) markFrames.push([t0, index]);
      if (index !== lastIndex) {
        if (state === 'due' || state === 'late') {
          dropped++;
          markDrop(lastIndex, 'replaced before shown');
        }
        const skipped = (index - lastIndex - 1 + frameCount) % frameCount;
        for (let k = 1; k <= skipped; k++) markDrop((lastIndex + k) % frameCount, 'passed over');
        dropped += skipped;
        skippedTotal += skipped;
        loneChanges += 1 + skipped;
        lastIndex = index;
        state = 'due';
      }
      if (state === 'due' || state === 'late') {
        if (session.frames.peekFrame(lone, index) !== null) {
          shown++;
          state = 'shown';
        } else if (state === 'due') {
          state = 'late';
        } else {
          dropped++;
          state = 'dropped';
          markDrop(index, 'not held by the second display frame');
        }
      }
    }
    const elapsedS = (performance.now() - started) / 1000;
    engine.stopAll();
    const longestStall = beat.stop();
    const gapSummary = beatGaps
      .sort((a, b) => b[1] - b[0] - (a[1] - a[0]))
      .slice(0, 3)
      .map(([from, to, collected]) => {
        const inside = turnLog.filter(([a, b]) => b > from && a < to);
        return {
          ms: to - from,
          collected,
          atMs: from - playStarted,
          turns: inside.length,
          turnPageMs: inside.reduce((sum, t) => sum + t[2], 0),
          longestTurnMs: Math.max(0, ...inside.map((t) => t[2])),
          opens: inside.reduce((sum, t) => sum + t[3], 0),
          drawMs: drawLog.filter(([a, b]) => b > from && a < to).reduce((sum, [a, b]) => sum + Math.min(b, to) - Math.max(a, from), 0),
        };
      });
    const delays: number[] = lone.animation.delays;
    const fileFps = delays.length / delays.reduce((s: number, d: number) => s + d, 0);
    // The floor: the same frames decoded alone, back to back, at the size asked.
    const decoder = await openFrameDecoder(bytes, sniffContainer(bytes) ?? 'gif');
    const size = session.frames.decodeLog.largestAsked || 640;
    const floorFrames = Math.min(delays.length, 60);
    const f0 = performance.now();
    for (let i = 0; i < floorFrames; i++) {
      const decoded = await decoder.decode(i);
      const w = Math.max(1, Math.round((decoded.displayWidth * size) / Math.max(decoded.displayWidth, decoded.displayHeight)));
      const h = Math.max(1, Math.round((decoded.displayHeight * size) / Math.max(decoded.displayWidth, decoded.displayHeight)));
      const target = document.createElement('canvas');
      target.width = w;
      target.height = h;
      target.getContext('2d')!.drawImage(decoded.image, 0, 0, w, h);
      decoded.close();
      if (decoded.source instanceof HTMLCanvasElement) decoded.source.width = decoded.source.height = 0;
      target.width = target.height = 0;
    }
    const floorMsPerFrame = (performance.now() - f0) / floorFrames;
    decoder.close();
    play.push({
      name: c.name,
      inFocus: c.inFocus === true,
      items: c.items,
      animated: animated.length,
      tilePx: c.tilePx,
      fileFps: fileFps * c.speed,
      shownFps: shown / elapsedS,
      dueFps: loneChanges / elapsedS,
      dropped,
      skipped: skippedTotal,
      drawnFps: (drawnChanges.get(lone.id) ?? 0) / elapsedS,
      slowestDrawnFps: Math.min(...[...drawnChanges.values()].map((n) => n / elapsedS)),
      draw: stats(draws),
      longestStallMs: longestStall,
      maxUsedBytes: maxUsed,
      budgetBytes: c.budgetBytes,
      largestFrameAsked: session.frames.decodeLog.largestAsked,
      deferredTurns: session.frames.budget.deferred - deferredBefore,
      decodeTurns: { ...logBefore, opened: log.opened - logBefore.opened, openPageMs: log.openPageMs - logBefore.openPageMs, turns: log.turns - logBefore.turns, turnPageMs: log.turnPageMs - logBefore.turnPageMs },
      onScreen: onScreen.size,
      movedOnScreen: [...drawnChanges.values()].filter((n) => n > 0).length,
      floorMsPerFrame,
      split: { onBoard: view !== null, view: split.view / draws.length, asks: split.asks / draws.length, stills: split.stills / draws.length, animations: split.animations / draws.length, flush: split.flush / draws.length, trim: split.trim / draws.length, longestFrameGap, longestTurnPageMs: log.longestTurnPageMs ?? NaN },
      ...(markLone ? { marks: markLines } : {}),
      gaps: gapSummary,
    });
    view?.dispose();
    viewCanvas?.remove();
    session.dispose();
  }
  canvas.remove();

  // Export Board and Export Images of many photo copies in a square grid.
  const photo = await still(args.photoWidth, args.photoHeight, 5, 'image/jpeg');
  const session = new BoardSession(undefined, undefined, { memoryBudgetBytes: 1024 * 1024 * 1024 });
  const scene = new BoardDocument();
  const side = Math.ceil(Math.sqrt(args.exportCopies));
  const cell = 200;
  for (let i = 0; i < args.exportCopies; i++) {
    const item = new BoardItem('image');
    item.name = `photo-${i}.jpg`;
    item.originalData = photo;
    item.image = placeholderImage(photo);
    item.size = { width: cell - 8, height: ((cell - 8) * args.photoHeight) / args.photoWidth };
    item.center = { x: (i % side) * cell, y: Math.floor(i / side) * cell };
    scene.items.push(item);
  }
  session.scene = scene;
  for (let i = 0; i < scene.items.length; i += 16) await Promise.all(scene.items.slice(i, i + 16).map((item: any) => session.bitmaps.ensureThumbnail(item)));
  // Tracing wraps the page's canvas, decode and encode calls to time each
  // synchronous part, so a long gap can be laid at the door of what ran in it.
  const traced: [string, number, number][] = [];
  const undo: (() => void)[] = [];
  const trace = (owner: any, name: string, label: string) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    owner[name] = function (this: unknown, ...a: unknown[]) {
      const t = performance.now();
      try {
        return original.apply(this, a);
      } finally {
        traced.push([label, t, performance.now()]);
      }
    };
    undo.push(() => (owner[name] = original));
  };
  if (args.traceExport) {
    const c2d = CanvasRenderingContext2D.prototype;
    for (const name of ['drawImage', 'getImageData', 'putImageData', 'fillRect', 'clearRect']) trace(c2d, name, name);
    const hc = HTMLCanvasElement.prototype;
    for (const name of ['getContext', 'toBlob', 'toDataURL']) trace(hc, name, `canvas.${name}`);
    trace(window, 'createImageBitmap', 'createImageBitmap');
    trace(Worker.prototype, 'postMessage', 'worker.postMessage');
    trace(Worker.prototype, 'terminate', 'worker.terminate');
    trace(Blob.prototype, 'arrayBuffer', 'blob.arrayBuffer');
    // Workers made during the export: a worker's start and its module's
    // load are page work that no call of ours times.
    const OriginalWorker = window.Worker;
    window.Worker = new Proxy(OriginalWorker, {
      construct(target, a: [string | URL, WorkerOptions?]) {
        const t = performance.now();
        try {
          return new target(...a);
        } finally {
          traced.push([`new Worker ${String(a[0]).split('/').pop()!.split('?')[0]}`, t, performance.now()]);
        }
      },
    });
    undo.push(() => (window.Worker = OriginalWorker));
  }
  const gaps: [number, number, boolean][] = [];
  // A runner that profiles the page is told when Export Board starts and ends.
  const mark = (window as unknown as { kolvexBenchMark?: (what: string) => Promise<void> }).kolvexBenchMark;
  await mark?.('board-start');
  // The encode's start, where a worker draws: the page's message asking for it.
  let boardEncodeAt = 0;
  const workerPost = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (this: Worker, ...a: any[]) {
    if (boardEncodeAt === 0 && a[0]?.kind === 'encode') boardEncodeAt = Date.now();
    return (workerPost as any).apply(this, a);
  };
  const startedAt = Date.now();
  let beat = heartbeat(args.traceExport ? gaps : undefined);
  let felt = feltStalls();
  let t0 = performance.now();
  const t0Board = t0;
  const result = await renderBoardExport({
    board: scene,
    activeItems: [],
    view: { width: 900, height: 600 },
    session,
    options: { format: args.format ?? 'png', scope: 'entireBoard', scale: 1, background: 'board', selectionOnly: false },
    baseName: 'bench',
  });
  const boardMs = performance.now() - t0;
  const boardStallMs = beat.stop();
  const boardFelt = felt.stop();
  const boardEndedAt = Date.now();
  Worker.prototype.postMessage = workerPost;
  await mark?.('board-end');
  for (const u of undo) u();
  const boardGaps = gaps.map(([from, to, collected]) => {
    const sums = new Map<string, [number, number]>();
    for (const [label, a, b] of traced) {
      if (b < from || a > to) continue;
      const s0 = sums.get(label) ?? [0, 0];
      sums.set(label, [s0[0] + 1, s0[1] + (Math.min(b, to) - Math.max(a, from))]);
    }
    const calls = [...sums].sort((x, y) => y[1][1] - x[1][1]).map(([label, [n, ms]]) => `${label} x${n} ${ms.toFixed(0)} ms`).join(', ');
    return { ms: to - from, atMs: from - t0, calls: (calls || 'none traced') + (collected ? '; the collector ran' : '') };
  });
  // Its floor: the same decodes at the drawn size, drawn on a page canvas,
  // then one bare encode there.
  const floorCopies = Math.min(scene.items.length, args.floorCopies ?? scene.items.length);
  let boardFloorMs = 0;
  t0 = performance.now();
  {
    const out = document.createElement('canvas');
    out.width = result.width;
    out.height = result.height;
    // In main memory, as the export's own canvases are: with a canvas
    // made without it, WebKitGTK's floor took seconds a picture.
    const g = out.getContext('2d', { willReadFrequently: true })!;
    const scale = result.scale;
    // The canvas's making counts once; only the decodes and draws are scaled.
    boardFloorMs = performance.now() - t0;
    t0 = performance.now();
    // The decode the export makes: off the page at the drawn size, a
    // bitmap where the engine has ImageDecoder (on workers as the export's
    // own there: as many, given the bytes), else pixels on a canvas; as
    // many in flight as the export keeps ahead of its drawing.
    const { OffThreadDecoderPool } = await load('/model/decoding/decodeOffThread.ts');
    const { PhotoBuffers } = await load('/model/decoding/photoBuffers.ts');
    const { EXPORT_DECODE_WORKERS } = await load('/playback-export/ExportBitmapSource.ts');
    const hasImageDecoder = typeof (globalThis as { ImageDecoder?: unknown }).ImageDecoder === 'function';
    const floorDecoders = hasImageDecoder && EXPORT_DECODE_WORKERS ? new OffThreadDecoderPool(EXPORT_DECODE_WORKERS, { usesBlobs: false, buffers: new PhotoBuffers({ minBytes: 0 }) }) : null;
    const decodeOf = (item: any) =>
      decodeImageBytes(photo, {
        intrinsicWidth: args.photoWidth,
        intrinsicHeight: args.photoHeight,
        targetWidth: Math.max(1, Math.round(item.size.width * scale)),
        targetHeight: Math.max(1, Math.round(item.size.height * scale)),
        offThread: true,
        bitmapOffThread: hasImageDecoder,
        ...(floorDecoders ? { offThreadDecoder: floorDecoders } : {}),
      });
    const timed = scene.items.slice(0, floorCopies);
    const ahead: Promise<any>[] = [];
    let next = 0;
    for (const item of timed) {
      while (next < timed.length && ahead.length < 4) ahead.push(decodeOf(timed[next++]));
      const decoded = await ahead.shift()!;
      const w = Math.max(1, Math.round(item.size.width * scale));
      const h = Math.max(1, Math.round(item.size.height * scale));
      g.drawImage(decoded.source, (item.center.x - item.size.width / 2 - result.bounds.x) * scale, (item.center.y - item.size.height / 2 - result.bounds.y) * scale, w, h);
      decoded.close();
    }
    boardFloorMs += ((performance.now() - t0) * scene.items.length) / Math.max(1, floorCopies);
    floorDecoders?.stop();
    t0 = performance.now();
    await new Promise((resolve) => out.toBlob(resolve, args.format === 'jpeg' ? 'image/jpeg' : 'image/png', 0.9));
    out.width = out.height = 0;
  }
  const boardFloorEncodeMs = performance.now() - t0;
  boardFloorMs += boardFloorEncodeMs;
  const exports = {
    copies: args.exportCopies,
    width: result.width,
    height: result.height,
    boardMs,
    boardRoad: result.road ?? 'page',
    boardEncoder: result.encoder,
    boardStallMs,
    boardFloorMs,
    boardFloorCopies: floorCopies,
    boardFloorEncodeMs,
    boardEndedAt,
    boardEncodeAt,
    boardBytes: result.data.byteLength,
    boardFelt,
    ...(args.traceExport ? { boardGaps, boardWorkerEvents: traced.filter(([label]) => /Worker|terminate/.test(label) && label !== 'worker.postMessage').map(([label, a, b]) => `${label} at ${(a - t0Board).toFixed(0)} ms (${(b - a).toFixed(1)} ms)`) } : {}),
  };
  if (args.boardOnly) {
    session.dispose();
    return { play, exports: { ...exports, imagesMs: 0, imagesStallMs: 0, imagesFloorMs: 0, imagesAgainMs: 0, messageTurnMs: 0, timerTurnMs: 0, imagesFelt: null, startedAt, endedAt: Date.now() } };
  }

  // What Export Images' turns cost on their own: 500 messages to the page
  // itself, and 100 zero-delay timers each set from the last (clamped once
  // nested).
  t0 = performance.now();
  for (let i = 0; i < 500; i++) await yieldToPage();
  const messageTurnMs = (performance.now() - t0) / 500;
  t0 = performance.now();
  for (let i = 0; i < 100; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  const timerTurnMs = (performance.now() - t0) / 100;

  await mark?.('images-start');
  beat = heartbeat();
  felt = feltStalls();
  t0 = performance.now();
  const target = new MemoryExportTarget();
  const written = await exportItemImages({
    items: scene.items,
    target,
    pngOf: async () => null,
    between: yieldToPage,
  });
  const imagesMs = performance.now() - t0;
  const imagesStallMs = beat.stop();
  const imagesFelt = felt.stop();
  await mark?.('images-end');
  if (written.failures.length > 0) throw new Error(`image export failed: ${written.failures[0]}`);
  // Its floor: the same names and bytes written bare to a fresh target,
  // the names as new strings (made before the clock starts) as the export
  // makes its own: the items' names are the same strings every run, their
  // hashes kept by the engine. (exportImages.bench.ts times both sides in
  // alternating rounds.)
  const names = written.written.map((name: string) => name.split('').join(''));
  t0 = performance.now();
  const bare = new MemoryExportTarget();
  for (let i = 0; i < scene.items.length; i++) await bare.writeFile(names[i], scene.items[i].originalData);
  const imagesFloorMs = performance.now() - t0;
  // The same export again, its code now compiled as the bare writes' was:
  // how much of the first run was the engine compiling it.
  t0 = performance.now();
  await exportItemImages({ items: scene.items, target: new MemoryExportTarget(), pngOf: async () => null, between: yieldToPage });
  const imagesAgainMs = performance.now() - t0;
  session.dispose();
  return {
    play,
    exports: {
      ...exports,
      imagesMs,
      imagesStallMs,
      imagesFloorMs,
      imagesAgainMs,
      messageTurnMs,
      timerTurnMs,
      imagesFelt,
      startedAt,
      endedAt: Date.now(),
    },
  };
}

import { beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openHarnessPerSuite } from '../test/browser.ts';

// The playback controller in Chromium over a real board document and fake
// frames, clipboard and views, so each fault is shown in isolation.
describe('PlaybackController in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));

  beforeEach(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { PlaybackController } = await load('/playback-export/PlaybackController.ts');
      const { BoardDocument } = await load('/model/BoardDocument.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const { AnimationInfo } = await load('/model/animation/AnimationInfo.ts');
      document.body.replaceChildren();
      const frameCanvas = (w: number, h: number) => {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        c.getContext('2d')!.fillStyle = '#f00';
        c.getContext('2d')!.fillRect(0, 0, w, h);
        return c;
      };
      const world: any = { toasts: [], written: [], inserted: [], decodeGate: null, ensured: [], stillsAsked: [], held: new Set() };
      const animated = (name: string, frames: number) => {
        const item = new BoardItem('image');
        item.name = name;
        item.originalData = new Uint8Array([71, 73, 70, 56, 57, 97, 0, 0]);
        item.animation = new AnimationInfo(frames, 0, { width: 96, height: 64 }, new Array(frames).fill(0.1));
        item.size = { width: 96, height: 64 };
        return item;
      };
      world.animated = animated;
      world.session = { scene: new BoardDocument() };
      world.frames = {
        ensureCurrent: (item: any) => world.ensured.push(`${item.name}:${item.frameIndex}`),
        ensureNext: () => undefined,
        thumbnailSource: () => frameCanvas(76, 76),
        ensureThumbnail: () => undefined,
        async decodeFrame(item: any, _index: number, largest: number) {
          if (world.decodeGate) await world.decodeGate;
          if (world.failDecode) return null;
          const c = frameCanvas(item.animation.pixelSize.width, item.animation.pixelSize.height);
          return { source: c, sourceWidth: c.width, sourceHeight: c.height, imageWidth: largest, imageHeight: largest, container: 'gif', close() {} };
        },
      };
      const board = {
        get scene() {
          return world.session.scene;
        },
        canvas: { getBoundingClientRect: () => ({ left: 0, top: 0 }) },
        suppressImageControls: false,
        hoverOverlayRect: null,
        frameResizeItemId: null,
        isItemVisible: () => true,
        invalidate: () => undefined,
        insertItem(item: any) {
          world.session.scene.items.push(item);
          world.session.scene.selection = new Set([item.id]);
          world.inserted.push(item);
        },
        selectItems(ids: Iterable<string>) {
          world.session.scene.selection = new Set(ids);
        },
      };
      world.board = board;
      world.clipboard = {
        makeItem: (png: Promise<Blob>) => ({ png }),
        write: async (items: any[]) => {
          const blob = await items[0].png;
          world.written.push({ type: blob.type, bytes: new Uint8Array(await blob.arrayBuffer()) });
        },
      };
      world.controller = new PlaybackController({
        session: {
          frames: world.frames,
          peek: (item: any) => (world.held.has(item.id) ? {} : null),
          bitmaps: { ensureThumbnail: async (item: any) => void world.stillsAsked.push(item.name) },
        },
        board,
        focus: () => null,
        getMode: () => 'board',
        toast: (text: string) => world.toasts.push(text),
        clipboard: world.clipboard,
      });
      (window as any).world = world;
    });
  });

  it('copies the current frame as one PNG clipboard item written before any await', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const walk = w.animated('walk', 5);
      walk.frameIndex = 2;
      w.session.scene.items.push(walk);
      w.session.scene.selection = new Set([walk.id]);
      let writesInTask = 0;
      const write = w.clipboard.write;
      w.clipboard.write = (items: any[]) => {
        writesInTask++;
        return write(items);
      };
      const copying = w.controller.copyCurrentFrame();
      // Counted synchronously: the write happened in the caller's task.
      const synchronous = writesInTask;
      const ok = await copying;
      const bytes = w.written[0].bytes;
      return { ok, synchronous, type: w.written[0].type, signature: [...bytes.slice(0, 4)], toasts: w.toasts };
    });
    expect(result).toEqual({ ok: true, synchronous: 1, type: 'image/png', signature: [137, 80, 78, 71], toasts: ['Copied frame 3'] });
  });

  it('reports an unavailable clipboard, and stays silent for a frame that cannot be decoded', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const walk = w.animated('walk', 5);
      w.session.scene.items.push(walk);
      w.session.scene.selection = new Set([walk.id]);
      w.clipboard.write = async () => Promise.reject(new Error('NotAllowedError'));
      const refused = await w.controller.copyCurrentFrame();
      const toastsAfterRefusal = [...w.toasts];
      w.failDecode = true;
      const undecodable = await w.controller.copyCurrentFrame();
      return { refused, toastsAfterRefusal, undecodable, toasts: w.toasts };
    });
    expect(result).toEqual({
      refused: false,
      toastsAfterRefusal: ['Clipboard image writing is unavailable'],
      undecodable: false,
      toasts: ['Clipboard image writing is unavailable'],
    });
  });

  it('extracts frame 3 of walk as a still "walk 3" of the frame size, 24 units off, and refuses a second at once', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const walk = w.animated('walk', 5);
      walk.frameIndex = 2;
      walk.center = { x: 10, y: 20 };
      walk.bilinear = false;
      w.session.scene.items.push(walk);
      w.session.scene.selection = new Set([walk.id]);
      const first = w.controller.extractCurrentFrame();
      const second = await w.controller.extractCurrentFrame();
      const item = await first;
      return {
        second,
        name: item.name,
        size: item.size,
        center: item.center,
        uti: item.originalUTI,
        record: [item.image.width, item.image.height],
        bilinear: item.bilinear,
        animated: item.supportsPlayback,
        selected: [...w.session.scene.selection][0] === item.id,
        toasts: w.toasts,
      };
    });
    expect(result).toEqual({
      second: null,
      name: 'walk 3',
      size: { width: 96, height: 64 },
      center: { x: 34, y: 44 },
      uti: 'public.png',
      record: [96, 64],
      bilinear: false,
      animated: false,
      selected: true,
      toasts: ['Extracted frame 3'],
    });
  });

  it('adds nothing when another board was opened, or the picture removed, while the frame decoded', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const { BoardDocument } = await (new Function('p', 'return import(p)') as any)('/model/BoardDocument.ts');
      const attempt = async (interrupt: () => void) => {
        const walk = w.animated('walk', 5);
        w.session.scene.items.push(walk);
        w.session.scene.selection = new Set([walk.id]);
        let open!: () => void;
        w.decodeGate = new Promise<void>((resolve) => (open = resolve));
        const extracting = w.controller.extractCurrentFrame();
        interrupt();
        open();
        w.decodeGate = null;
        return extracting;
      };
      const acrossOpen = await attempt(() => (w.session.scene = new BoardDocument()));
      const afterRemoval = await attempt(() => (w.session.scene.items = []));
      return { acrossOpen, afterRemoval, inserted: w.inserted.length, newBoardItems: w.session.scene.items.length };
    });
    expect(result).toEqual({ acrossOpen: null, afterRemoval: null, inserted: 0, newBoardItems: 0 });
  });

  it('marks one filmstrip cell current even when the marked one scrolled out of the painted span', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const walk = w.animated('walk', 60);
      w.session.scene.items.push(walk);
      w.session.scene.selection = new Set([walk.id]);
      w.controller.update();
      w.controller.toggleFilmstrip();
      w.controller.scrub(0);
      // Far away: frame 0's cell is outside the painted span now.
      w.controller.scrub(50);
      return {
        current: [...document.querySelectorAll('.playback-strip-cell.is-current')].map((cell) => (cell as HTMLElement).dataset.frame),
        playing: w.controller.engine.isPlaying(walk),
      };
    });
    expect(result).toEqual({ current: ['50'], playing: false });
  });

  it('asks for the still picture again when neither a frame nor the still is held', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const held = w.animated('held', 3);
      const gone = w.animated('gone', 3);
      w.held.add(held.id);
      w.session.scene.items.push(held, gone);
      w.controller.update();
      await new Promise((r) => setTimeout(r, 0));
      return w.stillsAsked;
    });
    expect(result).toEqual(['gone']);
  });

  it('starts a picture on screen once its first two frames are decoded, one off screen at once', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { PlaybackController } = await load('/playback-export/PlaybackController.ts');
      let t = 10;
      const timers: { at: number; run: () => void }[] = [];
      const clock = {
        now: () => t,
        setTimeout: (run: () => void, ms: number) => timers.push({ at: t + ms / 1000, run }),
        clearTimeout: (handle: number) => void timers.splice(handle - 1, 1, { at: Infinity, run: () => undefined }),
      };
      const runUntil = (end: number) => {
        for (;;) {
          const next = timers.filter((timer) => timer.at <= end).sort((a, b) => a.at - b.at)[0];
          if (!next) break;
          t = Math.max(t, next.at);
          next.at = Infinity;
          next.run();
        }
        t = end;
      };
      const decoded = new Set<string>();
      const shown = w.animated('shown', 4);
      const hidden = w.animated('hidden', 4);
      w.session.scene.items.push(shown, hidden);
      const controller = new PlaybackController({
        session: { frames: { ...w.frames, peekFrame: (item: any, i: number) => (decoded.has(`${item.name}${i}`) ? {} : null) }, peek: () => ({}), bitmaps: { ensureThumbnail: async () => undefined } },
        board: { ...w.board, scene: w.session.scene, isItemVisible: (item: any) => item === shown },
        focus: () => null,
        getMode: () => 'board',
        toast: () => undefined,
        clock,
      });
      controller.autoplayAll();
      runUntil(10.3);
      const waiting = [shown.frameIndex, hidden.frameIndex];
      decoded.add('shown0');
      controller.frameDidBecomeReady(shown.id);
      runUntil(10.4);
      const halfReady = shown.frameIndex;
      decoded.add('shown1');
      decoded.add('shown2');
      controller.frameDidBecomeReady(shown.id);
      runUntil(10.5 - 1e-6);
      const justBefore = shown.frameIndex;
      runUntil(10.5 + 1e-6);
      return { waiting, halfReady, justBefore, started: shown.frameIndex };
    });
    // Off screen it needs no frames and plays at once; on screen it waits, then its first delay runs from then.
    expect(result).toEqual({ waiting: [0, 3], halfReady: 0, justBefore: 0, started: 1 });
  });

  it('gives no transport for a mix of animated and still pictures, one for two animated ones', async () => {
    const result = await page.evaluate(async () => {
      const w = (window as any).world;
      const { BoardItem } = await (new Function('p', 'return import(p)') as any)('/model/BoardItem.ts');
      const a = w.animated('a', 3);
      const b = w.animated('b', 3);
      b.playbackSpeed = 2;
      const still = new BoardItem('image');
      w.session.scene.items.push(a, b, still);
      w.session.scene.selection = new Set([a.id, still.id]);
      w.controller.update();
      const mixed = { items: w.controller.playbackItems().length, visible: w.controller.bar.isVisible };
      w.session.scene.selection = new Set([b.id, a.id]);
      w.controller.update();
      w.controller.togglePlayback();
      const speed = document.querySelector('.playback-speed')!.textContent;
      const both = { items: w.controller.playbackItems().map((it: any) => it.name), visible: w.controller.bar.isVisible, speed };
      w.controller.setBoardLocked(true);
      const locked = { visible: w.controller.bar.isVisible, selection: w.session.scene.selection.size, playing: w.controller.engine.isRunning };
      return { mixed, both, locked };
    });
    expect(result).toEqual({
      mixed: { items: 0, visible: false },
      both: { items: ['a', 'b'], visible: true, speed: 'x1' },
      locked: { visible: false, selection: 0, playing: true },
    });
  });
});

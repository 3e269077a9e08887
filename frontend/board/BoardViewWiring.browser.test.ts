import type { Page } from 'playwright-core';
import { beforeAll, describe, expect, it } from 'vitest';
import { openHarnessPerSuite } from '../test/browser.ts';

// The board view's own wiring of the full-resolution schedule, disposal and
// the pixel-ratio watch, on a real canvas with a fake session (the shared
// board view kit), hand-driven time-outs and animation frames, and a
// recording matchMedia.
describe('BoardView wiring in Chromium', () => {
  let page: Page;
  openHarnessPerSuite((opened) => (page = opened));
  beforeAll(async () => {
    await page.evaluate(async () => {
      const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
      const { mountBoardView } = await load('/test/boardViewKit.ts');
      const { BoardItem } = await load('/model/BoardItem.ts');
      const picture = document.createElement('canvas');
      picture.width = picture.height = 2;

      // Every query answered with a list that records its listeners.
      const queries: { media: string; listeners: Set<() => void> }[] = [];
      window.matchMedia = ((media: string) => {
        const entry = { media, listeners: new Set<() => void>() };
        queries.push(entry);
        return {
          media,
          matches: true,
          addEventListener: (_type: string, listener: () => void) => entry.listeners.add(listener),
          removeEventListener: (_type: string, listener: () => void) => entry.listeners.delete(listener),
        } as unknown as MediaQueryList;
      }) as typeof window.matchMedia;

      (window as any).wiring = {
        queries,
        make() {
          // Time-outs run only when the test moves the clock.
          const timers = {
            now: 0,
            armed: [] as { callback: () => void; at: number }[],
            setTimeout(callback: () => void, delayMs: number) {
              const handle = { callback, at: timers.now + delayMs };
              timers.armed.push(handle);
              return handle;
            },
            clearTimeout(handle: unknown) {
              timers.armed = timers.armed.filter((h) => h !== handle);
            },
            advance(ms: number) {
              timers.now += ms;
              for (;;) {
                const due = timers.armed.filter((h) => h.at <= timers.now).sort((a, b) => a.at - b.at)[0];
                if (!due) return;
                timers.armed = timers.armed.filter((h) => h !== due);
                due.callback();
              }
            },
          };
          const frames: (() => void)[] = [];
          const services = {
            timers,
            requestAnimationFrame: (callback: () => void) => frames.push(callback),
            cancelAnimationFrame: (handle: number) => {
              frames[handle - 1] = () => {};
            },
          };
          // The view draws its empty board once on construction; the picture comes after.
          const { view, session, canvas } = mountBoardView({ services });
          const item = new BoardItem('image');
          item.size = { width: 100, height: 100 };
          session.scene.items.push(item);
          session.pictures.set(item.id, { source: picture, width: 2, height: 2, tier: 'thumb' });
          // Each pass starts by releasing what it does not keep; the count is the number of passes.
          const record = { passes: 0, decodes: 0, draws: 0 };
          session.bitmaps.wantsFull = () => true;
          session.bitmaps.ensureFull = async () => {
            record.decodes++;
            return null;
          };
          session.bitmaps.releaseFull = () => {
            record.passes++;
          };
          const bitmapFor = session.bitmapProvider.bitmapFor;
          session.bitmapProvider.bitmapFor = (it: unknown) => {
            record.draws++;
            return bitmapFor(it);
          };
          const runFrames = () => frames.splice(0).forEach((f) => f());
          return { view, timers, record, runFrames, frames, canvas };
        },
      };
    });
  });

  it('runs the settle pass, the 80 ms pass, and cancels for camera changes and resize gestures', async () => {
    const steps = await page.evaluate(async () => {
      const { view, timers, record, runFrames } = (window as any).wiring.make();
      const flush = async () => {
        for (let i = 0; i < 5; i++) await Promise.resolve();
      };
      const seen: [string, number, number][] = [];
      const note = async (what: string) => {
        await flush();
        seen.push([what, record.passes, record.decodes]);
      };
      timers.advance(149);
      await note('construction, 149 ms');
      timers.advance(1);
      await note('settle pass at 150 ms');
      view.drawNow();
      view.cameraChanged();
      timers.advance(80);
      await note('camera change cancelled the armed pass');
      runFrames();
      timers.advance(80);
      await note('the redraw re-armed it');
      view.setResizeGesture(true);
      view.drawNow();
      timers.advance(1000);
      await note('nothing during a gesture');
      view.setResizeGesture(false);
      timers.advance(149);
      await note('gesture ended, 149 ms');
      timers.advance(1);
      await note('one pass 150 ms after the gesture');
      view.dispose();
      return seen;
    });
    expect(steps).toEqual([
      ['construction, 149 ms', 0, 0],
      ['settle pass at 150 ms', 1, 1],
      ['camera change cancelled the armed pass', 1, 1],
      ['the redraw re-armed it', 2, 2],
      ['nothing during a gesture', 2, 2],
      ['gesture ended, 149 ms', 2, 2],
      ['one pass 150 ms after the gesture', 3, 3],
    ]);
  });

  it('renews the (resolution: Ndppx) watch when the pixel ratio changes, and drops it on dispose', async () => {
    const result = await page.evaluate(() => {
      const { queries } = (window as any).wiring;
      queries.length = 0;
      const { view, canvas } = (window as any).wiring.make();
      const before = queries.map((q: any) => [q.media, q.listeners.size]);
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 2 });
      try {
        for (const listener of [...queries[queries.length - 1].listeners]) listener();
        const after = queries.map((q: any) => [q.media, q.listeners.size]);
        const backing = [canvas.width, canvas.height, view.dpr];
        view.dispose();
        const disposed = queries.map((q: any) => q.listeners.size);
        return { before, after, backing, disposed };
      } finally {
        delete (window as any).devicePixelRatio;
      }
    });
    expect(result).toEqual({
      before: [['(resolution: 1dppx)', 1]],
      after: [
        ['(resolution: 1dppx)', 0],
        ['(resolution: 2dppx)', 1],
      ],
      backing: [1800, 1200, 2],
      disposed: [0, 0],
    });
  });

  it('once disposed, draws no more and hears no window or canvas event', async () => {
    const result = await page.evaluate(() => {
      const { view, timers, record, frames, canvas } = (window as any).wiring.make();
      view.dispose();
      const drawsAtDispose = record.draws;
      view.invalidate();
      view.drawNow();
      canvas.style.width = '300px';
      window.dispatchEvent(new Event('resize'));
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
      canvas.dispatchEvent(new WheelEvent('wheel', { deltaY: 100 }));
      view.cameraChanged();
      timers.advance(10_000);
      return { draws: record.draws - drawsAtDispose, frames: frames.length, armed: timers.armed.length, passes: record.passes, width: view.cssWidth };
    });
    expect(result).toEqual({ draws: 0, frames: 0, armed: 0, passes: 0, width: 900 });
  });
});

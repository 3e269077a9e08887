import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FullResolutionScheduler, type FullResolutionViewState } from './FullResolutionScheduler.ts';
import { SettleTimer } from './SettleTimer.ts';
import { globalTimers } from '../model/timerService.ts';

interface FakeItem {
  id: string;
  // Board x of the item's centre; the fake cache wants it when it lies within the viewport's half width.
  x: number;
}

// A bitmap cache whose decodes finish when the test resolves them, so the
// test sees that only one runs at a time.
function fakeBitmaps() {
  const sources = new Map<string, object>();
  const pending: { id: string; resolve: () => void }[] = [];
  const released: Set<string>[] = [];
  return {
    sources,
    pending,
    released,
    wantsFull: (item: FakeItem, view: FullResolutionViewState) => Math.abs(item.x) <= view.viewport.width / 2,
    ensureFull: vi.fn(
      (item: FakeItem) =>
        new Promise<unknown>((resolve) => {
          pending.push({
            id: item.id,
            resolve: () => {
              const source = {};
              sources.set(item.id, source);
              resolve(source);
            },
          });
        }),
    ),
    peek: (item: FakeItem) => (sources.has(item.id) ? { source: sources.get(item.id) } : null),
    releaseFull: (keep?: ReadonlySet<string>) => {
      released.push(new Set(keep));
    },
  };
}

function world(items: FakeItem[]) {
  const bitmaps = fakeBitmaps();
  const grayscale = { releaseFull: vi.fn() };
  // The view's own settle and gesture wiring is tested through a real
  // BoardView (BoardViewWiring.browser.test.ts); here a flag stands for it.
  const state = { enabled: true, disposed: false, invalidations: 0, holding: false };
  const scheduler = new FullResolutionScheduler<FakeItem>({
    items: () => items,
    viewState: () => ({
      viewport: { width: 200, height: 100 },
      camera: { center: { x: 0, y: 0 }, zoom: 1 },
      mirror: { boardFlipped: false, flipCenterX: 0 },
      devicePixelRatio: 1,
    }),
    bitmaps: () => bitmaps,
    grayscale: () => grayscale,
    canRun: () => state.enabled && !state.disposed && !state.holding,
    canArm: () => !state.holding,
    isDisposed: () => state.disposed,
    invalidate: () => state.invalidations++,
  });
  return { bitmaps, grayscale, state, scheduler };
}

async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

describe('FullResolutionScheduler', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs 80 ms after the first drawing; later drawings do not postpone it', async () => {
    const { bitmaps, scheduler } = world([{ id: 'a', x: 0 }]);
    scheduler.afterDraw();
    vi.advanceTimersByTime(50);
    scheduler.afterDraw();
    vi.advanceTimersByTime(29);
    expect(bitmaps.ensureFull).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(bitmaps.ensureFull).toHaveBeenCalledTimes(1);
  });

  it('keeps cancelling while the camera moves and runs 80 ms after the last drawing', () => {
    const { bitmaps, scheduler } = world([{ id: 'a', x: 0 }]);
    for (let i = 0; i < 10; i++) {
      scheduler.afterDraw();
      vi.advanceTimersByTime(40);
      scheduler.cancel(); // a camera change
    }
    scheduler.afterDraw();
    vi.advanceTimersByTime(79);
    expect(bitmaps.ensureFull).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(bitmaps.ensureFull).toHaveBeenCalledTimes(1);
  });

  it('arms no pass while the wheel turns, and one 80 ms after it has been quiet 250 ms', () => {
    const { bitmaps, scheduler } = world([{ id: 'a', x: 0 }]);
    // Notches 100 ms apart (as a host late with its frames delivers them),
    // each drawn at once: each gap would have let the 80 ms time-out run.
    for (let i = 0; i < 5; i++) {
      scheduler.wheelTurned();
      vi.advanceTimersByTime(10);
      scheduler.afterDraw();
      vi.advanceTimersByTime(90);
    }
    expect(bitmaps.ensureFull).not.toHaveBeenCalled();
    scheduler.wheelTurned();
    scheduler.afterDraw();
    vi.advanceTimersByTime(250 + 79);
    expect(bitmaps.ensureFull).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(bitmaps.ensureFull).toHaveBeenCalledTimes(1);
  });

  it('arms nothing after a wheel notch once disposed', () => {
    const { bitmaps, scheduler } = world([{ id: 'a', x: 0 }]);
    scheduler.wheelTurned();
    scheduler.dispose();
    vi.advanceTimersByTime(1000);
    expect(bitmaps.ensureFull).not.toHaveBeenCalled();
  });

  it('decodes one item at a time in order, keeps the grown view and redraws once on a change', async () => {
    // Viewport 200 wide: wanted within |x| <= 100; kept within |x| <= 170.
    const items = [
      { id: 'a', x: 0 },
      { id: 'b', x: 90 },
      { id: 'near', x: 150 },
      { id: 'far', x: 400 },
    ];
    const { bitmaps, grayscale, scheduler, state } = world(items);
    const pass = scheduler.runPass();
    expect(bitmaps.released).toEqual([new Set(['a', 'b', 'near'])]);
    expect(grayscale.releaseFull).toHaveBeenCalledWith(new Set(['a', 'b', 'near']));
    await flush();
    expect(bitmaps.pending.map((p) => p.id)).toEqual(['a']);
    bitmaps.pending[0].resolve();
    await flush();
    expect(bitmaps.pending.map((p) => p.id)).toEqual(['a', 'b']);
    bitmaps.pending[1].resolve();
    expect(await pass).toBe(2);
    expect(state.invalidations).toBe(1);
  });

  it('does not redraw when no picture changed', async () => {
    const { bitmaps, scheduler, state } = world([{ id: 'a', x: 0 }]);
    bitmaps.ensureFull.mockResolvedValueOnce(null);
    expect(await scheduler.runPass()).toBe(0);
    expect(state.invalidations).toBe(0);
  });

  it('stops before the next item once a camera change overtakes it', async () => {
    const { bitmaps, scheduler } = world([
      { id: 'a', x: 0 },
      { id: 'b', x: 10 },
    ]);
    const pass = scheduler.runPass();
    await flush();
    scheduler.cancel();
    bitmaps.pending[0].resolve();
    expect(await pass).toBe(1);
    expect(bitmaps.ensureFull).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['resolves', (p: { resolve: () => void }) => p.resolve()],
    ['rejects', (p: { reject: () => void }) => p.reject()],
  ])('starts no decode while one an overtaken pass started is running, until it %s', async (_name, end) => {
    const { bitmaps, scheduler } = world([{ id: 'a', x: 0 }]);
    let endFirst!: { resolve: () => void; reject: () => void };
    bitmaps.ensureFull.mockImplementationOnce(
      () =>
        new Promise<unknown>((resolve, reject) => {
          endFirst = { resolve: () => resolve(null), reject: () => reject(new Error('decode failed')) };
        }),
    );
    const first = scheduler.runPass();
    await flush();
    scheduler.cancel(); // a camera change while the whole picture decodes
    const second = scheduler.runPass();
    const third = scheduler.runPass();
    await flush();
    expect(bitmaps.ensureFull).toHaveBeenCalledTimes(1);
    end(endFirst);
    await first;
    await flush();
    // Only the current pass decodes, and one at a time.
    expect(bitmaps.ensureFull).toHaveBeenCalledTimes(2);
    expect(bitmaps.pending.map((p) => p.id)).toEqual(['a']);
    bitmaps.pending[0].resolve();
    expect(await third).toBe(1);
    expect(await second).toBe(0);
  });

  it('goes on past an item whose decode rejects', async () => {
    const { bitmaps, scheduler } = world([
      { id: 'a', x: 0 },
      { id: 'b', x: 10 },
    ]);
    bitmaps.ensureFull.mockRejectedValueOnce(new Error('decode failed'));
    const pass = scheduler.runPass();
    await flush();
    bitmaps.pending[0].resolve();
    expect(await pass).toBe(1);
  });

  it.each([
    ['disabled', (s: { enabled: boolean; disposed: boolean; holding: boolean }) => (s.enabled = false)],
    ['disposed', (s: { enabled: boolean; disposed: boolean; holding: boolean }) => (s.disposed = true)],
    ['held by a resize gesture', (s: { enabled: boolean; disposed: boolean; holding: boolean }) => (s.holding = true)],
  ])('does nothing when %s', async (_name, set) => {
    const { bitmaps, scheduler, state } = world([{ id: 'a', x: 0 }]);
    set(state);
    expect(await scheduler.runPass()).toBe(0);
    expect(bitmaps.released).toEqual([]);
  });
});

describe('SettleTimer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('re-arms on every size change outside a gesture', () => {
    const onSettle = vi.fn();
    const timer = new SettleTimer(150, onSettle, globalTimers);
    timer.sizeChanged();
    vi.advanceTimersByTime(100);
    timer.sizeChanged();
    vi.advanceTimersByTime(149);
    expect(onSettle).not.toHaveBeenCalled();
    expect(timer.pending).toBe(true);
    vi.advanceTimersByTime(1);
    expect(onSettle).toHaveBeenCalledTimes(1);
    expect(timer.pending).toBe(false);
  });

  it('holds during a gesture; endGesture only counts while dragging', () => {
    const onSettle = vi.fn();
    const timer = new SettleTimer(150, onSettle);
    timer.endGesture();
    expect(timer.pending).toBe(false);
    timer.sizeChanged();
    timer.startGesture();
    expect(timer.pending).toBe(false);
    expect(timer.gestureActive).toBe(true);
    timer.sizeChanged();
    vi.advanceTimersByTime(500);
    expect(onSettle).not.toHaveBeenCalled();
    timer.endGesture();
    vi.advanceTimersByTime(150);
    expect(onSettle).toHaveBeenCalledTimes(1);
  });

  it('ignores every call once disposed, and cancel forgets the time-out', () => {
    const onSettle = vi.fn();
    const timer = new SettleTimer(150, onSettle);
    timer.sizeChanged();
    timer.cancel();
    vi.advanceTimersByTime(200);
    timer.sizeChanged();
    timer.dispose();
    timer.sizeChanged();
    timer.startGesture();
    vi.advanceTimersByTime(200);
    expect(onSettle).not.toHaveBeenCalled();
    expect(timer.gestureActive).toBe(false);
  });
});

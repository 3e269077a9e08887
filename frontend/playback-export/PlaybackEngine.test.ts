import { describe, expect, it } from 'vitest';
import { AnimationInfo } from '../model/animation/AnimationInfo.ts';
import { BoardItem } from '../model/BoardItem.ts';
import { PlaybackEngine, START_WAIT_LIMIT_S, type PlaybackClock } from './PlaybackEngine.ts';

// A clock whose timers fire only when the test moves time on; `lateBy`
// makes every timer fire that much after its due time, as a busy page does.
class FakeClock implements PlaybackClock {
  t = 100;
  lateBy = 0;
  timers = new Map<number, { at: number; run: () => void }>();
  #next = 1;

  now(): number {
    return this.t;
  }
  setTimeout(run: () => void, delayMs: number): unknown {
    const id = this.#next++;
    this.timers.set(id, { at: this.t + delayMs / 1000 + this.lateBy, run });
    return id;
  }
  clearTimeout(handle: unknown): void {
    this.timers.delete(handle as number);
  }
  /** Moves time to t + seconds, firing due timers in order. */
  advance(seconds: number): void {
    const end = this.t + seconds;
    for (;;) {
      const due = [...this.timers].filter(([, timer]) => timer.at <= end + 1e-12).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.t = Math.max(this.t, due[1].at);
      due[1].run();
    }
    this.t = end;
  }
}

function animated(id: string, delays: number[]): BoardItem {
  const item = new BoardItem('image');
  item.id = id;
  item.animation = new AnimationInfo(delays.length, 0, { width: 8, height: 8 }, delays);
  return item;
}

function setup(items: BoardItem[]) {
  const clock = new FakeClock();
  const board = new Map(items.map((item) => [item.id, item]));
  const advances: string[] = [];
  let stateChanges = 0;
  const engine = new PlaybackEngine({
    clock,
    resolve: (id) => board.get(id),
    onAdvance: (item) => advances.push(`${item.id}${item.frameIndex}`),
    onStateChange: () => void stateChanges++,
  });
  return { clock, board, engine, advances, stateChanges: () => stateChanges };
}

describe('PlaybackEngine', () => {
  it('shows each frame for its delay divided by the speed, on one timer', () => {
    const a = animated('a', [0.1, 0.1, 0.1]);
    const b = animated('b', [0.2, 0.2]);
    b.playbackSpeed = 0.5;
    const { clock, engine, advances } = setup([a, b]);
    engine.play([a, b]);
    expect(clock.timers.size).toBe(1);
    clock.advance(0.099);
    expect(advances).toEqual([]);
    clock.advance(0.001);
    expect(advances).toEqual(['a1']);
    clock.advance(0.3);
    // b at speed 0.5 shows its first 0.2 s frame for 0.4 s, due in the same tick as a's fourth.
    expect(advances).toEqual(['a1', 'a2', 'a0', 'a1', 'b1']);
    expect(clock.timers.size).toBe(1);
  });

  it('shows a 0.1 s frame for 0.025 s at speed 4', () => {
    const a = animated('a', [0.1, 0.1]);
    a.playbackSpeed = 4;
    const { clock, engine, advances } = setup([a]);
    engine.play([a]);
    clock.advance(0.0249);
    expect(advances).toEqual([]);
    clock.advance(0.0001);
    expect(advances).toEqual(['a1']);
  });

  it('keeps its pace when timers fire late, as deadlines chain', () => {
    const a = animated('a', [0.1, 0.1]);
    const { clock, engine, advances } = setup([a]);
    clock.lateBy = 0.03;
    engine.play([a]);
    clock.advance(1.0);
    // Ten frames are due in one second; each late timer catches up on the next.
    expect(advances.length).toBeGreaterThanOrEqual(9);
    expect(advances.length).toBeLessThanOrEqual(10);
    clock.lateBy = 0;
    clock.advance(1.0);
    expect(advances.length).toBe(20);
  });

  it('moves on one frame after a 5 s stall, then keeps its normal pace', () => {
    const a = animated('a', [0.1, 0.1, 0.1, 0.1]);
    const { clock, engine, advances } = setup([a]);
    engine.play([a]);
    const timer = [...clock.timers.values()][0];
    clock.timers.clear();
    clock.t += 5;
    clock.timers.set(99, { at: clock.t, run: timer.run });
    clock.advance(0);
    expect(advances).toEqual(['a1']);
    clock.advance(0.0999);
    expect(advances).toEqual(['a1']);
    clock.advance(0.0001);
    expect(advances).toEqual(['a1', 'a2']);
  });

  it('catches up a 0.5 s lag frame by frame', () => {
    const a = animated('a', [0.1, 0.1]);
    const { clock, engine, advances } = setup([a]);
    engine.play([a]);
    const timer = [...clock.timers.values()][0];
    clock.timers.clear();
    clock.t += 0.6;
    clock.timers.set(99, { at: clock.t, run: timer.run });
    clock.advance(0);
    // One frame per tick, each tick at the minimum wait, until on time again.
    expect(advances.length).toBe(1);
    clock.advance(0.001 * 5);
    expect(advances.length).toBe(6);
    clock.advance(0.05);
    expect(advances.length).toBe(6);
  });

  it('leaves 0.05 s of a 0.2 s frame when the speed goes from 1 to 2 halfway', () => {
    const a = animated('a', [0.2, 0.2]);
    const { clock, engine, advances } = setup([a]);
    engine.play([a]);
    clock.advance(0.1);
    engine.setSpeed(2, [a]);
    expect(a.playbackSpeed).toBe(2);
    clock.advance(0.0499);
    expect(advances).toEqual([]);
    clock.advance(0.0001);
    expect(advances).toEqual(['a1']);
  });

  it('pauses the pictures it steps or scrubs, wrapping the index', () => {
    const a = animated('a', [0.1, 0.1, 0.1]);
    const still = new BoardItem('image');
    const { clock, engine, advances, stateChanges } = setup([a, still]);
    engine.play([a]);
    engine.step(-1, [a, still]);
    expect(a.frameIndex).toBe(2);
    expect(engine.isPlaying(a)).toBe(false);
    expect(clock.timers.size).toBe(0);
    engine.scrub(4, [a]);
    expect(a.frameIndex).toBe(1);
    expect(advances).toEqual(['a2', 'a1']);
    const before = stateChanges();
    engine.step(1, [still]);
    expect(stateChanges()).toBe(before);
  });

  it('toggles: pauses all when any plays, else plays all', () => {
    const a = animated('a', [0.1, 0.1]);
    const b = animated('b', [0.1, 0.1]);
    const { engine } = setup([a, b]);
    engine.play([a]);
    engine.toggle([a, b]);
    expect(engine.playingIds()).toEqual([]);
    engine.toggle([a, b]);
    expect(engine.playingIds()).toEqual(['a', 'b']);
    expect(engine.isRunning).toBe(true);
  });

  it('prunes silently and drops pictures gone from the board at the next tick', () => {
    const a = animated('a', [0.1, 0.1]);
    const b = animated('b', [0.1, 0.1]);
    const c = animated('c', [0.1, 0.1]);
    const { clock, board, engine, stateChanges } = setup([a, b, c]);
    engine.play([a, b, c]);
    const before = stateChanges();
    engine.prune(new Set(['a', 'c']));
    expect(stateChanges()).toBe(before);
    expect(engine.playingIds()).toEqual(['a', 'c']);
    board.delete('c');
    a.animation = null;
    clock.advance(0.1);
    expect(engine.playingIds()).toEqual([]);
    expect(clock.timers.size).toBe(0);
  });

  describe('a picture starting before its first frames are decoded', () => {
    // Opening the decoder and decoding the first frame take `openS`, each
    // further frame `frameS`, in order; `failAfter` frames then none.
    function startWithDecodes(openS: number, frameS: number, failAfter = Infinity) {
      const clock = new FakeClock();
      const a = animated('a', [0.04, 0.04, 0.04, 0.04, 0.04, 0.04, 0.04, 0.04]);
      const decoded = new Set<number>();
      const shown: { index: number; at: number; decoded: boolean }[] = [];
      const engine = new PlaybackEngine({
        clock,
        resolve: (id) => (id === 'a' ? a : undefined),
        onAdvance: (item) => shown.push({ index: item.frameIndex, at: clock.now(), decoded: decoded.has(item.frameIndex) }),
        onStateChange: () => undefined,
        isPrepared: (item) => decoded.has(item.frameIndex) && decoded.has((item.frameIndex + 1) % 8),
      });
      const started = clock.now();
      for (let k = 0; k < Math.min(8, failAfter); k++) {
        clock.setTimeout(() => {
          decoded.add(k);
          engine.framesReady(a);
        }, (openS + k * frameS) * 1000);
      }
      engine.play([a]);
      return { clock, engine, a, shown, started };
    }

    it('starts its clock once its frame on show and the next are decoded, so none falls due undecoded', () => {
      const { clock, shown, started } = startWithDecodes(0.09, 0.01);
      clock.advance(0.3);
      expect(shown.length).toBeGreaterThanOrEqual(4);
      expect(shown.filter((s) => !s.decoded)).toEqual([]);
      // Prepared at 0.10 s: frame 1 falls due one delay later, then the pace holds.
      expect(shown[0].at - started).toBeCloseTo(0.14, 6);
      expect(shown[1].at - shown[0].at).toBeCloseTo(0.04, 6);
    });

    it('starts after the wait limit when its frames never come, and waits for nothing while stepping', () => {
      const { clock, engine, a, shown, started } = startWithDecodes(0.09, 0.01, 1);
      clock.advance(START_WAIT_LIMIT_S - 0.001);
      expect(shown).toEqual([]);
      expect(engine.isPlaying(a)).toBe(true);
      clock.advance(0.001 + 0.04);
      expect(shown.map((s) => [s.index, +(s.at - started).toFixed(6)])).toEqual([[1, START_WAIT_LIMIT_S + 0.04]]);
      engine.pause([a]);
      expect(clock.timers.size).toBe(0);
    });

    it('keeps its wait when paused and played again, or when its speed changes meanwhile', () => {
      const { clock, engine, a, shown } = startWithDecodes(0.2, 0.01);
      engine.setSpeed(4, [a]);
      clock.advance(0.19);
      engine.pause([a]);
      engine.play([a]);
      clock.advance(0.2);
      expect(shown.length).toBeGreaterThan(0);
      expect(shown.filter((s) => !s.decoded)).toEqual([]);
    });
  });

  it('stops everything and its timer', () => {
    const a = animated('a', [0.1, 0.1]);
    const { clock, engine } = setup([a]);
    engine.play([a]);
    engine.stopAll();
    expect(engine.isRunning).toBe(false);
    expect(clock.timers.size).toBe(0);
  });
});

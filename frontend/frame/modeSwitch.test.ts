import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FullscreenTracker } from '../platform/FullscreenTracker.ts';
import { ModeSwitch, type ModeBoardView } from './modeSwitch.ts';

function world(hasFocus = true) {
  const calls: string[] = [];
  const view: ModeBoardView = {
    canvas: { style: { visibility: '' } },
    commitNoteEditing: () => calls.push('commit'),
    releaseInputState: () => calls.push('release'),
    resize: () => calls.push('resize'),
    drawNow: () => calls.push('draw'),
  };
  const focus = { setActive: (on: boolean) => calls.push(`focus ${on}`) };
  const modes = new ModeSwitch({ view, focus: () => (hasFocus ? focus : null), onModeChanged: (mode) => calls.push(`changed ${mode}`) });
  return { calls, view, modes };
}

describe('ModeSwitch', () => {
  it('commits the note, releases input and hides the canvas on the way to focus', () => {
    const { calls, view, modes } = world();
    modes.setMode('focus');
    expect(calls).toEqual(['commit', 'release', 'focus true', 'changed focus']);
    expect(view.canvas.style.visibility).toBe('hidden');
    modes.setMode('board');
    expect(calls.slice(4)).toEqual(['release', 'focus false', 'resize', 'draw', 'changed board']);
    expect(view.canvas.style.visibility).toBe('visible');
  });

  it('does nothing for the current mode or without a focus viewer', () => {
    const current = world();
    current.modes.setMode('board');
    const alone = world(false);
    alone.modes.setMode('focus');
    expect([current.calls, alone.calls, alone.modes.mode]).toEqual([[], [], 'board']);
  });
});

describe('FullscreenTracker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function tracker(answer: () => Promise<boolean>) {
    const asked: number[] = [];
    const changes: boolean[] = [];
    const t = new FullscreenTracker({
      isFullscreen: () => {
        asked.push(Date.now());
        return answer();
      },
      onChange: (state) => changes.push(state),
      timers: { setTimeout: (cb, ms) => setTimeout(cb, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
    });
    return { t, asked, changes };
  }

  it('checks once, 80 ms after the last of a burst of resizes', async () => {
    const { t, asked, changes } = tracker(async () => true);
    const start = Date.now();
    for (let i = 0; i < 4; i++) {
      t.resized();
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(30);
    expect(asked).toEqual([start + 150 + 80]);
    expect(changes).toEqual([true]);
  });

  it('counts a failing check as not fullscreen and reports only changes', async () => {
    let answer: () => Promise<boolean> = async () => true;
    const { t, changes } = tracker(() => answer());
    await t.check();
    await t.check();
    answer = async () => Promise.reject(new Error('gone'));
    await t.check();
    expect(changes).toEqual([true, false]);
  });
});

import { describe, expect, it } from 'vitest';
import { AnimationInfo } from '../model/animation/AnimationInfo.ts';
import { clampPlaybackSpeed, formatPlaybackSpeed, frameDelaySeconds, nextPlaybackSpeed } from './playbackSpeed.ts';

describe('formatPlaybackSpeed', () => {
  it.each([
    [1, 'x1'],
    [2, 'x2'],
    [4, 'x4'],
    [0.5, 'x0.50'],
    [0.25, 'x0.25'],
    [1.5, 'x1.50'],
    // Rounded to two decimals before the whole-number test.
    [1.0004, 'x1'],
    [0.999, 'x1'],
    [0.126, 'x0.13'],
  ])('labels %s as %s', (speed, label) => {
    expect(formatPlaybackSpeed(speed)).toBe(label);
  });
});

describe('nextPlaybackSpeed', () => {
  it.each([
    // On the list: one step, wrapping at both ends.
    [1, false, 2],
    [1, true, 0.5],
    [4, false, 0.25],
    [0.25, true, 4],
    [1.0005, false, 2],
    // Off the list: from the nearest entry, the first of equally near ones.
    [1.5, false, 2],
    [1.5, true, 0.5],
    [3, false, 4],
    [0.1, false, 0.5],
  ])('from %s (backwards %s) gives %s', (speed, backwards, next) => {
    expect(nextPlaybackSpeed(speed, backwards)).toBe(next);
  });
});

describe('clampPlaybackSpeed', () => {
  it.each([
    [0.05, 0.1],
    [9, 4],
    [Number.NaN, 1],
    [Number.POSITIVE_INFINITY, 1],
    [2.5, 2.5],
  ])('clamps %s to %s', (speed, clamped) => {
    expect(clampPlaybackSpeed(speed)).toBe(clamped);
  });
});

describe('frameDelaySeconds', () => {
  const animation = new AnimationInfo(3, 0, { width: 4, height: 4 }, [0.1, 0.2, 0]);
  it.each([
    [0, 1, 0.1],
    [0, 0.5, 0.2],
    [0, 4, 0.025],
    [1, 2, 0.1],
    // A zero delay and a near-zero speed keep their floors.
    [2, 1, 0.001],
    [0, 0.001, 10],
  ])('frame %s at speed %s shows for %s s', (frameIndex, playbackSpeed, seconds) => {
    expect(frameDelaySeconds({ animation, frameIndex, playbackSpeed })).toBeCloseTo(seconds, 9);
  });

  it('uses 0.1 s without animation data', () => {
    expect(frameDelaySeconds({ animation: null, frameIndex: 0, playbackSpeed: 1 })).toBeCloseTo(0.1, 9);
  });
});

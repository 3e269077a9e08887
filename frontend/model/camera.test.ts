import { describe, expect, it } from 'vitest';
import {
  boardToScreen,
  cameraCenterFor,
  fitCamera,
  screenToBoard,
  viewportBoardBounds,
  wheelZoomFactor,
  zoomAtPoint,
  zoomDecade,
  type Camera,
  type FlipState,
} from './camera.ts';

const VIEW = { width: 800, height: 600 };
const CAMERA: Camera = { center: { x: 120, y: -40 }, zoom: 2.5 };
const FLIPS: [string, FlipState][] = [
  ['unflipped', { boardFlipped: false, flipCenterX: 37 }],
  ['flipped', { boardFlipped: true, flipCenterX: 37 }],
];

describe('camera mapping', () => {
  it.each(FLIPS)('screenToBoard inverts boardToScreen (%s)', (_, flip) => {
    for (const p of [{ x: 0, y: 0 }, { x: -1234.5, y: 987.25 }, { x: 37, y: 1e6 }]) {
      const back = screenToBoard(boardToScreen(p, VIEW, CAMERA, flip), VIEW, CAMERA, flip);
      expect(back.x).toBeCloseTo(p.x, 6);
      expect(back.y).toBeCloseTo(p.y, 6);
    }
  });

  it('mirrors about the flip centre, which alone maps to itself', () => {
    const [, plain] = FLIPS[0];
    const [, flipped] = FLIPS[1];
    const onAxis = { x: 37, y: 5 };
    expect(boardToScreen(onAxis, VIEW, CAMERA, flipped)).toEqual(boardToScreen(onAxis, VIEW, CAMERA, plain));
    const off = { x: 50, y: 5 };
    expect(boardToScreen(off, VIEW, CAMERA, flipped)).toEqual(boardToScreen({ x: 24, y: 5 }, VIEW, CAMERA, plain));
  });

  it.each(FLIPS)('cameraCenterFor puts the board point at the view point (%s)', (_, flip) => {
    const b = { x: 300, y: 200 };
    const s = { x: 100, y: 450 };
    const center = cameraCenterFor(b, s, VIEW, 4, flip);
    const shown = boardToScreen(b, VIEW, { center, zoom: 4 }, flip);
    expect(shown.x).toBeCloseTo(s.x, 9);
    expect(shown.y).toBeCloseTo(s.y, 9);
  });
});

describe('wheelZoomFactor', () => {
  it.each([
    // Plain wheel: 1.1 per notch, at most two notches per event.
    ['one pixel notch in', -100, 0, false, 1.1],
    ['a huge pixel delta in', -1000, 0, false, 1.21],
    ['a huge pixel delta out', 1000, 0, false, 1 / 1.21],
    ['three lines in', -3, 1, false, 1.1],
    ['one page out', 1, 2, false, 1 / 1.1],
    // Pinch (Ctrl): smooth and unlimited.
    ['a pinch in pixels', -1000, 0, true, Math.exp(12)],
    ['a pinch in lines', 10, 1, true, Math.exp(-0.6)],
    // Below the threshold nothing zooms.
    ['a tiny delta', 0.0005, 0, false, 1],
    ['a tiny pinch', -0.0005, 0, true, 1],
  ])('%s', (_, deltaY, deltaMode, ctrlKey, expected) => {
    expect(wheelZoomFactor({ deltaY, deltaMode, ctrlKey })).toBeCloseTo(expected, 9);
  });
});

describe('zoomAtPoint', () => {
  it.each(
    FLIPS.flatMap(([name, flip]) => [
      [name, flip, 1.21, 3.025],
      [name, flip, Math.exp(12), 64],
      [name, flip, 1e-6, 0.01],
    ] as const),
  )('keeps the board point under the pointer (%s, factor %s)', (_, flip, factor, zoom) => {
    const s = { x: 612, y: 77 };
    const before = screenToBoard(s, VIEW, CAMERA, flip);
    const result = zoomAtPoint(CAMERA, flip, VIEW, factor, s);
    expect(result.zoom).toBeCloseTo(zoom, 9);
    const after = screenToBoard(s, VIEW, { center: result.center, zoom: result.zoom }, flip);
    expect(after.x).toBeCloseTo(before.x, 6);
    expect(after.y).toBeCloseTo(before.y, 6);
    expect(result.anchor).toEqual(before);
  });
});

describe('fitCamera', () => {
  it.each([
    ['zero width', { x: 0, y: 0, width: 0, height: 10 }],
    ['zero height', { x: 0, y: 0, width: 10, height: 0 }],
  ])('answers null for bounds of %s', (_, bounds) => {
    expect(fitCamera(bounds, VIEW)).toBeNull();
  });

  it.each([
    ['a wide board', { x: 0, y: 0, width: 784, height: 100 }, 1],
    ['a speck', { x: 0, y: 0, width: 1, height: 1 }, 8],
    ['a vast board', { x: 0, y: 0, width: 1e6, height: 1e6 }, 0.02],
  ])('fits %s within the fitting limits', (_, bounds, zoom) => {
    expect(fitCamera(bounds, VIEW)?.zoom).toBeCloseTo(zoom, 9);
  });

  it.each(FLIPS)('shows the whole content on screen (%s)', (_, flip) => {
    const bounds = { x: 400, y: 100, width: 200, height: 100 };
    const camera = fitCamera(bounds, VIEW, flip)!;
    for (const corner of [
      { x: 400, y: 100 },
      { x: 600, y: 200 },
    ]) {
      const s = boardToScreen(corner, VIEW, camera, flip);
      expect(s.x).toBeGreaterThanOrEqual(7.999);
      expect(s.x).toBeLessThanOrEqual(VIEW.width - 7.999);
    }
  });
});

describe('viewportBoardBounds and zoomDecade', () => {
  it.each(FLIPS)('covers the view with its margin (%s)', (_, flip) => {
    const r = viewportBoardBounds(VIEW, CAMERA, flip);
    expect(r.width).toBeCloseTo((800 + 80) / 2.5, 9);
    expect(r.height).toBeCloseTo((600 + 80) / 2.5, 9);
    const centre = screenToBoard({ x: 400, y: 300 }, VIEW, CAMERA, flip);
    expect(r.x + r.width / 2).toBeCloseTo(centre.x, 9);
  });

  it.each([
    [0.6, -1],
    [0.9, -1],
    [1, 0],
    [0.09, -2],
    [0.11, -1],
    [0.001, -2],
  ])('zoom %s lies in decade %s', (zoom, decade) => {
    expect(zoomDecade(zoom)).toBe(decade);
  });
});

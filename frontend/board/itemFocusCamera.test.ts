import { describe, expect, it } from 'vitest';
import { boardToScreen } from '../model/camera.ts';
import { frameCamera, toggleItemFocusCamera } from './itemFocusCamera.ts';

const view = { width: 900, height: 600 };

describe('frameCamera', () => {
  it.each([
    // valid: the tighter side decides, 8 px margins
    ['a wide item', { x: 100, y: 0, width: 442, height: 100 }, { x: 321, y: 50 }, 2],
    ['a tall item', { x: 0, y: 0, width: 100, height: 584 }, { x: 50, y: 292 }, 1],
    // edge: clamped to 0.05..8, sizes below 1 count as 1
    ['a tiny item', { x: 0, y: 0, width: 0.5, height: 0.5 }, { x: 0.25, y: 0.25 }, 8],
    ['a huge item', { x: 0, y: 0, width: 1e6, height: 10 }, { x: 5e5, y: 5 }, 0.05],
  ])('frames %s', (_name, bounds, center, zoom) => {
    const camera = frameCamera(bounds, view);
    expect(camera.center).toEqual(center);
    expect(camera.zoom).toBeCloseTo(zoom, 12);
  });

  it('centres the mirrored bounds on a flipped board', () => {
    const flip = { boardFlipped: true, flipCenterX: 1000 };
    const bounds = { x: 100, y: 0, width: 200, height: 100 };
    const camera = frameCamera(bounds, view, flip);
    expect(camera.center).toEqual({ x: 1800, y: 50 });
    const mid = boardToScreen({ x: 200, y: 50 }, view, camera, flip);
    expect(mid.x).toBeCloseTo(450, 9);
    expect(mid.y).toBeCloseTo(300, 9);
  });
});

describe('toggleItemFocusCamera', () => {
  const start = { center: { x: 5, y: 6 }, zoom: 0.7 };
  const a = { x: 0, y: 0, width: 100, height: 100 };
  const b = { x: 500, y: 0, width: 100, height: 100 };

  it('zooms to A, then B, then B again returns to where it was before A', () => {
    const toA = toggleItemFocusCamera(null, 'a', a, start, view);
    expect(toA.restored).toBe(false);
    expect(toA.state).toEqual({ itemId: 'a', returnCamera: start });
    const toB = toggleItemFocusCamera(toA.state, 'b', b, toA.camera, view);
    expect(toB.state?.returnCamera).toEqual(start);
    expect(toB.camera.center).toEqual({ x: 550, y: 50 });
    const back = toggleItemFocusCamera(toB.state, 'b', b, toB.camera, view);
    expect(back).toEqual({ state: null, camera: start, restored: true });
  });

  it('keeps a copy of the camera, not the camera itself', () => {
    const camera = { center: { x: 1, y: 2 }, zoom: 1 };
    const result = toggleItemFocusCamera(null, 'a', a, camera, view);
    camera.center.x = 99;
    expect(result.state?.returnCamera.center.x).toBe(1);
  });
});

import { describe, expect, it } from 'vitest';
import { boardToScreen, screenToBoard, type Camera, type FlipState } from '../model/camera.ts';
import { panCameraCenter, startPan, startZoomDrag, zoomDragCamera } from './cameraDrag.ts';

const view = { width: 900, height: 600 };
const camera: Camera = { center: { x: 30, y: -20 }, zoom: 0.8 };
const flips: [string, FlipState | null][] = [
  ['unflipped', null],
  ['flipped', { boardFlipped: true, flipCenterX: 75 }],
];

describe.each(flips)('camera drags, %s', (_name, flip) => {
  it('a pan keeps the anchor under the pointer, one axis with Shift', () => {
    const start = { x: 40, y: 40 };
    const pan = startPan(start, screenToBoard(start, view, camera, flip));
    const free = { center: panCameraCenter(pan, { x: 90, y: 70 }, false, view, camera.zoom, flip), zoom: camera.zoom };
    const under = boardToScreen(pan.anchorBoard, view, free, flip);
    expect(under.x).toBeCloseTo(90, 9);
    expect(under.y).toBeCloseTo(70, 9);
    const locked = { center: panCameraCenter(pan, { x: 90, y: 70 }, true, view, camera.zoom, flip), zoom: camera.zoom };
    const lockedUnder = boardToScreen(pan.anchorBoard, view, locked, flip);
    expect(lockedUnder.x).toBeCloseTo(90, 9);
    expect(lockedUnder.y).toBeCloseTo(40, 9);
  });

  it.each([
    // [dx, zoom factor]
    [100, Math.exp(0.4)],
    [-100, Math.exp(-0.4)],
    [0, 1],
  ])('a zoom drag of %s px multiplies the zoom by e^(0.004 dx), the anchor fixed', (dx, factor) => {
    const start = { x: 300, y: 200 };
    const zoomDrag = startZoomDrag(start, camera.zoom, screenToBoard(start, view, camera, flip));
    const next = zoomDragCamera(zoomDrag, start.x + dx, view, flip);
    expect(next.zoom).toBeCloseTo(camera.zoom * factor, 12);
    const under = boardToScreen(zoomDrag.anchorBoard, view, next, flip);
    expect(under.x).toBeCloseTo(300, 9);
    expect(under.y).toBeCloseTo(200, 9);
  });

  it('a zoom drag is clamped to 0.01..64', () => {
    const zoomDrag = startZoomDrag({ x: 0, y: 0 }, 1, { x: 0, y: 0 });
    expect(zoomDragCamera(zoomDrag, 5000, view, flip).zoom).toBe(64);
    expect(zoomDragCamera(zoomDrag, -5000, view, flip).zoom).toBe(0.01);
  });
});

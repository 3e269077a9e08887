import { describe, expect, it } from 'vitest';
import {
  clampedPan,
  drawnExtent,
  fitScale,
  mirrorAxisAt,
  panLimits,
  pictureToView,
  snapToEighthTurn,
  viewToPicture,
  zoomAtPoint,
  type FocusFrame,
  type FocusTransform,
} from './focusGeometry.ts';

const VIEW = { width: 800, height: 600 };

function frame(picture: { width: number; height: number }, t: Partial<FocusTransform> = {}): FocusFrame {
  return {
    view: VIEW,
    picture,
    transform: { focusZoom: 1, focusRotation: 0, focusPan: { x: 0, y: 0 }, focusFlipX: false, focusFlipAxis: 0, ...t },
  };
}

describe('focus geometry', () => {
  it('fits the picture with 8 px margins on its tighter axis', () => {
    expect(fitScale(VIEW, { width: 1568, height: 100 })).toBeCloseTo(784 / 1568, 12);
    expect(fitScale(VIEW, { width: 100, height: 1168 })).toBeCloseTo(584 / 1168, 12);
    // A picture of no size counts as 1 px.
    expect(fitScale({ width: 10, height: 10 }, { width: 0, height: 0 })).toBe(1);
  });

  it('measures the rotated extent', () => {
    const e = drawnExtent(frame({ width: 784, height: 392 }, { focusRotation: Math.PI / 2 }));
    expect(e.width).toBeCloseTo(392, 9);
    expect(e.height).toBeCloseTo(784, 9);
  });

  // Extents either side of twice the visible rest (96 px).
  it.each([
    // [drawn width in view px, limit]
    [95, 800 / 2 - 95 / 2],
    [96, 800 / 2 - 96 / 2],
    [97, 97 / 2 + 800 / 2 - 48],
    [2000, 1000 + 400 - 48],
  ])('a picture drawn %d px wide gets pan limit %d', (drawn, limit) => {
    // 800 px view: fit width 784 px; the zoom makes the drawn width.
    const f = frame({ width: 784, height: 10 }, { focusZoom: drawn / 784 });
    expect(panLimits(f).x).toBeCloseTo(limit, 9);
  });

  it('keeps a small picture inside and a large one 48 px in view', () => {
    const small = frame({ width: 784, height: 10 }, { focusZoom: 50 / 784, focusPan: { x: 1000, y: -1000 } });
    const p = clampedPan(small);
    expect(p.x + 25).toBeCloseTo(400, 9);
    const large = frame({ width: 784, height: 392 }, { focusZoom: 2, focusPan: { x: 5000, y: 0 } });
    const q = clampedPan(large);
    // The picture's left edge sits 48 px left of the view's right edge.
    expect(400 + q.x - 784).toBeCloseTo(800 - 48, 9);
  });

  it('maps view to picture and back within 1e-9, also mirrored off-centre and turned', () => {
    const f = frame({ width: 640, height: 480 }, { focusZoom: 2.5, focusRotation: 0.7, focusPan: { x: 31, y: -17 }, focusFlipX: true, focusFlipAxis: 0.4 });
    for (const point of [{ x: 0, y: 0 }, { x: 400, y: 300 }, { x: 777, y: 13 }]) {
      const local = viewToPicture(f, point);
      const offset = pictureToView(f, local);
      expect(Math.abs(400 + 31 + offset.x - point.x)).toBeLessThan(1e-9);
      expect(Math.abs(300 - 17 + offset.y - point.y)).toBeLessThan(1e-9);
    }
  });

  it('mirrors about the picture line under the pointer, keeping it in place', () => {
    const base = frame({ width: 784, height: 392 });
    const point = { x: 600, y: 300 };
    const axis = mirrorAxisAt(base, point);
    expect(axis).toBeCloseTo(200 / 392, 12);
    const mirrored = frame({ width: 784, height: 392 }, { focusFlipX: true, focusFlipAxis: axis });
    expect(viewToPicture(mirrored, point).x).toBeCloseTo(viewToPicture(base, point).x, 9);
    // Over the right edge and beyond it: 1.
    expect(mirrorAxisAt(base, { x: 792, y: 300 })).toBeCloseTo(1, 12);
    expect(mirrorAxisAt(base, { x: 900, y: 300 })).toBe(1);
  });

  it('zooms about a point keeping the picture point under it', () => {
    const f = frame({ width: 784, height: 584 });
    const at = { x: 500, y: 350 };
    const before = viewToPicture(f, at);
    const z = zoomAtPoint(f, 3, at);
    expect(z.zoom).toBe(3);
    const after = viewToPicture(frame({ width: 784, height: 584 }, { focusZoom: z.zoom, focusPan: z.pan }), at);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
    expect(zoomAtPoint(f, 100, at).zoom).toBe(8);
    expect(zoomAtPoint(f, 0.001, at).zoom).toBe(0.1);
  });

  it.each([
    [0, 0],
    [Math.PI / 8, Math.PI / 4],
    [-Math.PI / 8, 0],
    [0.3, Math.PI / 4 * Math.round(0.3 / (Math.PI / 4))],
    [-2.5, -Math.PI * 3 / 4],
  ])('snaps %d to an eighth turn', (angle, snapped) => {
    expect(snapToEighthTurn(angle)).toBeCloseTo(snapped, 12);
  });
});

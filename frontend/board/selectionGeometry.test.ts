import { describe, expect, it } from 'vitest';
import { BoardItem } from '../model/BoardItem.ts';
import type { Point } from '../model/geometry.ts';
import { boardToScreen } from '../model/camera.ts';
import {
  applyCardRotation,
  applyFrameScale,
  applySelectionScale,
  anchorHandle,
  contentRect,
  edgeSnapOffset,
  frameBandHit,
  frameIsLarge,
  frameRestorePoint,
  gridSnapOffset,
  greenHandleHit,
  handleHit,
  handlePoint,
  knobHit,
  knobPoint,
  nudgeVector,
  restoreFrame,
  rotationStartValues,
  scaleStartValues,
  selectionFrame,
  type OrientedBox,
  type SelectionDocument,
} from './selectionGeometry.ts';

function item(kind: 'image' | 'note', cx: number, cy: number, w: number, h: number, cardRotation = 0): BoardItem {
  const it = new BoardItem(kind);
  it.center = { x: cx, y: cy };
  it.size = { width: w, height: h };
  it.cardRotation = cardRotation;
  return it;
}

function doc(items: BoardItem[], selected: BoardItem[] = items): SelectionDocument {
  const selection = new Set(selected.map((i) => i.id));
  return {
    items,
    selection,
    sortedSelection: () => items.filter((i) => selection.has(i.id)),
    item: (id) => items.find((i) => i.id === id),
  };
}

const VIEW = { width: 900, height: 600 };
function mapping(zoom: number, flipped = false) {
  const camera = { center: { x: 0, y: 0 }, zoom };
  const flip = { boardFlipped: flipped, flipCenterX: 0 };
  return (p: Point) => boardToScreen(p, VIEW, camera, flip);
}

function expectPoint(actual: Point | null, x: number, y: number): void {
  expect(actual).not.toBeNull();
  expect(actual!.x).toBeCloseTo(x, 9);
  expect(actual!.y).toBeCloseTo(y, 9);
}

describe('selectionFrame', () => {
  it('is null for an empty selection', () => {
    expect(selectionFrame(doc([item('image', 0, 0, 10, 10)], []))).toBeNull();
  });

  it('is a single rotated picture card itself', () => {
    const frame = selectionFrame(doc([item('image', 5, 6, 200, 100, 0.3)]))!;
    expect(frame).toEqual({ center: { x: 5, y: 6 }, size: { width: 200, height: 100 }, rotation: 0.3 });
  });

  it('takes the rotation of the first picture, even above a note', () => {
    const note = item('note', 0, 0, 100, 50);
    const image = item('image', 300, 0, 100, 100, Math.PI / 2);
    const frame = selectionFrame(doc([note, image]))!;
    expect(frame.rotation).toBeCloseTo(Math.PI / 2, 12);
    // Along the frame's turned axes the two cards span 100 across and 400 along board x.
    expect(frame.size.width).toBeCloseTo(100, 9);
    expect(frame.size.height).toBeCloseTo(400, 9);
    expectPoint(frame.center, 150, 0);
  });

  it('has rotation 0 for two notes and bounds them', () => {
    const frame = selectionFrame(doc([item('note', 0, 0, 100, 50), item('note', 200, 100, 100, 50)]))!;
    expect(frame).toEqual({ center: { x: 100, y: 50 }, size: { width: 300, height: 150 }, rotation: 0 });
  });
});

describe('handles and knobs', () => {
  const box: OrientedBox = { center: { x: 10, y: 20 }, size: { width: 200, height: 100 }, rotation: Math.PI / 2 };
  it.each([
    // k, board x, board y (turned 90 degrees clockwise: local (x, y) -> (-y, x))
    [0, 10 + 50, 20 - 100],
    [1, 10 + 50, 20],
    [2, 10 + 50, 20 + 100],
    [3, 10, 20 + 100],
    [4, 10 - 50, 20 + 100],
    [5, 10 - 50, 20],
    [6, 10 - 50, 20 - 100],
    [7, 10, 20 - 100],
  ])('handle %d of a frame turned by 90 degrees is at (%d, %d)', (k, x, y) => {
    expectPoint(handlePoint(box, k), x, y);
    expect(anchorHandle(k)).toBe((k + 4) % 8);
  });

  it.each([[-1], [8], [1.5]])('handle %d does not exist', (k) => {
    expect(handlePoint(box, k)).toBeNull();
  });

  const flat: OrientedBox = { center: { x: 0, y: 0 }, size: { width: 200, height: 100 }, rotation: 0 };
  it.each([
    // k, zoom, x, y: 26 px beyond the edge middles, 18 px beyond the corners
    [0, 1, 0, -76],
    [1, 2, 0, 50 + 13],
    [2, 1, -118, -68],
    [3, 1, 118, -68],
    [4, 0.5, -136, 86],
    [5, 0.001, 100 + 1800, 50 + 1800], // zoom taken as 0.01
  ])('knob %d at zoom %d is at (%d, %d)', (k, zoom, x, y) => {
    expectPoint(knobPoint(flat, k, zoom), x, y);
  });

  it('mirrors the frame on the screen of a flipped board', () => {
    const image = item('image', 100, 0, 200, 100);
    const frame = selectionFrame(doc([image]))!;
    const plain = mapping(1)(handlePoint(frame, 0)!);
    const flipped = mapping(1, true)(handlePoint(frame, 0)!);
    expect(plain).toEqual({ x: 450, y: 250 });
    // Handle 0 (board x 0) lands at screen x 450 - 0 on both; handle 2 (board x 200) swaps sides.
    expect(flipped).toEqual({ x: 450, y: 250 });
    expect(mapping(1, true)(handlePoint(frame, 2)!)).toEqual({ x: 250, y: 250 });
    expect(mapping(1)(handlePoint(frame, 2)!)).toEqual({ x: 650, y: 250 });
  });
});

describe('frameIsLarge and hit tests', () => {
  it.each([
    // width on screen, lone note, large
    [36, false, true],
    [35.9, false, false],
    [30, true, true],
    [23.9, true, false],
  ])('a frame %d px square (lone note %s) is large: %s', (px, loneNote, large) => {
    const box: OrientedBox = { center: { x: 0, y: 0 }, size: { width: px, height: px }, rotation: 0 };
    expect(frameIsLarge(box, mapping(1), loneNote)).toBe(large);
  });

  it('measures a rotated frame by the span of its corners', () => {
    // 30 x 30 turned by 45 degrees spans 42.4 px both ways.
    const box: OrientedBox = { center: { x: 0, y: 0 }, size: { width: 30, height: 30 }, rotation: Math.PI / 4 };
    expect(frameIsLarge(box, mapping(1))).toBe(true);
  });

  const image = item('image', 0, 0, 200, 100);
  const frame = selectionFrame(doc([image]))!;
  const toScreen = mapping(1);
  // Screen centre (450, 300); handle 4 at (550, 350).
  it.each([
    [{ x: 550 + 8.9, y: 350 }, true],
    [{ x: 550 + 9, y: 350 }, false],
  ])('the green handle is hit at %o: %s', (pointer, hit) => {
    expect(greenHandleHit([image], frame, toScreen, pointer)).toBe(hit);
  });

  it('shows no green handle when a note is selected or the frame is small', () => {
    const note = item('note', 0, 0, 100, 100);
    expect(greenHandleHit([image, note], frame, toScreen, { x: 550, y: 350 })).toBe(false);
    expect(greenHandleHit([image], frame, mapping(0.1), { x: 460, y: 305 })).toBe(false);
  });

  it.each([
    [{ x: 350 + 7.9, y: 250 }, 0],
    [{ x: 350 + 8, y: 250 }, null],
    [{ x: 550, y: 300 }, 3],
    [{ x: 550, y: 350 }, 4],
  ])('handle hit at %o is %s', (pointer, k) => {
    expect(handleHit([image], frame, toScreen, pointer)).toBe(k);
  });

  it.each([
    [{ x: 450, y: 250 - 26 }, 0],
    [{ x: 450 + 9.9, y: 224 }, 0],
    [{ x: 450 + 10, y: 224 }, null],
    [{ x: 550 + 18 + 11.9, y: 350 + 18 }, 5],
  ])('knob hit at %o is %s', (pointer, k) => {
    expect(knobHit([image], frame, toScreen, 1, pointer)).toBe(k);
  });

  it('refuses handles and knobs while a note is selected', () => {
    const note = item('note', 0, 0, 10, 10);
    expect(handleHit([image, note], frame, toScreen, { x: 350, y: 250 })).toBeNull();
    expect(knobHit([image, note], frame, toScreen, 1, { x: 450, y: 224 })).toBeNull();
  });

  it.each([
    // board point, on band (frame 200 x 100 at zoom 2: band 3 units either side)
    [{ x: 100, y: 0 }, true],
    [{ x: 103, y: 0 }, true],
    [{ x: 103.1, y: 0 }, false],
    [{ x: 97.1, y: 0 }, true],
    [{ x: 96.9, y: 0 }, false],
    [{ x: 0, y: -52 }, true],
    [{ x: 0, y: 0 }, false],
  ])('the band at zoom 2 holds %o: %s', (p, onBand) => {
    expect(frameBandHit(frame, mapping(2), 2, p)).toBe(onBand);
  });
});

describe('applySelectionScale', () => {
  function scaleCase(k: number, dx: number, dy: number, keep: boolean) {
    const image = item('image', 0, 0, 200, 100);
    const d = doc([image]);
    const frame = selectionFrame(d)!;
    const start = handlePoint(frame, k)!;
    const anchor = handlePoint(frame, anchorHandle(k))!;
    applySelectionScale(d, k, anchor, frame.rotation, start, scaleStartValues(d), { x: start.x + dx, y: start.y + dy }, keep);
    return image;
  }

  it.each([
    // handle, drag, keep aspect: size and centre
    [3, -80, 0, false, 120, 100, -40, 0], // left edge stays at -100
    [3, -80, 0, true, 120, 60, -40, 0], // centred on the same line
    [5, 0, 50, false, 200, 150, 0, 25],
    [5, 0, 50, true, 300, 150, 0, 25],
    [4, 100, 0, false, 300, 100, 50, 0],
    [4, 100, 0, true, 300, 150, 50, 25], // corner: the larger factor wins
    [4, -500, -200, false, 300, 100, -250, -100], // past the anchor: mirrored about it
    [3, -199.99, 0, false, 4, 100, -98, 0], // factor floors at 0.02, size at 4
    [3, -200, 0, false, 4, 100, -98, 0], // factor 0 counts as +0.02
  ])('handle %d dragged by (%d, %d), keep %s gives %d x %d at (%d, %d)', (k, dx, dy, keep, w, h, cx, cy) => {
    const image = scaleCase(k, dx, dy, keep);
    expect(image.size.width).toBeCloseTo(w, 9);
    expect(image.size.height).toBeCloseTo(h, 9);
    expectPoint(image.center, cx, cy);
  });

  it('scales a rotated selection in its own axes and resets the focus state', () => {
    const image = item('image', 0, 0, 200, 100, Math.PI / 2);
    image.focusZoom = 3;
    const d = doc([image]);
    const frame = selectionFrame(d)!;
    const start = handlePoint(frame, 3)!; // (0, 100) on the board
    applySelectionScale(d, 3, handlePoint(frame, 7)!, frame.rotation, start, scaleStartValues(d), { x: 0, y: 200 }, false);
    expect(image.size.width).toBeCloseTo(300, 9);
    expectPoint(image.center, 0, 50);
    expect(image.cardRotation).toBe(Math.PI / 2);
    expect(image.focusZoom).toBe(1);
  });

  it('changes nothing when the start lies on the anchor line', () => {
    const image = item('image', 0, 0, 200, 100);
    const d = doc([image]);
    applySelectionScale(d, 3, { x: 0, y: 0 }, 0, { x: 0.0005, y: 0 }, scaleStartValues(d), { x: 50, y: 0 }, false);
    expect(image.size).toEqual({ width: 200, height: 100 });
  });

  it('moves several items about the anchor', () => {
    const a = item('image', -50, 0, 100, 100);
    const b = item('image', 50, 0, 100, 100);
    const d = doc([a, b]);
    const frame = selectionFrame(d)!;
    applySelectionScale(d, 3, handlePoint(frame, 7)!, 0, handlePoint(frame, 3)!, scaleStartValues(d), { x: 300, y: 0 }, false);
    expectPoint(a.center, 0, 0);
    expectPoint(b.center, 200, 0);
    expect(b.size).toEqual({ width: 200, height: 100 });
  });
});

describe('applyFrameScale', () => {
  // Each handle dragged outward by its own offset from the centre: corners
  // grow both sides by half, edge handles only their own side.
  it.each([
    [0, 1.5, 1.5],
    [1, 1, 1.5],
    [2, 1.5, 1.5],
    [3, 1.5, 1],
    [4, 1.5, 1.5],
    [5, 1, 1.5],
    [6, 1.5, 1.5],
    [7, 1.5, 1],
  ])('handle %i scales the frame by %f × %f about the opposite handle, the picture staying put', (k, fx, fy) => {
    const image = item('image', 10, 20, 240, 160, 0.3);
    image.contentScale = { width: 1.5, height: 1.2 };
    image.contentOffset = { x: 12, y: -7 };
    const d = doc([image]);
    const before = contentRect(image);
    const origin = frameRestorePoint(image);
    const box = selectionFrame(d)!;
    const start = handlePoint(box, k)!;
    const anchor = handlePoint(box, anchorHandle(k))!;
    const current = { x: 2 * start.x - box.center.x, y: 2 * start.y - box.center.y };
    applyFrameScale(d, k, anchor, box.rotation, start, origin, current, false);
    expect(image.size.width).toBeCloseTo(240 * fx, 9);
    expect(image.size.height).toBeCloseTo(160 * fy, 9);
    const moved = selectionFrame(d)!;
    expectPoint(handlePoint(moved, anchorHandle(k)), anchor.x, anchor.y);
    expectPoint(handlePoint(moved, k), current.x, current.y);
    const after = contentRect(image);
    expectPoint(after.center, before.center.x, before.center.y);
    expect([after.size.width, after.size.height].map((v) => v.toFixed(9))).toEqual([before.size.width, before.size.height].map((v) => v.toFixed(9)));
    restoreFrame(d, origin);
    expect([image.center, image.size, image.contentScale, image.contentOffset]).toEqual([
      { x: 10, y: 20 },
      { width: 240, height: 160 },
      { width: 1.5, height: 1.2 },
      { x: 12, y: -7 },
    ]);
  });
});

describe('applyCardRotation', () => {
  const deg = Math.PI / 180;
  it('snaps the reference card to the step: 10 degrees turned by 37 applies 35', () => {
    const image = item('image', 0, 0, 100, 100, 10 * deg);
    const d = doc([image]);
    const applied = applyCardRotation(d, { x: 0, y: 0 }, 0, { x: Math.cos(37 * deg), y: Math.sin(37 * deg) }, rotationStartValues(d), 45 * deg, true);
    expect(applied / deg).toBeCloseTo(35, 9);
    expect(image.cardRotation / deg).toBeCloseTo(45, 9);
  });

  it('rounds halves of the step upward', () => {
    const image = item('image', 0, 0, 100, 100, 0);
    const d = doc([image]);
    const start = rotationStartValues(d);
    // -22.5 degrees is half a step: rounds up to 0; +22.5 rounds up to 45.
    const down = applyCardRotation(d, { x: 0, y: 0 }, 22.5 * deg, { x: 1, y: 0 }, start, 45 * deg, true);
    expect(down).toBeCloseTo(0, 12);
    const up = applyCardRotation(d, { x: 0, y: 0 }, -22.5 * deg, { x: 1, y: 0 }, start, 45 * deg, true);
    expect(up / deg).toBeCloseTo(45, 9);
  });

  it('turns pictures, orbits notes without turning them, ignores the step without snap', () => {
    const image = item('image', 0, 0, 100, 100, 0);
    const note = item('note', 100, 0, 50, 20);
    const d = doc([note, image]);
    const applied = applyCardRotation(d, { x: 0, y: 0 }, 0, { x: 0, y: 5 }, rotationStartValues(d), 45 * deg, false);
    expect(applied).toBeCloseTo(Math.PI / 2, 12);
    expect(image.cardRotation).toBeCloseTo(Math.PI / 2, 12);
    expect(note.cardRotation).toBe(0);
    expectPoint(note.center, 0, 100);
  });
});

describe('snapping', () => {
  it.each([
    // rect x, width, spacing: offset x
    [140, 220, 100, -40], // both edges 40 away: the left edge wins
    [150, 10, 100, 40], // 160 is 40 away, 150 rounds away from zero to 200 (+50)
    [-150, 10, 100, 40], // -140 -> -100 (+40); -150 -> -200 (-50)
    [-150, 100, 100, -50], // left -150 -> -200, right -50 -> -100: both 50, the left wins
    [30, 10, 0, 0], // spacing taken as 1
    [200, 50, 100, 0],
  ])('grid snap of x %d width %d at spacing %d is %d', (x, width, spacing, dx) => {
    expect(gridSnapOffset({ x, y: 0, width, height: 100 }, spacing)).toEqual({ x: dx, y: 0 });
  });

  it('snaps y by the top and bottom edges', () => {
    expect(gridSnapOffset({ x: 0, y: 12, width: 100, height: 100 }, 25)).toEqual({ x: 0, y: -12 });
  });

  const other = item('image', 150, 0, 100, 100); // x 100..200, y -50..50
  it.each([
    // moving rect, offset
    [{ x: -5, y: 200, width: 100, height: 100 }, { x: 0, y: 0 }], // beyond the search area on y
    [{ x: -5, y: -50, width: 100, height: 100 }, { x: 5, y: 0 }], // right edge 5 left of the item's left edge; tops equal
    [{ x: -11, y: -50, width: 100, height: 100 }, { x: 0, y: 0 }], // 11 away: no snap
    [{ x: 120, y: -40, width: 50, height: 100 }, { x: 0, y: -10 }], // nearest x edge 20 away; y snaps
    [{ x: 195, y: -47, width: 50, height: 50 }, { x: 5, y: -3 }], // left edge near the item's right edge
  ])('edge snap of %o is %o', (moving, offset) => {
    expect(edgeSnapOffset(moving, 10, [other], new Set())).toEqual(offset);
  });

  it('ignores excluded items and lets the first item found win a tie', () => {
    const left = item('image', -60, 0, 100, 100); // right edge at -10
    const right = item('image', 160, 0, 100, 100); // left edge at 110
    const moving = { x: 0, y: 300, width: 100, height: 10 };
    expect(edgeSnapOffset({ ...moving, y: 0 }, 10, [left, right], new Set())).toEqual({ x: -10, y: 0 });
    expect(edgeSnapOffset({ ...moving, y: 0 }, 10, [right, left], new Set())).toEqual({ x: 10, y: 0 });
    expect(edgeSnapOffset({ ...moving, y: 0 }, 10, [left, right], new Set([left.id]))).toEqual({ x: 10, y: 0 });
  });
});

describe('contentRect and nudgeVector', () => {
  it('places the content by the card rotation, scale and zoom', () => {
    const image = item('image', 10, 0, 100, 50, Math.PI / 2);
    image.contentOffset = { x: 20, y: 0 };
    image.contentScale = { width: 2, height: 1 };
    image.contentZoom = 1.5;
    const rect = contentRect(image);
    expectPoint(rect.center, 10, 20);
    expect(rect.size).toEqual({ width: 300, height: 75 });
  });

  it.each([
    ['ArrowLeft', false, { x: -1, y: 0 }],
    ['ArrowRight', true, { x: 10, y: 0 }],
    ['ArrowUp', true, { x: 0, y: -10 }],
    ['ArrowDown', false, { x: 0, y: 1 }],
    ['a', false, null],
  ])('%s with Shift %s nudges by %o', (key, shift, v) => {
    expect(nudgeVector(key, shift)).toEqual(v);
  });
});

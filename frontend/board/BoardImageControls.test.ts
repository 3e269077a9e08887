import { describe, expect, it } from 'vitest';
import { board, card } from '../test/itemFixtures.ts';
import { BoardHistory } from './BoardHistory.ts';
import { BoardImageControls } from './BoardImageControls.ts';
import type { ImageControl } from './imageControls.ts';
import type { Interaction } from './Interaction.ts';

const QUARTER = Math.PI / 4;

// Image controls on an 800 x 600 view whose canvas points are board
// points, over a selected 100 x 50 picture p at (400, 300) and a note n.
function world(options: { shown?: boolean; selected?: string[] } = {}) {
  const doc = board(card('p', 400, 300), card('n', 100, 100, 'note'));
  doc.selection = new Set(options.selected ?? ['p']);
  const history = new BoardHistory({ scene: () => doc, focusState: () => null, onDocumentChanged: () => {} });
  const input: { interaction: Interaction | null } = { interaction: null };
  const events: string[] = [];
  const controls = new BoardImageControls({
    scene: () => doc,
    input,
    history,
    screenPoint: (p) => ({ ...p }),
    viewport: () => ({ width: 800, height: 600 }),
    canShow: () => options.shown ?? true,
    overlayRect: () => null,
    onCursorChange: () => events.push('cursor'),
    onChange: () => events.push('change'),
  });
  const picture = doc.item('p');
  if (!picture) throw new Error('no picture');
  // A press on a control at the picture's right edge, moved to a canvas point and released.
  const drag = (control: ImageControl, to: { x: number; y: number } | null, shift = false) => {
    const at = { x: 450, y: 300 };
    controls.start(control, picture, at, at);
    const running = input.interaction;
    if (running?.kind !== 'controlZoom' && running?.kind !== 'controlRotate' && running?.kind !== 'contentPan') throw new Error('no control drag');
    if (to) controls.drag(running, to, to, shift);
    input.interaction = null;
    controls.release(running, shift);
  };
  return { doc, history, input, events, controls, picture, drag };
}

describe('BoardImageControls', () => {
  it.each([
    ['one picture selected', {}, 'p'],
    ['the controls hidden by the view', { shown: false }, null],
    ['a note selected', { selected: ['n'] }, null],
    ['two items selected', { selected: ['p', 'n'] }, null],
  ])('belong to %s: %s', (_name, options, owner) => {
    const w = world(options);
    expect(w.controls.owner()?.id ?? null).toBe(owner);
    expect(w.controls.placement()?.owner.id ?? null).toBe(owner);
  });

  it.each([
    // A click on the zoom control zooms by 1.25, with Shift by 0.8; on the turn control it turns 45 degrees.
    ['zoom', false, 'contentZoom', 1.25],
    ['zoom', true, 'contentZoom', 0.8],
    ['rotate', false, 'rotation', QUARTER],
    ['rotate', true, 'rotation', -QUARTER],
  ] as const)('a %s click with Shift %s sets %s to %d as one step', (control, shift, field, value) => {
    const w = world();
    w.drag(control, null, shift);
    expect(w.picture[field]).toBeCloseTo(value, 9);
    expect([w.history.undoDepth(), w.doc.dirty]).toEqual([1, true]);
  });

  it('ignores a zoom drag within 2 px, then multiplies the zoom by e for 125 px right, never beyond 8', () => {
    const w = world();
    w.controls.start('zoom', w.picture, { x: 450, y: 300 }, { x: 450, y: 300 });
    const running = w.input.interaction;
    if (running?.kind !== 'controlZoom') throw new Error('no zoom drag');
    expect(w.controls.drag(running, { x: 452, y: 300 }, { x: 452, y: 300 }, false)).toBe(false);
    expect(w.controls.drag(running, { x: 575, y: 300 }, { x: 575, y: 300 }, false)).toBe(true);
    expect(w.picture.contentZoom).toBeCloseTo(Math.E, 9);
    w.controls.drag(running, { x: 2000, y: 300 }, { x: 2000, y: 300 }, false);
    expect(w.picture.contentZoom).toBe(8);
    w.controls.release(running, false);
    expect(w.history.undoDepth()).toBe(1);
  });

  it('lands a Shift turn drag on a multiple of 45 degrees', () => {
    const w = world();
    // From the right edge to straight below the centre: 90 degrees, rounded from 80.
    w.drag('rotate', { x: 400 + 50 * Math.cos(1.4), y: 300 + 50 * Math.sin(1.4) }, true);
    expect(w.picture.rotation).toBeCloseTo(Math.PI / 2, 9);
  });

  it('mirrors at once as one step, and resets only a changed picture', () => {
    const w = world();
    w.controls.start('resetImage', w.picture, { x: 0, y: 0 }, { x: 0, y: 0 });
    expect([w.history.undoDepth(), w.events]).toEqual([0, []]);
    w.controls.start('flip', w.picture, { x: 0, y: 0 }, { x: 0, y: 0 });
    expect([w.picture.flipX, w.history.undoDepth(), w.events]).toEqual([true, 1, ['change', 'cursor']]);
    w.picture.contentZoom = 2;
    w.controls.start('resetImage', w.picture, { x: 0, y: 0 }, { x: 0, y: 0 });
    expect([w.picture.contentZoom, w.history.undoDepth()]).toEqual([1, 2]);
  });

  it('pans only zoomed content, mirrored for a flipped picture, and records no step for a still pan', () => {
    const w = world();
    w.controls.start('move', w.picture, { x: 400, y: 300 }, { x: 400, y: 300 });
    expect(w.input.interaction).toBeNull();
    w.picture.contentZoom = 2;
    w.picture.flipX = true;
    // 10 left and 5 down from the press moves the mirrored content 10 right.
    w.drag('move', { x: 440, y: 305 });
    expect(w.picture.contentOffset).toEqual({ x: 10, y: 5 });
    expect(w.history.undoDepth()).toBe(1);
    w.drag('move', { x: 450, y: 300 });
    expect(w.history.undoDepth()).toBe(1);
  });
});

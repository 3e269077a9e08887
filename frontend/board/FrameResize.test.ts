import { describe, expect, it } from 'vitest';
import type { Point } from '../model/geometry.ts';
import { board, card } from '../test/itemFixtures.ts';
import { BoardHistory } from './BoardHistory.ts';
import { FrameResize } from './FrameResize.ts';
import type { Interaction } from './Interaction.ts';

// A frame resize on an 800 x 600 view whose canvas points are board points,
// over a 100 x 50 picture p at (400, 300) and a note n; the right-edge
// handle 3 sits at (450, 300).
function world(selected: string[] = ['p']) {
  const doc = board(card('p', 400, 300), card('n', 100, 100, 'note'));
  doc.selection = new Set(selected);
  const history = new BoardHistory({ scene: () => doc, focusState: () => null, onDocumentChanged: () => {} });
  const input: { interaction: Interaction | null } = { interaction: null };
  const events: string[] = [];
  const frame = new FrameResize({
    scene: () => doc,
    input,
    history,
    screenPoint: (p) => ({ ...p }),
    viewport: () => ({ width: 800, height: 600 }),
    onCursorChange: () => events.push('cursor'),
    onChange: () => events.push('change'),
  });
  const clicks: string[] = [];
  const press = (p: Point) => frame.press(p, p, (key) => clicks.push(key));
  // A drag of handle 3 from its point to x, released.
  const dragRightEdge = (x: number) => {
    press({ x: 450, y: 300 });
    const drag = input.interaction;
    if (drag?.kind !== 'frameScale') throw new Error(`no handle drag: ${drag?.kind}`);
    frame.drag(drag, { x, y: 300 }, false);
    input.interaction = null;
    frame.release(drag);
  };
  const picture = () => doc.item('p');
  return { doc, history, input, events, frame, clicks, press, dragRightEdge, picture };
}

describe('FrameResize', () => {
  it.each([
    ['nothing selected', [], false],
    ['two items selected', ['p', 'n'], false],
    ['a note selected', ['n'], false],
    ['one picture selected', ['p'], true],
  ])('starts with %s: %s', (_name, selected, started) => {
    const w = world(selected);
    w.input.interaction = { kind: 'marquee', start: { x: 0, y: 0 }, base: new Set(), additive: false, moved: false };
    expect([w.frame.begin(), w.frame.active]).toEqual([started, started]);
    expect(w.input.interaction === null).toBe(started);
  });

  it('makes one step of two handle drags and Apply, whose undo restores the picture before the first drag', () => {
    const w = world();
    w.frame.begin();
    w.dragRightEdge(500);
    expect([w.picture()?.size.width, w.picture()?.center.x, w.clicks]).toEqual([150, 425, ['frame-handle-3']]);
    // The second drag starts where the first left the handle.
    w.press({ x: 500, y: 300 });
    const drag = w.input.interaction;
    if (drag?.kind !== 'frameScale') throw new Error('no second drag');
    w.frame.drag(drag, { x: 550, y: 300 }, false);
    w.frame.release(drag);
    expect(w.picture()?.size.width).toBe(200);
    // Apply sits 14 px under the card's screen bounds.
    const bar = w.frame.confirmBar();
    expect(bar).not.toBeNull();
    w.events.length = 0;
    w.press({ x: (bar?.apply.x ?? 0) + 2, y: (bar?.apply.y ?? 0) + 2 });
    expect([w.frame.active, w.history.undoDepth(), w.doc.dirty, w.events]).toEqual([false, 1, true, ['cursor', 'change']]);
    w.history.replay('undo');
    expect([w.picture()?.size.width, w.picture()?.center.x]).toEqual([100, 400]);
  });

  it('puts the picture back on cancel, the running drag first, and records nothing', () => {
    const w = world();
    w.frame.begin();
    w.dragRightEdge(500);
    w.press({ x: 500, y: 300 });
    const drag = w.input.interaction;
    if (drag?.kind !== 'frameScale') throw new Error('no drag');
    w.frame.drag(drag, { x: 600, y: 300 }, false);
    w.frame.cancel();
    expect([w.picture()?.size.width, w.picture()?.center.x, w.input.interaction, w.frame.pending]).toEqual([100, 400, null, null]);
    expect([w.frame.active, w.history.stepOpen, w.history.undoDepth(), w.doc.dirty]).toEqual([false, false, 0, false]);
  });

  it('changes nothing for a still handle press, and a press off the handles leaves the mode', () => {
    const w = world();
    w.frame.begin();
    w.dragRightEdge(450);
    expect([w.picture()?.size.width, w.frame.pending, w.history.stepOpen, w.frame.confirmBar()]).toEqual([100, null, false, null]);
    w.press({ x: 10, y: 10 });
    expect([w.frame.active, w.history.undoDepth()]).toEqual([false, 0]);
  });

  it('answers Enter without a change by leaving the mode: confirm without a pending change cancels', () => {
    const w = world();
    w.frame.begin();
    w.frame.confirm();
    expect([w.frame.active, w.history.undoDepth(), w.doc.dirty]).toEqual([false, 0, false]);
  });

  it.each([
    ['no pointer', null, 'default'],
    ['the right-edge handle', { x: 452, y: 301 }, 'ew-resize'],
    ['the bottom-right handle', { x: 450, y: 325 }, 'nwse-resize'],
    ['8 px from a handle', { x: 450, y: 308 }, 'ew-resize'],
    ['9 px from any handle', { x: 459, y: 300 }, 'default'],
    ['the middle of the card', { x: 400, y: 300 }, 'default'],
  ])('shows the cursor over %s', (_name, p, cursor) => {
    const w = world();
    w.frame.begin();
    expect(w.frame.cursorAt(p)).toBe(cursor);
  });

  it('shows the pointer over Apply and Cancel once a change is pending', () => {
    const w = world();
    w.frame.begin();
    w.dragRightEdge(500);
    const bar = w.frame.confirmBar();
    if (!bar) throw new Error('no bar');
    expect([bar.apply, bar.cancel].map((r) => w.frame.cursorAt({ x: r.x + 1, y: r.y + 1 }))).toEqual(['pointer', 'pointer']);
    w.press({ x: bar.cancel.x + 1, y: bar.cancel.y + 1 });
    expect([w.frame.active, w.picture()?.size.width]).toEqual([false, 100]);
  });
});

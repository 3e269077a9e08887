import { describe, expect, it } from 'vitest';
import type { Point } from '../model/geometry.ts';
import { board, card } from '../test/itemFixtures.ts';
import { BoardHistory } from './BoardHistory.ts';
import { BoardHover, GREEN_HANDLE_TOOLTIP, KNOB_TOOLTIP, type CursorTarget } from './BoardHover.ts';
import { BoardImageControls } from './BoardImageControls.ts';
import { createBoardInputState } from './BoardInputState.ts';
import { rotateCursor, zoomCursor } from './cursors.ts';
import { FrameResize } from './FrameResize.ts';
import { knobPoint } from './selectionGeometry.ts';

// A canvas stand-in counting its cursor and tooltip writes.
class FakeCanvas implements CursorTarget {
  private cursorValue = '';
  private readonly attributes = new Map<string, string>();
  writes = 0;
  readonly style = {
    get cursor(): string {
      return canvasOf(this).cursorValue;
    },
    set cursor(value: string) {
      const canvas = canvasOf(this);
      canvas.cursorValue = value;
      canvas.writes++;
    },
  };
  constructor() {
    owners.set(this.style, this);
  }
  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }
  setAttribute(name: string, value: string): void {
    this.attributes.set(name, value);
    this.writes++;
  }
  hasAttribute(name: string): boolean {
    return this.attributes.has(name);
  }
  removeAttribute(name: string): void {
    this.attributes.delete(name);
    this.writes++;
  }
}
const owners = new WeakMap<object, FakeCanvas>();
function canvasOf(style: object): FakeCanvas {
  const canvas = owners.get(style);
  if (!canvas) throw new Error('no canvas');
  return canvas;
}

// The hover of an 800 x 600 view at zoom 1 whose canvas points are board
// points, over a selected 200 x 100 picture p at (400, 300): handle 3 at
// (500, 300), the green handle at (500, 350), the top edge at y = 250.
function world(flags: { locked?: boolean; tooltips?: boolean; suppressed?: boolean } = {}) {
  const doc = board(card('p', 400, 300));
  doc.items[0].size = { width: 200, height: 100 };
  doc.selection = new Set(['p']);
  const history = new BoardHistory({ scene: () => doc, focusState: () => null, onDocumentChanged: () => {} });
  const input = { ...createBoardInputState(), boardLocked: flags.locked ?? false };
  const screenPoint = (p: Point) => ({ ...p });
  const viewport = () => ({ width: 800, height: 600 });
  const noop = () => {};
  const frameResize = new FrameResize({ scene: () => doc, input, history, screenPoint, viewport, onCursorChange: noop, onChange: noop });
  const imageControls = new BoardImageControls({
    scene: () => doc,
    input,
    history,
    screenPoint,
    viewport,
    canShow: () => !input.boardLocked && !frameResize.active,
    overlayRect: () => null,
    onCursorChange: noop,
    onChange: noop,
  });
  const canvas = new FakeCanvas();
  let draws = 0;
  const hover = new BoardHover({
    scene: () => doc,
    input,
    target: canvas,
    boardPoint: (p) => ({ ...p }),
    screenPoint,
    frameResize,
    imageControls,
    isActive: () => true,
    isChromeSuppressed: () => flags.suppressed ?? false,
    showTooltips: () => flags.tooltips ?? true,
    invalidate: () => draws++,
  });
  const at = (p: Point) => {
    input.lastPointer = p;
    hover.update(p);
  };
  return { doc, input, frameResize, imageControls, canvas, hover, at, draws: () => draws };
}

const TOP_KNOB = knobPoint({ center: { x: 400, y: 300 }, size: { width: 200, height: 100 }, rotation: 0 }, 0, 1) as Point;

describe('BoardHover', () => {
  it.each([
    // Over the selection frame of a picture.
    ['on the right-edge handle', {}, { x: 503, y: 300 }, 'ew-resize'],
    ['on the green handle', {}, { x: 500, y: 350 }, 'nwse-resize'],
    ['on the top knob', {}, TOP_KNOB, rotateCursor],
    ['on the frame band', {}, { x: 350, y: 252 }, 'grab'],
    ['inside the frame', {}, { x: 400, y: 300 }, 'default'],
    // Off the frame, the held gesture keys and the lock choose.
    ['off the frame', {}, { x: 50, y: 500 }, 'default'],
    ['off the frame with the pan key held', { panHeld: true }, { x: 50, y: 500 }, 'grab'],
    ['off the frame with Z held', { zoomGesture: true }, { x: 50, y: 500 }, zoomCursor],
    ['off the frame with R held', { rotateGesture: true }, { x: 50, y: 500 }, rotateCursor],
    ['on a locked board, even on a handle', { boardLocked: true }, { x: 503, y: 300 }, 'grab'],
  ])('shows the cursor %s', (_name, state, p, cursor) => {
    const w = world();
    Object.assign(w.input, state);
    w.at(p);
    expect(w.canvas.style.cursor).toBe(cursor);
  });

  it.each([
    ['a pan', { kind: 'pan' }, 'grabbing'],
    ['a content pan before it moved', { kind: 'contentPan', didChange: false }, 'grab'],
    ['a content pan that moved', { kind: 'contentPan', didChange: true }, 'grabbing'],
    ['a scale by handle 0', { kind: 'scale', handle: 0 }, 'nwse-resize'],
    ['a zoom drag', { kind: 'zoomDrag' }, zoomCursor],
    ['a move, over a handle', { kind: 'move' }, 'ew-resize'],
  ])('keeps the cursor of %s whatever it is over', (_name, interaction, cursor) => {
    const w = world();
    w.input.lastPointer = { x: 503, y: 300 };
    w.input.interaction = interaction as never;
    w.hover.syncCursor();
    expect(w.hover.cursor()).toBe(cursor);
    expect(w.canvas.style.cursor).toBe(cursor);
  });

  it('shows the handle tooltips unless tooltips are off or the board is locked, writing only changes', () => {
    const w = world();
    w.at({ x: 500, y: 350 });
    expect(w.canvas.getAttribute('title')).toBe(GREEN_HANDLE_TOOLTIP);
    w.at(TOP_KNOB);
    expect(w.canvas.getAttribute('title')).toBe(KNOB_TOOLTIP);
    const writes = w.canvas.writes;
    w.at({ x: TOP_KNOB.x + 1, y: TOP_KNOB.y });
    expect(w.canvas.writes).toBe(writes);
    w.at({ x: 50, y: 500 });
    expect(w.canvas.hasAttribute('title')).toBe(false);
    for (const flags of [{ tooltips: false }, { locked: true }]) {
      const other = world(flags);
      other.at(TOP_KNOB);
      expect(other.canvas.hasAttribute('title')).toBe(false);
    }
  });

  it('follows the hovered image control, redrawing on a change only, and drops it on leaving unless a drag runs', () => {
    const w = world();
    const placed = w.imageControls.placement();
    const zoom = placed?.placement.buttons.find((b) => b.control === 'zoom');
    if (!zoom) throw new Error('no zoom control');
    const onZoom = { x: zoom.rect.x + zoom.rect.width / 2, y: zoom.rect.y + zoom.rect.height / 2 };
    w.at(onZoom);
    w.at({ x: onZoom.x + 1, y: onZoom.y });
    expect([w.hover.control, w.draws(), w.canvas.style.cursor, w.canvas.getAttribute('title') !== null]).toEqual(['zoom', 1, 'default', true]);
    w.input.interaction = { kind: 'pan' } as never;
    w.hover.leave();
    expect(w.hover.control).toBe('zoom');
    w.input.interaction = null;
    w.hover.leave();
    expect([w.hover.control, w.draws(), w.canvas.hasAttribute('title')]).toEqual([null, 2, false]);
  });

  it('leaves the cursor to frame resize while it runs, and shows the default in click-through mode', () => {
    const w = world();
    w.frameResize.begin();
    w.at({ x: 350, y: 252 });
    expect(w.canvas.style.cursor).toBe('default');
    w.at({ x: 503, y: 300 });
    expect([w.canvas.style.cursor, w.canvas.hasAttribute('title')]).toEqual(['ew-resize', false]);
    const suppressed = world({ suppressed: true });
    suppressed.at({ x: 503, y: 300 });
    expect(suppressed.canvas.style.cursor).toBe('default');
  });
});

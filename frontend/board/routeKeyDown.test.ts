import { describe, expect, it } from 'vitest';
import { routeKeyDown, type KeyDownFacts } from './routeKeyDown.ts';

const base: KeyDownFacts = {
  key: 'x',
  shift: false,
  alt: false,
  ctrl: false,
  meta: false,
  frameResize: false,
  loneNoteSelected: false,
  hasRouter: true,
  boardLocked: false,
  isGestureKey: false,
};
const f = (over: Partial<KeyDownFacts>): KeyDownFacts => ({ ...base, ...over });

describe('routeKeyDown', () => {
  it.each([
    // The view's own keys come first.
    ['Escape in frame resize', f({ key: 'Escape', frameResize: true }), { kind: 'cancelFrameResize' }],
    ['Enter in frame resize, even on a lone note', f({ key: 'Enter', frameResize: true, loneNoteSelected: true }), { kind: 'finishFrameResize' }],
    ['an arrow in frame resize does nothing', f({ key: 'ArrowLeft', frameResize: true }), { kind: 'none' }],
    ['Shift+arrow in frame resize without a router does nothing', f({ key: 'ArrowUp', shift: true, frameResize: true, hasRouter: false }), { kind: 'none' }],
    ['Enter on a lone note', f({ key: 'Enter', loneNoteSelected: true }), { kind: 'editNote' }],
    ['Shift+Enter on a lone note', f({ key: 'Enter', shift: true, loneNoteSelected: true }), { kind: 'editNote' }],
    ['Alt+Enter on a lone note goes on', f({ key: 'Enter', alt: true, loneNoteSelected: true }), { kind: 'router', nudge: null }],
    ['a gesture key is never routed', f({ key: 'r', isGestureKey: true }), { kind: 'none' }],
    // The router gets plain keys, arrows with a nudge to fall back on.
    ['Delete with a router', f({ key: 'Delete' }), { kind: 'router', nudge: null }],
    ['an arrow with a router', f({ key: 'ArrowLeft' }), { kind: 'router', nudge: { x: -1, y: 0 } }],
    ['Shift+arrow with a router', f({ key: 'ArrowDown', shift: true }), { kind: 'router', nudge: { x: 0, y: 10 } }],
    ['Alt+arrow reaches the router but never nudges', f({ key: 'ArrowUp', alt: true }), { kind: 'router', nudge: null }],
    // Without a router, or locked.
    ['an arrow without a router', f({ key: 'ArrowRight', hasRouter: false }), { kind: 'nudge', vector: { x: 1, y: 0 } }],
    ['Delete without a router', f({ key: 'Delete', hasRouter: false }), { kind: 'none' }],
    ['a locked board skips the router and never nudges', f({ key: 'ArrowRight', boardLocked: true }), { kind: 'none' }],
    ['Delete on a locked board', f({ key: 'Delete', boardLocked: true }), { kind: 'none' }],
    // Ctrl and Meta keys: the application's, or the item clipboard without one.
    ['Ctrl+C with a router', f({ key: 'c', ctrl: true }), { kind: 'none' }],
    ['Ctrl+C without a router', f({ key: 'c', ctrl: true, hasRouter: false }), { kind: 'copy' }],
    ['Meta+V without a router', f({ key: 'v', meta: true, hasRouter: false }), { kind: 'paste' }],
    ['Ctrl+Shift+V without a router', f({ key: 'V', ctrl: true, shift: true, hasRouter: false }), { kind: 'paste' }],
    ['Ctrl+Alt+C without a router', f({ key: 'c', ctrl: true, alt: true, hasRouter: false }), { kind: 'none' }],
    ['Ctrl+arrow never nudges', f({ key: 'ArrowLeft', ctrl: true, hasRouter: false }), { kind: 'none' }],
  ])('%s', (_name, facts, expected) => {
    expect(routeKeyDown(facts)).toEqual(expected);
  });
});

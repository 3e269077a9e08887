import { describe, expect, it } from 'vitest';
import { createBoardInputState } from './BoardInputState.ts';
import { gestureKeyOf, isPanHeld, modifierOfKey, trackKey, type TrackedKeyEvent } from './keyTracking.ts';

const key = (k: string, flags: Partial<TrackedKeyEvent> = {}): TrackedKeyEvent => ({
  key: k,
  shiftKey: false,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  ...flags,
});
const none = { shift: false, alt: false, ctrl: false, meta: false };

describe('modifierOfKey', () => {
  it.each([
    ['Shift', 'shift'],
    ['Alt', 'alt'],
    ['AltGraph', 'alt'],
    ['Control', 'ctrl'],
    ['Meta', 'meta'],
    ['OS', 'meta'],
    ['a', null],
    ['CapsLock', null],
  ])('%s names %s', (k, expected) => {
    expect(modifierOfKey(k)).toBe(expected);
  });
});

describe('isPanHeld', () => {
  it.each([
    [null, { ...none, alt: true }, [], false],
    ['alt', { ...none, alt: true }, [], true],
    ['shift', { ...none, shift: true }, [], true],
    ['ctrl', { ...none, meta: true }, [], true],
    ['cmd', { ...none, ctrl: true }, [], true],
    ['cmd', none, [], false],
    ['space', none, ['space'], true],
    ['space', { ...none, shift: true }, ['x'], false],
  ])('binding %s with %o and keys %o: %s', (binding, flags, keys, expected) => {
    expect(isPanHeld(binding, flags, new Set(keys))).toBe(expected);
  });
});

describe('gestureKeyOf', () => {
  it.each([
    [key('r'), 'r'],
    [key('Z', { shiftKey: true }), 'z'],
    // Cyrillic and Greek letters on the R and Z positions.
    [{ ...key('к'), code: 'KeyR' }, 'r'],
    [{ ...key('ζ'), code: 'KeyZ' }, 'z'],
    // A Latin letter on another layout's Z position is that letter.
    [{ ...key('y'), code: 'KeyZ' }, null],
    [key('x'), null],
  ])('%o is %s', (event, expected) => {
    expect(gestureKeyOf(event)).toBe(expected);
  });
});

describe('trackKey', () => {
  it('tracks modifiers by their own physical keys; the other Shift still down keeps Shift held', () => {
    const held = createBoardInputState();
    expect(trackKey(held, key('AltGraph', { altKey: true, code: 'AltRight' }), true, 'space', false).changed).toBe(true);
    expect(held.modifiers.alt).toBe(true);
    trackKey(held, key('Shift', { shiftKey: true, altKey: true, code: 'ShiftLeft' }), true, 'space', false);
    trackKey(held, key('Shift', { shiftKey: true, altKey: true, code: 'ShiftRight' }), true, 'space', false);
    // The left Shift comes up while the right one is still down.
    expect(trackKey(held, key('Shift', { shiftKey: true, altKey: true, code: 'ShiftLeft' }), false, 'space', false).changed).toBe(false);
    expect(held.modifiers.shift).toBe(true);
    trackKey(held, key('Shift', { altKey: true, code: 'ShiftRight' }), false, 'space', false);
    expect(held.modifiers).toEqual({ shift: false, alt: true, ctrl: false, meta: false });
  });

  // WebKitGTK reports a modifier's own key up with its flag still set.
  it.each([
    ['Shift', 'ShiftLeft', 'shiftKey', 'shift'],
    ['Alt', 'AltLeft', 'altKey', 'alt'],
    ['Control', 'ControlRight', 'ctrlKey', 'ctrl'],
  ] as const)('%s released with its own flag still set is released', (name, code, flag, modifier) => {
    const held = createBoardInputState();
    trackKey(held, key(name, { [flag]: true, code }), true, modifier, false);
    expect([held.modifiers[modifier], held.panHeld]).toEqual([true, true]);
    const change = trackKey(held, key(name, { [flag]: true, code }), false, modifier, false);
    expect(change).toEqual({ changed: true, panChanged: true });
    expect([held.modifiers[modifier], held.panHeld]).toEqual([false, false]);
  });

  it('the flags of other keys mend a modifier whose own key event was missed', () => {
    const held = createBoardInputState();
    trackKey(held, key('Shift', { shiftKey: true, code: 'ShiftLeft' }), true, 'shift', false);
    // Shift came up while the window was elsewhere.
    trackKey(held, key('a', { code: 'KeyA' }), true, 'shift', false);
    expect([held.modifiers.shift, held.panHeld]).toEqual([false, false]);
    // Ctrl went down while the window was elsewhere, and comes up here.
    trackKey(held, key('b', { code: 'KeyB', ctrlKey: true }), true, 'shift', false);
    expect(held.modifiers.ctrl).toBe(true);
    trackKey(held, key('Control', { code: 'ControlLeft', ctrlKey: true }), false, 'shift', false);
    expect(held.modifiers.ctrl).toBe(false);
  });

  it('holds the pan key by its name and reports its changes', () => {
    const held = createBoardInputState();
    expect(trackKey(held, key(' '), true, 'space', false)).toEqual({ changed: true, panChanged: true });
    expect(trackKey(held, key(' '), true, 'space', false)).toEqual({ changed: false, panChanged: false });
    expect(trackKey(held, key(' '), false, 'space', false)).toEqual({ changed: true, panChanged: true });
    expect(held.pressedKeys.size).toBe(0);
  });

  it('a modifier pan binding follows the held modifier', () => {
    const held = createBoardInputState();
    trackKey(held, key('Shift', { shiftKey: true }), true, 'shift', false);
    expect(held.panHeld).toBe(true);
    trackKey(held, key('Shift'), false, 'shift', false);
    expect(held.panHeld).toBe(false);
  });

  it.each([
    // [event, locked, rotate held after key down, zoom held after key down]
    [key('r'), false, true, false],
    [key('z'), false, false, true],
    [key('r'), true, false, false],
    [key('z'), true, false, true],
    [key('z', { ctrlKey: true }), false, false, false],
    [key('r', { metaKey: true }), false, false, false],
    [key('z', { altKey: true }), false, false, false],
  ])('R and Z: %o locked %s', (event, locked, rotate, zoom) => {
    const held = createBoardInputState();
    trackKey(held, event, true, 'space', locked);
    expect([held.rotateGesture, held.zoomGesture]).toEqual([rotate, zoom]);
  });

  it('a key up clears R and Z even with modifiers held', () => {
    const held = createBoardInputState();
    trackKey(held, key('r'), true, 'space', false);
    trackKey(held, key('z'), true, 'space', false);
    trackKey(held, key('R', { ctrlKey: true, shiftKey: true }), false, 'space', false);
    trackKey(held, key('z', { altKey: true }), false, 'space', false);
    expect([held.rotateGesture, held.zoomGesture]).toEqual([false, false]);
  });
});

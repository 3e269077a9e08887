import { describe, expect, it } from 'vitest';
import { isTabKey, keyNameFromEvent, latinKeyNameFromEvent } from './keyNames.ts';

describe('keyNameFromEvent', () => {
  it.each([
    // Keys with a name of their own.
    [' ', 'space'],
    ['Spacebar', 'space'],
    ['+', 'plus'],
    ['Delete', 'delete'],
    ['Backspace', 'delete'],
    ['Escape', 'esc'],
    ['Esc', 'esc'],
    ['Enter', 'return'],
    ['Tab', 'tab'],
    ['ArrowLeft', 'left'],
    ['ArrowRight', 'right'],
    ['ArrowUp', 'up'],
    ['ArrowDown', 'down'],
    ['F1', 'f1'],
    ['F5', 'f5'],
    ['F20', 'f20'],
    // Any single character, in lower case; Shift only shows in the key value.
    ['Z', 'z'],
    ['z', 'z'],
    ['#', '#'],
    ['[', '['],
    ['0', '0'],
    ['Я', 'я'],
    ['à', 'à'],
    ['𝒜', '𝒜'],
    // No name: modifiers, navigation and editing keys, dead keys.
    ['F21', null],
    ['F0', null],
    ['Home', null],
    ['PageUp', null],
    ['Shift', null],
    ['Control', null],
    ['AltGraph', null],
    ['Dead', null],
    ['Unidentified', null],
    ['', null],
    ['ab', null],
  ])('%j is named %j', (key, name) => {
    expect(keyNameFromEvent({ key, code: 'KeyA' })).toBe(name);
  });

  it('names Shift+Tab as WebKitGTK reports it', () => {
    expect(keyNameFromEvent({ key: 'Unidentified', code: 'Tab', keyCode: 9 })).toBe('tab');
    expect(keyNameFromEvent({ key: 'Unidentified', code: '', keyCode: 0 })).toBeNull();
  });

  it('reads no name from the prototype', () => {
    expect(keyNameFromEvent({ key: 'constructor' })).toBeNull();
    expect(keyNameFromEvent({ key: 'toString' })).toBeNull();
  });
});

describe('latinKeyNameFromEvent', () => {
  it.each([
    // A letter outside a–z on a letter key stands for that key's Latin letter.
    ['KeyZ', 'я', 'z'],
    ['KeyF', 'а', 'f'],
    ['KeyR', 'ρ', 'r'],
    ['KeyZ', 'ז', 'z'],
    // Latin letters keep their own name, wherever the layout puts them.
    ['KeyY', 'z', null],
    ['KeyW', 'Z', null],
    // Not a letter key, or not a letter.
    ['Digit0', 'à', null],
    ['Semicolon', 'ö', null],
    ['KeyA', '1', null],
    ['KeyA', 'Dead', null],
    ['', 'я', null],
    [undefined, 'я', null],
  ])('code %j with key %j falls back to %j', (code, key, name) => {
    expect(latinKeyNameFromEvent({ key, code })).toBe(name);
  });
});

describe('isTabKey', () => {
  it.each([
    [{ key: 'Tab', keyCode: 9 }, true],
    [{ key: 'Tab' }, true],
    // Shift+Tab as WebKitGTK reports it.
    [{ key: 'Unidentified', keyCode: 9 }, true],
    [{ key: 'Unidentified', keyCode: 0 }, false],
    [{ key: 'Unidentified' }, false],
    // Only an unnamed key falls back to its code.
    [{ key: 'i', keyCode: 9 }, false],
    [{ key: 'Enter', keyCode: 13 }, false],
    [{ key: 'tab', keyCode: 0 }, false],
  ])('%j is Tab: %j', (event, expected) => {
    expect(isTabKey(event)).toBe(expected);
  });
});

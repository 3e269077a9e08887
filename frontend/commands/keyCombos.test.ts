import { describe, expect, it } from 'vitest';
import { COMMANDS, defaultCombo } from './commandRegistry.ts';
import {
  canonicalCombo,
  combosForEvent,
  displayCombo,
  displayGesture,
  formatCombo,
  hostHotkeyCombo,
  isCmdCtrlCombo,
  isViewKeyCombo,
  menuAccelerator,
  parseCombo,
} from './keyCombos.ts';
import { ShortcutStore } from './ShortcutStore.ts';
import { MemoryStorage } from './pageStorage.ts';
import { keyEvent } from '../test/keyEvents.ts';

describe('formatCombo', () => {
  it.each([
    [['shift', 'cmd'], 'O', 'cmd+shift+o'],
    [['ctrl', 'alt'], 'i', 'alt+ctrl+i'],
    [['ctrl', 'shift', 'alt', 'cmd'], 'k', 'cmd+alt+shift+ctrl+k'],
    // Duplicates and names other than the four modifiers are dropped.
    [['alt', 'alt', 'meta', 'Cmd'], 'x', 'alt+x'],
    [[], 'Delete', 'delete'],
  ])('%j with %j gives %j', (modifiers, key, combo) => {
    expect(formatCombo(modifiers, key)).toBe(combo);
  });
});

describe('parseCombo and canonicalCombo', () => {
  it.each([
    // Valid: modifiers come back in canonical order.
    ['cmd+shift+o', ['cmd', 'shift'], 'o', 'cmd+shift+o'],
    ['ctrl+alt+delete', ['alt', 'ctrl'], 'delete', 'alt+ctrl+delete'],
    ['shift+cmd+S', ['cmd', 'shift'], 'S', 'cmd+shift+s'],
    ['plus', [], 'plus', 'plus'],
    ['cmd+cmd+s', ['cmd'], 's', 'cmd+s'],
    // Unknown modifiers: parsing drops them (stored texts stay readable),
    // but such a text is no combination to store.
    ['meta+x', [], 'x', null],
    ['Cmd+x', [], 'x', null],
    ['cmd++x', ['cmd'], 'x', null],
  ])('%j parses to %j with key %j; canonical %j', (text, modifiers, key, canonical) => {
    expect(parseCombo(text)).toEqual({ modifiers, key });
    expect(canonicalCombo(text)).toBe(canonical);
  });

  it.each([[''], ['cmd+'], ['+'], [null], [undefined]])('%j does not parse', (text) => {
    expect(parseCombo(text)).toBeNull();
    expect(canonicalCombo(text)).toBeNull();
  });
});

describe('combination predicates and display', () => {
  it.each([
    // text, view key, cmd and ctrl, display, host form
    ['delete', true, false, 'Del', 'delete'],
    ['alt+z', true, false, 'Alt+Z', 'alt+z'],
    ['shift+plus', true, false, 'Shift++', 'shift+plus'],
    ['cmd+o', false, false, 'Ctrl+O', 'ctrl+o'],
    ['alt+ctrl+i', false, false, 'Ctrl+Alt+I', 'ctrl+alt+i'],
    ['cmd+ctrl+f', false, true, 'Ctrl+F', 'ctrl+f'],
    ['cmd+alt+up', false, false, 'Ctrl+Alt+Up', 'ctrl+alt+up'],
    ['cmd+shift+tab', false, false, 'Ctrl+Shift+Tab', 'ctrl+shift+tab'],
    ['cmd+shift+alt+k', false, false, 'Ctrl+Alt+Shift+K', 'ctrl+alt+shift+k'],
    ['cmd+f5', false, false, 'Ctrl+F5', 'ctrl+f5'],
    ['esc', true, false, 'Esc', 'esc'],
    ['space', true, false, 'Space', 'space'],
    ['return', true, false, 'Enter', 'return'],
    ['[', true, false, '[', '['],
    ['constructor', true, false, 'CONSTRUCTOR', 'constructor'],
    // Nothing to show.
    ['', false, false, '—', null],
    [null, false, false, '—', null],
    ['cmd+', false, false, '—', null],
  ])('%j: view key %s, cmd and ctrl %s, shown %j, host %j', (text, isView, isCmdCtrl, shown, host) => {
    expect(isViewKeyCombo(text)).toBe(isView);
    expect(isCmdCtrlCombo(text)).toBe(isCmdCtrl);
    expect(displayCombo(text)).toBe(shown);
    expect(hostHotkeyCombo(text)).toBe(host);
  });

  it.each([
    ['alt', 'Alt'],
    ['cmd', 'Ctrl'],
    ['ctrl', 'Ctrl'],
    ['shift', 'Shift'],
    ['space', 'Space'],
    ['delete', 'Del'],
    ['esc', 'Esc'],
    ['return', 'Enter'],
    ['tab', 'Tab'],
    ['plus', '+'],
    ['z', 'Z'],
    ['f5', 'F5'],
    ['toString', 'TOSTRING'],
    ['', '—'],
    [null, '—'],
  ])('gesture binding %j shows as %j', (binding, shown) => {
    expect(displayGesture(binding)).toBe(shown);
  });
});

describe('menuAccelerator', () => {
  const defaults = COMMANDS.map((command) => ({ id: command.id, combo: defaultCombo(command) }));
  const withFlipBoard = (combo: string | null) =>
    defaults.map((entry) => (entry.id === 'flipBoard' ? { id: entry.id, combo } : entry));

  it.each([
    // With the defaults Toggle Fullscreen's cmd+ctrl+f hides behind Flip Board's cmd+f.
    ['fullscreen', defaults, ''],
    ['resizeFrame', defaults, ''],
    ['flipBoard', defaults, 'Ctrl+F'],
    ['clickThrough', defaults, 'Ctrl+Alt+I'],
    ['delete', defaults, 'Del'],
    // Once Flip Board gives up Ctrl+F, the accelerator shows again.
    ['fullscreen', withFlipBoard(null), 'Ctrl+F'],
    ['fullscreen', withFlipBoard('cmd+b'), 'Ctrl+F'],
  ])('%s shows %j', (id, all, shown) => {
    const combo = all.find((entry) => entry.id === id)!.combo;
    expect(menuAccelerator(id, combo, all)).toBe(shown);
  });

  it('shows nothing for a combination without host form and never hides one behind itself', () => {
    expect(menuAccelerator('open', 'cmd+', defaults)).toBe('');
    expect(menuAccelerator('fullscreen', 'cmd+ctrl+f', [{ id: 'fullscreen', combo: 'cmd+ctrl+f' }])).toBe('Ctrl+F');
    const twoCmdCtrl = [
      { id: 'fullscreen', combo: 'cmd+ctrl+f' },
      { id: 'flipBoard', combo: 'cmd+ctrl+f' },
    ];
    expect(menuAccelerator('fullscreen', 'cmd+ctrl+f', twoCmdCtrl)).toBe('Ctrl+F');
  });
});

describe('combosForEvent', () => {
  it.each([
    // Ctrl or the Windows key: the cmd form, the ctrl form, the ctrl-first form.
    [keyEvent('Z', 'ctrl+shift'), ['cmd+shift+z', 'shift+ctrl+z', 'ctrl+shift+z']],
    [keyEvent('i', 'ctrl+alt'), ['cmd+alt+i', 'alt+ctrl+i', 'ctrl+alt+i']],
    [keyEvent('Escape', 'ctrl+shift'), ['cmd+shift+esc', 'shift+ctrl+esc', 'ctrl+shift+esc']],
    [keyEvent('z', 'meta'), ['cmd+z', 'ctrl+z', 'ctrl+z']],
    [keyEvent('z', 'ctrl+meta'), ['cmd+z', 'ctrl+z', 'ctrl+z']],
    [keyEvent('I', 'ctrl+meta+alt+shift'), ['cmd+alt+shift+i', 'alt+shift+ctrl+i', 'ctrl+alt+shift+i']],
    // No Ctrl: one canonical form.
    [keyEvent('Backspace'), ['delete']],
    [keyEvent(' '), ['space']],
    [keyEvent('Z', 'alt+shift'), ['alt+shift+z']],
    [keyEvent('F5'), ['f5']],
    // Keys without a name give nothing.
    [keyEvent('Shift', 'shift'), []],
    [keyEvent('Control', 'ctrl'), []],
    [keyEvent('Dead'), []],
    // Shift that only typed a digit or symbol is also tried without it;
    // a letter keeps its Shift.
    [keyEvent('+', 'shift'), ['shift+plus', 'plus']],
    [keyEvent('#', 'shift'), ['shift+#', '#']],
    [keyEvent('0', 'ctrl+shift'), ['cmd+shift+0', 'shift+ctrl+0', 'ctrl+shift+0', 'cmd+0', 'ctrl+0']],
    [keyEvent('O', 'ctrl+shift'), ['cmd+shift+o', 'shift+ctrl+o', 'ctrl+shift+o']],
    [keyEvent(' ', 'shift'), ['shift+space']],
    // Another alphabet on a letter key also gives the key's Latin letter.
    [keyEvent('я', 'ctrl', 'KeyZ'), ['cmd+я', 'ctrl+я', 'ctrl+я', 'cmd+z', 'ctrl+z']],
    [keyEvent('Я', 'ctrl+shift', 'KeyZ'), ['cmd+shift+я', 'shift+ctrl+я', 'ctrl+shift+я', 'cmd+shift+z', 'shift+ctrl+z', 'ctrl+shift+z']],
    [keyEvent('à', 'ctrl', 'Digit0'), ['cmd+à', 'ctrl+à', 'ctrl+à']],
  ])('%j gives %j', (event, combos) => {
    expect(combosForEvent(event)).toEqual(combos);
  });

  it('never combines cmd and ctrl', () => {
    for (const held of ['ctrl', 'meta', 'ctrl+meta', 'ctrl+meta+alt+shift']) {
      for (const combo of combosForEvent(keyEvent('0', held))) expect(isCmdCtrlCombo(combo)).toBe(false);
    }
  });
});

describe('key events on other layouts', () => {
  // Key events as WebKitGTK delivers them under the given layout
  // (setxkbmap and xdotool under Xvfb): AltGr arrives without Ctrl or Alt.
  const store = new ShortcutStore({ storage: new MemoryStorage() });

  it.each([
    ['de', 'KeyY', 'z', 'ctrl', 'cmd+z', 'undo'],
    ['de', 'Digit0', '=', 'shift', 'shift+=', 'imageZoomIn'],
    ['de', 'Digit8', '[', '', '[', 'imageRotateLeft45'],
    ['de', 'Slash', '-', '', '-', 'imageZoomOut'],
    ['de', 'BracketRight', '+', 'ctrl', 'cmd+plus', null],
    ['fr', 'KeyW', 'z', 'ctrl', 'cmd+z', 'undo'],
    ['fr', 'Digit0', '0', 'ctrl+shift', 'cmd+shift+0', 'fitBoard'],
    ['fr', 'Digit0', 'à', 'ctrl', 'cmd+à', null],
    ['fr', 'Digit0', '0', 'shift', 'shift+0', 'resetImage'],
    ['fr', 'Equal', '=', '', '=', 'imageZoomIn'],
    ['fr', 'Digit6', '-', '', '-', 'imageZoomOut'],
    ['fr', 'Digit5', '[', '', '[', 'imageRotateLeft45'],
    ['ru', 'KeyZ', 'я', 'ctrl', 'cmd+я', 'undo'],
    ['ru', 'KeyF', 'а', '', 'а', 'flipH'],
    ['us', 'Equal', '+', 'shift', 'shift+plus', null],
  ])('%s: %s typing %j with %j records %j and runs %j', (_layout, code, key, held, recorded, id) => {
    const event = keyEvent(key, held, code);
    expect(combosForEvent(event)[0]).toBe(recorded);
    expect(store.commandForEvent(event)?.id ?? null).toBe(id);
  });

  it('never turns Ctrl+Shift+O into Open, even with Add Images unbound', () => {
    const unbound = new ShortcutStore({ storage: new MemoryStorage() });
    unbound.setCombo(null, 'loadImages');
    expect(unbound.commandForEvent(keyEvent('O', 'ctrl+shift', 'KeyO'))).toBeNull();
    expect(store.commandForEvent(keyEvent('O', 'ctrl+shift', 'KeyO'))).toEqual({ id: 'loadImages', combo: 'cmd+shift+o' });
  });
});

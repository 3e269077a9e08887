import { describe, expect, it } from 'vitest';
import { decideRecordedKey, gestureBindingFromEvent, type RecordingDecision } from './shortcutRecording.ts';
import { ShortcutStore } from './ShortcutStore.ts';
import { keyEvent } from '../test/keyEvents.ts';
import { seededStorage } from '../test/storageDoubles.ts';

function decide(id: string, isGesture: boolean, event: ReturnType<typeof keyEvent>, stored: Record<string, string> = {}): RecordingDecision {
  return decideRecordedKey(new ShortcutStore({ storage: seededStorage(stored) }), { id, isGesture }, event);
}

const keep = (status: string) => ({ kind: 'keep', status });

describe('a key pressed while recording a command', () => {
  it.each([
    // Valid: the first form of the press, the cmd form with Ctrl held.
    ['copy', keyEvent('C', 'ctrl+shift', 'KeyC'), { kind: 'setCombo', combo: 'cmd+shift+c' }],
    ['imageZoomIn', keyEvent('+', 'shift', 'Equal'), { kind: 'setCombo', combo: 'shift+plus' }],
    ['copy', keyEvent('k', 'meta', 'KeyK'), { kind: 'setCombo', combo: 'cmd+k' }],
    // A modifier alone has no key name.
    ['copy', keyEvent('Control', 'ctrl', 'ControlLeft'), keep('Invalid shortcut.')],
    ['copy', keyEvent('Shift', 'shift', 'ShiftLeft'), keep('Invalid shortcut.')],
    ['copy', keyEvent('Escape'), { kind: 'cancel' }],
    // Reserved, also by the host's form of a ctrl-first entry.
    ['copy', keyEvent('q', 'ctrl', 'KeyQ'), keep('Reserved by the OS or app menu.')],
    ['copy', keyEvent('w', 'ctrl', 'KeyW'), keep('Reserved by the OS or app menu.')],
    ['copy', keyEvent('ArrowUp', 'ctrl', 'ArrowUp'), keep('Reserved by the OS or app menu.')],
    ['copy', keyEvent('Escape', 'ctrl+shift', 'Escape'), { kind: 'cancel' }],
    ['copy', keyEvent('Delete', 'ctrl+alt', 'Delete'), keep('Reserved by the OS or app menu.')],
    ['copy', keyEvent('Tab', 'alt', 'Tab'), keep('Reserved by the OS or app menu.')],
    ['copy', keyEvent('F4', 'alt', 'F4'), keep('Reserved by the OS or app menu.')],
    // Taken by another command or by a drag.
    ['copy', keyEvent('s', 'ctrl', 'KeyS'), keep('Already used by “Save”.')],
    ['copy', keyEvent('z', '', 'KeyZ'), keep('Already used by the “Zoom” drag gesture.')],
    ['copy', keyEvent(' ', '', 'Space'), keep('Already used by the “Pan board” drag gesture.')],
    // The layout's other forms: German, French, Russian.
    ['copy', keyEvent('z', 'ctrl', 'KeyY'), keep('Already used by “Undo”.')],
    ['copy', keyEvent('=', 'shift', 'Digit0'), keep('Already used by “Zoom In”.')],
    ['copy', keyEvent('0', 'ctrl+shift', 'Digit0'), keep('Already used by “Fit Board to Window”.')],
    ['copy', keyEvent('à', 'ctrl', 'Digit0'), { kind: 'setCombo', combo: 'cmd+à' }],
    ['copy', keyEvent('я', 'ctrl', 'KeyZ'), keep('Already used by “Undo”.')],
    ['copy', keyEvent('а', '', 'KeyF'), keep('Already used by “Flip Image”.')],
    // A press whose other form is the recorded command itself is no conflict.
    ['imageZoomIn', keyEvent('=', 'shift', 'Digit0'), { kind: 'setCombo', combo: 'shift+=' }],
  ])('%s, %j', (id, event, expected) => {
    expect(decide(id, false, event)).toEqual(expected);
  });

  it('sees a moved command through its stored combination', () => {
    expect(decide('copy', false, keyEvent('я', 'ctrl', 'KeyZ'), { shortcutOverrides: '{"undo":"cmd+u"}' })).toEqual({
      kind: 'setCombo',
      combo: 'cmd+я',
    });
  });
});

describe('a key pressed while recording a drag gesture', () => {
  it.each([
    // Valid keys and modifiers.
    ['gesturePan', keyEvent('Shift', 'shift', 'ShiftLeft'), { kind: 'setGesture', binding: 'shift' }],
    ['gesturePan', keyEvent('Control', 'ctrl', 'ControlLeft'), { kind: 'setGesture', binding: 'ctrl' }],
    ['gesturePan', keyEvent('Meta', 'meta', 'MetaLeft'), { kind: 'setGesture', binding: 'cmd' }],
    ['gesturePan', keyEvent('X', 'shift', 'KeyX'), { kind: 'setGesture', binding: 'x' }],
    // Reserved for navigation, or no key.
    ['gesturePan', keyEvent('Tab', '', 'Tab'), keep('Reserved for view navigation.')],
    ['gesturePan', keyEvent('Enter', '', 'Enter'), keep('Reserved for view navigation.')],
    ['gesturePan', keyEvent('ArrowLeft', '', 'ArrowLeft'), keep('Reserved for view navigation.')],
    ['gesturePan', keyEvent('z', 'alt', 'KeyZ'), keep('Press a key or modifier.')],
    ['gesturePan', keyEvent('x', 'ctrl', 'KeyX'), keep('Press a key or modifier.')],
    // Taken.
    ['gesturePan', keyEvent('Alt', 'alt', 'AltLeft'), keep('Already used by “Pan image content”.')],
    ['gesturePan', keyEvent('z', '', 'KeyZ'), keep('Already used by “Zoom”.')],
    ['gesturePan', keyEvent('f', '', 'KeyF'), keep('Already used by “Flip Image”.')],
    // Another alphabet on a Latin position is checked as that letter too.
    ['gesturePan', keyEvent('я', '', 'KeyZ'), keep('Already used by “Zoom”.')],
    ['gesturePan', keyEvent('а', '', 'KeyF'), keep('Already used by “Flip Image”.')],
    ['gesturePan', keyEvent('ж', '', 'Semicolon'), { kind: 'setGesture', binding: 'ж' }],
    // The fixed drags never take another key.
    ['gestureZoom', keyEvent('x', '', 'KeyX'), keep('“Zoom” always uses Z.')],
    ['gesturePanContent', keyEvent('x', '', 'KeyX'), keep('“Pan image content” always uses Alt.')],
  ])('%s, %j', (id, event, expected) => {
    expect(decide(id, true, event)).toEqual(expected);
  });

  it('keeps the fixed keys from Pan board even when an old binding moved them', () => {
    const stored = { gestureOverrides: '{"gestureZoom":"x","gestureRotate":""}' };
    expect(decide('gesturePan', true, keyEvent('z', '', 'KeyZ'), stored)).toEqual(keep('Already used by “Zoom”.'));
    expect(decide('gesturePan', true, keyEvent('r', '', 'KeyR'), stored)).toEqual(keep('Already used by “Rotate”.'));
  });

  it('names modifier keys by themselves and nothing for other keys with a modifier held', () => {
    expect(gestureBindingFromEvent(keyEvent('Alt', 'alt'))).toBe('alt');
    expect(gestureBindingFromEvent(keyEvent('q', 'meta'))).toBeNull();
    expect(gestureBindingFromEvent(keyEvent('Dead'))).toBeNull();
  });
});

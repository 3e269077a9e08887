import { describe, expect, it, vi } from 'vitest';
import { ShortcutEditing } from './ShortcutEditing.ts';
import { ShortcutStore } from './ShortcutStore.ts';
import { keyEvent } from '../test/keyEvents.ts';
import { RefusingStorage, seededStorage } from '../test/storageDoubles.ts';
import type { KeyValueStorage } from './pageStorage.ts';

function editorOn(storage: KeyValueStorage = seededStorage()) {
  const store = new ShortcutStore({ storage, onProblem: () => undefined });
  const commandsChanged = vi.fn();
  const editing = new ShortcutEditing({ store, commandsChanged });
  return { store, storage, editing, commandsChanged };
}

function recordFor(editing: ShortcutEditing, id: string) {
  expect(editing.select(id)).toBe(true);
  editing.arm();
  expect(editing.isRecording).toBe(true);
}

const rowBinding = (editing: ShortcutEditing, id: string) => editing.rows.find((row) => row.id === id)?.binding;

describe('ShortcutEditing', () => {
  it.each([
    ['imageZoomIn', keyEvent('+', 'shift', 'Equal'), 'Shortcut set to Shift++. Works while Board or Focus has focus.', 'shift+plus'],
    ['copy', keyEvent('C', 'ctrl+shift', 'KeyC'), 'Shortcut set to Ctrl+Shift+C.', 'cmd+shift+c'],
    ['copy', keyEvent('à', 'ctrl', 'Digit0'), 'Shortcut set to Ctrl+À.', 'cmd+à'],
    ['gesturePan', keyEvent('Shift', 'shift', 'ShiftLeft'), 'Drag gesture set to Shift.', 'shift'],
  ])('records %s from %j', (id, event, status, binding) => {
    const { editing, commandsChanged } = editorOn();
    recordFor(editing, id);
    expect(editing.handleKey(event)).toBe('consumed');
    expect(editing.status).toBe(status);
    expect(editing.isRecording).toBe(false);
    expect(rowBinding(editing, id)).toBe(binding);
    expect(commandsChanged).toHaveBeenCalledTimes(1);
  });

  it('keeps recording through refused keys and tells nobody until a key is set', () => {
    const { editing, commandsChanged } = editorOn();
    recordFor(editing, 'copy');
    expect(editing.handleKey(keyEvent('Control', 'ctrl', 'ControlLeft'))).toBe('consumed');
    expect(editing.status).toBe('Invalid shortcut.');
    editing.handleKey(keyEvent('s', 'ctrl', 'KeyS'));
    expect(editing.status).toBe('Already used by “Save”.');
    expect(editing.isRecording).toBe(true);
    editing.handleKey(keyEvent('Escape'));
    expect(editing.status).toBe('Recording cancelled.');
    expect(editing.isRecording).toBe(false);
    expect(editing.handleKey(keyEvent('k', 'ctrl', 'KeyK'))).toBe('pass');
    expect(rowBinding(editing, 'copy')).toBe('cmd+c');
    expect(commandsChanged).not.toHaveBeenCalled();
  });

  it('asks for a selection before recording', () => {
    const { editing } = editorOn();
    editing.arm();
    expect(editing.status).toBe('Select an action first.');
    expect(editing.isRecording).toBe(false);
    expect(editing.select('noSuchCommand')).toBe(false);
  });

  it('clears a command and a gesture, and restores every default', () => {
    const { editing, commandsChanged } = editorOn();
    editing.select('flipH');
    editing.clear();
    expect(editing.status).toBe('Shortcut cleared.');
    expect(rowBinding(editing, 'flipH')).toBeNull();
    editing.select('gesturePan');
    editing.clear();
    expect(editing.status).toBe('Drag gesture disabled.');
    expect(rowBinding(editing, 'gesturePan')).toBeNull();
    expect(commandsChanged).toHaveBeenCalledTimes(2);
    // Clearing what is already clear changes nothing.
    editing.clear();
    expect(commandsChanged).toHaveBeenCalledTimes(2);
    editing.reset();
    expect(editing.status).toBe('All shortcuts and drag gestures restored to defaults.');
    expect(rowBinding(editing, 'flipH')).toBe('f');
    expect(rowBinding(editing, 'gesturePan')).toBe('space');
    expect(commandsChanged).toHaveBeenCalledTimes(3);
    editing.reset();
    expect(commandsChanged).toHaveBeenCalledTimes(3);
  });

  it('leaves the fixed drags as they are and says which key they use', () => {
    const { editing, store, commandsChanged } = editorOn(seededStorage({ gestureOverrides: '{"gestureRotate":"x"}' }));
    expect(rowBinding(editing, 'gestureRotate')).toBe('r');
    for (const [id, status] of [
      ['gestureZoom', '“Zoom” always uses Z.'],
      ['gestureRotate', '“Rotate” always uses R.'],
      ['gesturePanContent', '“Pan image content” always uses Alt.'],
    ]) {
      editing.select(id);
      editing.arm();
      expect(editing.isRecording).toBe(false);
      expect(editing.status).toBe(status);
      editing.clear();
      expect(editing.status).toBe(status);
    }
    expect(commandsChanged).not.toHaveBeenCalled();
    // Restore Defaults drops the stale binding of a fixed drag too.
    editing.reset();
    expect(store.effectiveGesture('gestureRotate')).toBe('r');
  });

  it('finishes a change that storage refuses, keeps it in this window and says so', () => {
    const storage = new RefusingStorage();
    const { editing, store, commandsChanged } = editorOn(storage);
    const saveNote = ' It could not be saved: The quota has been exceeded.';
    recordFor(editing, 'copy');
    expect(editing.handleKey(keyEvent('k', 'ctrl', 'KeyK'))).toBe('consumed');
    expect(editing.status).toBe('Shortcut set to Ctrl+K.' + saveNote);
    expect(editing.isRecording).toBe(false);
    expect(store.effectiveCombo('copy')).toBe('cmd+k');
    recordFor(editing, 'gesturePan');
    editing.handleKey(keyEvent('x', '', 'KeyX'));
    expect(editing.status).toBe('Drag gesture set to X.' + saveNote);
    editing.select('paste');
    editing.clear();
    expect(editing.status).toBe('Shortcut cleared.' + saveNote);
    editing.reset();
    expect(editing.status).toBe('All shortcuts and drag gestures restored to defaults.' + saveNote);
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    expect(store.effectiveGesture('gesturePan')).toBe('space');
    expect(commandsChanged).toHaveBeenCalledTimes(4);
  });

  it('keeps going when the host fails to take the news', () => {
    const store = new ShortcutStore({ storage: seededStorage() });
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const editing = new ShortcutEditing({
      store,
      commandsChanged() {
        throw new Error('no board');
      },
    });
    editing.select('copy');
    editing.arm();
    expect(() => editing.handleKey(keyEvent('k', 'ctrl', 'KeyK'))).not.toThrow();
    expect(editing.status).toBe('Shortcut set to Ctrl+K.');
    error.mockRestore();
  });
});

describe('ShortcutStore.resetDefaults on a refusing storage', () => {
  it('resets both maps in memory before it reports the refusal', () => {
    const storage = new RefusingStorage().seed('shortcutOverrides', '{"copy":"cmd+k"}').seed('gestureOverrides', '{"gesturePan":"x"}');
    const store = new ShortcutStore({ storage });
    expect(() => store.resetDefaults()).toThrow('quota');
    expect(store.effectiveCombo('copy')).toBe('cmd+c');
    expect(store.effectiveGesture('gesturePan')).toBe('space');
  });

  it('refuses the reserved combinations by their host form', () => {
    const store = new ShortcutStore({ storage: seededStorage() });
    for (const combo of ['cmd+shift+esc', 'cmd+alt+delete', 'cmd+up']) {
      expect(store.validationError(combo, 'copy')).toBe('Reserved by the OS or app menu.');
    }
  });
});

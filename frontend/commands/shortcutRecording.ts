import { GESTURES } from './commandRegistry.ts';
import { combosForEvent, displayGesture, keyNameFromEvent, type KeyComboEvent } from './keyCombos.ts';
import { latinKeyNameFromEvent } from '../model/keyNames.ts';
import type { ShortcutStore } from './ShortcutStore.ts';

// What one key press means while the Keyboard Shortcuts window records a
// binding: cancel, keep recording with a message, or set. Pure, so the
// rules run in Node against a store on a memory storage.

/** The row being recorded. */
export interface RecordingTarget {
  readonly id: string;
  readonly isGesture: boolean;
}

/** The outcome of one key press while recording. */
export type RecordingDecision =
  | { readonly kind: 'cancel' }
  | { readonly kind: 'keep'; readonly status: string }
  | { readonly kind: 'setCombo'; readonly combo: string }
  | { readonly kind: 'setGesture'; readonly binding: string };

export const INVALID_GESTURE_KEY_MESSAGE = 'Press a key or modifier.';
export const INVALID_COMBO_MESSAGE = 'Invalid shortcut.';

/**
 * The drags whose keys the board view keeps whatever is stored: only Pan
 * board follows its binding, so the other three are shown fixed and never
 * recorded.
 */
export const FIXED_GESTURE_IDS: readonly string[] = ['gestureZoom', 'gestureRotate', 'gesturePanContent'];

/** Whether the gesture's key cannot be changed. */
export function isFixedGesture(id: string): boolean {
  return FIXED_GESTURE_IDS.includes(id);
}

/** The key a fixed gesture always uses, or null for other ids. */
export function fixedGestureBinding(id: string): string | null {
  if (!isFixedGesture(id)) return null;
  return GESTURES.find((gesture) => gesture.id === id)?.defaultBinding ?? null;
}

/** The status shown when a fixed gesture is asked to change ("“Zoom” always uses Z."). */
export function fixedGestureMessage(id: string): string {
  const title = GESTURES.find((gesture) => gesture.id === id)?.title ?? id;
  return `“${title}” always uses ${displayGesture(fixedGestureBinding(id))}.`;
}

/** The gesture binding a key event gives: a modifier key alone, or a named key without Ctrl, Meta or Alt; null for none. */
export function gestureBindingFromEvent(event: KeyComboEvent): string | null {
  switch (event.key) {
    case 'Alt':
      return 'alt';
    case 'Control':
      return 'ctrl';
    case 'Shift':
      return 'shift';
    case 'Meta':
      return 'cmd';
  }
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  return keyNameFromEvent(event);
}

/** Decides what a key press does to the recording of `target`. */
export function decideRecordedKey(store: ShortcutStore, target: RecordingTarget, event: KeyComboEvent): RecordingDecision {
  if (event.key === 'Escape' || event.key === 'Esc') return { kind: 'cancel' };
  return target.isGesture ? decideGesture(store, target.id, event) : decideCombo(store, target.id, event);
}

function decideGesture(store: ShortcutStore, id: string, event: KeyComboEvent): RecordingDecision {
  if (isFixedGesture(id)) return { kind: 'keep', status: fixedGestureMessage(id) };
  const binding = gestureBindingFromEvent(event);
  if (binding === null) return { kind: 'keep', status: INVALID_GESTURE_KEY_MESSAGE };
  // A letter of another alphabet sits on a Latin key position, where
  // commands and the fixed drags match it too.
  const latin = event.ctrlKey || event.metaKey || event.altKey ? null : latinKeyNameFromEvent(event);
  for (const candidate of latin !== null && latin !== binding ? [binding, latin] : [binding]) {
    const message = store.gestureValidationError(candidate, id) ?? fixedDragOwner(candidate, id);
    if (message !== null) return { kind: 'keep', status: message };
  }
  return { kind: 'setGesture', binding };
}

// The fixed drags keep their keys even when an older stored binding says
// otherwise, so another gesture may not take them.
function fixedDragOwner(binding: string, id: string): string | null {
  const owner = GESTURES.find((gesture) => gesture.id !== id && fixedGestureBinding(gesture.id) === binding);
  return owner ? `Already used by “${owner.title}”.` : null;
}

function decideCombo(store: ShortcutStore, id: string, event: KeyComboEvent): RecordingDecision {
  const combo = combosForEvent(event)[0];
  if (combo === undefined) return { kind: 'keep', status: INVALID_COMBO_MESSAGE };
  const message = store.validationError(combo, id);
  if (message !== null) return { kind: 'keep', status: message };
  // The same press also matches the layout's other forms (a digit without
  // the Shift that typed it, the Latin letter of the key's position): a
  // command reached through one of them would take the key.
  const match = store.commandForEvent(event);
  if (match !== null && match.id !== id) {
    const owner = store.commands.find((command) => command.id === match.id);
    return { kind: 'keep', status: `Already used by “${owner?.title ?? match.id}”.` };
  }
  return { kind: 'setCombo', combo };
}

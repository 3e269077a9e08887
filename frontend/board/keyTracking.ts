// Which keys are held: the modifiers, the configurable pan key and the
// fixed R (rotate) and Z (zoom) gesture keys.
import { keyNameFromEvent, latinKeyNameFromEvent } from '../model/keyNames.ts';
import type { ModifierState } from './Interaction.ts';

/** The parts of a key event that tracking reads. */
export interface TrackedKeyEvent {
  readonly key: string;
  readonly code?: string;
  readonly shiftKey: boolean;
  readonly altKey: boolean;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
}

/** The held-key part of the input state. */
export interface HeldKeys {
  modifiers: ModifierState;
  pressedKeys: Set<string>;
  panHeld: boolean;
  rotateGesture: boolean;
  zoomGesture: boolean;
}

const MODIFIER_KEYS: Readonly<Record<string, keyof ModifierState>> = {
  Shift: 'shift',
  Alt: 'alt',
  AltGraph: 'alt',
  Control: 'ctrl',
  Meta: 'meta',
  OS: 'meta',
};

/** The modifier a key value names, or null. */
export function modifierOfKey(key: string): keyof ModifierState | null {
  return Object.hasOwn(MODIFIER_KEYS, key) ? MODIFIER_KEYS[key] : null;
}

/**
 * Whether the pan gesture's key is held: a modifier binding reads the
 * event's flag ("cmd" and "ctrl" both mean Ctrl or Meta), a key binding
 * the held keys; no binding is never held.
 */
export function isPanHeld(panGesture: string | null, flags: ModifierState, pressedKeys: ReadonlySet<string>): boolean {
  switch (panGesture) {
    case null:
      return false;
    case 'alt':
      return flags.alt;
    case 'shift':
      return flags.shift;
    case 'ctrl':
    case 'cmd':
      return flags.ctrl || flags.meta;
    default:
      return pressedKeys.has(panGesture);
  }
}

/** The gesture key ("r" or "z") of a key event, also on layouts whose letters are not Latin. */
export function gestureKeyOf(event: TrackedKeyEvent): 'r' | 'z' | null {
  for (const name of [keyNameFromEvent(event), latinKeyNameFromEvent(event)]) {
    if (name === 'r' || name === 'z') return name;
  }
  return null;
}

/** The event's modifier flags. */
export function eventModifiers(event: TrackedKeyEvent): ModifierState {
  return { shift: event.shiftKey, alt: event.altKey, ctrl: event.ctrlKey, meta: event.metaKey };
}

/** What a tracked key event changed. */
export interface KeyTrackingChange {
  /** A modifier, the pan key, R or Z changed: time for a take-over or a re-application. */
  changed: boolean;
  panChanged: boolean;
}

/**
 * Tracks one key down (isDown) or up: its modifier (Shift takes the
 * event's flag on key up), the pan key through the key name, and R and Z,
 * which a key down sets only without Ctrl, Meta or Alt (R not while the
 * board is locked) and a key up always clears.
 */
export function trackKey(
  held: HeldKeys,
  event: TrackedKeyEvent,
  isDown: boolean,
  panGesture: string | null,
  boardLocked: boolean,
): KeyTrackingChange {
  let changed = false;
  const modifier = modifierOfKey(event.key);
  if (modifier) {
    const value = isDown ? true : modifier === 'shift' ? event.shiftKey : false;
    if (held.modifiers[modifier] !== value) {
      held.modifiers = { ...held.modifiers, [modifier]: value };
      changed = true;
    }
  }

  const name = keyNameFromEvent(event);
  if (name !== null) {
    if (isDown) held.pressedKeys.add(name);
    else held.pressedKeys.delete(name);
  }
  const panHeld = isPanHeld(panGesture, eventModifiers(event), held.pressedKeys);
  const panChanged = panHeld !== held.panHeld;
  held.panHeld = panHeld;

  const gesture = gestureKeyOf(event);
  if (gesture !== null) {
    const blocked = isDown && (event.ctrlKey || event.metaKey || event.altKey || (gesture === 'r' && boardLocked));
    if (!blocked) {
      if (gesture === 'r' && held.rotateGesture !== isDown) {
        held.rotateGesture = isDown;
        changed = true;
      }
      if (gesture === 'z' && held.zoomGesture !== isDown) {
        held.zoomGesture = isDown;
        changed = true;
      }
    }
  }
  return { changed: changed || panChanged, panChanged };
}

/** Forgets every held key. */
export function releaseHeldKeys(held: HeldKeys): void {
  held.modifiers = { shift: false, alt: false, ctrl: false, meta: false };
  held.pressedKeys.clear();
  held.panHeld = false;
  held.rotateGesture = false;
  held.zoomGesture = false;
}

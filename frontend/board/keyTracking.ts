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
  /** The held modifier keys by physical key (`code`), each with the modifier it holds. */
  modifierCodes: Map<string, keyof ModifierState>;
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
 * tracked modifiers ("cmd" and "ctrl" both mean Ctrl or Meta), a key binding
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

// Stands for a modifier that only an event's flag reported, with no key
// down of its own seen (pressed before the window had the keyboard).
const FLAG_ONLY = 'flag:';

/**
 * Tracks the modifiers of one key down (isDown) or up. A modifier key's own
 * event sets its modifier from the physical keys still down (WebKitGTK
 * reports Shift's own key up with the Shift flag still set, so the flag
 * cannot be the new state); the other modifiers follow the event's flags,
 * which mends a key up missed while the window was elsewhere.
 * Returns whether any modifier changed.
 */
export function trackModifiers(held: HeldKeys, event: TrackedKeyEvent, isDown: boolean): boolean {
  const own = modifierOfKey(event.key);
  const codes = held.modifierCodes;
  if (own) {
    codes.delete(FLAG_ONLY + own);
    const code = event.code || event.key;
    if (isDown) codes.set(code, own);
    else codes.delete(code);
  }
  const flags = eventModifiers(event);
  const next: ModifierState = { shift: false, alt: false, ctrl: false, meta: false };
  for (const modifier of ['shift', 'alt', 'ctrl', 'meta'] as const) {
    if (modifier !== own) {
      if (!flags[modifier]) {
        for (const [code, owner] of codes) if (owner === modifier) codes.delete(code);
      } else if (![...codes.values()].includes(modifier)) {
        codes.set(FLAG_ONLY + modifier, modifier);
      }
    }
    next[modifier] = [...codes.values()].includes(modifier);
  }
  const before = held.modifiers;
  const changed = (['shift', 'alt', 'ctrl', 'meta'] as const).some((m) => before[m] !== next[m]);
  if (changed) held.modifiers = next;
  return changed;
}

/**
 * Tracks one key down (isDown) or up: the modifiers (see trackModifiers),
 * the pan key through the key name, and R and Z, which a key down sets
 * only without Ctrl, Meta or Alt (R not while the board is locked) and a
 * key up always clears.
 */
export function trackKey(
  held: HeldKeys,
  event: TrackedKeyEvent,
  isDown: boolean,
  panGesture: string | null,
  boardLocked: boolean,
): KeyTrackingChange {
  let changed = trackModifiers(held, event, isDown);

  const name = keyNameFromEvent(event);
  if (name !== null) {
    if (isDown) held.pressedKeys.add(name);
    else held.pressedKeys.delete(name);
  }
  const panHeld = isPanHeld(panGesture, held.modifiers, held.pressedKeys);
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
  held.modifierCodes.clear();
  held.panHeld = false;
  held.rotateGesture = false;
  held.zoomGesture = false;
}

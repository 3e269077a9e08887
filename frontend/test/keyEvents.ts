// Key events for the Node tests of key combinations: only the fields the
// combination functions read.
import type { KeyComboEvent } from '../commands/keyCombos.ts';

/** @internal A key event with the modifiers named in `held` ("ctrl+shift", "meta", …). */
export function keyEvent(key: string, held = '', code?: string): KeyComboEvent {
  const names = held.split('+');
  return {
    key,
    code,
    ctrlKey: names.includes('ctrl'),
    metaKey: names.includes('meta'),
    altKey: names.includes('alt'),
    shiftKey: names.includes('shift'),
  };
}

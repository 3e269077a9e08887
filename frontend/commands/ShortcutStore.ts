import {
  COMMANDS,
  defaultCombo,
  GESTURES,
  MIGRATED_SHORTCUT_IDS,
  RESERVED_COMBOS,
  RESERVED_GESTURE_KEYS,
  SHORTCUT_DEFAULTS_VERSION,
  shortcutCategories,
  type CommandDefinition,
  type GestureDefinition,
  type ShortcutCategory,
} from './commandRegistry.ts';
import {
  canonicalCombo,
  combosForEvent,
  hostHotkeyCombo,
  isViewKeyCombo,
  parseCombo,
  type KeyComboEvent,
} from './keyCombos.ts';
import {
  pageStorage,
  reportProblem,
  reportToConsole,
  setAsideUnreadable,
  type KeyValueStorage,
  type ProblemReporter,
} from './pageStorage.ts';

// The user's own key combinations and gesture keys, kept as two override
// maps (id to text) in local storage; "" means the user removed the
// combination or switched the gesture off. Every window builds its own
// store on the same storage and reads the others' changes on reload.

/** Command or gesture id to its stored combination or binding. */
export type OverrideMap = Readonly<Record<string, string>>;

/** One row of the Keyboard Shortcuts window. */
export interface ShortcutTableRow {
  readonly id: string;
  readonly title: string;
  readonly category: ShortcutCategory;
  readonly binding: string | null;
  readonly isGesture: boolean;
}

/** The command a key event invokes and the form of the event that matched. */
export interface CommandMatch {
  readonly id: string;
  readonly combo: string;
}

export interface ShortcutStoreOptions {
  /** The page's local storage when not given. */
  readonly storage?: KeyValueStorage;
  readonly commands?: readonly CommandDefinition[];
  readonly gestures?: readonly GestureDefinition[];
  /** Told once when stored bindings cannot be read or updated; the console when not given. */
  readonly onProblem?: ProblemReporter;
}

export const SHORTCUTS_KEY = 'shortcutOverrides';
export const GESTURES_KEY = 'gestureOverrides';
export const DEFAULTS_VERSION_KEY = 'shortcutDefaultsVersion';

export const INVALID_SHORTCUT_MESSAGE = 'Invalid shortcut.';
export const RESERVED_SHORTCUT_MESSAGE = 'Reserved by the OS or app menu.';
export const RESERVED_GESTURE_MESSAGE = 'Reserved for view navigation.';
export const UNREADABLE_SHORTCUTS_MESSAGE = 'Saved keyboard shortcuts could not be read; the defaults are in use.';
export const MIGRATION_NOT_SAVED_MESSAGE =
  'Keyboard shortcuts could not be updated in storage; the new defaults apply until this window closes.';

// Override maps come from storage, so they have no prototype: an id such
// as "constructor" or "__proto__" is only ever an own member.
function emptyMap(): Record<string, string> {
  return Object.create(null) as Record<string, string>;
}

function copyMap(map: OverrideMap): Record<string, string> {
  const copy = emptyMap();
  for (const [id, value] of Object.entries(map)) copy[id] = value;
  return copy;
}

/**
 * Reads an override map: the text members of the JSON object stored under
 * `key`; anything else reads as empty. `onUnreadable` gets the stored text
 * when it is not such an object or holds members that are not texts.
 */
export function readOverrideMap(
  storage: KeyValueStorage,
  key: string,
  onUnreadable?: (text: string) => void,
): OverrideMap {
  const map = emptyMap();
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return map;
  }
  if (text === null) return map;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    onUnreadable?.(text);
    return map;
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    onUnreadable?.(text);
    return map;
  }
  let isWhole = true;
  for (const [id, value] of Object.entries(parsed)) {
    if (typeof value === 'string') map[id] = value;
    else isWhole = false;
  }
  if (!isWhole) onUnreadable?.(text);
  return map;
}

/** The user's key combinations and gesture keys over the defaults. */
export class ShortcutStore {
  readonly storage: KeyValueStorage;
  readonly commands: readonly CommandDefinition[];
  readonly gestures: readonly GestureDefinition[];
  cachedShortcuts: OverrideMap | null = null;
  cachedGestures: OverrideMap | null = null;
  readonly #onProblem: ProblemReporter;
  readonly #reported = new Set<string>();

  constructor(options: ShortcutStoreOptions = {}) {
    this.#onProblem = options.onProblem ?? reportToConsole;
    this.storage = options.storage ?? pageStorage(this.#onProblem);
    this.commands = options.commands ?? COMMANDS;
    this.gestures = options.gestures ?? GESTURES;
  }

  /** Forgets both cached maps; the next access reads storage again. */
  reload(): void {
    this.cachedShortcuts = null;
    this.cachedGestures = null;
  }

  /** The command override map. */
  get shortcuts(): OverrideMap {
    return (this.cachedShortcuts ??= this.#read(SHORTCUTS_KEY));
  }

  /** Replaces the whole command override map; a refused write throws after the cache took the map. */
  set shortcuts(map: OverrideMap) {
    const copy = copyMap(map);
    this.cachedShortcuts = copy;
    this.storage.setItem(SHORTCUTS_KEY, JSON.stringify(copy));
  }

  /** The gesture override map. */
  get gestureOverrides(): OverrideMap {
    return (this.cachedGestures ??= this.#read(GESTURES_KEY));
  }

  /** Replaces the whole gesture override map; a refused write throws after the cache took the map. */
  set gestureOverrides(map: OverrideMap) {
    const copy = copyMap(map);
    this.cachedGestures = copy;
    this.storage.setItem(GESTURES_KEY, JSON.stringify(copy));
  }

  /** The command's combination: the override ("" is none), else its default. */
  effectiveCombo(id: string): string | null {
    const map = this.shortcuts;
    if (Object.hasOwn(map, id)) return map[id] === '' ? null : map[id];
    const command = this.commands.find((candidate) => candidate.id === id);
    return command ? defaultCombo(command) : null;
  }

  /** Gives command `id` the combination (canonical text), or none for null. */
  setCombo(combo: string | null, id: string): void {
    let text = '';
    if (combo) {
      const canonical = canonicalCombo(combo);
      if (canonical === null) throw new Error(`Cannot give ${id} the key combination "${combo}"`);
      text = canonical;
    }
    const next = copyMap(this.shortcuts);
    next[id] = text;
    this.shortcuts = next;
  }

  /** Every command back to its default combination. */
  resetShortcuts(): void {
    this.shortcuts = {};
  }

  /** Gives gesture `id` the binding, or switches it off for null. */
  setGesture(binding: string | null, id: string): void {
    const next = copyMap(this.gestureOverrides);
    next[id] = binding ?? '';
    this.gestureOverrides = next;
  }

  /** The gesture's binding: the override ("" is off), else its default. */
  effectiveGesture(id: string): string | null {
    const map = this.gestureOverrides;
    if (Object.hasOwn(map, id)) return map[id] === '' ? null : map[id];
    return this.gestures.find((gesture) => gesture.id === id)?.defaultBinding ?? null;
  }

  /** Every gesture back to its default key. */
  resetGestures(): void {
    this.gestureOverrides = {};
  }

  /**
   * Every command and gesture back to its default. Both maps are reset in
   * this store even when storage refuses the first write; the first refusal
   * is thrown afterwards.
   */
  resetDefaults(): void {
    let refusal: unknown = null;
    for (const reset of [() => this.resetShortcuts(), () => this.resetGestures()]) {
      try {
        reset();
      } catch (error) {
        refusal ??= error;
      }
    }
    if (refusal !== null) throw refusal;
  }

  /**
   * Drops the overrides of commands whose defaults changed, once per
   * storage. A storage that refuses the write keeps the migrated map in
   * this store only and is tried again next time; start-up goes on.
   */
  migrateDefaultsIfNeeded(): void {
    let versionText: string | null;
    try {
      versionText = this.storage.getItem(DEFAULTS_VERSION_KEY);
    } catch {
      // Overrides that cannot be read must not be replaced by an empty map.
      return;
    }
    const version = versionText === null ? 0 : Number.parseInt(versionText, 10);
    if (Number.isFinite(version) && version >= SHORTCUT_DEFAULTS_VERSION) return;
    const migrated = copyMap(this.shortcuts);
    for (const id of MIGRATED_SHORTCUT_IDS) delete migrated[id];
    try {
      this.shortcuts = migrated;
      this.storage.setItem(DEFAULTS_VERSION_KEY, String(SHORTCUT_DEFAULTS_VERSION));
    } catch {
      this.#reportOnce(MIGRATION_NOT_SAVED_MESSAGE);
    }
  }

  /** The first command in registry order whose combination is exactly `combo`. */
  commandForCombo(combo: string | null): string | null {
    if (!combo) return null;
    return this.commands.find((command) => this.effectiveCombo(command.id) === combo)?.id ?? null;
  }

  /** The command a key event invokes, with the form of the event that matched. */
  commandForEvent(event: KeyComboEvent): CommandMatch | null {
    for (const combo of combosForEvent(event)) {
      const id = this.commandForCombo(combo);
      if (id !== null) return { id, combo };
    }
    return null;
  }

  /** Why `combo` may not become command `id`'s combination, or null. */
  validationError(combo: string | null, id: string): string | null {
    const canonical = canonicalCombo(combo);
    if (canonical === null) return INVALID_SHORTCUT_MESSAGE;
    const owner = this.commands.find(
      (command) => command.id !== id && this.effectiveCombo(command.id) === canonical,
    );
    if (owner) return `Already used by “${owner.title}”.`;
    // Recorded keys come in their cmd form, so a reserved entry written
    // with ctrl is matched through the form the host would register.
    const host = hostHotkeyCombo(canonical);
    if (RESERVED_COMBOS.some((reserved) => reserved === canonical || hostHotkeyCombo(reserved) === host)) {
      return RESERVED_SHORTCUT_MESSAGE;
    }
    if (isViewKeyCombo(canonical)) {
      const key = parseCombo(canonical)!.key;
      const gesture = this.gestures.find((candidate) => this.effectiveGesture(candidate.id) === key);
      if (gesture) return `Already used by the “${gesture.title}” drag gesture.`;
      const fixed = this.gestures.find((candidate) => candidate.id === fixedViewDragOf(canonical));
      if (fixed) return `Already used by “${fixed.title}” drag.`;
    }
    return null;
  }

  /** Why `binding` may not become gesture `id`'s key, or null. */
  gestureValidationError(binding: string, id: string): string | null {
    if (RESERVED_GESTURE_KEYS.includes(binding)) return RESERVED_GESTURE_MESSAGE;
    const gesture = this.gestures.find(
      (candidate) => candidate.id !== id && this.effectiveGesture(candidate.id) === binding,
    );
    if (gesture) return `Already used by “${gesture.title}”.`;
    const command = this.commands.find((candidate) => this.effectiveCombo(candidate.id) === binding);
    if (command) return `Already used by “${command.title}”.`;
    return null;
  }

  /** The rows of the Keyboard Shortcuts window: commands by category, then the gestures. */
  table(): ShortcutTableRow[] {
    const rows: ShortcutTableRow[] = [];
    for (const category of shortcutCategories) {
      if (category === 'Modifier Keys') {
        for (const gesture of this.gestures) {
          const binding = this.effectiveGesture(gesture.id);
          rows.push({ id: gesture.id, title: gesture.title, category, binding, isGesture: true });
        }
        continue;
      }
      for (const command of this.commands) {
        if (command.category !== category) continue;
        const binding = this.effectiveCombo(command.id);
        rows.push({ id: command.id, title: command.title, category, binding, isGesture: false });
      }
    }
    return rows;
  }

  #read(key: string): OverrideMap {
    return readOverrideMap(this.storage, key, (text) => {
      if (setAsideUnreadable(this.storage, key, text)) this.#reportOnce(UNREADABLE_SHORTCUTS_MESSAGE);
    });
  }

  #reportOnce(message: string): void {
    if (this.#reported.has(message)) return;
    this.#reported.add(message);
    reportProblem(this.#onProblem, message);
  }
}

/** A shortcut store on the given storage, else on the page's local storage. */
export function createShortcutStore(storage?: KeyValueStorage, onProblem?: ProblemReporter): ShortcutStore {
  return new ShortcutStore({ storage, onProblem });
}

// The board view keeps Z and R (alone or with Shift) for its zoom and
// rotate drags and Alt for panning a picture's content, whatever the
// stored gesture keys say, so a command on those keys would never fire.
const FIXED_VIEW_DRAGS: Readonly<Record<string, string>> = { z: 'gestureZoom', r: 'gestureRotate', alt: 'gesturePanContent' };

/** @internal The fixed view drag a view-key combination would reach, or null. */
export function fixedViewDragOf(canonical: string): string | null {
  const parsed = parseCombo(canonical);
  if (!parsed || !Object.hasOwn(FIXED_VIEW_DRAGS, parsed.key)) return null;
  if (parsed.key !== 'alt' && parsed.modifiers.some((modifier) => modifier !== 'shift')) return null;
  return FIXED_VIEW_DRAGS[parsed.key];
}

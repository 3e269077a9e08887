// The stores keep their values in the page's local storage, handed to them
// as a storage object so tests and refusing browsers can use another. Where
// the page may not reach local storage at all, the values live in memory
// for this window instead of stopping start-up.

/** The part of Web Storage the stores use. */
export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

/** Receives a message for the user about stored values. */
export type ProblemReporter = (message: string) => void;

/** Reports to the console, for stores built without a reporter. */
export function reportToConsole(message: string): void {
  console.error(message);
}

/** Tells the user through `onProblem`; a failing reporter never stops the caller. */
export function reportProblem(onProblem: ProblemReporter, message: string): void {
  try {
    onProblem(message);
  } catch {
    // The message is lost; what the caller was doing goes on.
  }
}

/** A storage that lives in memory only. */
export class MemoryStorage implements KeyValueStorage {
  readonly #items = new Map<string, string>();

  getItem(key: string): string | null {
    return this.#items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.#items.set(key, String(value));
  }

  removeItem(key: string): void {
    this.#items.delete(key);
  }
}

export const STORAGE_UNAVAILABLE_MESSAGE =
  'Settings and keyboard shortcuts cannot be stored in this window; changes last until it closes.';

/**
 * A source of the page's storage: local storage when the page may reach
 * it, else one memory storage shared by every caller, reported once.
 */
export function createPageStorageSource(
  reach: () => KeyValueStorage | null | undefined = () => globalThis.localStorage,
): (onProblem?: ProblemReporter) => KeyValueStorage {
  let fallback: MemoryStorage | null = null;
  return (onProblem = reportToConsole) => {
    if (fallback) return fallback;
    let storage: KeyValueStorage | null | undefined;
    try {
      // Reaching local storage throws where the browser forbids it.
      storage = reach();
    } catch {
      storage = null;
    }
    if (storage) return storage;
    fallback = new MemoryStorage();
    reportProblem(onProblem, STORAGE_UNAVAILABLE_MESSAGE);
    return fallback;
  };
}

/** The page's local storage, or this window's memory storage where it is out of reach. */
export const pageStorage = createPageStorageSource();

/** The key under which an unreadable value of `key` is kept aside. */
export function unreadableKey(key: string): string {
  return `${key}.unreadable`;
}

/**
 * Keeps the text of a value that could not be read under its key +
 * ".unreadable", so the next write of the defaults does not destroy what
 * the user had. Answers false when that copy already held this text (the
 * user has been told before), true otherwise, also when the copy failed.
 */
export function setAsideUnreadable(storage: KeyValueStorage, key: string, text: string): boolean {
  const aside = unreadableKey(key);
  try {
    if (storage.getItem(aside) === text) return false;
    storage.setItem(aside, text);
  } catch {
    // A full or refusing storage cannot keep the copy; the read goes on.
  }
  return true;
}

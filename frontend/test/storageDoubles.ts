// Storages for the Node tests of the stores: a plain one seeded with texts,
// and ones that refuse every write or every read the way a full, disabled
// or forbidden local storage does.
import { MemoryStorage } from '../commands/pageStorage.ts';

/** @internal A memory storage holding the given texts. */
export function seededStorage(items: Record<string, string> = {}): MemoryStorage {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(items)) storage.setItem(key, value);
  return storage;
}

/** @internal A storage whose writes and removals throw, as a full local storage does. */
export class RefusingStorage extends MemoryStorage {
  override setItem(_key: string, _value: string): void {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  }

  override removeItem(_key: string): void {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  }

  /** Seeds a text past the refusal. */
  seed(key: string, value: string): this {
    super.setItem(key, value);
    return this;
  }
}

/** @internal A storage whose reads throw, as a disabled local storage may. */
export class UnreadableStorage extends MemoryStorage {
  override getItem(_key: string): string | null {
    throw new DOMException('The operation is insecure.', 'SecurityError');
  }
}

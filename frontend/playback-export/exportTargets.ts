// Where exported picture files go.
import { joinPath } from '../model/filePaths.ts';

/** Names a target knows to be taken, asked without a wait. */
export interface TakenNames {
  has(name: string): boolean;
}

/** A folder that picture files are written into. */
export interface ExportTarget {
  exists(name: string): Promise<boolean>;
  writeFile(name: string, bytes: Uint8Array): Promise<void>;
  /**
   * The names taken in the folder, kept up to date by the target's own
   * writes, when it knows them all (null or absent: ask `exists`). Asking a
   * set instead of awaiting `exists` for every name was most of an export's
   * cost beside the writes themselves.
   */
  takenNames?(): Promise<TakenNames | null>;
  /**
   * Where the target writes at once: writes the file and answers true, or
   * answers false and writes nothing when the name is taken, its own
   * writes among them. The export then checks no name of its own and
   * awaits no write, which together cost as much as the writes themselves.
   */
  writeFileNow?(name: string, bytes: Uint8Array): boolean;
}

/** What a host folder target needs of the file service. */
export interface FolderFiles {
  exists(path: string): Promise<boolean>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
  /** The folder's entries; without it, each name is asked about alone. */
  readDir?(path: string): Promise<readonly { name: string }[]>;
}

/**
 * A folder of the host, through the file service. The folder is listed once
 * and names are checked against that list: asking the host about every name
 * took a round trip per picture, a third of an export of 2,000 pictures.
 * A file that appears after the listing is still never replaced, since the
 * host refuses to overwrite in a chosen folder and the export then takes the
 * next name.
 */
export class HostFolderExportTarget implements ExportTarget {
  readonly #files: FolderFiles;
  readonly #folder: string;
  #listing: Promise<Set<string> | null> | null = null;

  constructor(options: { files: FolderFiles; folder: string }) {
    this.#files = options.files;
    this.#folder = options.folder;
  }

  #names(): Promise<Set<string> | null> {
    const readDir = this.#files.readDir?.bind(this.#files);
    this.#listing ??= readDir
      ? readDir(this.#folder).then(
          (entries) => new Set(entries.map((entry) => entry.name)),
          () => null,
        )
      : Promise.resolve(null);
    return this.#listing;
  }

  async exists(name: string): Promise<boolean> {
    const names = await this.#names();
    return names ? names.has(name) : this.#files.exists(joinPath(this.#folder, name));
  }

  takenNames(): Promise<TakenNames | null> {
    return this.#names();
  }

  async writeFile(name: string, bytes: Uint8Array): Promise<void> {
    await this.#files.writeBytes(joinPath(this.#folder, name), bytes);
    (await this.#names())?.add(name);
  }
}

/** Files kept in memory, for automation; refuses a taken name as a real folder does. */
export class MemoryExportTarget implements ExportTarget {
  readonly files = new Map<string, Uint8Array>();
  readonly order: string[] = [];
  readonly #taken: Set<string>;

  constructor(options: { existing?: readonly string[] } = {}) {
    this.#taken = new Set((options.existing ?? []).map((name) => name.toLowerCase()));
  }

  async exists(name: string): Promise<boolean> {
    return this.#taken.has(name.toLowerCase());
  }

  async takenNames(): Promise<TakenNames> {
    return { has: (name) => this.#taken.has(name.toLowerCase()) };
  }

  writeFileNow(name: string, bytes: Uint8Array): boolean {
    const key = name.toLowerCase();
    if (this.#taken.has(key)) return false;
    this.#taken.add(key);
    this.files.set(name, bytes);
    this.order.push(name);
    return true;
  }

  async writeFile(name: string, bytes: Uint8Array): Promise<void> {
    if (!this.writeFileNow(name, bytes)) throw new Error(`Refusing to overwrite ${name}`);
  }
}

/** Whether a failure is a folder refusing a name that was taken after it was checked. */
export function isOverwriteRefusal(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.startsWith('Refusing to overwrite ');
}

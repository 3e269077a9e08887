// Where exported picture files go.
import { joinPath } from '../model/filePaths.ts';

/** A folder that picture files are written into. */
export interface ExportTarget {
  exists(name: string): Promise<boolean>;
  writeFile(name: string, bytes: Uint8Array): Promise<void>;
}

/** What a host folder target needs of the file service. */
export interface FolderFiles {
  exists(path: string): Promise<boolean>;
  writeBytes(path: string, bytes: Uint8Array): Promise<void>;
}

/** A folder of the host, through the file service. */
export class HostFolderExportTarget implements ExportTarget {
  readonly #files: FolderFiles;
  readonly #folder: string;

  constructor(options: { files: FolderFiles; folder: string }) {
    this.#files = options.files;
    this.#folder = options.folder;
  }

  exists(name: string): Promise<boolean> {
    return this.#files.exists(joinPath(this.#folder, name));
  }

  writeFile(name: string, bytes: Uint8Array): Promise<void> {
    return this.#files.writeBytes(joinPath(this.#folder, name), bytes);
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

  async writeFile(name: string, bytes: Uint8Array): Promise<void> {
    if (this.#taken.has(name.toLowerCase())) throw new Error(`Refusing to overwrite ${name}`);
    this.#taken.add(name.toLowerCase());
    this.files.set(name, bytes);
    this.order.push(name);
  }
}

/** Whether a failure is a folder refusing a name that was taken after it was checked. */
export function isOverwriteRefusal(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.startsWith('Refusing to overwrite ');
}

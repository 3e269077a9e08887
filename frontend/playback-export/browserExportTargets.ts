// Export targets of a plain browser: a picked folder, or downloads.
import type { ExportTarget, TakenNames } from './exportTargets.ts';

/** The parts of a directory handle a folder target uses. */
export interface DirectoryHandleLike {
  readonly name: string;
  getFileHandle(name: string, options?: { create?: boolean }): Promise<{
    createWritable(): Promise<{ write(data: BufferSource | Blob): Promise<void>; close(): Promise<void> }>;
  }>;
}

/** A folder from the browser's directory picker; refuses to overwrite. */
export class FolderExportTarget implements ExportTarget {
  readonly #folder: DirectoryHandleLike;

  constructor(options: { folder: DirectoryHandleLike }) {
    this.#folder = options.folder;
  }

  async exists(name: string): Promise<boolean> {
    try {
      await this.#folder.getFileHandle(name);
      return true;
    } catch {
      return false;
    }
  }

  async writeFile(name: string, bytes: Uint8Array): Promise<void> {
    if (await this.exists(name)) throw new Error(`Refusing to overwrite ${name}`);
    const handle = await this.#folder.getFileHandle(name, { create: true });
    const writable = await handle.createWritable();
    await writable.write(bytes as BufferSource);
    await writable.close();
  }
}

/** How long a download's object URL lives. */
const REVOKE_AFTER_MS = 30_000;

/** Hands bytes to the browser as a download of that name. */
export function downloadBytes(doc: Document, name: string, bytes: Uint8Array, type = 'application/octet-stream'): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  doc.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}

/** Browser downloads: every name is free. */
export class DownloadExportTarget implements ExportTarget {
  readonly #doc: Document;

  constructor(options: { document?: Document } = {}) {
    this.#doc = options.document ?? document;
  }

  async exists(): Promise<boolean> {
    return false;
  }

  async takenNames(): Promise<TakenNames> {
    return { has: () => false };
  }

  async writeFile(name: string, bytes: Uint8Array): Promise<void> {
    downloadBytes(this.#doc, name, bytes);
  }
}

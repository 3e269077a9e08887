// The file service inside the host: its native dialogs and its file access,
// which lets the page use only the paths the user chose.

import { asError } from './showMessageDialog.ts';
import { decodeUtf8, type DirectoryEntry, type FileBytes, type FileService, type OpenPathsOptions, type SavePathOptions } from './FileService.ts';
import { fileDialogFilters, joinPath, withExtension } from '../model/filePaths.ts';
import type { HostDialogs, MessageDialogOptions } from './hostDialogs.ts';
import type { HostFiles } from './hostFiles.ts';

export interface HostFileServiceOptions {
  dialogs: HostDialogs;
  files: HostFiles;
  /** The message dialog behind showError. */
  showMessage(text: string, options: MessageDialogOptions): Promise<string>;
}

// Runs a host call; its plain-text failure becomes an Error with that text.
async function hostCall<T>(call: () => Promise<T>): Promise<T> {
  try {
    return await call();
  } catch (failure) {
    throw asError(failure);
  }
}

/** The host's variant of the file service. */
export class HostFileService implements FileService {
  readonly native = true;
  private readonly dialogs: HostDialogs;
  private readonly files: HostFiles;
  private readonly showMessage: HostFileServiceOptions['showMessage'];

  constructor(options: HostFileServiceOptions) {
    this.dialogs = options.dialogs;
    this.files = options.files;
    this.showMessage = options.showMessage;
  }

  openPaths(options: OpenPathsOptions): Promise<string[] | null> {
    return hostCall(() => this.dialogs.openFiles({ multiple: options.multiple ?? true, filters: fileDialogFilters(options.kind) }));
  }

  async savePath(options: SavePathOptions): Promise<string | null> {
    // The one filter makes the host's dialog add the extension before it asks
    // about replacing a file, so "b" never silently replaces "b.kolvex".
    const filter = { name: options.description ?? `${options.extension.toUpperCase()} file`, extensions: [options.extension] };
    const answer = await hostCall(() => this.dialogs.saveFile({ defaultPath: options.suggestedName, filter }));
    return answer === null ? null : withExtension(answer, options.extension);
  }

  chooseFolderPath(title: string): Promise<string | null> {
    return hostCall(() => this.dialogs.chooseFolder(title));
  }

  readBytes(path: string): Promise<Uint8Array> {
    return hostCall(() => this.files.readFile(path));
  }

  async *readPieces(path: string): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    try {
      yield* this.files.readPieces(path);
    } catch (failure) {
      throw asError(failure);
    }
  }

  async readText(path: string): Promise<string> {
    return decodeUtf8(await this.readBytes(path));
  }

  writeBytes(path: string, bytes: FileBytes): Promise<void> {
    return hostCall(() => this.files.writeFile(path, bytes));
  }

  async readDir(path: string): Promise<DirectoryEntry[]> {
    const entries = await hostCall(() => this.files.readDir(path));
    return entries.map((entry) => ({ name: entry.name, path: joinPath(path, entry.name), isDirectory: entry.isDirectory }));
  }

  async isDirectory(path: string): Promise<boolean> {
    try {
      return (await this.files.stat(path)).isDirectory;
    } catch {
      return false;
    }
  }

  async exists(path: string): Promise<boolean> {
    try {
      return await this.files.exists(path);
    } catch {
      return false;
    }
  }

  async showError(title: string, message: string): Promise<void> {
    try {
      await this.showMessage(message, { title, kind: 'error' });
    } catch {
      // The report of a failure must not fail in turn.
    }
  }
}

// A file service in memory, for automation: answers set beforehand, files
// stored as bytes, the last error kept instead of shown.

import { concatBytesInTurns } from '../model/concatBytes.ts';
import { PIECE_BYTES, takePieceBuffer } from '../model/board-file/pieceBuffers.ts';
import { yieldToPage } from '../model/yieldToPage.ts';
import { bytePieces, decodeUtf8, type DirectoryEntry, type FileBytes, type FileService, type SavePathOptions } from './FileService.ts';
import { withExtension } from '../model/filePaths.ts';

/** The in-memory variant of the file service. */
export class MemoryFileService implements FileService {
  readonly native = false;
  readonly files = new Map<string, Uint8Array>();
  readonly directories = new Map<string, DirectoryEntry[]>();
  /** The answers of the dialogs; they stay until changed. */
  nextOpenPaths: string[] | null = null;
  nextSavePath: string | null = null;
  nextFolderPath: string | null = null;
  lastError: { title: string; detail: string } | null = null;

  /** Stores the text's UTF-8 bytes under the path. */
  seedText(path: string, text: string): void {
    this.files.set(path, new TextEncoder().encode(text));
  }

  /** The stored bytes as text, or null. */
  text(path: string): string | null {
    const bytes = this.files.get(path);
    return bytes ? decodeUtf8(bytes) : null;
  }

  async openPaths(): Promise<string[] | null> {
    return this.nextOpenPaths ? [...this.nextOpenPaths] : null;
  }

  async savePath(options: SavePathOptions): Promise<string | null> {
    return this.nextSavePath === null ? null : withExtension(this.nextSavePath, options.extension);
  }

  async chooseFolderPath(): Promise<string | null> {
    return this.nextFolderPath;
  }

  async readBytes(path: string): Promise<Uint8Array> {
    const bytes = this.files.get(path);
    if (!bytes) throw new Error(`No such file: ${path}`);
    // A board of hundreds of megabytes is copied a slice per turn of the page.
    return concatBytesInTurns([bytes], yieldToPage);
  }

  async *readPieces(path: string): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    const bytes = this.files.get(path);
    if (!bytes) throw new Error(`No such file: ${path}`);
    // A piece per turn of the page.
    for (let at = 0; at < bytes.length; at += PIECE_BYTES) {
      const piece = takePieceBuffer();
      const part = bytes.subarray(at, at + PIECE_BYTES);
      piece.set(part);
      yield piece.subarray(0, part.length);
      await yieldToPage();
    }
  }

  async readText(path: string): Promise<string> {
    return decodeUtf8(await this.readBytes(path));
  }

  async writeBytes(path: string, bytes: FileBytes): Promise<void> {
    this.files.set(path, await concatBytesInTurns([...bytePieces(bytes)], yieldToPage));
  }

  async readDir(path: string): Promise<DirectoryEntry[]> {
    return (this.directories.get(path) ?? []).map((entry) => ({ ...entry }));
  }

  async isDirectory(path: string): Promise<boolean> {
    return this.directories.has(path);
  }

  async exists(path: string): Promise<boolean> {
    return this.files.has(path) || this.directories.has(path);
  }

  async showError(title: string, message: string): Promise<void> {
    this.lastError = { title, detail: message };
  }
}

// Every open and save dialog and every read and write of a file goes through
// one FileService: the host's dialogs and files, the browser's pickers and
// downloads, or memory (automation).

import type { OpenKind } from '../model/filePaths.ts';

/** One entry of a folder listing. */
export interface DirectoryEntry {
  name: string;
  /** The folder joined with the name. */
  path: string;
  isDirectory: boolean;
}

export interface OpenPathsOptions {
  kind: OpenKind;
  /** Several files at once; on unless false. */
  multiple?: boolean;
}

export interface SavePathOptions {
  suggestedName: string;
  /** Without its dot ("kolvex", "png"). */
  extension: string;
  /** The save dialog's filter name ("Kolvex board"); else "KOLVEX file" and the like. */
  description?: string;
}

/** A file's bytes, whole or as its pieces in order. */
export type FileBytes = Uint8Array | readonly Uint8Array[];

/** The pieces of a file's bytes, in order. */
export function bytePieces(bytes: FileBytes): readonly Uint8Array[] {
  return bytes instanceof Uint8Array ? [bytes] : bytes;
}

export interface FileService {
  /** True only for the host's variant. */
  readonly native: boolean;
  /** The chosen paths, or null when cancelled. */
  openPaths(options: OpenPathsOptions): Promise<string[] | null>;
  /** Where to save, with the extension added; null when cancelled. */
  savePath(options: SavePathOptions): Promise<string | null>;
  chooseFolderPath(title: string): Promise<string | null>;
  readBytes(path: string): Promise<Uint8Array>;
  /**
   * The file's bytes in pieces, in order, each a view from the start of a
   * buffer of its own that the caller may hand to a worker (and give back
   * with givePieceBuffer once read): a board of any size is read without
   * ever being one array on the page.
   */
  readPieces(path: string): AsyncIterable<Uint8Array<ArrayBuffer>>;
  /** The bytes as UTF-8: a leading byte-order mark dropped, invalid sequences as U+FFFD. */
  readText(path: string): Promise<string>;
  /** Writes the whole file, given whole or as its pieces in order (a large board is never one array). */
  writeBytes(path: string, bytes: FileBytes): Promise<void>;
  readDir(path: string): Promise<DirectoryEntry[]>;
  isDirectory(path: string): Promise<boolean>;
  exists(path: string): Promise<boolean>;
  /** Tells the user about a failure; never fails itself. */
  showError(title: string, message: string): Promise<void>;
}

/** UTF-8 text of bytes, as every variant's readText reads them. */
export function decodeUtf8(bytes: Uint8Array): string {
  return new TextDecoder('utf-8').decode(bytes);
}

// Typed wrappers of the host's file access. The host only accepts paths the
// user chose in its dialogs during this run; other paths are refused with
// its message.

import { PIECE_BYTES, takePieceBuffer } from '../model/board-file/pieceBuffers.ts';
import type { DirectFiles } from './hostChannel.ts';
import type { FrameworkCaller } from './hostDialogs.ts';
import { yieldToPage } from '../model/yieldToPage.ts';

export interface HostDirEntry {
  name: string;
  /** The folder joined with the name. */
  path: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export interface HostFileStat {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtimeMs: number;
}

export interface HostFiles {
  readFile(path: string): Promise<Uint8Array>;
  /**
   * The file's bytes in pieces, in order, each in a buffer of its own (the
   * caller may hand it to a worker); the page gets a turn between pieces.
   */
  readPieces(path: string): AsyncIterable<Uint8Array<ArrayBuffer>>;
  /**
   * Writes the whole file, given whole or as its pieces in order: a chosen
   * file is replaced atomically; a new file in a chosen folder is created
   * and never replaces an existing one. A write that fails or is abandoned
   * halfway leaves the old file as it was.
   */
  writeFile(path: string, bytes: Uint8Array | Iterable<Uint8Array>): Promise<void>;
  exists(path: string): Promise<boolean>;
  readDir(path: string): Promise<HostDirEntry[]>;
  stat(path: string): Promise<HostFileStat>;
}

function record(value: unknown, what: string): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new Error(`${what} is ${JSON.stringify(value)}, not a record`);
  }
  return value as Record<string, unknown>;
}

function field<T>(source: Record<string, unknown>, key: string, type: 'string' | 'boolean' | 'number', what: string): T {
  const value = source[key];
  if (typeof value !== type) throw new Error(`${what}.${key} is ${JSON.stringify(value)}, not a ${type}`);
  return value as T;
}

/** Narrows one entry of a folder listing. @internal */
export function toDirEntry(value: unknown): HostDirEntry {
  const entry = record(value, 'fs.readDir entry');
  return {
    name: field<string>(entry, 'name', 'string', 'fs.readDir entry'),
    path: field<string>(entry, 'path', 'string', 'fs.readDir entry'),
    isDirectory: field<boolean>(entry, 'isDirectory', 'boolean', 'fs.readDir entry'),
    isFile: field<boolean>(entry, 'isFile', 'boolean', 'fs.readDir entry'),
    isSymlink: field<boolean>(entry, 'isSymlink', 'boolean', 'fs.readDir entry'),
  };
}

/** Narrows a file's status. @internal */
export function toFileStat(value: unknown): HostFileStat {
  const stat = record(value, 'fs.stat answer');
  return {
    isFile: field<boolean>(stat, 'isFile', 'boolean', 'fs.stat answer'),
    isDirectory: field<boolean>(stat, 'isDirectory', 'boolean', 'fs.stat answer'),
    isSymlink: field<boolean>(stat, 'isSymlink', 'boolean', 'fs.stat answer'),
    size: field<number>(stat, 'size', 'number', 'fs.stat answer'),
    mtimeMs: field<number>(stat, 'mtime', 'number', 'fs.stat answer'),
  };
}

/** The most bytes one upload of a file write carries. */
export const WRITE_PIECE_BYTES = 8 * 1024 * 1024;
/** The most bytes the page appends to a shared write before it gives the page a turn. */
export const DIRECT_WRITE_PIECE_BYTES = 16 * 1024 * 1024;

/** The whole file as one answer, where the page's process cannot take files. */
async function readWhole(caller: FrameworkCaller, path: string): Promise<ArrayBuffer> {
  const answer = await caller.callFramework('fs.readFile', { path });
  if (!(answer instanceof ArrayBuffer)) throw new Error(`fs.readFile answered ${JSON.stringify(answer)}, not bytes`);
  return answer;
}

/** The file access of the host behind a channel. */
export function createHostFiles(caller: FrameworkCaller): HostFiles {
  // The file handed to the page's own process, read here piece by piece
  // (the bytes never cross the host). Each piece is the engine's one shared
  // array, good only until the next read of any file (another file's read
  // may come before the consumer of a yield runs), so `copy` takes it at
  // once, with where it goes in the file; a turn of the page follows each.
  async function* handedPieces<T>(direct: DirectFiles, path: string, copy: (piece: Uint8Array, at: number, size: number) => T): AsyncGenerator<T> {
    const sent = record(await caller.callFramework('fs.sendFile', { path }), 'fs.sendFile answer');
    const token = field<string>(sent, 'token', 'string', 'fs.sendFile answer');
    const size = field<number>(sent, 'size', 'number', 'fs.sendFile answer');
    try {
      for (let at = 0; at < size; ) {
        const piece = direct.read(token, at);
        if (typeof piece === 'string') throw piece;
        if (piece.length === 0) throw `“${path}” became shorter while it was read`;
        const length = Math.min(piece.length, size - at, PIECE_BYTES);
        yield copy(piece.subarray(0, length), at, size);
        at += length;
        await yieldToPage();
      }
    } finally {
      direct.close(token);
    }
  }

  async function* readPieces(path: string): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    const direct = caller.directFiles;
    if (!direct) {
      yield new Uint8Array(await readWhole(caller, path));
      return;
    }
    // A read refills one array the engine's native side touched, which
    // can never be handed to a worker: each piece is copied into a buffer
    // of the page's own, reused from piece to piece where the reader gives
    // them back.
    yield* handedPieces(direct, path, (piece) => {
      const own = takePieceBuffer();
      own.set(piece);
      return own.subarray(0, piece.length);
    });
  }

  return {
    async readFile(path) {
      const direct = caller.directFiles;
      if (!direct) return new Uint8Array(await readWhole(caller, path));
      // Pictures and texts: each piece copied straight to its place in the
      // file's one array, a piece a turn (a board goes through readPieces,
      // so it is never one array on the page). Joined from its pieces in
      // one task, an 8 MiB photo was a second copy of fresh memory at once.
      let bytes: Uint8Array<ArrayBuffer> | null = null;
      const into = (piece: Uint8Array, at: number, size: number) => {
        bytes ??= new Uint8Array(size);
        bytes.set(piece, at);
      };
      for await (const _ of handedPieces(direct, path, into));
      return bytes ?? new Uint8Array(0);
    },
    readPieces,
    async writeFile(path, bytes) {
      // The host writes the pieces to a temporary file as they arrive and
      // puts it in place at the end, so a file of any size is never whole
      // in one upload or in the host's memory.
      const write = await caller.callFramework('fs.beginWrite', { path });
      if (typeof write !== 'string') throw new Error(`fs.beginWrite answered ${JSON.stringify(write)}, not a token`);
      const pieces = bytes instanceof Uint8Array ? [bytes] : bytes;
      const direct = caller.directFiles;
      // The page's own process appends to the host's unfinished file where
      // it can: the bytes never cross the host, which still flushes and
      // renames it at the end. (The engine pins a piece's memory once native
      // code has read it; pieces are never handed to a worker.) Else each
      // piece is an upload.
      const append = direct
        ? (piece: Uint8Array) => {
            const failure = direct.write(write, piece);
            if (failure !== null) throw failure;
            return yieldToPage();
          }
        : (piece: Uint8Array) => caller.appendToWrite(write, piece);
      const pieceBytes = direct ? DIRECT_WRITE_PIECE_BYTES : WRITE_PIECE_BYTES;
      try {
        if (direct) await caller.callFramework('fs.shareWrite', { write });
        try {
          for (const piece of pieces) {
            for (let at = 0; at < piece.length; at += pieceBytes) await append(piece.subarray(at, at + pieceBytes));
          }
        } finally {
          direct?.close(write);
        }
      } catch (failure) {
        await caller.callFramework('fs.abortWrite', { write }).catch(() => undefined);
        throw failure;
      }
      await caller.callFramework('fs.finishWrite', { write });
    },
    async exists(path) {
      return (await caller.callFramework('fs.exists', { path })) === true;
    },
    async readDir(path) {
      const answer = await caller.callFramework('fs.readDir', { path });
      if (!Array.isArray(answer)) throw new Error(`fs.readDir answered ${JSON.stringify(answer)}, not a list`);
      return answer.map(toDirEntry);
    },
    async stat(path) {
      return toFileStat(await caller.callFramework('fs.stat', { path }));
    },
  };
}

import { PIECE_BYTES } from '../model/board-file/pieceBuffers.ts';
import type { HostDirEntry, HostFileStat, HostFiles } from './hostFiles.ts';

/**
 * An in-memory file system with the host's rules: paths must be granted
 * (as a dialog would) before use. A granted file can be read and replaced;
 * in a granted folder new files can be created but existing ones are never
 * replaced ("Refusing to overwrite " + name). Other paths are refused.
 */
export class FakeHostFiles implements HostFiles {
  readonly files = new Map<string, Uint8Array>();
  private readonly grantedFiles = new Set<string>();
  private readonly grantedFolders = new Set<string>();

  grantFile(path: string): this {
    this.grantedFiles.add(path);
    return this;
  }

  grantFolder(path: string): this {
    this.grantedFolders.add(stripSlash(path));
    return this;
  }

  async readFile(path: string): Promise<Uint8Array> {
    this.check(path, 'read');
    const bytes = this.files.get(path);
    if (!bytes) throw `No such file: ${path}`;
    return bytes.slice();
  }

  async *readPieces(path: string): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    const bytes = await this.readFile(path);
    for (let at = 0; at < bytes.length; at += PIECE_BYTES) yield bytes.slice(at, at + PIECE_BYTES);
  }

  async writeFile(path: string, bytes: Uint8Array | Iterable<Uint8Array>): Promise<void> {
    const mode = this.check(path, 'write');
    if (mode === 'create' && this.files.has(path)) throw `Refusing to overwrite ${baseName(path)}`;
    const pieces = bytes instanceof Uint8Array ? [bytes] : [...bytes];
    const whole = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const piece of pieces) {
      whole.set(piece, at);
      at += piece.length;
    }
    this.files.set(path, whole);
  }

  async exists(path: string): Promise<boolean> {
    this.check(path, 'inspect');
    return this.files.has(path) || this.isFolder(path);
  }

  async readDir(path: string): Promise<HostDirEntry[]> {
    const folder = stripSlash(path);
    if (!this.grantedFolders.has(folder)) throw refusal(path);
    return [...this.files.keys()]
      .filter((p) => folderOf(p) === folder)
      .sort()
      .map((p) => ({ name: baseName(p), path: p, isDirectory: false, isFile: true, isSymlink: false }));
  }

  async stat(path: string): Promise<HostFileStat> {
    this.check(path, 'inspect');
    const bytes = this.files.get(path);
    if (!bytes && !this.isFolder(path)) throw `No such file: ${path}`;
    return { isFile: !!bytes, isDirectory: !bytes, isSymlink: false, size: bytes?.length ?? 0, mtimeMs: 0 };
  }

  private isFolder(path: string): boolean {
    return this.grantedFolders.has(stripSlash(path));
  }

  private check(path: string, operation: 'read' | 'write' | 'inspect'): 'replace' | 'create' {
    if (path.split('/').includes('..')) throw `“${path}” must not contain “..”`;
    if (this.grantedFiles.has(path)) return 'replace';
    if (operation === 'inspect' && this.isFolder(path)) return 'replace';
    if (operation !== 'read' && this.grantedFolders.has(folderOf(path))) return 'create';
    throw refusal(path);
  }
}

function refusal(path: string): string {
  return `Access to “${path}” is not allowed: only files and folders chosen in a dialog can be used`;
}

function stripSlash(path: string): string {
  return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash <= 0 ? '/' : path.slice(0, slash);
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

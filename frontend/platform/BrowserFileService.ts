// The file service in a plain browser: the browser's pickers where it has
// them, a hidden file input and downloads where it does not. Paths are
// pseudo-addresses only this service understands.

import { bytePieces, decodeUtf8, type DirectoryEntry, type FileBytes, type FileService, type OpenPathsOptions, type SavePathOptions } from './FileService.ts';
import { BOARD_EXTENSION, SUPPORTED_IMAGE_EXTENSIONS, pathBaseName, withExtension, type OpenKind } from '../model/filePaths.ts';
import { showBrowserSavePrompt } from './showBrowserSavePrompt.ts';
import { PIECE_BYTES } from '../model/board-file/pieceBuffers.ts';

/** How long a download's temporary address lives. */
export const DOWNLOAD_REVOKE_MS = 30_000;

// The parts of the File System Access API this service uses; not every
// browser has them, so each is looked up before use.
interface WritableLike {
  write(data: Uint8Array): Promise<void>;
  close(): Promise<void>;
  abort?(): Promise<void>;
}
interface FileHandleLike {
  name: string;
  getFile(): Promise<File>;
  createWritable(): Promise<WritableLike>;
}
interface FolderHandleLike {
  name: string;
  getFileHandle(name: string, options?: { create?: boolean }): Promise<FileHandleLike>;
}
interface PickerWindow {
  showOpenFilePicker?: (options: unknown) => Promise<FileHandleLike[]>;
  showSaveFilePicker?: (options: unknown) => Promise<FileHandleLike>;
  showDirectoryPicker?: (options?: unknown) => Promise<FolderHandleLike>;
  alert(message: string): void;
}

function isAbort(failure: unknown): boolean {
  return failure instanceof DOMException && failure.name === 'AbortError';
}

const dotted = SUPPORTED_IMAGE_EXTENSIONS.map((extension) => `.${extension}`);

/** The browser's variant of the file service. */
export class BrowserFileService implements FileService {
  readonly native = false;
  private counter = 0;
  private readonly picked = new Map<string, File>();
  private readonly saveHandles = new Map<string, FileHandleLike>();
  private readonly folderHandles = new Map<string, FolderHandleLike>();
  private readonly win: PickerWindow;
  private readonly givenDocument: Document | undefined;

  constructor(options: { window?: PickerWindow; document?: Document } = {}) {
    this.win = options.window ?? (globalThis as unknown as PickerWindow);
    this.givenDocument = options.document;
  }

  private get doc(): Document {
    return this.givenDocument ?? document;
  }

  private next(): number {
    this.counter += 1;
    return this.counter;
  }

  private remember(file: File): string {
    const path = `browser://${this.next()}/${file.name}`;
    this.picked.set(path, file);
    return path;
  }

  async openPaths(options: OpenPathsOptions): Promise<string[] | null> {
    const multiple = options.multiple ?? true;
    const picker = this.win.showOpenFilePicker;
    if (typeof picker === 'function') {
      try {
        const handles = await picker.call(this.win, { multiple, types: [pickerType(options.kind)] });
        const files = await Promise.all(handles.map((handle) => handle.getFile()));
        return files.map((file) => this.remember(file));
      } catch (failure) {
        if (isAbort(failure)) return null;
      }
    }
    return this.openWithInput(options.kind, multiple);
  }

  private openWithInput(kind: OpenKind, multiple: boolean): Promise<string[] | null> {
    return new Promise((resolve) => {
      const input = this.doc.createElement('input');
      input.type = 'file';
      input.multiple = multiple;
      input.accept = kind === 'scene' ? `image/*,.${BOARD_EXTENSION}` : dotted.join(',');
      input.hidden = true;
      const finish = (paths: string[] | null) => {
        input.remove();
        resolve(paths);
      };
      input.addEventListener('change', () => {
        const files = Array.from(input.files ?? []);
        finish(files.length > 0 ? files.map((file) => this.remember(file)) : null);
      });
      input.addEventListener('cancel', () => finish(null));
      this.doc.body.append(input);
      input.click();
    });
  }

  async savePath(options: SavePathOptions): Promise<string | null> {
    const name = withExtension(options.suggestedName, options.extension);
    const picker = this.win.showSaveFilePicker;
    if (typeof picker === 'function') {
      try {
        const handle = await picker.call(this.win, { suggestedName: name });
        const path = `browser-save://${this.next()}/${handle.name}`;
        this.saveHandles.set(path, handle);
        return path;
      } catch (failure) {
        if (isAbort(failure)) return null;
      }
    }
    const answer = (await showBrowserSavePrompt('Save As', name, this.doc))?.trim() ?? '';
    if (answer === '') return null;
    return `browser-download://${this.next()}/${withExtension(pathBaseName(answer), options.extension)}`;
  }

  async chooseFolderPath(): Promise<string | null> {
    const picker = this.win.showDirectoryPicker;
    if (typeof picker === 'function') {
      try {
        const handle = await picker.call(this.win);
        const path = `browser-folder://${this.next()}/${handle.name}`;
        this.folderHandles.set(path, handle);
        return path;
      } catch (failure) {
        if (isAbort(failure)) return null;
      }
    }
    return `browser-download-folder://${this.next()}`;
  }

  async readBytes(path: string): Promise<Uint8Array> {
    const file = this.picked.get(path);
    if (!file) throw new Error(`No such file: ${path}`);
    return new Uint8Array(await file.arrayBuffer());
  }

  async *readPieces(path: string): AsyncGenerator<Uint8Array<ArrayBuffer>> {
    const file = this.picked.get(path);
    if (!file) throw new Error(`No such file: ${path}`);
    // The browser reads each slice off the page.
    for (let at = 0; at < file.size; at += PIECE_BYTES) yield new Uint8Array(await file.slice(at, at + PIECE_BYTES).arrayBuffer());
  }

  async readText(path: string): Promise<string> {
    return decodeUtf8(await this.readBytes(path));
  }

  async writeBytes(path: string, bytes: FileBytes): Promise<void> {
    const handle = this.saveHandles.get(path);
    if (handle) {
      await writeAll(await handle.createWritable(), bytes);
      return;
    }
    if (path.startsWith('browser-folder://')) {
      await this.writeIntoFolder(path, bytes);
      return;
    }
    this.download(pathBaseName(path), bytes);
  }

  // A file in a chosen folder ("browser-folder://n/folder/name"): created,
  // never replacing one that is there.
  private async writeIntoFolder(path: string, bytes: FileBytes): Promise<void> {
    const slash = path.lastIndexOf('/');
    const folder = this.folderHandles.get(path.slice(0, slash));
    const name = path.slice(slash + 1);
    if (!folder) throw new Error(`No such folder: ${path.slice(0, slash)}`);
    const isThere = await folder.getFileHandle(name).then(
      () => true,
      () => false,
    );
    if (isThere) throw new Error(`Refusing to overwrite ${name}`);
    await writeAll(await (await folder.getFileHandle(name, { create: true })).createWritable(), bytes);
  }

  private download(name: string, bytes: FileBytes): void {
    const url = URL.createObjectURL(new Blob([...bytePieces(bytes)] as BlobPart[]));
    const link = this.doc.createElement('a');
    link.href = url;
    link.download = name;
    link.hidden = true;
    this.doc.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_REVOKE_MS);
  }

  async readDir(): Promise<DirectoryEntry[]> {
    return [];
  }

  async isDirectory(): Promise<boolean> {
    return false;
  }

  async exists(path: string): Promise<boolean> {
    return this.picked.has(path);
  }

  async showError(title: string, message: string): Promise<void> {
    this.win.alert(`${title}\n\n${message}`);
  }
}

// The browser keeps what is written in a scratch file and puts it in place
// on close; an abandoned write leaves the old file as it was.
async function writeAll(writable: WritableLike, bytes: FileBytes): Promise<void> {
  try {
    for (const piece of bytePieces(bytes)) await writable.write(piece);
  } catch (failure) {
    await writable.abort?.().catch(() => undefined);
    throw failure;
  }
  await writable.close();
}

function pickerType(kind: OpenKind): { description: string; accept: Record<string, string[]> } {
  if (kind === 'scene') return { description: 'Kolvex boards and images', accept: { 'application/json': [`.${BOARD_EXTENSION}`], 'image/*': dotted } };
  return { description: 'Images', accept: { 'image/*': dotted } };
}

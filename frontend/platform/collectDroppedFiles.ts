// The files of a drop: the plain file list, or, when a folder was dropped,
// each dropped file and the pictures directly inside each folder.

import { isSupportedImagePath } from '../model/filePaths.ts';

// The parts of the browser's file-system entries read here.
interface EntryLike {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
}
interface FileEntryLike extends EntryLike {
  file(success: (file: File) => void, failure?: (error: unknown) => void): void;
}
interface FolderEntryLike extends EntryLike {
  createReader(): { readEntries(success: (entries: EntryLike[]) => void, failure?: (error: unknown) => void): void };
}

/** What collectDroppedFiles reads of the drag data. */
export interface DragFileSource {
  readonly files: ArrayLike<File> | null;
  readonly items?: ArrayLike<{ kind: string; webkitGetAsEntry?(): unknown }> | null;
}

function fileOf(entry: EntryLike): Promise<File | null> {
  return new Promise((resolve) => (entry as FileEntryLike).file(resolve, () => resolve(null)));
}

// Every entry of a folder, batch after batch until an empty one; a failing
// read keeps what was read before it.
async function folderEntries(folder: EntryLike): Promise<EntryLike[]> {
  const reader = (folder as FolderEntryLike).createReader();
  const all: EntryLike[] = [];
  for (;;) {
    const batch = await new Promise<EntryLike[] | null>((resolve) => reader.readEntries(resolve, () => resolve(null)));
    if (!batch || batch.length === 0) return all;
    all.push(...batch);
  }
}

/**
 * The dropped files. Reads the drag data at once (it is readable only during
 * the drop event); folders are read afterwards, one level deep.
 */
export function collectDroppedFiles(data: DragFileSource): Promise<File[]> {
  const entries: EntryLike[] = [];
  for (const item of Array.from(data.items ?? [])) {
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry?.() as EntryLike | null | undefined;
    if (entry) entries.push(entry);
  }
  const files = Array.from(data.files ?? []);
  if (!entries.some((entry) => entry.isDirectory)) return Promise.resolve(files);
  return (async () => {
    const collected: File[] = [];
    for (const entry of entries) {
      if (entry.isFile) {
        const file = await fileOf(entry);
        if (file) collected.push(file);
      } else if (entry.isDirectory) {
        for (const child of await folderEntries(entry)) {
          if (!child.isFile || !isSupportedImagePath(child.name)) continue;
          const file = await fileOf(child);
          if (file) collected.push(file);
        }
      }
    }
    return collected;
  })();
}

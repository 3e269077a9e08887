import { describe, expect, it } from 'vitest';
import { BrowserFileService } from './BrowserFileService.ts';

// A browser with the File System Access pickers, over an in-memory folder.
function pickerWindow(options: { failWith?: string } = {}) {
  const written = new Map<string, Uint8Array>();
  const handle = (name: string, store: Map<string, Uint8Array>, key = name) => ({
    name,
    getFile: async () => new File([(store.get(key) ?? new Uint8Array()) as BlobPart], name),
    createWritable: async () => ({
      write: async (bytes: Uint8Array) => void store.set(key, bytes.slice()),
      close: async () => undefined,
    }),
  });
  const folderFiles = new Map<string, Uint8Array>([['old.png', new Uint8Array([1])]]);
  const fail = async () => {
    throw new DOMException('no', options.failWith ?? 'AbortError');
  };
  return {
    written,
    folderFiles,
    win: {
      alert: () => undefined,
      showOpenFilePicker: options.failWith ? fail : async () => [handle('a.png', new Map([['a.png', new Uint8Array([7])]]))],
      showSaveFilePicker: options.failWith ? fail : async (o: unknown) => handle((o as { suggestedName: string }).suggestedName, written),
      showDirectoryPicker: options.failWith
        ? fail
        : async () => ({
            name: 'out',
            getFileHandle: async (name: string, o?: { create?: boolean }) => {
              if (!o?.create && !folderFiles.has(name)) throw new DOMException('missing', 'NotFoundError');
              return handle(name, folderFiles);
            },
          }),
    },
  };
}

describe('BrowserFileService with pickers', () => {
  it('answers new pseudo-paths and reads and writes through the handles', async () => {
    const { win, written } = pickerWindow();
    const files = new BrowserFileService({ window: win });
    const [picked] = (await files.openPaths({ kind: 'images' }))!;
    expect(picked).toBe('browser://1/a.png');
    expect([...(await files.readBytes(picked))]).toEqual([7]);
    const saved = await files.savePath({ suggestedName: 'board', extension: 'kolvex' });
    expect(saved).toBe('browser-save://2/board.kolvex');
    await files.writeBytes(saved!, new Uint8Array([1, 2]));
    expect([...written.get('board.kolvex')!]).toEqual([1, 2]);
  });

  it('writes new files into a chosen folder and never replaces one', async () => {
    const { win, folderFiles } = pickerWindow();
    const files = new BrowserFileService({ window: win });
    const folder = await files.chooseFolderPath();
    expect(folder).toBe('browser-folder://1/out');
    await files.writeBytes(`${folder}/new.png`, new Uint8Array([5]));
    expect([...folderFiles.get('new.png')!]).toEqual([5]);
    await expect(files.writeBytes(`${folder}/old.png`, new Uint8Array([9]))).rejects.toThrow('Refusing to overwrite old.png');
    expect([...folderFiles.get('old.png')!]).toEqual([1]);
    await expect(files.writeBytes('browser-folder://9/x/a.png', new Uint8Array())).rejects.toThrow('No such folder: browser-folder://9/x');
  });

  it('answers null for a cancelled picker', async () => {
    const files = new BrowserFileService({ window: pickerWindow({ failWith: 'AbortError' }).win });
    expect(await files.openPaths({ kind: 'scene' })).toBeNull();
    expect(await files.savePath({ suggestedName: 'x', extension: 'png' })).toBeNull();
    expect(await files.chooseFolderPath()).toBeNull();
  });

  it('answers the download folder without a folder picker, or when it fails', async () => {
    expect(await new BrowserFileService({ window: { alert: () => undefined } }).chooseFolderPath()).toBe('browser-download-folder://1');
    const failing = new BrowserFileService({ window: pickerWindow({ failWith: 'SecurityError' }).win });
    expect(await failing.chooseFolderPath()).toBe('browser-download-folder://1');
  });
});

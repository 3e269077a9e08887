import { describe, expect, it, vi } from 'vitest';
import { collectDroppedFiles } from '../platform/collectDroppedFiles.ts';
import { DropImporter, type DropImporterOptions } from './DropImporter.ts';
import { droppedFileName, fetchDroppedImage } from '../platform/fetchDroppedImage.ts';
import { FakeHostChannel } from '../platform/FakeHostChannel.ts';
import { installHostChannelForTests } from '../platform/hostChannel.ts';

const point = { x: 10, y: 20 };
const file = (name: string, type = '') => new File([name], name, { type });

function importer(overrides: Partial<DropImporterOptions> = {}) {
  const log: string[] = [];
  const options: DropImporterOptions = {
    targets: [],
    native: false,
    pointFromEvent: () => point,
    reportFailure: () => void log.push('failure'),
    importFiles: async (files) => void log.push(`files ${files.map((f) => f.name).join(',')}`),
    importPaths: async (paths) => void log.push(`paths ${paths.join(',')}`),
    takeDroppedPaths: async () => [],
    fetchImage: async (url) => {
      log.push(`fetch ${url}`);
      if (url.includes('bad')) throw new Error('Image request failed');
      return file(url.slice(url.lastIndexOf('/') + 1), 'image/png');
    },
    ...overrides,
  };
  return { drops: new DropImporter(options), log };
}

describe('DropImporter decisions', () => {
  it.each([
    // Files win when one is a picture (by type or by name) or no URL came with them.
    ['a picture with its URL', [file('a.png')], ['https://x/a.png'], ['files a.png']],
    ['a picture by media type', [file('blob', 'image/webp')], ['https://x/a.png'], ['files blob']],
    ['a non-picture alone', [file('notes.txt')], [], ['files notes.txt']],
    // Otherwise the URLs are tried in order until one gives a file.
    ['a non-picture with a URL', [file('notes.txt')], ['https://x/b.png'], ['fetch https://x/b.png', 'files b.png']],
    ['a failing URL, then a good one', [], ['https://bad/1', 'https://x/c.png', 'https://x/d.png'], ['fetch https://bad/1', 'fetch https://x/c.png', 'files c.png']],
    ['only failing URLs', [], ['https://bad/1', 'https://bad/2'], ['fetch https://bad/1', 'fetch https://bad/2', 'failure']],
    ['nothing at all', [], [], []],
  ])('%s', async (_name, files, urls, expected) => {
    const { drops, log } = importer();
    await drops.importDrop(point, urls, Promise.resolve(files), Promise.resolve([]));
    expect(log).toEqual(expected);
  });

  it('imports the paths the host dropped instead of anything else', async () => {
    const { drops, log } = importer();
    await drops.importDrop(point, ['https://x/a.png'], Promise.resolve([file('a.png')]), Promise.resolve(['/home/u/a.png', '/home/u/pics']));
    expect(log).toEqual(['paths /home/u/a.png,/home/u/pics']);
  });

  it("takes the host's paths of the drop in the host only", async () => {
    const host = new FakeHostChannel().handle('drop.takePaths', () => ['/home/u/a.png', 7]);
    installHostChannelForTests(host);
    try {
      const dropWith = async (native: boolean) => {
        const { drops, log } = importer({ native, takeDroppedPaths: undefined });
        const event = { preventDefault: () => undefined, dataTransfer: { getData: () => '', files: [], items: [] } } as unknown as DragEvent;
        (drops as unknown as { drop(e: DragEvent): void }).drop(event);
        await new Promise((resolve) => setTimeout(resolve, 0));
        return log;
      };
      expect(await dropWith(false)).toEqual([]);
      expect(await dropWith(true)).toEqual(['paths /home/u/a.png']);
      expect(host.calls.map((c) => c.command)).toEqual(['drop.takePaths']);
    } finally {
      installHostChannelForTests(null);
    }
  });

  it('reads the drop at once and reports a failing import', async () => {
    const importFiles = vi.fn(async () => {
      throw new Error('decode failed');
    });
    const takeDroppedPaths = vi.fn(async () => []);
    const { drops, log } = importer({ importFiles, takeDroppedPaths, native: true });
    const files = [file('a.png', 'image/png')];
    const event = {
      preventDefault: vi.fn(),
      dataTransfer: { getData: () => '', files, items: [] },
    } as unknown as DragEvent;
    (drops as unknown as { drop(e: DragEvent): void }).drop(event);
    // Everything the drop carries was taken before the handler returned.
    expect(event.preventDefault).toHaveBeenCalled();
    expect(takeDroppedPaths).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(log).toEqual(['failure']));
    expect(importFiles).toHaveBeenCalledWith(files, point);
  });
});

// File-system entries as the browser offers them, with their own failures.
function fileEntry(name: string, fails = false) {
  return { name, isFile: true, isDirectory: false, file: (ok: (f: File) => void, bad: (e: unknown) => void) => (fails ? bad(new Error('gone')) : ok(file(name))) };
}
function folderEntry(name: string, batches: unknown[][], failAfter = Infinity) {
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader() {
      let read = 0;
      return {
        readEntries(ok: (entries: unknown[]) => void, bad: (e: unknown) => void) {
          if (read >= failAfter) return bad(new Error('unreadable'));
          ok(batches[read++] ?? []);
        },
      };
    },
  };
}
const dragData = (entries: unknown[], files: File[] = []) => ({
  files,
  items: entries.map((entry) => ({ kind: 'file', webkitGetAsEntry: () => entry })),
});
const names = async (found: Promise<File[]>) => (await found).map((f) => f.name);

describe('collectDroppedFiles', () => {
  it('answers the plain file list, all of it, when no folder was dropped', async () => {
    const files = [file('notes.txt'), file('a.png')];
    expect(await names(collectDroppedFiles(dragData([fileEntry('notes.txt'), fileEntry('a.png')], files)))).toEqual(['notes.txt', 'a.png']);
    expect(await names(collectDroppedFiles({ files, items: null }))).toEqual(['notes.txt', 'a.png']);
  });

  it.each([
    // One level: pictures directly in the folder; other files and subfolders are left.
    ['a folder', [folderEntry('pics', [[fileEntry('a.png'), fileEntry('b.txt'), folderEntry('sub', [[fileEntry('c.png')]])]])], ['a.png']],
    // Loose files keep their entry order, pictures or not.
    ['a loose file and a folder', [fileEntry('notes.txt'), folderEntry('pics', [[fileEntry('a.png')]])], ['notes.txt', 'a.png']],
    // Batches are read until an empty one.
    ['several batches', [folderEntry('pics', [[fileEntry('1.png')], [fileEntry('2.gif'), fileEntry('3.JPG')]])], ['1.png', '2.gif', '3.JPG']],
    // A failing read keeps what was read; an unreadable file is skipped.
    ['a failing read', [folderEntry('pics', [[fileEntry('1.png')], [fileEntry('2.png')]], 1)], ['1.png']],
    ['an unreadable file', [folderEntry('pics', [[fileEntry('1.png', true), fileEntry('2.png')]]), fileEntry('x.png', true)], ['2.png']],
  ])('%s', async (_name, entries, expected) => {
    expect(await names(collectDroppedFiles(dragData(entries)))).toEqual(expected);
  });
});

describe('fetchDroppedImage', () => {
  it.each([
    ['https://x/a/b%20c.png?q=1', 'b c.png'],
    ['https://x/dir/', 'Dropped image'],
    ['https://x/%E0%A4%A.png', '%E0%A4%A.png'],
    ['https://x/..%2F..%2Fetc%2Fpasswd', '../../etc/passwd'],
    ['data:image/png;base64,AAAA', 'Dropped image'],
  ])('%s is named %j', (url, name) => {
    expect(droppedFileName(url)).toBe(name);
  });

  const services = (response: Response) => ({ download: vi.fn(async () => new Uint8Array([1, 2]).buffer), fetch: vi.fn(async () => response) });

  it('asks the host for http(s) in the host, and reads data URLs itself', async () => {
    const png = new Response(new Blob([new Uint8Array([9])], { type: 'image/png' }));
    const host = services(png);
    const downloaded = await fetchDroppedImage('https://x/a.png', true, host);
    expect([downloaded.name, downloaded.type, downloaded.size]).toEqual(['a.png', 'image/unknown', 2]);
    expect(host.download).toHaveBeenCalledWith('https://x/a.png');
    const read = await fetchDroppedImage('data:image/png;base64,CQ==', true, host);
    expect([read.name, read.type]).toEqual(['Dropped image', 'image/png']);
    expect(host.fetch).toHaveBeenCalledWith('data:image/png;base64,CQ==', { credentials: 'omit' });
  });

  it.each([
    [new Response('x', { status: 404 }), 'Image request failed'],
    [new Response(new Blob(['<html>'], { type: 'text/html' })), 'Expected an image'],
  ])('fails without a picture: %s', async (response, message) => {
    await expect(fetchDroppedImage('https://x/a.png', false, services(response))).rejects.toThrow(message);
  });
});

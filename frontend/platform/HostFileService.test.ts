import { describe, expect, it } from 'vitest';
import { FakeHostChannel } from './FakeHostChannel.ts';
import { HostFileService } from './HostFileService.ts';
import { createHostDialogs } from './hostDialogs.ts';
import { createHostFiles } from './hostFiles.ts';

function service(host: FakeHostChannel) {
  const dialogs = createHostDialogs(host);
  return new HostFileService({ dialogs, files: createHostFiles(host), showMessage: (text, options) => dialogs.message(text, options) });
}

const bytes = (...values: number[]) => new Uint8Array(values).buffer;

describe('HostFileService', () => {
  it('opens several files under the filters of the kind, one as a list, cancelled as null', async () => {
    const host = new FakeHostChannel().handle('dialog.open', () => ['/b/one.png']);
    expect(await service(host).openPaths({ kind: 'images' })).toEqual(['/b/one.png']);
    expect(host.calls[0].args).toEqual({ multiple: true, filters: [{ name: 'Images', extensions: expect.any(Array) }] });
    host.handle('dialog.open', () => null);
    expect(await service(host).openPaths({ kind: 'scene', multiple: false })).toBeNull();
    expect(host.calls[1].args.multiple).toBe(false);
    expect((host.calls[1].args.filters as unknown[]).length).toBe(3);
  });

  it.each([
    // The one filter: the description, else the upper-case extension and " file".
    [{ suggestedName: 'Untitled.kolvex', extension: 'kolvex', description: 'Kolvex board' }, 'C:\\b\\b', { name: 'Kolvex board', extensions: ['kolvex'] }, 'C:\\b\\b.kolvex'],
    [{ suggestedName: 'board.png', extension: 'png' }, '/u/x.PNG', { name: 'PNG file', extensions: ['png'] }, '/u/x.PNG'],
    [{ suggestedName: 'board.jpg', extension: 'jpg' }, null, { name: 'JPG file', extensions: ['jpg'] }, null],
  ])('asks where to save with its one filter (%j)', async (options, answer, filter, path) => {
    const host = new FakeHostChannel().handle('dialog.save', () => answer);
    expect(await service(host).savePath(options)).toBe(path);
    expect(host.calls[0]).toEqual({ command: 'dialog.save', args: { defaultPath: options.suggestedName, filters: [filter] } });
  });

  it('reads text as UTF-8, dropping a byte-order mark and replacing invalid bytes', async () => {
    const host = new FakeHostChannel().handle('fs.readFile', () => bytes(0xef, 0xbb, 0xbf, 0x61, 0xff, 0xc3, 0xa9));
    expect(await service(host).readText('/b/x.kolvex')).toBe('a\uFFFDé');
  });

  it("turns the host's plain-text failures into Errors with that text", async () => {
    const host = new FakeHostChannel()
      .handle('fs.readFile', () => {
        throw 'Access to “/etc/passwd” is not allowed';
      })
      .handle('dialog.save', () => {
        throw 'no display';
      });
    const files = service(host);
    const failure = await files.readBytes('/etc/passwd').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Access to “/etc/passwd” is not allowed');
    await expect(files.savePath({ suggestedName: 'a', extension: 'png' })).rejects.toThrow(new Error('no display'));
    await expect(files.writeBytes('/x', new Uint8Array([1]))).rejects.toThrow(new Error('Command fs.beginWrite not found'));
  });

  it('writes the bytes through the host', async () => {
    const host = new FakeHostChannel().handle('fs.beginWrite', () => 'write-1').handle('fs.finishWrite', () => null);
    await service(host).writeBytes('/b/x.kolvex', new Uint8Array([1, 2]));
    expect(host.calls.map((c) => c.command)).toEqual(['fs.beginWrite', 'fs.finishWrite']);
    expect(host.calls[0].args.path).toBe('/b/x.kolvex');
    expect(host.writes.get('write-1')!.map((piece) => [...piece])).toEqual([[1, 2]]);
  });

  it('lists a folder with joined paths, and answers false where a test fails', async () => {
    const entry = (name: string, isDirectory: boolean) => ({ name, path: 'ignored', isDirectory, isFile: !isDirectory, isSymlink: false });
    const host = new FakeHostChannel()
      .handle('fs.readDir', () => [entry('a.png', false), entry('sub', true)])
      .handle('fs.stat', ({ path }) => {
        if (path === '/gone') throw 'No such file';
        return { isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: 0 };
      })
      .handle('fs.exists', () => {
        throw 'not allowed';
      });
    const files = service(host);
    expect(await files.readDir('C:\\pics')).toEqual([
      { name: 'a.png', path: 'C:\\pics\\a.png', isDirectory: false },
      { name: 'sub', path: 'C:\\pics\\sub', isDirectory: true },
    ]);
    expect(await files.isDirectory('/pics')).toBe(true);
    expect(await files.isDirectory('/gone')).toBe(false);
    expect(await files.exists('/pics')).toBe(false);
  });

  it('shows an error as an error message dialog and swallows its failure', async () => {
    const host = new FakeHostChannel().handle('dialog.message', () => 'OK');
    await service(host).showError('Save failed', 'disk full');
    expect(host.calls[0]).toEqual({ command: 'dialog.message', args: { message: 'disk full', title: 'Save failed', kind: 'error' } });
    await expect(service(new FakeHostChannel()).showError('t', 'm')).resolves.toBeUndefined();
  });
});

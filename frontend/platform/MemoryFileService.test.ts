import { describe, expect, it } from 'vitest';
import { PIECE_BYTES } from '../model/board-file/pieceBuffers.ts';
import { parseScenePiecesOffThread } from '../model/board-file/parseSceneOffThread.ts';
import { MemoryFileService } from './MemoryFileService.ts';
import { holdModal, isModalOpen } from '../model/modalFlag.ts';
import { createFileService } from './createFileService.ts';
import { FakeHostChannel } from './FakeHostChannel.ts';
import { installHostChannelForTests } from './hostChannel.ts';

describe('MemoryFileService', () => {
  it('keeps its dialog answers until changed and adds the save extension', async () => {
    const files = new MemoryFileService();
    expect(await files.openPaths()).toBeNull();
    expect(await files.savePath({ suggestedName: 'x', extension: 'kolvex' })).toBeNull();
    files.nextOpenPaths = ['/a.png'];
    files.nextSavePath = '/b';
    files.nextFolderPath = '/out';
    for (let i = 0; i < 2; i++) {
      const paths = await files.openPaths();
      expect(paths).toEqual(['/a.png']);
      paths!.push('/mutated');
      expect(await files.savePath({ suggestedName: 'x', extension: 'kolvex' })).toBe('/b.kolvex');
      expect(await files.chooseFolderPath()).toBe('/out');
    }
  });

  it('copies bytes both ways and fails on a missing file', async () => {
    const files = new MemoryFileService();
    const written = new Uint8Array([1, 2, 3]);
    await files.writeBytes('/a', written);
    written[0] = 9;
    const read = await files.readBytes('/a');
    read[1] = 9;
    expect([...(await files.readBytes('/a'))]).toEqual([1, 2, 3]);
    await expect(files.readBytes('/b')).rejects.toThrow('No such file: /b');
  });

  it('seeds and reads text, lists stored folders and records the last error', async () => {
    const files = new MemoryFileService();
    files.seedText('/n.kolvex', 'é{}');
    expect(await files.readText('/n.kolvex')).toBe('é{}');
    expect(files.text('/n.kolvex')).toBe('é{}');
    expect(files.text('/none')).toBeNull();
    files.directories.set('/d', [{ name: 'a.png', path: '/d/a.png', isDirectory: false }]);
    expect(await files.readDir('/d')).toEqual([{ name: 'a.png', path: '/d/a.png', isDirectory: false }]);
    expect(await files.readDir('/e')).toEqual([]);
    expect([await files.isDirectory('/d'), await files.isDirectory('/n.kolvex')]).toEqual([true, false]);
    expect([await files.exists('/d'), await files.exists('/n.kolvex'), await files.exists('/e')]).toEqual([true, true, false]);
    await files.showError('Save failed', 'disk full');
    expect(files.lastError).toEqual({ title: 'Save failed', detail: 'disk full' });
  });
});

describe('modal flag', () => {
  it('stays set while any holder is open, and a release counts once', () => {
    expect(isModalOpen()).toBe(false);
    const first = holdModal();
    const second = holdModal();
    first();
    first();
    expect(isModalOpen()).toBe(true);
    second();
    expect(isModalOpen()).toBe(false);
  });
});

describe('createFileService', () => {
  it('answers the host variant only when the host flag is set', () => {
    expect(createFileService().native).toBe(false);
    installHostChannelForTests(new FakeHostChannel(), { isHostFlagSet: false });
    expect(createFileService().native).toBe(false);
    installHostChannelForTests(new FakeHostChannel(), { isHostFlagSet: true });
    expect(createFileService().native).toBe(true);
    installHostChannelForTests(null);
  });
});

describe('MemoryFileService.readPieces', () => {
  it('reads a big file into the same buffer over and over once the board reader gives each piece back', async () => {
    const service = new MemoryFileService();
    const picture = new Uint8Array(PIECE_BYTES * 3);
    for (let i = 0; i < picture.length; i++) picture[i] = (i * 7) & 255;
    const board = `{"format":"kolvex","background":{"r":0,"g":0,"b":0,"a":1},"camera":{"cx":0,"cy":0,"zoom":1},"items":[{"kind":"image","cx":0,"cy":0,"w":1,"h":1,"rotation":0,"opacity":1,"grayscale":false,"bilinear":false,"name":"p","crop":[],"imageData":"${Buffer.from(picture).toString('base64')}"}]}`;
    service.seedText('/b/big.kolvex', board);
    const buffers = new Set<ArrayBufferLike>();
    const pieces = (async function* () {
      for await (const piece of service.readPieces('/b/big.kolvex')) {
        buffers.add(piece.buffer);
        yield piece;
      }
    })();
    // No worker here: the page reads the pieces itself.
    const record = await parseScenePiecesOffThread(pieces, () => null);
    // Compared as one buffer: an element-wise comparison of megabytes is slow.
    expect(Buffer.from(record.items[0].imageData!).equals(picture)).toBe(true);
    expect(buffers.size).toBe(1);
  });
});

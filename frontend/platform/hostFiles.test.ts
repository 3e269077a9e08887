import { describe, expect, it } from 'vitest';
import { createHostFiles, DIRECT_WRITE_PIECE_BYTES, toFileStat, WRITE_PIECE_BYTES } from './hostFiles.ts';
import { PIECE_BYTES } from '../model/board-file/pieceBuffers.ts';
import type { FrameworkCaller } from './hostDialogs.ts';
import type { DirectFiles } from './hostChannel.ts';
import { FakeHostFiles } from './FakeHostFiles.ts';

function recordingCaller(answer: (operation: string, args: Record<string, unknown>) => unknown, refuseAppend?: number) {
  const calls: { operation: string; args: Record<string, unknown> }[] = [];
  const appended: { write: string; length: number; first: number }[] = [];
  const caller: FrameworkCaller = {
    callFramework: async (operation, args = {}) => {
      calls.push({ operation, args });
      return answer(operation, args);
    },
    appendToWrite: async (write, bytes) => {
      if (appended.length === refuseAppend) throw 'No space left on device (os error 28)';
      appended.push({ write, length: bytes.length, first: bytes[0] });
    },
  };
  return { caller, calls, appended };
}

const beginAnswers = (operation: string) => (operation === 'fs.beginWrite' ? 'write-1' : null);

describe('createHostFiles', () => {
  it.each([
    ['whole bytes', () => new Uint8Array([1, 2, 3]), [{ write: 'write-1', length: 3, first: 1 }]],
    ['pieces in order', () => [Uint8Array.of(4), Uint8Array.of(5, 6)], [{ write: 'write-1', length: 1, first: 4 }, { write: 'write-1', length: 2, first: 5 }]],
    ['a piece larger than one upload, split', () => [new Uint8Array(WRITE_PIECE_BYTES + 1).fill(7)], [{ write: 'write-1', length: WRITE_PIECE_BYTES, first: 7 }, { write: 'write-1', length: 1, first: 7 }]],
    ['no bytes at all', () => new Uint8Array(0), []],
  ])('writes %s through one write in pieces', async (_, bytes, expected) => {
    const { caller, calls, appended } = recordingCaller(beginAnswers);
    await createHostFiles(caller).writeFile('/b/b.kolvex', bytes());
    expect(appended).toEqual(expected);
    expect(calls).toEqual([
      { operation: 'fs.beginWrite', args: { path: '/b/b.kolvex' } },
      { operation: 'fs.finishWrite', args: { write: 'write-1' } },
    ]);
  });

  it('appends the pieces itself where the host shares the write with the page', async () => {
    const { caller, calls, appended } = recordingCaller(beginAnswers);
    const written: { write: string; length: number; first: number }[] = [];
    const closed: string[] = [];
    caller.directFiles = {
      read: () => 'not read',
      write: (write, bytes) => (written.push({ write, length: bytes.length, first: bytes[0] }), null),
      close: (write) => void closed.push(write),
    };
    const big = new Uint8Array(DIRECT_WRITE_PIECE_BYTES + 2).fill(3);
    await createHostFiles(caller).writeFile('/b/b.kolvex', [Uint8Array.of(1), big]);
    expect(written).toEqual([
      { write: 'write-1', length: 1, first: 1 },
      { write: 'write-1', length: DIRECT_WRITE_PIECE_BYTES, first: 3 },
      { write: 'write-1', length: 2, first: 3 },
    ]);
    expect(appended).toEqual([]);
    expect(closed).toEqual(['write-1']);
    expect(calls.map((c) => c.operation)).toEqual(['fs.beginWrite', 'fs.shareWrite', 'fs.finishWrite']);
  });

  it.each([
    ['the system refuses a piece', 'piece', 'No space left on device'],
    ['the host cannot share the write', 'share', 'the page cannot take files directly'],
  ] as const)('abandons a shared write when %s, and passes the failure on', async (_, failing, message) => {
    const { caller, calls } = recordingCaller((operation) => {
      if (failing === 'share' && operation === 'fs.shareWrite') throw message;
      return beginAnswers(operation);
    });
    const closed: string[] = [];
    caller.directFiles = { read: () => 'not read', write: () => message, close: (write) => void closed.push(write) };
    await expect(createHostFiles(caller).writeFile('/b/b.kolvex', Uint8Array.of(1))).rejects.toBe(message);
    expect(calls.map((c) => c.operation)).toEqual(['fs.beginWrite', 'fs.shareWrite', 'fs.abortWrite']);
    // Only a shared write is let go of.
    expect(closed).toEqual(failing === 'piece' ? ['write-1'] : []);
  });

  it('abandons the write when a piece fails, and passes the failure on', async () => {
    const { caller, calls } = recordingCaller(beginAnswers, 1);
    await expect(createHostFiles(caller).writeFile('/b/b.kolvex', [Uint8Array.of(1), Uint8Array.of(2)])).rejects.toBe('No space left on device (os error 28)');
    expect(calls.map((c) => c.operation)).toEqual(['fs.beginWrite', 'fs.abortWrite']);
  });

  it('reads raw bytes and refuses any other answer', async () => {
    const files = createHostFiles(recordingCaller(() => new Uint8Array([7, 8]).buffer).caller);
    expect(await files.readFile('/a')).toEqual(new Uint8Array([7, 8]));
    await expect(createHostFiles(recordingCaller(() => 'text').caller).readFile('/a')).rejects.toThrow('not bytes');
  });

  // The page's side of files handed to its process: reads refill one
  // shared array of `pieceBytes`, as the web extension's do.
  function directFiles(file: Uint8Array, pieceBytes: number, failAt?: number) {
    const shared = new Uint8Array(pieceBytes);
    const log: string[] = [];
    const files: DirectFiles = {
      read: (token, offset) => {
        log.push(`read ${token} ${offset}`);
        if (offset === failAt) return 'Input/output error';
        const piece = file.subarray(offset, offset + pieceBytes);
        shared.set(piece);
        return shared.subarray(0, piece.length);
      },
      write: () => null,
      close: (token) => void log.push(`close ${token}`),
    };
    return { files, log };
  }
  const sentAnswer = (size: number) => (operation: string) => (operation === 'fs.sendFile' ? { token: 't-1', size } : null);

  it('reads a file handed to the page piece by piece into an array of its own', async () => {
    const file = Uint8Array.from({ length: 10 }, (_, i) => i + 1);
    const { caller, calls } = recordingCaller(sentAnswer(10));
    const { files, log } = directFiles(file, 4);
    caller.directFiles = files;
    const bytes = await createHostFiles(caller).readFile('/b/b.kolvex');
    expect(bytes).toEqual(file);
    expect(calls).toEqual([{ operation: 'fs.sendFile', args: { path: '/b/b.kolvex' } }]);
    expect(log).toEqual(['read t-1 0', 'read t-1 4', 'read t-1 8', 'close t-1']);
  });

  it.each([
    ['whole', (files: ReturnType<typeof createHostFiles>, path: string) => files.readFile(path)],
    ['as pieces', async (files: ReturnType<typeof createHostFiles>, path: string) => {
      const pieces: number[] = [];
      for await (const piece of files.readPieces(path)) pieces.push(...piece);
      return Uint8Array.from(pieces);
    }],
  ])('reads files handed to the page side by side, %s, each byte for byte though every read refills one shared array', async (_, read) => {
    const contents = new Map([['/a.png', Uint8Array.from({ length: 10 }, (_, i) => i + 1)], ['/b.png', Uint8Array.from({ length: 9 }, (_, i) => 100 + i)]]);
    const { caller } = recordingCaller((operation, args) => (operation === 'fs.sendFile' ? { token: args.path, size: contents.get(args.path as string)!.length } : null));
    const shared = new Uint8Array(4);
    caller.directFiles = {
      read: (token, offset) => {
        const piece = contents.get(token)!.subarray(offset, offset + shared.length);
        shared.set(piece);
        return shared.subarray(0, piece.length);
      },
      write: () => null,
      close: () => undefined,
    };
    const files = createHostFiles(caller);
    const [a, b] = await Promise.all([read(files, '/a.png'), read(files, '/b.png')]);
    expect([[...a], [...b]]).toEqual([[...contents.get('/a.png')!], [...contents.get('/b.png')!]]);
  });

  it('reads a file handed to the page as pieces of its own, whatever reads the shared array between them', async () => {
    const file = Uint8Array.from({ length: 10 }, (_, i) => i + 1);
    const { caller } = recordingCaller(sentAnswer(10));
    const { files, log } = directFiles(file, 4);
    caller.directFiles = files;
    const pieces: Uint8Array[] = [];
    for await (const piece of createHostFiles(caller).readPieces('/b/b.kolvex')) {
      pieces.push(piece);
      // Another read refills the one shared array before the next piece.
      files.read('t-1', 8);
    }
    expect(pieces.map((piece) => Array.from(piece))).toEqual([[1, 2, 3, 4], [5, 6, 7, 8], [9, 10]]);
    // Each piece is a view from the start of a buffer of its own, so it can move to a worker.
    expect(pieces.every((piece) => piece.byteOffset === 0)).toBe(true);
    expect(new Set(pieces.map((piece) => piece.buffer)).size).toBe(3);
    expect(log.at(-1)).toBe('close t-1');
  });

  it('never copies more than a piece of its own per turn from a larger read', async () => {
    const size = PIECE_BYTES + 5;
    const { caller } = recordingCaller(sentAnswer(size));
    caller.directFiles = directFiles(new Uint8Array(size).fill(7), size).files;
    const lengths: number[] = [];
    for await (const piece of createHostFiles(caller).readPieces('/b/b.kolvex')) lengths.push(piece.length);
    expect(lengths).toEqual([PIECE_BYTES, 5]);
  });

  it.each([
    ['a read fails', 10, 4, 'Input/output error'],
    ['the file became shorter', 12, undefined, '“/b/b.kolvex” became shorter while it was read'],
  ])('lets go of the file and fails when %s', async (_, size, failAt, message) => {
    const { caller } = recordingCaller(sentAnswer(size));
    const { files, log } = directFiles(new Uint8Array(10), 4, failAt);
    caller.directFiles = files;
    await expect(createHostFiles(caller).readFile('/b/b.kolvex')).rejects.toBe(message);
    expect(log.at(-1)).toBe('close t-1');
  });

  it('refuses a malformed answer to the hand-over', async () => {
    const { caller } = recordingCaller(() => ({ size: 3 }));
    caller.directFiles = directFiles(new Uint8Array(3), 4).files;
    await expect(createHostFiles(caller).readFile('/b/b.kolvex')).rejects.toThrow('fs.sendFile answer.token is undefined, not a string');
  });

  it('passes the host refusal on as its plain message', async () => {
    const { caller } = recordingCaller(() => {
      throw 'Access to “/etc/passwd” is not allowed: only files and folders chosen in a dialog can be used';
    });
    await expect(createHostFiles(caller).readFile('/etc/passwd')).rejects.toBe(
      'Access to “/etc/passwd” is not allowed: only files and folders chosen in a dialog can be used',
    );
  });

  it('narrows listings and status', async () => {
    const entry = { name: 'a.png', path: '/p/a.png', isDirectory: false, isFile: true, isSymlink: false };
    const files = createHostFiles(recordingCaller((op) => (op === 'fs.readDir' ? [entry] : true)).caller);
    expect(await files.readDir('/p')).toEqual([entry]);
    expect(await files.exists('/p/a.png')).toBe(true);
    await expect(createHostFiles(recordingCaller(() => [{ name: 1 }]).caller).readDir('/p')).rejects.toThrow(
      'fs.readDir entry.name',
    );
    expect(toFileStat({ isFile: true, isDirectory: false, isSymlink: false, size: 5, mtime: 9 })).toEqual({
      isFile: true,
      isDirectory: false,
      isSymlink: false,
      size: 5,
      mtimeMs: 9,
    });
    expect(() => toFileStat({ isFile: true })).toThrow('fs.stat answer.isDirectory');
  });
});

describe('FakeHostFiles', () => {
  it('follows the host rules: granted files replace, granted folders only gain new files', async () => {
    const files = new FakeHostFiles().grantFile('/b/b.kolvex').grantFolder('/out');
    await files.writeFile('/b/b.kolvex', new Uint8Array([1]));
    await files.writeFile('/b/b.kolvex', new Uint8Array([2]));
    expect(await files.readFile('/b/b.kolvex')).toEqual(new Uint8Array([2]));
    await files.writeFile('/out/a.png', new Uint8Array([3]));
    await expect(files.writeFile('/out/a.png', new Uint8Array([4]))).rejects.toBe('Refusing to overwrite a.png');
    await expect(files.readFile('/out/a.png')).rejects.toMatch(/is not allowed/);
    await expect(files.writeFile('/other', new Uint8Array([5]))).rejects.toMatch(/is not allowed/);
    await expect(files.writeFile('/out/../b/x', new Uint8Array([5]))).rejects.toMatch(/must not contain/);
    expect(await files.exists('/out/a.png')).toBe(true);
    expect((await files.readDir('/out')).map((e) => e.name)).toEqual(['a.png']);
  });
});

import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../BoardDocument.ts';
import { BoardItem } from '../BoardItem.ts';
import { parseSceneBytesOffThread, parseScenePiecesOffThread, PIECES_IN_FLIGHT, type ScenePieceReaderWorker, type SceneReaderWorker } from './parseSceneOffThread.ts';
import { SceneDecodeError } from './sceneFile.ts';
import { parseSceneBytes, SceneBytesReader, serializeSceneBytes } from './sceneFileBytes.ts';
import type { SceneReaderMessage } from './sceneReader.worker.ts';

// The worker's own reading is checked in the engines (the browser test);
// here, what the page does with each way a worker can answer or fail.

function boardBytes(): Uint8Array {
  const doc = new BoardDocument();
  for (const n of [5, 0, 9]) {
    const item = new BoardItem('image');
    item.name = `p${n}`;
    item.originalData = Uint8Array.from({ length: n }, (_, i) => i * 7);
    doc.items.push(item);
  }
  return new Uint8Array(Buffer.concat(serializeSceneBytes(doc, { viewMode: 1 })));
}

type Behaviour = 'reads' | 'fails to load' | 'fails while reading' | 'answers an error';

/** A worker double that answers as the real one would, or fails one way. */
function fakeWorker(behaviour: Behaviour, log: string[]): SceneReaderWorker {
  const worker: SceneReaderWorker = {
    onmessage: null,
    onerror: null,
    postMessage(bytes, transfer) {
      log.push(`given ${bytes.length} bytes, ${transfer.length} moved`);
      // The bytes arrive as the worker's own, moved away from the page.
      const own = structuredClone(bytes, { transfer });
      setTimeout(() => {
        if (behaviour === 'fails while reading') return worker.onerror?.(Object.assign(new Event('error'), { message: 'out of memory' }) as ErrorEvent);
        if (behaviour === 'answers an error') return send({ type: 'error', name: 'SceneDecodeError', message: 'items[0].w: expected a number' });
        send({ type: 'scene', record: parseSceneBytes(own) });
      });
    },
    terminate: () => log.push('ended'),
  };
  const send = (message: SceneReaderMessage) => worker.onmessage?.({ data: message } as MessageEvent<SceneReaderMessage>);
  setTimeout(() => {
    if (behaviour === 'fails to load') worker.onerror?.(Object.assign(new Event('error'), { message: '' }) as ErrorEvent);
    else send({ type: 'ready' });
  });
  return worker;
}

describe('parseSceneBytesOffThread', () => {
  const expected = parseSceneBytes(boardBytes());

  it.each([
    ['a worker', 'reads', ['given', 'ended']],
    ['a worker that fails to load', 'fails to load', ['ended']],
  ] as const)('reads the board with %s as the page would', async (_, behaviour, steps) => {
    const log: string[] = [];
    const bytes = boardBytes();
    const record = await parseSceneBytesOffThread(bytes, () => fakeWorker(behaviour, log));
    expect(record).toEqual(expected);
    expect(log.map((line) => line.split(' ')[0])).toEqual(steps);
    // Given to the worker, the page's bytes are gone; kept when it never ran.
    expect(bytes.buffer.byteLength === 0).toBe(behaviour === 'reads');
  });

  it.each([
    ['no worker', () => null],
    ['a worker that cannot be made', () => {
      throw new Error('blocked');
    }],
  ])('reads the board on the page with %s', async (_, factory) => {
    expect(await parseSceneBytesOffThread(boardBytes(), factory)).toEqual(expected);
  });

  it.each([
    ['answers the reader\'s refusal as that refusal', 'answers an error', SceneDecodeError, 'items[0].w: expected a number'],
    ['fails when the worker stops while reading', 'fails while reading', Error, 'the board file reader failed: out of memory'],
  ] as const)('%s', async (_, behaviour, type, message) => {
    const log: string[] = [];
    const reading = parseSceneBytesOffThread(boardBytes(), () => fakeWorker(behaviour, log));
    await expect(reading).rejects.toThrow(message);
    await expect(reading).rejects.toBeInstanceOf(type);
    expect(log.at(-1)).toBe('ended');
  });

  it('gives a worker its own copy of bytes that are part of a larger buffer', async () => {
    const whole = boardBytes();
    const padded = new Uint8Array(whole.length + 8);
    padded.set(whole, 4);
    const log: string[] = [];
    expect(await parseSceneBytesOffThread(padded.subarray(4, 4 + whole.length), () => fakeWorker('reads', log))).toEqual(expected);
    expect(padded.buffer.byteLength).toBe(whole.length + 8);
  });
});

/** A worker double for pieces that reads them as the real one does, and logs what crosses. */
function pieceWorker(log: string[], options: { failLoad?: boolean; refuseAfter?: number } = {}): ScenePieceReaderWorker {
  let reader = new SceneBytesReader();
  let queued = 0;
  let pieces = 0;
  const worker: ScenePieceReaderWorker = {
    onmessage: null,
    onerror: null,
    postMessage(message, transfer) {
      if (message instanceof Uint8Array) throw new Error('the whole file was sent');
      if (message.type === 'end') {
        log.push('end');
        setTimeout(() => send({ type: 'scene', record: reader.finish() }));
        return;
      }
      // Moved, not copied: the page's buffer is detached.
      const own = structuredClone(message.bytes, { transfer });
      queued++;
      pieces++;
      log.push(`piece ${own.length} moved ${transfer.length}, ${queued} queued`);
      const refuse = pieces === options.refuseAfter;
      setTimeout(() => {
        queued--;
        if (refuse) return send({ type: 'error', name: 'Error', message: 'out of memory' });
        reader.push(own);
        send({ type: 'took', bytes: own });
      });
    },
    terminate: () => {
      reader = new SceneBytesReader();
      log.push('ended');
    },
  };
  const send = (message: SceneReaderMessage) => worker.onmessage?.({ data: message } as MessageEvent<SceneReaderMessage>);
  setTimeout(() => {
    if (options.failLoad) worker.onerror?.(Object.assign(new Event('error'), { message: '' }) as ErrorEvent);
    else send({ type: 'ready' });
  });
  return worker;
}

/** The bytes in pieces of `size`, each in a buffer of its own; logs each piece read and the file's end or closing. */
async function* piecesOf(bytes: Uint8Array, size: number, log: string[], failAt = -1): AsyncGenerator<Uint8Array<ArrayBuffer>> {
  try {
    for (let at = 0, n = 0; at < bytes.length; at += size, n++) {
      if (n === failAt) throw new Error('Input/output error');
      log.push('read');
      yield bytes.slice(at, at + size);
    }
  } finally {
    log.push('closed');
  }
}

describe('parseScenePiecesOffThread', () => {
  const expected = parseSceneBytes(boardBytes());

  it('moves each piece to the worker as it is read, never more than a few waiting', async () => {
    const log: string[] = [];
    const bytes = boardBytes();
    const given: Uint8Array[] = [];
    const pieces = (async function* () {
      for await (const piece of piecesOf(bytes, 16, log)) {
        given.push(piece);
        yield piece;
      }
    })();
    expect(await parseScenePiecesOffThread(pieces, () => pieceWorker(log))).toEqual(expected);
    const moved = log.filter((line) => line.startsWith('piece'));
    expect(moved).toHaveLength(Math.ceil(bytes.length / 16));
    expect(moved.every((line) => / moved 1, [1-3] queued$/.test(line))).toBe(true);
    expect(moved.some((line) => line.endsWith(`${PIECES_IN_FLIGHT} queued`))).toBe(true);
    expect(given.every((piece) => piece.buffer.byteLength === 0)).toBe(true);
    expect(log.slice(-3)).toEqual(['closed', 'end', 'ended']);
  });

  it.each([
    ['no worker', () => null],
    ['a worker that fails to load', (log: string[]) => pieceWorker(log, { failLoad: true })],
  ])('reads the pieces on the page with %s', async (_, factory) => {
    const log: string[] = [];
    expect(await parseScenePiecesOffThread(piecesOf(boardBytes(), 7, log), () => factory(log))).toEqual(expected);
    expect(log.filter((line) => line.startsWith('piece'))).toEqual([]);
  });

  it('fails with the read\'s failure and ends the worker', async () => {
    const log: string[] = [];
    await expect(parseScenePiecesOffThread(piecesOf(boardBytes(), 16, log, 3), () => pieceWorker(log))).rejects.toThrow('Input/output error');
    expect(log.filter((line) => line === 'read')).toHaveLength(3);
    expect(log.at(-1)).toBe('ended');
    expect(log).toContain('closed');
  });

  it('stops reading once the worker has failed, and closes the file', async () => {
    const log: string[] = [];
    const bytes = boardBytes();
    await expect(parseScenePiecesOffThread(piecesOf(bytes, 8, log), () => pieceWorker(log, { refuseAfter: 2 }))).rejects.toThrow('out of memory');
    expect(log.filter((line) => line === 'read').length).toBeLessThan(Math.ceil(bytes.length / 8));
    expect(log).toContain('closed');
    expect(log).not.toContain('end');
    expect(log.at(-1)).toBe('ended');
  });
});

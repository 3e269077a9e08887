import { describe, expect, it } from 'vitest';
import { BoardDocument } from '../BoardDocument.ts';
import { BoardItem } from '../BoardItem.ts';
import { parseSceneBytesOffThread, type SceneReaderWorker } from './parseSceneOffThread.ts';
import { SceneDecodeError } from './sceneFile.ts';
import { parseSceneBytes, serializeSceneBytes } from './sceneFileBytes.ts';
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

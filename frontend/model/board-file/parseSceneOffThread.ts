import { SceneDecodeError } from './sceneFile.ts';
import { givePieceBuffer } from './pieceBuffers.ts';
import { parseSceneBytes, SceneBytesReader } from './sceneFileBytes.ts';
import type { SceneReaderInput, SceneReaderMessage } from './sceneReader.worker.ts';
import type { SceneRecord } from './SceneRecord.ts';

// A board of hundreds of megabytes takes seconds to read; read on the page,
// the window would freeze that long. A worker reads it and moves the
// pictures back without a copy. Where no worker can run (no Worker, or its
// script does not load), the page reads it itself: slower to use, but the
// board still opens.

/** What the reader needs of a worker. */
export interface SceneReaderWorker {
  onmessage: ((event: MessageEvent<SceneReaderMessage>) => void) | null;
  onerror: ((event: ErrorEvent) => void) | null;
  postMessage(message: Uint8Array, transfer: Transferable[]): void;
  terminate(): void;
}

/** Makes the reading worker; null where the engine has none. */
export type SceneReaderFactory = () => SceneReaderWorker | null;

export const createSceneReaderWorker: SceneReaderFactory = () =>
  typeof Worker === 'function' ? (new Worker(new URL('./sceneReader.worker.ts', import.meta.url), { type: 'module' }) as unknown as SceneReaderWorker) : null;

/**
 * parseSceneBytes in a worker: the same record, the same errors. The bytes
 * move to the worker (their buffer is detached here afterwards) unless the
 * page has to read them itself.
 */
export async function parseSceneBytesOffThread(bytes: Uint8Array, createWorker: SceneReaderFactory = createSceneReaderWorker): Promise<SceneRecord> {
  let worker: SceneReaderWorker | null;
  try {
    worker = createWorker();
  } catch {
    worker = null;
  }
  if (!worker) return parseSceneBytes(bytes);
  const running = worker;
  const answer = await new Promise<SceneReaderMessage | null>((resolve) => {
    let started = false;
    running.onmessage = (event) => {
      if (event.data.type !== 'ready') resolve(event.data);
      else if (!started) {
        started = true;
        // A view of part of a buffer goes as a copy of that part.
        const own = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer ? bytes : bytes.slice();
        running.postMessage(own, [own.buffer]);
      }
    };
    running.onerror = (event) => {
      event.preventDefault();
      // Failing before it started, the bytes are still here to read; after,
      // they are gone with the worker.
      resolve(started ? { type: 'error', name: 'Error', message: `the board file reader failed: ${event.message || 'it stopped'}` } : null);
    };
  }).finally(() => running.terminate());
  if (answer === null) return parseSceneBytes(bytes);
  if (answer.type === 'scene') return answer.record;
  if (answer.type === 'error') throw answer.name === 'SceneDecodeError' ? new SceneDecodeError(answer.message) : new Error(answer.message);
  throw new Error('the board file reader answered nothing usable');
}

/** What the reader of pieces needs of a worker. */
export interface ScenePieceReaderWorker extends Omit<SceneReaderWorker, 'postMessage'> {
  postMessage(message: SceneReaderInput, transfer: Transferable[]): void;
}

/** Makes the reading worker for pieces; null where the engine has none. */
export type ScenePieceReaderFactory = () => ScenePieceReaderWorker | null;

/** Pieces handed to the worker and not yet read by it: bounds what waits in its queue. */
export const PIECES_IN_FLIGHT = 3;

/**
 * parseSceneBytes of a file read in pieces, in a worker: each piece moves
 * to the worker as it comes, and the worker decodes each picture as soon as
 * its data has come and moves it back, so neither side ever holds the whole
 * file. The same record, the same errors. A failed read fails the parse
 * with its failure. `onPicture` hears each picture's bytes as they come, in
 * the file's order, before the record (they are its items' own arrays; a
 * failed read leaves them unused). Where no worker can run, the page reads
 * the pieces itself.
 */
export async function parseScenePiecesOffThread(
  pieces: AsyncIterable<Uint8Array>,
  createWorker: ScenePieceReaderFactory = createSceneReaderWorker as unknown as ScenePieceReaderFactory,
  onPicture?: (bytes: Uint8Array) => void,
): Promise<SceneRecord> {
  let worker: ScenePieceReaderWorker | null;
  try {
    worker = createWorker();
  } catch {
    worker = null;
  }
  if (!worker) return readOnPage(pieces);
  const running = worker;
  let started = false;
  let inFlight = 0;
  let answered: SceneReaderMessage | null = null;
  const moved: Uint8Array[] = [];
  let wake = () => {};
  let isReady!: (ready: boolean) => void;
  const ready = new Promise<boolean>((resolve) => (isReady = resolve));
  running.onmessage = (event) => {
    const message = event.data;
    if (message.type === 'ready') isReady(true);
    else if (message.type === 'took') {
      inFlight--;
      givePieceBuffer(message.bytes.buffer);
    } else if (message.type === 'picture') {
      moved.push(message.bytes);
      onPicture?.(message.bytes);
      return;
    } else answered = message;
    wake();
  };
  running.onerror = (event) => {
    event.preventDefault();
    // Failing before it started, the pieces are still to read here; after,
    // those given are gone with the worker.
    if (!started) isReady(false);
    else answered = { type: 'error', name: 'Error', message: `the board file reader failed: ${event.message || 'it stopped'}` };
    wake();
  };
  const turn = () => new Promise<void>((resolve) => (wake = resolve));
  try {
    if (!(await ready)) return await readOnPage(pieces);
    started = true;
    for await (const piece of pieces) {
      while (inFlight >= PIECES_IN_FLIGHT && !answered) await turn();
      if (answered) break;
      // A piece is a view from the start of its own buffer, which moves;
      // any other view goes as a copy.
      const own = piece.byteOffset === 0 && piece.buffer instanceof ArrayBuffer ? piece : piece.slice();
      inFlight++;
      running.postMessage({ type: 'piece', bytes: own }, [own.buffer]);
    }
    if (!answered) running.postMessage({ type: 'end' }, []);
    while (!answered) await turn();
  } finally {
    running.terminate();
  }
  const answer = answered as SceneReaderMessage;
  if (answer.type === 'scene') {
    const items = answer.record.items;
    answer.pictures?.forEach((number, index) => {
      if (number >= 0 && index < items.length) items[index].imageData = moved[number];
    });
    return answer.record;
  }
  if (answer.type === 'error') throw answer.name === 'SceneDecodeError' ? new SceneDecodeError(answer.message) : new Error(answer.message);
  throw new Error('the board file reader answered nothing usable');
}

/** The pieces read on the page, a piece per turn. */
async function readOnPage(pieces: AsyncIterable<Uint8Array>): Promise<SceneRecord> {
  const reader = new SceneBytesReader();
  for await (const piece of pieces) {
    reader.push(piece);
    givePieceBuffer(piece.buffer);
  }
  return reader.finish();
}


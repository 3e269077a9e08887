import { SceneDecodeError } from './sceneFile.ts';
import { parseSceneBytes } from './sceneFileBytes.ts';
import type { SceneReaderMessage } from './sceneReader.worker.ts';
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

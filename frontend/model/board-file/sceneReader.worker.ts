import { parseSceneBytes, SceneBytesReader } from './sceneFileBytes.ts';
import type { SceneRecord } from './SceneRecord.ts';

// Reads a board file's bytes off the page: UTF-8, JSON and the pictures'
// base64 of a large board take seconds. Says "ready" once loaded, so the
// page hands over its bytes only to a worker that runs. It takes the whole
// file at once, or its pieces as the page reads them ("piece", each
// answered "took" once read, then "end"), so the page never holds the
// whole file (each piece's buffer goes back with its "took"); then answers "scene", with every picture's buffer moved
// back, or "error".

/** What the page sends: the whole file, or its pieces in order and their end. */
export type SceneReaderInput = Uint8Array | { type: 'piece'; bytes: Uint8Array } | { type: 'end' };

export type SceneReaderMessage =
  | { type: 'ready' }
  | { type: 'took'; bytes: Uint8Array }
  | { type: 'scene'; record: SceneRecord }
  | { type: 'error'; name: string; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SceneReaderInput>) => void) | null;
  postMessage(message: SceneReaderMessage, transfer?: Transferable[]): void;
};

let reader: SceneBytesReader | null = null;
let failed = false;

function answer(read: () => SceneRecord): void {
  let record: SceneRecord;
  try {
    record = read();
  } catch (error) {
    const failure = error instanceof Error ? error : new Error(String(error));
    failed = true;
    scope.postMessage({ type: 'error', name: failure.name, message: failure.message });
    return;
  }
  // Pictures may share a buffer; each buffer moves once.
  const buffers = new Set<ArrayBuffer>();
  for (const item of record.items) if (item.imageData) buffers.add(item.imageData.buffer as ArrayBuffer);
  scope.postMessage({ type: 'scene', record }, [...buffers]);
}

scope.onmessage = (event) => {
  const input = event.data;
  if (input instanceof Uint8Array) return answer(() => parseSceneBytes(input));
  if (failed) return;
  if (input.type === 'piece') {
    try {
      (reader ??= new SceneBytesReader()).push(input.bytes);
    } catch (error) {
      // Out of memory: the answer is the failure; later pieces are dropped.
      answer(() => {
        throw error;
      });
    }
    // The piece goes back to be filled again (the reader keeps none).
    scope.postMessage({ type: 'took', bytes: input.bytes }, [input.bytes.buffer as ArrayBuffer]);
    return;
  }
  const finished = reader ?? new SceneBytesReader();
  reader = null;
  answer(() => finished.finish());
};

scope.postMessage({ type: 'ready' });

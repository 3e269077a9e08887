import { parseSceneBytes, SceneBytesReader } from './sceneFileBytes.ts';
import type { SceneRecord } from './SceneRecord.ts';

// Reads a board file's bytes off the page: UTF-8, JSON and the pictures'
// base64 of a large board take seconds. Says "ready" once loaded, so the
// page hands over its bytes only to a worker that runs. It takes the whole
// file at once, or its pieces as the page reads them ("piece", each
// answered "took" once read, then "end"), so the page never holds the
// whole file (each piece's buffer goes back with its "took"); then answers "scene", with every picture's buffer moved
// back, or "error". Read in pieces, each picture moves back as soon as its
// data is read ("picture", in the file's order), so its thumbnail can be
// made while the rest is read; the record then says, for each item, which
// of them is its picture.

/** What the page sends: the whole file, or its pieces in order and their end. */
export type SceneReaderInput = Uint8Array | { type: 'piece'; bytes: Uint8Array } | { type: 'end' };

export type SceneReaderMessage =
  | { type: 'ready' }
  | { type: 'took'; bytes: Uint8Array }
  | { type: 'picture'; bytes: Uint8Array }
  /**
   * `pictures`, read in pieces: for each item, the number of the "picture"
   * that is its imageData (left out of the record here), or -1.
   */
  | { type: 'scene'; record: SceneRecord; pictures?: number[] }
  | { type: 'error'; name: string; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SceneReaderInput>) => void) | null;
  postMessage(message: SceneReaderMessage, transfer?: Transferable[]): void;
};

let reader: SceneBytesReader | null = null;
let failed = false;
// The pictures moved back so far, each with its number.
const moved = new Map<Uint8Array, number>();

function movePicture(bytes: Uint8Array): void {
  moved.set(bytes, moved.size);
  scope.postMessage({ type: 'picture', bytes }, [bytes.buffer as ArrayBuffer]);
}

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
  // Pictures may share a buffer; each buffer moves once. Those moved
  // already are named by their number.
  const buffers = new Set<ArrayBuffer>();
  const pictures = moved.size > 0 ? record.items.map(() => -1) : undefined;
  record.items.forEach((item, index) => {
    const number = item.imageData ? moved.get(item.imageData) : undefined;
    if (number !== undefined) {
      pictures![index] = number;
      // Its key stays in its place; the page puts the picture back there.
      item.imageData = undefined;
    } else if (item.imageData) buffers.add(item.imageData.buffer as ArrayBuffer);
  });
  moved.clear();
  scope.postMessage({ type: 'scene', record, pictures }, [...buffers]);
}

scope.onmessage = (event) => {
  const input = event.data;
  if (input instanceof Uint8Array) return answer(() => parseSceneBytes(input));
  if (failed) return;
  if (input.type === 'piece') {
    try {
      (reader ??= new SceneBytesReader({ onPicture: movePicture })).push(input.bytes);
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

import { PictureCopiers, pictureCopierCount, type PictureCopyWorker } from './PictureCopiers.ts';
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
// of them is its picture. Big pictures read in pieces go through copier
// workers (PictureCopiers), which first touch their memory side by side.

/** What the page sends: the whole file, or its pieces in order and their end. */
export type SceneReaderInput = Uint8Array | { type: 'piece'; bytes: Uint8Array } | { type: 'end' };

export type SceneReaderMessage =
  | { type: 'ready' }
  | { type: 'took'; bytes: Uint8Array }
  | { type: 'picture'; bytes: Uint8Array }
  /**
   * `pictures`, read in pieces: for each item, the number of the "picture"
   * that is its imageData (left out of the record here), or -1;
   * `copied`, how many of them went through a copier worker.
   */
  | { type: 'scene'; record: SceneRecord; pictures?: number[]; copied?: number }
  | { type: 'error'; name: string; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<SceneReaderInput>) => void) | null;
  postMessage(message: SceneReaderMessage, transfer?: Transferable[]): void;
};

let reader: SceneBytesReader | null = null;
let copiers: PictureCopiers | null = null;
let failed = false;
// The pictures moved back so far, each with its number, by the array the
// record holds.
const moved = new Map<Uint8Array, number>();

function movePicture(given: Uint8Array, bytes: Uint8Array): void {
  moved.set(given, moved.size);
  scope.postMessage({ type: 'picture', bytes }, [bytes.buffer as ArrayBuffer]);
}

/**
 * Copiers to start: by the machine's cores, unless the page named this
 * reader "picture copiers N" (the open bench does, to weigh the copiers
 * against the decodes run meanwhile).
 */
function copierCount(): number {
  const here = self as { name?: string; navigator?: { hardwareConcurrency?: number } };
  const named = /^picture copiers (\d)$/.exec(here.name ?? '');
  return named ? Number(named[1]) : pictureCopierCount(here.navigator?.hardwareConcurrency);
}

function startCopiers(): PictureCopiers {
  return new PictureCopiers({
    createWorker: () =>
      typeof Worker === 'function' ? (new Worker(new URL('./pictureCopy.worker.ts', import.meta.url), { type: 'module' }) as unknown as PictureCopyWorker) : null,
    count: copierCount(),
    onPicture: movePicture,
    onFailure: (error) => {
      if (!failed)
        answer(() => {
          throw error;
        });
    },
  });
}

function startReader(): SceneBytesReader {
  const running = (copiers ??= startCopiers());
  return new SceneBytesReader({ onPicture: (bytes) => running.give(bytes), pictureBuffer: (size) => running.pictureBuffer(size) });
}

function answer(read: () => SceneRecord): void {
  let record: SceneRecord;
  try {
    record = read();
  } catch (error) {
    copiers?.stop();
    copiers = null;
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
  const copied = copiers?.copied;
  copiers?.stop();
  copiers = null;
  scope.postMessage({ type: 'scene', record, pictures, copied }, [...buffers]);
}

scope.onmessage = (event) => {
  const input = event.data;
  if (input instanceof Uint8Array) return answer(() => parseSceneBytes(input));
  if (failed) return;
  if (input.type === 'piece') {
    try {
      (reader ??= startReader()).push(input.bytes);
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
  // The record comes after the last picture.
  const read = () => answer(() => finished.finish());
  if (copiers) copiers.whenIdle(read);
  else read();
};

// The copiers start with the reader: a file's first big picture is read
// within a few pieces, and a copier takes a while to start.
copiers = startCopiers();
scope.postMessage({ type: 'ready' });

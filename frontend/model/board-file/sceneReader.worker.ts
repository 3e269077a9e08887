import { parseSceneBytes } from './sceneFileBytes.ts';
import type { SceneRecord } from './SceneRecord.ts';

// Reads a board file's bytes off the page: UTF-8, JSON and the pictures'
// base64 of a large board take seconds. Says "ready" once loaded, so the
// page hands over its bytes only to a worker that runs; then answers
// "scene", with every picture's buffer moved back, or "error".

export type SceneReaderMessage =
  | { type: 'ready' }
  | { type: 'scene'; record: SceneRecord }
  | { type: 'error'; name: string; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Uint8Array>) => void) | null;
  postMessage(message: SceneReaderMessage, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  let record: SceneRecord;
  try {
    record = parseSceneBytes(event.data);
  } catch (error) {
    const failure = error instanceof Error ? error : new Error(String(error));
    scope.postMessage({ type: 'error', name: failure.name, message: failure.message });
    return;
  }
  // Pictures may share a buffer; each buffer moves once.
  const buffers = new Set<ArrayBuffer>();
  for (const item of record.items) if (item.imageData) buffers.add(item.imageData.buffer as ArrayBuffer);
  scope.postMessage({ type: 'scene', record }, [...buffers]);
};

scope.postMessage({ type: 'ready' });

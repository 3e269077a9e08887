import type { PictureCopyAnswer, PictureCopyRequest } from './PictureCopiers.ts';

// Copies a picture the board file's reader decoded into one of its reused
// buffers into a new buffer of the picture's own, and hands both back: the
// new memory is first touched here, on a thread of its own, not on the
// reader's.

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PictureCopyRequest>) => void) | null;
  postMessage(message: PictureCopyAnswer, transfer?: Transferable[]): void;
};

scope.onmessage = (event) => {
  const { id, buffer, length } = event.data;
  try {
    const picture = new Uint8Array(length);
    picture.set(new Uint8Array(buffer, 0, length));
    scope.postMessage({ type: 'copied', id, picture, buffer }, [picture.buffer, buffer]);
  } catch {
    // Out of memory: the reader keeps the picture where it is.
    scope.postMessage({ type: 'copied', id, picture: null, buffer }, [buffer]);
  }
};

scope.postMessage({ type: 'ready' });

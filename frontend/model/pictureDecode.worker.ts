// Decodes pictures to small bitmaps off the page: in an engine without
// ImageDecoder, a photo decoded and drawn smaller on the page holds it for
// up to a second. Messages in: {id, bytes, type, width, height}; out:
// "ready" once loaded, then {id, bitmap} (moved) or {id, error}.

export interface PictureDecodeRequest {
  id: number;
  bytes: Uint8Array;
  type: string;
  width: number;
  height: number;
}

export type PictureDecodeMessage = { type: 'ready' } | { type: 'bitmap'; id: number; bitmap: ImageBitmap } | { type: 'error'; id: number; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PictureDecodeRequest>) => void) | null;
  postMessage(message: PictureDecodeMessage, transfer?: Transferable[]): void;
};

scope.onmessage = async (event) => {
  const { id, bytes, type, width, height } = event.data;
  try {
    const full = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
    let bitmap: ImageBitmap;
    try {
      const canvas = new OffscreenCanvas(width, height);
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('no 2D context in the worker');
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(full, 0, 0, width, height);
      bitmap = canvas.transferToImageBitmap();
    } finally {
      full.close();
    }
    scope.postMessage({ type: 'bitmap', id, bitmap }, [bitmap]);
  } catch (error) {
    scope.postMessage({ type: 'error', id, message: error instanceof Error ? error.message : String(error) });
  }
};

scope.postMessage({ type: 'ready' });

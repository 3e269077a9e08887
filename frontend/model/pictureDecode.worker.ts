// Decodes pictures to small pixel buffers off the page: in an engine
// without ImageDecoder, a photo decoded and drawn smaller on the page holds
// it for up to a second. Pixels, not a bitmap, come back: the page puts
// them into a canvas that holds only them (a bitmap made here can keep
// far more memory behind it). Messages in: {id, bytes, type, width,
// height}; out: "ready" once loaded, then {id, pixels} (moved) or
// {id, error}.

export interface PictureDecodeRequest {
  id: number;
  bytes: Uint8Array;
  type: string;
  width: number;
  height: number;
}

export type PictureDecodeMessage =
  | { type: 'ready' }
  | { type: 'pixels'; id: number; width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer> }
  | { type: 'error'; id: number; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PictureDecodeRequest>) => void) | null;
  postMessage(message: PictureDecodeMessage, transfer?: Transferable[]): void;
};

scope.onmessage = async (event) => {
  const { id, bytes, type, width, height } = event.data;
  try {
    const full = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
    let pixels: Uint8ClampedArray<ArrayBuffer>;
    try {
      const canvas = new OffscreenCanvas(width, height);
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('no 2D context in the worker');
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(full, 0, 0, width, height);
      pixels = ctx.getImageData(0, 0, width, height).data as Uint8ClampedArray<ArrayBuffer>;
    } finally {
      full.close();
    }
    scope.postMessage({ type: 'pixels', id, width, height, pixels }, [pixels.buffer]);
  } catch (error) {
    scope.postMessage({ type: 'error', id, message: error instanceof Error ? error.message : String(error) });
  }
};

scope.postMessage({ type: 'ready' });

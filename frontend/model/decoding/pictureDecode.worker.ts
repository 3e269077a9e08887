// Decodes pictures to small pixel buffers off the page: in an engine
// without ImageDecoder, a photo decoded and drawn smaller on the page holds
// it for up to a second. Pixels, not a bitmap, come back for a reduced
// picture: the page puts them into a canvas that holds only them (a bitmap
// made here can keep far more memory behind it). A picture wanted at its
// own size comes back as its bitmap. Messages in: {id, bytes, type, width,
// height}; out: "ready" once loaded, then {id, pixels} or {id, bitmap}
// (moved) or {id, error}.

export interface PictureDecodeRequest {
  id: number;
  bytes: Uint8Array;
  type: string;
  width: number;
  height: number;
  /** A reduced picture comes back as a bitmap of its own pixels, not as pixels. */
  asBitmap?: boolean;
}

export type PictureDecodeMessage =
  | { type: 'ready' }
  | { type: 'pixels'; id: number; width: number; height: number; pixels: Uint8ClampedArray<ArrayBuffer> }
  | { type: 'bitmap'; id: number; width: number; height: number; bitmap: ImageBitmap }
  | { type: 'error'; id: number; message: string };

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PictureDecodeRequest>) => void) | null;
  postMessage(message: PictureDecodeMessage, transfer?: Transferable[]): void;
};

function context2d(canvas: OffscreenCanvas): OffscreenCanvasRenderingContext2D {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D context in the worker');
  return ctx;
}

/**
 * In Chromium (the engine with ImageDecoder), the picture halved while it
 * stays at least four times the target's size, each halving a bilinear
 * draw (at exactly half, an average of 2 x 2 pixels); else null. There a
 * smooth reduction of the whole picture at once makes the engine build and
 * keep its reduced levels, about 37 MiB after a 6000 x 4500 photo, held on
 * after the worker ends; from the halved picture they are a few hundred
 * KiB. WebKitGTK keeps no such levels but more after the halvings (about
 * 0.4 MiB a thumbnail), so it reduces the whole picture at once.
 */
function halve(full: ImageBitmap, width: number, height: number): OffscreenCanvas | null {
  if (!('ImageDecoder' in self)) return null;
  let source: ImageBitmap | OffscreenCanvas = full;
  let w = full.width;
  let h = full.height;
  let result: OffscreenCanvas | null = null;
  while (w >= 4 * width && h >= 4 * height) {
    const next = new OffscreenCanvas(Math.ceil(w / 2), Math.ceil(h / 2));
    const ctx = context2d(next);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = 'low';
    ctx.drawImage(source, 0, 0, w, h, 0, 0, next.width, next.height);
    if (result) result.width = result.height = 0;
    result = next;
    source = next;
    w = next.width;
    h = next.height;
  }
  return result;
}

scope.onmessage = async (event) => {
  const { id, bytes, type, width, height, asBitmap } = event.data;
  try {
    const full = await createImageBitmap(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
    if (full.width === width && full.height === height) {
      // Wanted at its own size (a small picture): the bitmap itself goes,
      // holding only its own pixels, and the page draws nothing for it.
      scope.postMessage({ type: 'bitmap', id, width, height, bitmap: full }, [full]);
      return;
    }
    let pixels: Uint8ClampedArray<ArrayBuffer>;
    try {
      const halved = halve(full, width, height);
      const canvas = new OffscreenCanvas(width, height);
      const ctx = context2d(canvas);
      ctx.imageSmoothingEnabled = true;
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(halved ?? full, 0, 0, width, height);
      if (halved) halved.width = halved.height = 0;
      if (asBitmap && typeof canvas.transferToImageBitmap === 'function') {
        // The canvas's own pixels, moved: nothing more stays behind it.
        const bitmap = canvas.transferToImageBitmap();
        scope.postMessage({ type: 'bitmap', id, width, height, bitmap }, [bitmap]);
        return;
      }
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

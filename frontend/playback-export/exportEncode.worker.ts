// Encodes an export picture off the page thread: WebKitGTK's toBlob holds
// the page for the whole encode (seconds for a large board).
interface EncodeRequest {
  bitmap: ImageBitmap;
  type: string;
  quality: number;
}

self.onmessage = async (event: MessageEvent<EncodeRequest>) => {
  const { bitmap, type, quality } = event.data;
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    // The bitmap renderer takes the pixels over without a copy.
    const renderer = canvas.getContext('bitmaprenderer');
    if (renderer) {
      renderer.transferFromImageBitmap(bitmap);
    } else {
      const context = canvas.getContext('2d');
      if (!context) throw new Error('Canvas 2D is unavailable');
      context.drawImage(bitmap, 0, 0);
      bitmap.close();
    }
    const blob = await canvas.convertToBlob({ type, quality });
    canvas.width = canvas.height = 0;
    self.postMessage({ blob });
  } catch (error) {
    bitmap.close();
    self.postMessage({ error: error instanceof Error ? error.message : String(error) });
  }
};

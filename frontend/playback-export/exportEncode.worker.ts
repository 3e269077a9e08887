// Encodes an export picture off the page thread: WebKitGTK's toBlob holds
// the page for the whole encode (seconds for a large board). The page sends
// the pixels in strips, each taken before the next is read, so no single
// read holds it either; one answer comes per picture, after its last strip.
import type { EncodeMessage } from './encodeCanvas.ts';

let job: { canvas: OffscreenCanvas; context: OffscreenCanvasRenderingContext2D | null; type: string; quality: number; failure: string | null } | null = null;

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

self.onmessage = async (event: MessageEvent<EncodeMessage>) => {
  const message = event.data;
  if (message.kind === 'start') {
    const canvas = new OffscreenCanvas(message.width, message.height);
    const context = canvas.getContext('2d', { alpha: message.alpha });
    job = { canvas, context, type: message.type, quality: message.quality, failure: context ? null : 'Canvas 2D is unavailable' };
    return;
  }
  if (message.kind === 'strip') {
    if (job && job.failure === null && job.context) {
      try {
        job.context.putImageData(new ImageData(new Uint8ClampedArray(message.pixels), message.width, message.rows), 0, message.y);
      } catch (error) {
        job.failure = failureText(error);
      }
    }
    // The page reads the next strip only once this one is taken.
    self.postMessage({ taken: true });
    return;
  }
  const done = job;
  job = null;
  if (!done) {
    self.postMessage({ error: 'No picture was started' });
    return;
  }
  try {
    if (done.failure !== null) throw new Error(done.failure);
    const blob = await done.canvas.convertToBlob({ type: done.type, quality: done.quality });
    self.postMessage({ blob });
  } catch (error) {
    self.postMessage({ error: failureText(error) });
  } finally {
    done.canvas.width = done.canvas.height = 0;
  }
};

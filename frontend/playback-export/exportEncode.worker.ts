// Encodes an export picture off the page thread: WebKitGTK's toBlob holds
// the page for the whole encode (seconds for a large board). The page sends
// the pixels in strips, each taken before the next is read, so no single
// read holds it either; one answer comes per picture, after its last strip.
// A PNG is filtered and deflated strip by strip as it comes, and a JPEG
// transformed and coded block row by block row, so the worker never holds
// a second full-size picture; a PNG in an engine without a deflate stream
// goes through a canvas the strips are put into.
import type { EncodeMessage, EncodeReply } from './encodeCanvas.ts';
import { JpegStripEncoder } from './JpegStripEncoder.ts';
import { PngStripEncoder, canStreamPng } from './PngStripEncoder.ts';

interface CanvasJob {
  road: 'canvas';
  canvas: OffscreenCanvas;
  context: OffscreenCanvasRenderingContext2D | null;
  type: string;
  quality: number;
}

interface StreamJob {
  road: 'stream';
  encoder: PngStripEncoder | JpegStripEncoder;
}

let job: ((CanvasJob | StreamJob) & { failure: string | null }) | null = null;

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function reply(message: EncodeReply): void {
  self.postMessage(message);
}

function start(message: Extract<EncodeMessage, { kind: 'start' }>): void {
  if (message.type === 'image/jpeg') {
    try {
      job = { road: 'stream', encoder: new JpegStripEncoder({ width: message.width, height: message.height, quality: message.quality }), failure: null };
    } catch (error) {
      job = { road: 'canvas', canvas: new OffscreenCanvas(1, 1), context: null, type: message.type, quality: message.quality, failure: failureText(error) };
    }
    return;
  }
  if (message.type === 'image/png' && canStreamPng()) {
    try {
      job = { road: 'stream', encoder: new PngStripEncoder({ width: message.width, height: message.height, hasAlpha: message.alpha }), failure: null };
    } catch (error) {
      job = { road: 'canvas', canvas: new OffscreenCanvas(1, 1), context: null, type: message.type, quality: message.quality, failure: failureText(error) };
    }
    return;
  }
  const canvas = new OffscreenCanvas(message.width, message.height);
  const context = canvas.getContext('2d', { alpha: message.alpha });
  job = { road: 'canvas', canvas, context, type: message.type, quality: message.quality, failure: context ? null : 'Canvas 2D is unavailable' };
}

async function strip(message: Extract<EncodeMessage, { kind: 'strip' }>): Promise<void> {
  if (job && job.failure === null) {
    try {
      if (job.road === 'stream') await job.encoder.addRows(new Uint8Array(message.pixels), message.rows);
      else job.context?.putImageData(new ImageData(new Uint8ClampedArray(message.pixels), message.width, message.rows), 0, message.y);
    } catch (error) {
      job.failure = failureText(error);
    }
  }
  // The page reads the next strip only once this one is taken.
  reply({ taken: true });
}

async function end(): Promise<void> {
  const done = job;
  job = null;
  if (!done) {
    reply({ error: 'No picture was started' });
    return;
  }
  try {
    if (done.failure !== null) throw new Error(done.failure);
    const blob = done.road === 'stream' ? await done.encoder.finish() : await done.canvas.convertToBlob({ type: done.type, quality: done.quality });
    reply({ blob, road: done.road });
  } catch (error) {
    if (done.road === 'stream' && done.encoder instanceof PngStripEncoder) done.encoder.abort();
    reply({ error: failureText(error) });
  } finally {
    if (done.road === 'canvas') done.canvas.width = done.canvas.height = 0;
  }
}

// Messages are handled one after another: a strip's deflate may wait for
// room, and the end must not overtake it.
let queue: Promise<void> = Promise.resolve();

self.onmessage = (event: MessageEvent<EncodeMessage>) => {
  const message = event.data;
  queue = queue.then(() => {
    if (message.kind === 'start') return start(message);
    if (message.kind === 'strip') return strip(message);
    return end();
  });
};

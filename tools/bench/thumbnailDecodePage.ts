// The reduced-size decode benchmark's page side, one self-contained
// function (it travels as its source to Chromium and WebKitGTK): makes a
// photo-like JPEG (or the stress board's large PNG) and decodes it to a thumbnail in a fresh worker by each
// road the engine offers, one road at a time, answering each road's times
// and the epoch times around it so the caller can read the web process's
// peak memory, and how far its pixels are from the whole decode drawn
// smaller (the road the thumbnails take).

/** Arguments of thumbnailDecodes. */
export interface ThumbnailDecodeArgs {
  width: number;
  height: number;
  /** The thumbnail's longer side. */
  thumbnail: number;
  runs: number;
  /** Pause before and after each road, so its memory shows on its own. */
  pauseMs: number;
  /** The picture: a photo-like JPEG (the default) or the stress board's PNG (gradients and squares). */
  format?: 'jpeg' | 'png';
}

/** One road's figures; times are epoch milliseconds. */
export interface RoadFigures {
  road: string;
  available: boolean;
  ms: number[];
  startAt: number;
  endAt: number;
  /** Mean absolute difference per channel from the whole decode drawn smaller, 0-255. */
  difference: number;
  error?: string;
}

/** Decodes one photo-like JPEG to a thumbnail by each road, in a new worker per road. */
export async function thumbnailDecodes(args: ThumbnailDecodeArgs): Promise<{ jpegBytes: number; roads: RoadFigures[] }> {
  const load = new Function('p', 'return import(p)') as (p: string) => Promise<any>;
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const epoch = () => performance.timeOrigin + performance.now();
  const { width, height } = args;
  const { gradientPicture, photoLikeJpeg } = await load('/test/benchPictures.ts');
  let jpeg: Blob = await photoLikeJpeg(width, height);
  if (args.format === 'png') {
    // The stress board's own large picture (tools/bench/drawScenes.ts).
    jpeg = new Blob([await gradientPicture(width, height, 2, 'image/png', 40, 8)], { type: 'image/png' });
  }
  const scale = args.thumbnail / Math.max(width, height);
  const tw = Math.round(width * scale);
  const th = Math.round(height * scale);

  // Each road answers the thumbnail's pixels (RGBA); the worker is the same text for all.
  const WORKER = `
    const pixelsOf = (source, w, h) => {
      const c = new OffscreenCanvas(w, h);
      const x = c.getContext('2d');
      x.imageSmoothingEnabled = true;
      x.imageSmoothingQuality = 'high';
      x.drawImage(source, 0, 0, w, h);
      return x.getImageData(0, 0, w, h).data;
    };
    const roads = {
      async whole(blob, w, h) {
        const full = await createImageBitmap(blob);
        try { return pixelsOf(full, w, h); } finally { full.close(); }
      },
      async resize(blob, w, h) {
        const small = await createImageBitmap(blob, { resizeWidth: w, resizeHeight: h, resizeQuality: 'high' });
        try { return pixelsOf(small, w, h); } finally { small.close(); }
      },
      async oursPng(blob, w, h) {
        // The page's own reduced PNG decoder on the Blob's stream, as the
        // decode worker uses it; the first run includes loading the module.
        const { decodeReducedPng } = await import(self.location.origin + '/model/decoding/decodePng.ts');
        const result = await decodeReducedPng(blob.stream(), w, h);
        if (!result.handled) throw new Error(result.reason);
        const reduced = await createImageBitmap(new ImageData(result.pixels, result.width, result.height));
        try { return pixelsOf(reduced, w, h); } finally { reduced.close(); }
      },
      async ours(blob, w, h) {
        // The page's own reduced JPEG decoder, as the decode worker uses it;
        // the first run includes loading the module.
        const { decodeJpeg } = await import(self.location.origin + '/model/decoding/decodeJpeg.ts');
        const result = decodeJpeg(new Uint8Array(await blob.arrayBuffer()), w, h);
        if (!result.handled) throw new Error(result.reason);
        const reduced = await createImageBitmap(new ImageData(result.pixels, result.width, result.height));
        try { return pixelsOf(reduced, w, h); } finally { reduced.close(); }
      },
      async imageDecoder(blob, w, h) {
        if (typeof ImageDecoder !== 'function') throw new Error('no ImageDecoder');
        const decoder = new ImageDecoder({ data: blob.stream(), type: blob.type, desiredWidth: w, desiredHeight: h });
        try {
          const frame = (await decoder.decode({ frameIndex: 0 })).image;
          try { return pixelsOf(frame, w, h); } finally { frame.close(); }
        } finally { decoder.close(); }
      },
    };
    self.onmessage = async (e) => {
      const { road, blob, w, h } = e.data;
      try {
        const t0 = performance.now();
        const pixels = await roads[road](blob, w, h);
        self.postMessage({ ms: performance.now() - t0, pixels }, [pixels.buffer]);
      } catch (error) {
        self.postMessage({ error: String(error) });
      }
    };`;
  const url = URL.createObjectURL(new Blob([WORKER], { type: 'text/javascript' }));
  const out: RoadFigures[] = [];
  let reference: Uint8ClampedArray | null = null;
  // The page's own decode workers (any build: the road they take is the build's), timed from the page.
  const { offThreadDecoder } = await load('/model/decoding/decodeOffThread.ts');
  const bytes = new Uint8Array(await jpeg.arrayBuffer());
  const decodeWorker = async (): Promise<{ ms?: number; pixels?: Uint8ClampedArray; error?: string }> => {
    const t0 = performance.now();
    const decoded = await offThreadDecoder().decode(bytes, jpeg.type, tw, th, width * height);
    const ms = performance.now() - t0;
    if (!decoded) return { error: 'no thumbnail from the decode worker' };
    const c = document.createElement('canvas');
    c.width = tw;
    c.height = th;
    const x = c.getContext('2d', { willReadFrequently: true })!;
    if (decoded.pixels) x.putImageData(new ImageData(decoded.pixels, tw, th), 0, 0);
    else {
      x.drawImage(decoded.bitmap, 0, 0);
      decoded.bitmap.close();
    }
    return { ms, pixels: x.getImageData(0, 0, tw, th).data };
  };
  const roads = args.format === 'png' ? ['whole', 'resize', 'oursPng', 'decodeWorker', 'imageDecoder'] : ['whole', 'resize', 'ours', 'imageDecoder'];
  for (const road of roads) {
    await sleep(args.pauseMs);
    const figures: RoadFigures = { road, available: true, ms: [], startAt: epoch(), endAt: 0, difference: 0 };
    const worker = new Worker(url, { type: 'module' });
    try {
      for (let run = 0; run < args.runs; run++) {
        const answer: { ms?: number; pixels?: Uint8ClampedArray; error?: string } = road === 'decodeWorker' ? await decodeWorker() : await new Promise((resolve) => {
          worker.onmessage = (e) => resolve(e.data);
          worker.postMessage({ road, blob: jpeg, w: tw, h: th });
        });
        if (answer.error || !answer.pixels) {
          figures.available = false;
          figures.error = answer.error;
          break;
        }
        figures.ms.push(answer.ms!);
        if (road === 'whole') reference = answer.pixels;
        else if (reference) {
          let sum = 0;
          for (let i = 0; i < reference.length; i++) if (i % 4 !== 3) sum += Math.abs(reference[i] - answer.pixels[i]);
          figures.difference = sum / ((reference.length / 4) * 3);
        }
      }
    } finally {
      worker.terminate();
    }
    figures.endAt = epoch();
    out.push(figures);
  }
  URL.revokeObjectURL(url);
  return { jpegBytes: jpeg.size, roads: out };
}

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeHoldBytes } from '../caches/BitmapCache.ts';
import { decodeReducedPng, pngFactorFor, reducedPngDecodeSize, type PngSource } from './decodePng.ts';
import { pngChunk, PNG_SIGNATURE } from './pngChunk.ts';

// Fixtures from tools/fixtures/png/makePngFixtures.py: pictures of every
// colour type and depth, each row under the next filter, the zlib stream
// over several IDAT chunks, with the picture as the engines show it beside
// each; and pictures the decoder must leave to the engine.
const DIR = join(__dirname, '../../test/fixtures/png');
const manifest = JSON.parse(readFileSync(join(DIR, 'manifest.json'), 'utf8')) as { width: number; height: number; readable: string[]; refused: string[] };
const { width: WIDTH, height: HEIGHT } = manifest;

const png = (name: string) => new Uint8Array(readFileSync(join(DIR, `${name}.png`)));

/**
 * The shown picture reduced by factor: each box's colour averaged weighted
 * by alpha (as premultiplied pixels average), its alpha averaged, edge
 * boxes over the pixels they hold.
 */
function reference(name: string, factor: number): Uint8ClampedArray {
  const shown = new Uint8Array(readFileSync(join(DIR, `${name}.rgba`)));
  const w = Math.ceil(WIDTH / factor);
  const h = Math.ceil(HEIGHT / factor);
  const out = new Uint8ClampedArray(w * h * 4);
  for (let by = 0; by < h; by++) {
    for (let bx = 0; bx < w; bx++) {
      const sums = [0, 0, 0, 0];
      let count = 0;
      for (let y = by * factor; y < Math.min(HEIGHT, (by + 1) * factor); y++) {
        for (let x = bx * factor; x < Math.min(WIDTH, (bx + 1) * factor); x++) {
          const i = (y * WIDTH + x) * 4;
          for (let c = 0; c < 3; c++) sums[c] += shown[i + c] * shown[i + 3];
          sums[3] += shown[i + 3];
          count++;
        }
      }
      const o = (by * w + bx) * 4;
      out[o + 3] = Math.round(sums[3] / count);
      for (let c = 0; c < 3; c++) out[o + c] = sums[3] > 0 ? Math.round(sums[c] / sums[3]) : 0;
    }
  }
  return out;
}

/** The bytes as a stream of pieces of the given size. */
function streamOf(bytes: Uint8Array, pieceBytes: number): ReadableStream<Uint8Array> {
  let at = 0;
  return new ReadableStream({
    pull(controller) {
      if (at >= bytes.length) return controller.close();
      controller.enqueue(bytes.slice(at, at + pieceBytes));
      at += pieceBytes;
    },
  });
}

describe('decodeReducedPng', () => {
  // Each picture at factors 2, 3 and 5 (boxes cut at the right and bottom
  // edges), given whole and as a stream cut at every few bytes.
  const cases = manifest.readable.flatMap((name) => [
    { name, factor: 2, pieces: 0 },
    { name, factor: 3, pieces: 7 },
    { name, factor: 5, pieces: 1 },
  ]);
  it.each(cases)('reads $name reduced by $factor (pieces of $pieces bytes)', async ({ name, factor, pieces }) => {
    const bytes = png(name);
    const source: PngSource = pieces ? streamOf(bytes, pieces) : bytes;
    const result = await decodeReducedPng(source, Math.floor(WIDTH / factor), Math.floor(HEIGHT / factor));
    if (!result.handled) throw new Error(`${name} not handled: ${result.reason}`);
    expect([result.factor, result.width, result.height]).toEqual([factor, Math.ceil(WIDTH / factor), Math.ceil(HEIGHT / factor)]);
    expect(Array.from(result.pixels)).toEqual(Array.from(reference(name, factor)));
  });

  // Each refused picture carries one fault or one feature the engine must decode.
  it.each(manifest.refused)('leaves %s to the engine', async (name) => {
    const result = await decodeReducedPng(png(name), 4, 4);
    expect(result.handled).toBe(false);
  });

  it('leaves a picture no reduction helps, or one below the least size, to the engine', async () => {
    const bytes = png('rgb-8');
    expect(await decodeReducedPng(bytes, WIDTH, HEIGHT)).toMatchObject({ handled: false, reason: 'no reduction' });
    expect(await decodeReducedPng(bytes, 4, 4, WIDTH * HEIGHT + 1)).toMatchObject({ handled: false, reason: 'small' });
    expect((await decodeReducedPng(bytes, 4, 4, WIDTH * HEIGHT)).handled).toBe(true);
  });

  it('reads only the header of a picture it refuses for its size', async () => {
    const bytes = png('rgb-8');
    let read = 0;
    const counted = new ReadableStream<Uint8Array>({
      pull(controller) {
        if (read >= bytes.length) return controller.close();
        controller.enqueue(bytes.slice(read, read + 16));
        read += 16;
      },
    }, { highWaterMark: 0 });
    expect((await decodeReducedPng(counted, WIDTH, HEIGHT)).handled).toBe(false);
    expect(read).toBeLessThanOrEqual(48);
  });
});

describe('pngFactorFor', () => {
  it.each([
    // [width, height, want width, want height, factor]
    [6000, 4500, 320, 240, 18],
    [6000, 4500, 320, 320, 14],
    [23, 17, 12, 9, 1],
    [23, 17, 12, 8, 1],
    [23, 17, 11, 8, 2],
    [100, 100, 0, 0, 100],
    [1, 1, 1, 1, 1],
  ])('%i x %i to %i x %i: %i', (width, height, wantWidth, wantHeight, factor) => {
    expect(pngFactorFor(width, height, wantWidth, wantHeight)).toBe(factor);
  });
});

describe('reducedPngDecodeSize', () => {
  /** A PNG head of width × height: IHDR, the chunks given, then one IDAT. */
  function head(width: number, height: number, interlace = 0, before: Uint8Array[] = []): Uint8Array {
    const ihdr = new Uint8Array(13);
    const view = new DataView(ihdr.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    ihdr.set([8, 6, 0, 0, interlace], 8);
    const parts = [PNG_SIGNATURE, pngChunk('IHDR', ihdr), ...before, pngChunk('IDAT', [120, 1]), pngChunk('IEND', [])];
    const out = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
    parts.reduce((at, part) => (out.set(part, at), at + part.length), 0);
    return out;
  }

  it.each([
    // Reduced by the largest whole factor that covers the thumbnail.
    ['6000 x 4500', head(6000, 4500), false, { width: 334, height: 250 }],
    ['6000 x 4500 with sRGB and text', head(6000, 4500, 0, [pngChunk('sRGB', [0]), pngChunk('tEXt', [65, 0, 66])]), false, { width: 334, height: 250 }],
    // Decoded whole: by the engine, too small, interlaced, colour-managed or animated.
    ['6000 x 4500 where the engine decodes it', head(6000, 4500), true, null],
    ['1000 x 1000', head(1000, 1000), false, null],
    ['6000 x 4500 interlaced', head(6000, 4500, 1), false, null],
    ['6000 x 4500 with gAMA', head(6000, 4500, 0, [pngChunk('gAMA', [0, 0, 177, 143])]), false, null],
    ['6000 x 4500 with acTL', head(6000, 4500, 0, [pngChunk('acTL', [0, 0, 0, 1, 0, 0, 0, 0])]), false, null],
    ['cut before its IDAT', head(6000, 4500).subarray(0, 40), false, null],
  ])('%s', (_, bytes, isWholeInEngine, expected) => {
    expect(reducedPngDecodeSize(bytes, 320, 240, isWholeInEngine)).toEqual(expected);
  });

  it('charges the thumbnail decode of a large PNG its reduced pixels, not its whole', () => {
    // Node has no ImageDecoder and has DecompressionStream: as in WebKitGTK.
    const bytes = head(6000, 4500);
    expect(decodeHoldBytes(bytes)).toBe(2 * 334 * 250 * 4 + bytes.length);
    expect(decodeHoldBytes(head(6000, 4500, 1))).toBe(6000 * 4500 * 4);
  });
});

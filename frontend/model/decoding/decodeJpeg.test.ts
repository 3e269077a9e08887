import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeHoldBytes } from '../caches/BitmapCache.ts';
import { decodeJpeg, jpegScaleFor, reducedJpegDecodeSize } from './decodeJpeg.ts';

// Fixtures from tools/fixtures/jpeg/makeJpegFixtures.py: one photo-like
// picture encoded by cjpeg in each form, with djpeg's own decode beside it.
const DIR = join(__dirname, '../../test/fixtures/jpeg');
const manifest = JSON.parse(readFileSync(join(DIR, 'manifest.json'), 'utf8')) as { width: number; height: number; readable: string[]; refused: string[]; small: string[] };
const { width: WIDTH, height: HEIGHT } = manifest;

function jpeg(name: string): Uint8Array {
  return new Uint8Array(readFileSync(join(DIR, `${name}.jpg`)));
}

/** A binary PPM or PGM as RGB triples. */
function readPnm(name: string): { width: number; height: number; rgb: Uint8Array } {
  const bytes = readFileSync(join(DIR, `${name}.ppm`));
  const header = /^(P[56])\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 40).toString('latin1'))!;
  const [width, height] = [Number(header[2]), Number(header[3])];
  const data = bytes.subarray(header[0].length);
  if (header[1] === 'P6') return { width, height, rgb: new Uint8Array(data) };
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0; i < width * height; i++) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = data[i];
  return { width, height, rgb };
}

function decoded(name: string, wantWidth: number, wantHeight: number) {
  const result = decodeJpeg(jpeg(name), wantWidth, wantHeight);
  if (!result.handled) throw new Error(`${name} not handled: ${result.reason}`);
  return result;
}

/** RGBA boxes of scale × scale averaged, edge boxes over the pixels they hold. */
function boxAverage(pixels: Uint8ClampedArray, width: number, height: number, scale: number): Float64Array {
  const w = Math.ceil(width / scale);
  const h = Math.ceil(height / scale);
  const out = new Float64Array(w * h * 3);
  const counts = new Float64Array(w * h);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const box = Math.floor(y / scale) * w + Math.floor(x / scale);
      counts[box]++;
      for (let c = 0; c < 3; c++) out[box * 3 + c] += pixels[(y * width + x) * 4 + c];
    }
  }
  for (let i = 0; i < w * h * 3; i++) out[i] /= counts[Math.floor(i / 3)];
  return out;
}

describe('decodeJpeg', () => {
  it.each([
    // Wanted size to the scale: the smallest still covering it.
    [WIDTH, HEIGHT, 1],
    [40, 10, 1],
    [39, 27, 2],
    [20, 14, 4],
    [10, 7, 8],
    [1, 1, 8],
  ])('reduces %i x %i of the fixture by 1/%i', (wantWidth, wantHeight, scale) => {
    expect(jpegScaleFor(WIDTH, HEIGHT, wantWidth, wantHeight)).toBe(scale);
  });

  it.each(manifest.readable)('decodes %s at full scale as djpeg does', (name) => {
    const ours = decoded(name, WIDTH, HEIGHT);
    const reference = readPnm(name);
    expect([ours.width, ours.height, ours.scale]).toEqual([reference.width, reference.height, 1]);
    let sum = 0;
    let worst = 0;
    for (let i = 0; i < WIDTH * HEIGHT; i++) {
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(ours.pixels[i * 4 + c] - reference.rgb[i * 3 + c]);
        sum += d;
        worst = Math.max(worst, d);
      }
      expect(ours.pixels[i * 4 + 3]).toBe(255);
    }
    // Both run the accurate integer inverse DCT and smooth chroma upsampling: only rounding may differ.
    expect(sum / (WIDTH * HEIGHT * 3)).toBeLessThan(0.5);
    expect(worst).toBeLessThanOrEqual(3);
  });

  // A small picture is shown as it is decoded, at any zoom, so ours must
  // match the engines' decoder (djpeg's defaults are theirs) sample for
  // sample: chroma upsampled by the same triangle filter with the same
  // rounding, edges and odd sizes included.
  it.each(manifest.small)('decodes the small %s as the engines’ decoder does', (name) => {
    const reference = readPnm(name);
    const ours = decoded(name, reference.width, reference.height);
    expect([ours.width, ours.height, ours.scale]).toEqual([reference.width, reference.height, 1]);
    let sum = 0;
    let worst = 0;
    for (let i = 0; i < reference.width * reference.height; i++) {
      for (let c = 0; c < 3; c++) {
        const d = Math.abs(ours.pixels[i * 4 + c] - reference.rgb[i * 3 + c]);
        sum += d;
        worst = Math.max(worst, d);
      }
    }
    expect(sum / (reference.width * reference.height * 3)).toBeLessThan(0.01);
    expect(worst).toBeLessThanOrEqual(1);
  });

  it.each([
    ['no profile', null, 'none'],
    ['an sRGB profile (ASCII description)', 'desc sRGB IEC61966-2.1', 'sRGB'],
    ['an sRGB profile (UTF-16 description)', 'mluc s\0R\0G\0B\0', 'sRGB'],
    ['another profile', 'desc Display P3', 'other'],
  ] as const)('tells a file with %s', (_, profile, expected) => {
    const plain = jpeg('small-13x7-420');
    let bytes = plain;
    if (profile !== null) {
      const body = [...'ICC_PROFILE\0'].map((ch) => ch.charCodeAt(0)).concat([1, 1], [...profile].map((ch) => ch.charCodeAt(0)));
      const segment = [0xff, 0xe2, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body];
      bytes = new Uint8Array([...plain.subarray(0, 2), ...segment, ...plain.subarray(2)]);
    }
    const result = decodeJpeg(bytes, 13, 7);
    expect(result.handled && result.colourProfile).toBe(expected);
  });

  const reductions = manifest.readable.flatMap((name) => [2, 4, 8].map((scale) => [name, scale] as const));
  it.each(reductions)('decodes %s at 1/%i close to its full decode box-averaged', (name, scale) => {
    const full = decoded(name, WIDTH, HEIGHT);
    const reduced = decoded(name, Math.ceil(WIDTH / scale), Math.ceil(HEIGHT / scale));
    expect([reduced.width, reduced.height, reduced.scale]).toEqual([Math.ceil(WIDTH / scale), Math.ceil(HEIGHT / scale), scale]);
    const expected = boxAverage(full.pixels, WIDTH, HEIGHT, scale);
    let sum = 0;
    for (let i = 0; i < reduced.width * reduced.height; i++) {
      for (let c = 0; c < 3; c++) sum += Math.abs(reduced.pixels[i * 4 + c] - expected[i * 3 + c]);
    }
    // The fixture is mostly fine detail and hard edges, the hardest case
    // for a reduced decode; a photo's thumbnails come out much closer. A
    // progressive frame at 1/8 keeps only DC terms, so subsampled colour
    // comes out coarser than the output (one value per 16 pixels at 4:2:0).
    const coarseColour = scale === 8 && name.startsWith('progressive') && name !== 'progressive-444' && name !== 'progressive-grey';
    expect(sum / (reduced.width * reduced.height * 3)).toBeLessThan(coarseColour ? 16 : scale === 2 ? 6 : 9);
  });

  // A reduced decode reads a block's terms only up to the last its
  // samples use and steps over the rest: the samples must be those of the
  // decode that read every term (these sums are of its pixels), for every
  // sampling, restart spacing and table form.
  const fnv1a = (pixels: Uint8ClampedArray) => {
    let hash = 0x811c9dc5;
    for (const value of pixels) hash = Math.imul(hash ^ value, 0x01000193) >>> 0;
    return hash;
  };
  it.each([
    ['baseline-444', 2, 0xc01c268e],
    ['baseline-444', 4, 0xd0a6e1cc],
    ['baseline-444', 8, 0x953005c4],
    ['baseline-422', 2, 0x35b72366],
    ['baseline-422', 4, 0xd583097f],
    ['baseline-422', 8, 0xe4744973],
    ['baseline-420', 2, 0x1c2c66a2],
    ['baseline-420', 4, 0xa10804ab],
    ['baseline-420', 8, 0xda5302ea],
    ['baseline-411', 2, 0xaca6d158],
    ['baseline-411', 4, 0x2a85755d],
    ['baseline-411', 8, 0xced206c6],
    ['baseline-440', 2, 0x50d27bcb],
    ['baseline-440', 4, 0x65c70716],
    ['baseline-440', 8, 0xbbbc9f10],
    ['grey', 2, 0x2fbc1d4f],
    ['grey', 4, 0x01ec6f9b],
    ['grey', 8, 0x2191c012],
    ['rgb', 2, 0x4e5fa8b0],
    ['rgb', 4, 0x15fcb9e6],
    ['rgb', 8, 0x99f71b4d],
    ['extended-16bit-tables', 2, 0x98e446ef],
    ['extended-16bit-tables', 4, 0x4a3bc08e],
    ['extended-16bit-tables', 8, 0x3f506c2c],
    ['restart-each-mcu', 2, 0x1c2c66a2],
    ['restart-each-mcu', 4, 0xa10804ab],
    ['restart-each-mcu', 8, 0xda5302ea],
    ['restart-rows-444', 2, 0xc01c268e],
    ['restart-rows-444', 4, 0xd0a6e1cc],
    ['restart-rows-444', 8, 0x953005c4],
    ['optimized-huffman', 2, 0x7aab8564],
    ['optimized-huffman', 4, 0x35653657],
    ['optimized-huffman', 8, 0x0f6c306a],
  ])('decodes %s at 1/%i to the samples of a decode of every term', (name, scale, sum) => {
    const reduced = decoded(name, Math.ceil(WIDTH / scale), Math.ceil(HEIGHT / scale));
    expect(reduced.scale).toBe(scale);
    expect(fnv1a(reduced.pixels).toString(16)).toBe(sum.toString(16));
  });

  it('decodes colour as colour: the fixture’s red corner stays red at every scale', () => {
    for (const scale of [1, 2, 4, 8]) {
      const result = decoded('baseline-420', Math.ceil(WIDTH / scale), Math.ceil(HEIGHT / scale));
      const x = Math.floor(64 / scale);
      const y = Math.floor(8 / scale);
      const at = (y * result.width + x) * 4;
      expect(result.pixels[at]).toBeGreaterThan(200);
      expect(result.pixels[at + 1]).toBeLessThan(80);
      expect(result.pixels[at + 2]).toBeLessThan(80);
    }
  });

  /** The fixture with its frame header saying width × height (the data is left as it is). */
  function sized(name: string, width: number, height: number, bytes = jpeg(name).slice()): Uint8Array {
    const at = bytes.findIndex((v, i) => v === 0xff && bytes[i + 1] >= 0xc0 && bytes[i + 1] <= 0xc9 && bytes[i + 1] !== 0xc4);
    bytes.set([height >> 8, height & 255, width >> 8, width & 255], at + 5);
    return bytes;
  }

  it.each([
    // What a decode holds, from the header: the reduced size where it reduces ...
    ['baseline-420', 6000, 4500, 320, 240, false, { width: 750, height: 563 }],
    ['baseline-420', 6000, 4500, 1920, 1080, false, { width: 3000, height: 2250 }],
    ['grey', 4000, 3000, 320, 240, false, { width: 500, height: 375 }],
    ['progressive-420', 6000, 4500, 320, 240, false, { width: 750, height: 563 }],
    // ... by the engine's own reduced decode, at any size, where it has one ...
    ['baseline-420', WIDTH, HEIGHT, 10, 7, true, { width: 10, height: 7 }],
    // ... and the whole picture: no reduction, a progressive frame above 1/8,
    // a picture small enough for the engine's whole decode, a frame left to the engine.
    ['baseline-420', 6000, 4500, 6000, 4500, false, null],
    ['progressive-420', 6000, 4500, 1920, 1080, false, null],
    ['baseline-420', 1600, 1200, 320, 240, false, null],
    ['arithmetic', 6000, 4500, 320, 240, false, null],
  ])('holds %s of %i x %i decoded to %i x %i (engine reduces: %s) at its reduced size', (name, width, height, wantWidth, wantHeight, engineReduces, expected) => {
    expect(reducedJpegDecodeSize(sized(name, width, height), wantWidth, wantHeight, engineReduces)).toEqual(expected);
  });

  it('holds a JPEG turned a quarter by EXIF at the reduced size of its stored frame, in both engines', () => {
    // APP1 after SOI: big-endian IFD0 with one entry, orientation 6.
    const exif = [0xff, 0xe1, 0, 34, 0x45, 0x78, 0x69, 0x66, 0, 0, 0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
    const upright = jpeg('baseline-420');
    const turned = new Uint8Array([...upright.subarray(0, 2), ...exif, ...upright.subarray(2)]);
    // Shown 4500 x 6000: asked 240 x 320 as shown is 320 x 240 stored, 1/8.
    for (const engineReduces of [false, true]) {
      expect(reducedJpegDecodeSize(sized('', 6000, 4500, turned.slice()), 240, 320, engineReduces)).toEqual({ width: 750, height: 563 });
    }
    const decoded = decodeJpeg(turned, 10, 7);
    expect(decoded.handled && decoded.scale).toBe(8);
  });

  it.each([
    // A 6000 x 4500 photo's thumbnail decode holds 1/8 of it twice and its bytes ...
    ['baseline-420', (bytes: number) => 2 * 750 * 563 * 4 + bytes],
    ['progressive-420', (bytes: number) => 2 * 750 * 563 * 4 + bytes],
    // ... unless the engine decodes it whole.
    ['arithmetic', () => 6000 * 4500 * 4],
  ])('charges the thumbnail decode of a 6000 x 4500 %s what it holds', (name, expected) => {
    // Node has no ImageDecoder: as in WebKitGTK.
    const bytes = sized(name, 6000, 4500);
    expect(decodeHoldBytes(bytes)).toBe(expected(bytes.length));
  });

  /** The fixture's bytes with one frame header byte (from its length field) changed. */
  function withFrameByte(name: string, offset: number, value: number): Uint8Array {
    const bytes = jpeg(name).slice();
    const at = bytes.findIndex((b, i) => b === 0xff && bytes[i + 1] >= 0xc0 && bytes[i + 1] <= 0xc2);
    bytes[at + 2 + offset] = value;
    return bytes;
  }

  function cmykFrame(): Uint8Array {
    // SOI, then SOF0 of 8 x 8 with four components.
    return new Uint8Array([0xff, 0xd8, 0xff, 0xc0, 0, 20, 8, 0, 8, 0, 8, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0, 0xff, 0xd9]);
  }

  it.each([
    // Forms the engine reads and we leave to it.
    ['arithmetic coding', () => jpeg('arithmetic')],
    ['12-bit samples', () => withFrameByte('baseline-420', 2, 12)],
    ['a lossless frame', () => { const b = jpeg('grey').slice(); b[b.findIndex((v, i) => v === 0xff && b[i + 1] === 0xc0) + 1] = 0xc3; return b; }],
    ['CMYK', cmykFrame],
    // Damaged or cut short.
    ['a file cut in half', () => jpeg('baseline-420').subarray(0, 1500)],
    ['a progressive file cut in its scans', () => jpeg('progressive-420').subarray(0, 2000)],
    ['a file cut before its end marker', () => jpeg('baseline-444').subarray(0, jpeg('baseline-444').length - 2)],
    ['no frame', () => new Uint8Array([0xff, 0xd8, 0xff, 0xd9])],
    ['not a JPEG', () => new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 0, 0, 0])],
    ['a size beyond any canvas', () => { const b = withFrameByte('baseline-420', 3, 0xff); b[b.findIndex((v, i) => v === 0xff && b[i + 1] === 0xc0) + 2 + 4] = 0xff; b[b.findIndex((v, i) => v === 0xff && b[i + 1] === 0xc0) + 2 + 5] = 0xff; b[b.findIndex((v, i) => v === 0xff && b[i + 1] === 0xc0) + 2 + 6] = 0xff; return b; }],
    ['a restart marker missing', () => { const b = jpeg('restart-each-mcu').slice(); const i = b.findIndex((v, k) => v === 0xff && b[k + 1] >= 0xd0 && b[k + 1] <= 0xd7); b[i + 1] = 0x00; return b; }],
  ])('answers "not handled" for %s', (_label, make) => {
    const result = decodeJpeg(make(), 16, 16);
    expect(result.handled).toBe(false);
  });

  it('gives up fast on a huge declared frame whose data is cut short', () => {
    // 16000 x 16000 declared (within the cap), a few hundred bytes of data.
    const bytes = jpeg('baseline-420').slice(0, 900);
    const at = bytes.findIndex((v, i) => v === 0xff && bytes[i + 1] === 0xc0);
    bytes.set([0x3e, 0x80, 0x3e, 0x80], at + 5);
    const started = performance.now();
    const result = decodeJpeg(bytes, 320, 320);
    expect(result.handled).toBe(false);
    // Stops at the end of its data, not after decoding four million blocks of nothing.
    expect(performance.now() - started).toBeLessThan(2_000);
  });

  it('never throws nor hangs on damaged bytes', () => {
    const original = jpeg('progressive-restart');
    let seed = 7;
    for (let round = 0; round < 300; round++) {
      const bytes = original.slice();
      for (let k = 0; k < 4; k++) {
        seed = (seed * 1103515245 + 12345) & 0x7fffffff;
        bytes[seed % bytes.length] = seed >> 8;
      }
      const result = decodeJpeg(bytes, 40, 30);
      if (result.handled) expect(result.pixels.length).toBe(result.width * result.height * 4);
    }
  });
});

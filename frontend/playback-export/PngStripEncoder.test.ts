import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { crc32 } from '../model/decoding/pngChunk.ts';
import { PngStripEncoder } from './PngStripEncoder.ts';

// The file is read back here with Node's own inflate and a reverse filter
// written from the format's definitions, so a wrong filter, a lost strip,
// a bad CRC or a wrong header each show as a mismatch.

interface Decoded {
  width: number;
  height: number;
  colourType: number;
  rgba: Uint8Array;
  chunkTypes: string[];
  filters: Set<number>;
}

function decodePng(bytes: Uint8Array): Decoded {
  expect([...bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const chunkTypes: string[] = [];
  const idat: Uint8Array[] = [];
  let width = 0;
  let height = 0;
  let colourType = -1;
  for (let at = 8; at < bytes.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + length);
    expect(view.getUint32(at + 8 + length), `CRC of ${type}`).toBe(crc32([bytes.subarray(at + 4, at + 8 + length)]));
    chunkTypes.push(type);
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      expect([data[8], data[10], data[11], data[12]]).toEqual([8, 0, 0, 0]);
      colourType = data[9];
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
  }
  const bpp = colourType === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  expect(raw.length).toBe(height * (stride + 1));
  const rgba = new Uint8Array(width * height * 4);
  const filters = new Set<number>();
  let prev = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    filters.add(filter);
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const cur = new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? cur[i - bpp] : 0;
      const b = prev[i];
      const c = i >= bpp ? prev[i - bpp] : 0;
      const p = a + b - c;
      const predictor = [0, a, b, (a + b) >> 1, Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c][filter];
      cur[i] = (line[i] + predictor) & 0xff;
    }
    for (let x = 0; x < width; x++) for (let ch = 0; ch < 4; ch++) rgba[(y * width + x) * 4 + ch] = ch < bpp ? cur[x * bpp + ch] : 255;
    prev = cur;
  }
  return { width, height, colourType, rgba, chunkTypes, filters };
}

/** Noise on the left (no filter helps), bands on the right (Up helps), a ramp below (Sub helps); see-through where asked. */
function picture(width: number, height: number, hasAlpha: boolean): Uint8Array {
  const rgba = new Uint8Array(width * height * 4);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      seed = (seed * 1103515245 + 12345) >>> 0;
      if (y >= height / 2) rgba.set([x & 255, (x * 3) & 255, 200, 255], o);
      else if (x < width / 3) rgba.set([seed >>> 24, (seed >>> 16) & 255, (seed >>> 8) & 255, 255], o);
      else rgba.set([(y * 7) & 255, 90, (y * 13) & 255, 255], o);
      if (hasAlpha) rgba[o + 3] = (x * 5 + y) & 255;
    }
  }
  return rgba;
}

async function encode(width: number, height: number, hasAlpha: boolean, stripRows: number[]): Promise<{ rgba: Uint8Array; bytes: Uint8Array }> {
  const rgba = picture(width, height, hasAlpha);
  const encoder = new PngStripEncoder({ width, height, hasAlpha });
  let y = 0;
  for (const rows of stripRows) {
    // Strips arrive as read-back pixels: clamped arrays with their own buffer.
    await encoder.addRows(new Uint8ClampedArray(rgba.slice(y * width * 4, (y + rows) * width * 4)), rows);
    y += rows;
  }
  const blob = await encoder.finish();
  expect(blob.type).toBe('image/png');
  return { rgba, bytes: new Uint8Array(await blob.arrayBuffer()) };
}

describe('PngStripEncoder', () => {
  it.each([
    // name, width, height, alpha, strip heights
    ['opaque, RGB, uneven strips', 97, 60, false, [1, 20, 33, 6]],
    ['see-through, RGBA, one strip', 64, 40, true, [40]],
    ['see-through, RGBA, a row a strip', 33, 12, true, Array.from({ length: 12 }, () => 1)],
    ['one pixel', 1, 1, false, [1]],
  ] as const)('writes a PNG that reads back to the same pixels: %s', async (_name, width, height, hasAlpha, strips) => {
    const { rgba, bytes } = await encode(width, height, hasAlpha, [...strips]);
    const decoded = decodePng(bytes);
    expect([decoded.width, decoded.height, decoded.colourType]).toEqual([width, height, hasAlpha ? 6 : 2]);
    expect(decoded.chunkTypes[0]).toBe('IHDR');
    expect(decoded.chunkTypes.at(-1)).toBe('IEND');
    const expected = hasAlpha ? rgba : rgba.map((v, i) => ((i & 3) === 3 ? 255 : v));
    expect(Buffer.from(decoded.rgba).equals(Buffer.from(expected))).toBe(true);
  });

  it('keeps nothing of a strip once taken: strips let go at once still give the same picture', async () => {
    const width = 50;
    const height = 30;
    const rgba = picture(width, height, true);
    const encoder = new PngStripEncoder({ width, height, hasAlpha: true });
    for (let y = 0; y < height; y += 7) {
      const rows = Math.min(7, height - y);
      const strip = rgba.slice(y * width * 4, (y + rows) * width * 4);
      await encoder.addRows(strip, rows);
      // Moved away, as the drawing worker frees each read-back strip.
      structuredClone(strip.buffer, { transfer: [strip.buffer] });
      expect(strip.byteLength).toBe(0);
    }
    const decoded = decodePng(new Uint8Array(await (await encoder.finish()).arrayBuffer()));
    expect(Buffer.from(decoded.rgba).equals(Buffer.from(rgba))).toBe(true);
  });

  it('chooses among filters row by row and splits a large picture into several IDAT chunks', async () => {
    const { rgba, bytes } = await encode(2400, 1000, true, [300, 300, 400]);
    const decoded = decodePng(bytes);
    expect(decoded.filters.size).toBeGreaterThan(1);
    expect(decoded.chunkTypes.filter((t) => t === 'IDAT').length).toBeGreaterThan(1);
    expect(Buffer.from(decoded.rgba).equals(Buffer.from(rgba))).toBe(true);
  });

  it.each([
    ['a short strip', 10, 4, (e: PngStripEncoder) => e.addRows(new Uint8Array(10 * 4 * 2), 3), /holds 80 bytes, not 120/],
    ['rows past the bottom', 10, 4, (e: PngStripEncoder) => e.addRows(new Uint8Array(10 * 4 * 5), 5), /past the picture's 4/],
    ['finish before the last row', 10, 4, async (e: PngStripEncoder) => (await e.addRows(new Uint8Array(10 * 4 * 2), 2), e.finish()), /2 of its 4 rows/],
  ] as const)('refuses %s', async (_name, width, height, act, message) => {
    const encoder = new PngStripEncoder({ width, height, hasAlpha: true });
    await expect(act(encoder)).rejects.toThrow(message);
    encoder.abort();
  });

  it('refuses a size no PNG can have', () => {
    expect(() => new PngStripEncoder({ width: 0, height: 5, hasAlpha: false })).toThrow(/0 × 5/);
  });
});

import { afterAll, describe, expect, it } from 'vitest';
import { JpegStripEncoder } from './JpegStripEncoder.ts';
import { LibjpegFolder, exportLikePicture } from '../test/libjpegFiles.ts';

// Files are read back with the system's libjpeg (djpeg), so a wrong table,
// a lost strip, bad byte stuffing or a bad edge block shows as a decode
// error or a picture far from its input.

const libjpeg = new LibjpegFolder();
afterAll(() => libjpeg.remove());
const picture = (width: number, height: number) => exportLikePicture(width, height);

function encode(rgba: Uint8Array, width: number, height: number, strips: number[], quality = 0.9): Promise<Uint8Array> {
  const encoder = new JpegStripEncoder({ width, height, quality });
  let y = 0;
  for (let i = 0; y < height; i++) {
    const rows = Math.min(strips[i % strips.length], height - y);
    encoder.addRows(rgba.slice(y * width * 4, (y + rows) * width * 4), rows);
    y += rows;
  }
  return encoder
    .finish()
    .arrayBuffer()
    .then((buffer) => new Uint8Array(buffer));
}

const djpeg = (bytes: Uint8Array) => libjpeg.djpeg(bytes);

function psnr(rgba: Uint8Array, rgb: Uint8Array): number {
  let sum = 0;
  const n = rgb.length / 3;
  for (let i = 0; i < n; i++) for (let c = 0; c < 3; c++) sum += (rgba[i * 4 + c] - rgb[i * 3 + c]) ** 2;
  return 10 * Math.log10((255 * 255) / Math.max(sum / (n * 3), 1e-9));
}

/** The segments before the scan, by marker, with their bodies. */
function segments(bytes: Uint8Array): Map<number, Uint8Array[]> {
  const found = new Map<number, Uint8Array[]>();
  for (let at = 2; at < bytes.length && bytes[at] === 0xff; ) {
    const marker = bytes[at + 1];
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    found.set(marker, [...(found.get(marker) ?? []), bytes.subarray(at + 4, at + 2 + length)]);
    if (marker === 0xda) break;
    at += 2 + length;
  }
  return found;
}

describe('JpegStripEncoder', () => {
  it.each([
    ['one pixel', 1, 1, [1]],
    ['odd sizes, a row a strip', 17, 9, [1]],
    ['odd sizes, uneven strips', 33, 31, [5, 16, 3]],
    ['blocks cut at both edges', 301, 203, [100]],
    ['one strip', 640, 480, [480]],
    ['strips past a block row', 250, 170, [17, 40]],
  ])('%s decodes close to its input', async (_name, width, height, strips) => {
    const rgba = picture(width, height);
    const bytes = await encode(rgba, width, height, strips);
    const back = djpeg(bytes);
    expect([back.width, back.height]).toEqual([width, height]);
    expect(psnr(rgba, back.rgb)).toBeGreaterThan(width * height < 64 ? 28 : 30);
  });

  it('writes the same file whatever the strips', async () => {
    const rgba = picture(97, 61);
    const whole = await encode(rgba, 97, 61, [61]);
    expect(await encode(rgba, 97, 61, [1])).toEqual(whole);
    expect(await encode(rgba, 97, 61, [7, 16, 2])).toEqual(whole);
  });

  it('writes baseline 4:2:0 with libjpeg\'s tables and closeness at quality 90, and keeps quality', async () => {
    const rgba = picture(200, 120);
    const bytes = await encode(rgba, 200, 120, [120]);
    const ours = segments(bytes);
    const referenceBytes = libjpeg.cjpeg(rgba, 200, 0, 120, ['-quality', '90', '-sample', '2x2,1x1,1x1', '-baseline']);
    const reference = segments(referenceBytes);
    // Start of frame: baseline, 8 bits, 120 × 200, Y sampled 2 × 2, Cb and Cr 1 × 1.
    expect([...ours.get(0xc0)![0]]).toEqual([8, 0, 120, 0, 200, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
    expect(ours.get(0xdb)!.map((s) => [...s])).toEqual(reference.get(0xdb)!.map((s) => [...s]));
    expect(ours.get(0xc4)!.map((s) => [...s])).toEqual(reference.get(0xc4)!.map((s) => [...s]));
    const closeness = psnr(rgba, djpeg(bytes).rgb);
    expect(closeness).toBeGreaterThan(psnr(rgba, djpeg(referenceBytes).rgb) - 0.5);
    expect(bytes.length).toBeLessThan(referenceBytes.length * 1.15);
    // Grey detail, where the quality and not the halved chroma decides.
    const grey = rgba.map((v, i) => (i % 4 === 3 ? 255 : rgba[i - (i % 4)] ^ ((i >> 4) & 63)));
    const high = await encode(grey, 200, 120, [120]);
    const low = await encode(grey, 200, 120, [120], 0.5);
    expect(psnr(grey, djpeg(high).rgb)).toBeGreaterThan(psnr(grey, djpeg(low).rgb) + 3);
    expect(high.length).toBeGreaterThan(low.length);
  });

  it('refuses rows it cannot place', () => {
    expect(() => new JpegStripEncoder({ width: 0, height: 5, quality: 0.9 })).toThrow();
    expect(() => new JpegStripEncoder({ width: 70000, height: 5, quality: 0.9 })).toThrow();
    const encoder = new JpegStripEncoder({ width: 4, height: 3, quality: 0.9 });
    expect(() => encoder.addRows(new Uint8Array(4 * 4 * 2 - 1), 2)).toThrow('shorter');
    encoder.addRows(new Uint8Array(4 * 4 * 2), 2);
    expect(() => encoder.addRows(new Uint8Array(4 * 4 * 2), 2)).toThrow('More rows');
    expect(() => encoder.finish()).toThrow('2 of 3 rows');
    encoder.addRows(new Uint8Array(4 * 4), 1);
    encoder.finish();
    expect(() => encoder.finish()).toThrow('already finished');
  });
});

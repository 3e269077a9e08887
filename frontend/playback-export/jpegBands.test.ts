import { afterAll, describe, expect, it } from 'vitest';
import { concatBytes } from '../model/concatBytes.ts';
import { JpegStripEncoder } from './JpegStripEncoder.ts';
import { JpegBandJoiner, jpegBandRows } from './jpegBands.ts';
import { LibjpegFolder, exportLikePicture } from '../test/libjpegFiles.ts';

// Bands are encoded alone, as an engine's encoder writes each band canvas:
// by our own encoder (standard Huffman tables) and by the system's libjpeg
// (cjpeg -optimize: tables fitted to each band, as both engines write
// them). The joined file is read by libjpeg (djpeg): it must give exactly
// the pixels of the whole picture encoded in one go.

const libjpeg = new LibjpegFolder();
afterAll(() => libjpeg.remove());
const picture = (width: number, height: number) => exportLikePicture(width, height, 8, 7);

async function encode(rgba: Uint8Array, width: number, from: number, rows: number, quality = 0.9): Promise<Uint8Array> {
  const encoder = new JpegStripEncoder({ width, height: rows, quality });
  encoder.addRows(rgba.subarray(from * width * 4, (from + rows) * width * 4), rows);
  return new Uint8Array(await encoder.finish().arrayBuffer());
}

/** libjpeg's file of the rows, 4:2:0 at quality 90, its Huffman tables fitted to them. */
function cjpeg(rgba: Uint8Array, width: number, from: number, rows: number): Uint8Array {
  return libjpeg.cjpeg(rgba, width, from, rows, ['-quality', '90', '-sample', '2x2', '-optimize']);
}

type Encoder = 'ours' | 'libjpeg';

async function encodeBy(by: Encoder, rgba: Uint8Array, width: number, from: number, rows: number): Promise<Uint8Array> {
  return by === 'ours' ? encode(rgba, width, from, rows) : cjpeg(rgba, width, from, rows);
}

async function bandsOf(rgba: Uint8Array, width: number, height: number, bandRows: number, by: Encoder = 'ours'): Promise<Uint8Array[]> {
  const bands: Uint8Array[] = [];
  for (let y = 0; y < height; y += bandRows) bands.push(await encodeBy(by, rgba, width, y, Math.min(bandRows, height - y)));
  return bands;
}

const djpeg = (bytes: Uint8Array) => libjpeg.djpeg(bytes);

describe('JpegBandJoiner', () => {
  it.each([
    ['bands of one block row, the last cut', 37, 50, 16, 'ours'],
    ['bands of two block rows', 64, 64, 32, 'ours'],
    ['one band', 21, 13, 16, 'ours'],
    ['more than eight bands (restart markers wrap)', 16, 16 * 11 + 5, 16, 'ours'],
    ['bands of tables fitted to each', 203, 150, 32, 'libjpeg'],
    ['one band of fitted tables', 50, 30, 32, 'libjpeg'],
  ] as const)('joins %s into the whole picture as one encode writes it', async (_name, width, height, bandRows, by) => {
    const rgba = picture(width, height);
    const joiner = new JpegBandJoiner({ width, height, bandRows });
    for (const band of await bandsOf(rgba, width, height, bandRows, by)) expect(joiner.add(band)).toBe(true);
    const parts = joiner.finish();
    expect(parts).not.toBeNull();
    const joined = djpeg(concatBytes(parts!));
    const whole = djpeg(await encodeBy(by, rgba, width, 0, height));
    expect([joined.width, joined.height]).toEqual([width, height]);
    expect(Buffer.from(joined.rgb).equals(Buffer.from(whole.rgb))).toBe(true);
  });

  it.each([
    ['a band of another height', 'height'],
    ['a band of other tables', 'quality'],
    ['a band holding EXIF', 'exif'],
    ['a band with restarts of its own', 'restarts'],
    ['too few bands', 'short'],
  ] as const)('refuses %s', async (_name, fault) => {
    const [width, height, bandRows] = [32, 40, 16];
    const rgba = picture(width, height);
    const bands = await bandsOf(rgba, width, height, bandRows);
    if (fault === 'height') bands[1] = await encode(rgba, width, 16, 8);
    if (fault === 'quality') bands[1] = await encode(rgba, width, 16, 16, 0.5);
    if (fault === 'exif') {
      const app1 = [0xff, 0xe1, 0, 16, ...Array.from('Exif\0\0', (c) => c.charCodeAt(0)), 0x4d, 0x4d, 0, 42, 0, 0, 0, 8];
      bands[0] = concatBytes([bands[0].subarray(0, 2), new Uint8Array(app1), bands[0].subarray(2)]);
    }
    if (fault === 'restarts') {
      const joiner = new JpegBandJoiner({ width, height: 32, bandRows: 16 });
      joiner.add(bands[0]);
      joiner.add(bands[1]);
      bands[0] = concatBytes(joiner.finish()!);
    }
    if (fault === 'short') bands.pop();
    const joiner = new JpegBandJoiner({ width, height, bandRows });
    const added = bands.map((band) => joiner.add(band));
    if (fault !== 'short') expect(added).toContain(false);
    expect(joiner.finish()).toBeNull();
  });

  it.each([
    [9008, 1 << 22],
    [20000, 1 << 22],
    [65535, 1 << 22],
    [100, 1 << 22],
    [1, 64],
  ])('cuts a picture %i wide into bands of whole block rows within one restart interval', (width, bandPixels) => {
    const rows = jpegBandRows(width, bandPixels);
    expect(rows % 16).toBe(0);
    expect(rows).toBeGreaterThanOrEqual(16);
    // 8 × 8 blocks, the most a band can hold.
    expect(Math.ceil(width / 8) * (rows / 8)).toBeLessThanOrEqual(0xffff);
    if (rows > 16) expect(rows * width).toBeLessThanOrEqual(bandPixels);
  });
});

import { inflateSync } from 'node:zlib';
import { PNG_SIGNATURE } from '../../frontend/model/decoding/pngChunk.ts';
import { paeth } from '../../frontend/playback-export/PngStripEncoder.ts';
import { encodePng } from '../fixtures/selftest/pngEncoder.ts';

// The harness's own PNG reader and RGBA writer, so captures of both engines
// (Chromium's screenshots, the X server's window grabs) become the same
// pixels in Node without a browser in between.

/** A picture as 8-bit RGBA rows, top row first. */
export interface RgbaPicture {
  width: number;
  height: number;
  data: Uint8Array;
}

/** Caps a capture's size before allocating: far beyond any window we grab. */
const MAX_SIDE = 16_384;

/**
 * Reads an 8-bit, non-interlaced PNG of colour type 0, 2, 4 or 6 (PNG 1.2
 * section 11.2.2) into RGBA. Anything else is refused by name.
 */
export function decodePng(bytes: Uint8Array): RgbaPicture {
  if (bytes.length < 8 || !PNG_SIGNATURE.every((b, i) => bytes[i] === b)) throw new Error('not a PNG: the signature is missing');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let width = 0;
  let height = 0;
  let colourType = -1;
  const idat: Uint8Array[] = [];
  while (at + 12 <= bytes.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) throw new Error(`PNG chunk ${type} runs past the end (${length} bytes)`);
    const data = bytes.subarray(at + 8, at + 8 + length);
    switch (type) {
      case 'IHDR': {
        // Section 11.2.2: width, height, bit depth, colour type, compression, filter, interlace.
        const v = new DataView(data.buffer, data.byteOffset, data.byteLength);
        width = v.getUint32(0);
        height = v.getUint32(4);
        colourType = data[9];
        if (data[8] !== 8) throw new Error(`PNG bit depth ${data[8]} is not read here (8 only)`);
        if (![0, 2, 4, 6].includes(colourType)) throw new Error(`PNG colour type ${colourType} is not read here`);
        if (data[12] !== 0) throw new Error('interlaced PNGs are not read here');
        if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) throw new Error(`PNG size ${width}×${height} is out of range`);
        break;
      }
      case 'IDAT':
        idat.push(data);
        break;
      case 'IEND':
        at = bytes.length;
        continue;
      default:
        break;
    }
    at += 12 + length;
  }
  if (colourType < 0) throw new Error('PNG without IHDR');
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colourType as 0 | 2 | 4 | 6];
  const stride = width * channels;
  const raw = inflateSync(Buffer.concat(idat));
  if (raw.length < (stride + 1) * height) throw new Error(`PNG pixel data is short: ${raw.length} bytes for ${width}×${height}`);
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = y * stride;
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? rows[out + i - channels] : 0;
      const up = y > 0 ? rows[out - stride + i] : 0;
      const upLeft = y > 0 && i >= channels ? rows[out - stride + i - channels] : 0;
      // Section 9.2: the five filter types.
      const predictor = filter === 0 ? 0 : filter === 1 ? left : filter === 2 ? up : filter === 3 ? (left + up) >> 1 : filter === 4 ? paeth(left, up, upLeft) : -1;
      if (predictor < 0) throw new Error(`PNG row ${y} has filter type ${filter}`);
      rows[out + i] = (line[i] + predictor) & 0xff;
    }
  }
  const data = new Uint8Array(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    const s = p * channels;
    const grey = channels <= 2;
    data[p * 4] = rows[s];
    data[p * 4 + 1] = grey ? rows[s] : rows[s + 1];
    data[p * 4 + 2] = grey ? rows[s] : rows[s + 2];
    data[p * 4 + 3] = channels === 2 ? rows[s + 1] : channels === 4 ? rows[s + 3] : 255;
  }
  return { width, height, data };
}

/** Writes a picture as an RGBA PNG (colour type 6), deterministically. */
export function encodeRgbaPng(picture: RgbaPicture): Uint8Array {
  return encodePng({ width: picture.width, height: picture.height, channels: 4, pixels: picture.data });
}

/** The PNG's colour type byte, for checking what a file stores. */
export function pngColourType(bytes: Uint8Array): number {
  return bytes[25];
}

import * as utifModule from 'utif2';

// TIFF pixels through the library, without the DOM: the page decodes in a
// worker (tiffDecode.worker.ts), since a crafted file can make the library's
// decompressors loop for good, and a worker can be ended.

type Utif = typeof import('utif2');
const UTIF = ((utifModule as { default?: Utif }).default ?? utifModule) as Utif;

/** Largest pixel count of a TIFF we agree to decode (RGBA needs 4 bytes each). */
export const MAX_TIFF_PIXELS = 100_000_000;

/** Encodes RGBA pixels (width × height, row by row) as an uncompressed TIFF. */
export function encodeTiff(rgba: Uint8Array, width: number, height: number): Uint8Array {
  return new Uint8Array(UTIF.encodeImage(rgba, width, height));
}

// Bytes per value of the TIFF field types whose values the library reads
// one by one (TIFF 6.0, section 2; 13 is IFD from TIFF Technical Note 1).
// Bytes, text and undefined values it takes as a view clipped to the data.
const FIELD_TYPE_SIZES: Readonly<Record<number, number>> = { 3: 2, 4: 4, 5: 8, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4 };
// Tags whose values are offsets of further directories the library reads
// recursively: SubIFDs, Exif IFD, GPS IFD, DNGPrivateData and a camera
// maker's IFD. The first directory's pixels need none of them.
const DIRECTORY_LINK_TAGS: ReadonlySet<number> = new Set([330, 34665, 34853, 50740, 61440]);

/**
 * The bytes cut down to their first image file directory (TIFF 6.0,
 * section 2), for the library to read. In the copy, the next-directory
 * offset is zeroed and the counts of tags linking to further directories
 * are set to 0, so the library follows no link: a crafted file can chain
 * directories in a loop or link them into a tree that doubles at every
 * level. Throws when the header or the directory lies outside the data, or
 * when a tag declares more values than the data holds (the library would
 * loop over up to 4 G of them).
 * @internal
 */
export function firstDirectoryOnly(bytes: Uint8Array): Uint8Array {
  if (bytes.length < 8) throw new Error('TIFF header is truncated');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  // Byte order is named by the first two bytes: "II" little-endian, "MM" big-endian.
  const little = bytes[0] === 0x49;
  const offset = view.getUint32(4, little);
  if (offset < 8 || offset + 2 > bytes.length) throw new Error(`TIFF directory offset ${offset} is outside the data`);
  const count = view.getUint16(offset, little);
  const nextAt = offset + 2 + count * 12;
  if (count === 0 || nextAt + 4 > bytes.length) throw new Error('TIFF directory is empty or truncated');
  const copy = bytes.slice();
  const out = new DataView(copy.buffer);
  for (let entry = offset + 2; entry < nextAt; entry += 12) {
    const tag = view.getUint16(entry, little);
    const size = FIELD_TYPE_SIZES[view.getUint16(entry + 2, little)];
    const values = view.getUint32(entry + 4, little);
    if (size !== undefined && values * size > bytes.length) {
      throw new Error(`TIFF tag ${tag} declares ${values} values, more than the data holds`);
    }
    if (DIRECTORY_LINK_TAGS.has(tag)) out.setUint32(entry + 4, 0, little);
  }
  out.setUint32(nextAt, 0, little);
  return copy;
}

// Maker notes are parsed by the library through its full reader, which
// follows their chain of directories without end on a looping file.
const READ_OPTIONS = { parseMN: false, debug: false };

type Directory = ReturnType<Utif['decode']>[number];

/**
 * The first directory of a TIFF as the library reads it, with the bytes it
 * was read from (the pixels are decoded from the same copy).
 * @internal
 */
export function readFirstDirectory(bytes: Uint8Array): { data: Uint8Array; ifd: Directory } {
  const data = firstDirectoryOnly(bytes);
  // The library takes these options although its typings do not name them.
  const reader = UTIF as unknown as { decode(buffer: ArrayBuffer, options: typeof READ_OPTIONS): Directory[] };
  const ifds = reader.decode(data.buffer as ArrayBuffer, READ_OPTIONS);
  if (ifds.length === 0) throw new Error('TIFF has no image directories');
  return { data, ifd: ifds[0] };
}

function firstNumber(value: unknown): number {
  return Array.isArray(value) && typeof value[0] === 'number' ? value[0] : 0;
}

/** Straight RGBA pixels of a decoded TIFF. */
export interface TiffPixels {
  width: number;
  height: number;
  rgba: Uint8Array;
}

/**
 * Decodes the first directory's pixels. `onSize` hears the declared size
 * once the directory is read and checked, before any pixel is decompressed.
 * Throws on anything unreadable or above MAX_TIFF_PIXELS.
 */
export function decodeTiffPixels(bytes: Uint8Array, onSize: (width: number, height: number) => void = () => {}): TiffPixels {
  const { data, ifd } = readFirstDirectory(bytes);
  const declaredWidth = firstNumber(ifd.t256);
  const declaredHeight = firstNumber(ifd.t257);
  if (!(declaredWidth > 0 && declaredHeight > 0)) throw new Error('TIFF image has no size');
  if (declaredWidth * declaredHeight > MAX_TIFF_PIXELS) {
    throw new Error(`TIFF image of ${declaredWidth} × ${declaredHeight} pixels is too large`);
  }
  onSize(declaredWidth, declaredHeight);
  UTIF.decodeImage(data.buffer as ArrayBuffer, ifd);
  const { width, height } = ifd;
  if (!(width > 0 && height > 0)) throw new Error('TIFF image has no size');
  const rgba = UTIF.toRGBA8(ifd);
  if (rgba.length < width * height * 4) throw new Error('TIFF pixel data is truncated');
  return { width, height, rgba: rgba.length === width * height * 4 ? rgba : rgba.slice(0, width * height * 4) };
}

// Tells a picture's container apart by its first bytes. Every reader here
// takes untrusted bytes: a pattern longer than the data never matches.
import { PNG_SIGNATURE } from './pngChunk.ts';

/** The containers the board can store and decode. */
export type ImageContainer = 'png' | 'jpeg' | 'gif' | 'webp' | 'bmp' | 'tiff' | 'svg';

/** Media type of every container. */
export const CONTAINER_MEDIA_TYPES: Readonly<Record<ImageContainer, string>> = {
  png: 'image/png',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  tiff: 'image/tiff',
  svg: 'image/svg+xml',
};

/** @internal True when bytes at offset equal the given byte values. */
export function startsWithBytes(bytes: Uint8Array, pattern: ArrayLike<number>, offset = 0): boolean {
  if (bytes.length < offset + pattern.length) return false;
  for (let i = 0; i < pattern.length; i++) if (bytes[offset + i] !== pattern[i]) return false;
  return true;
}

/** @internal The bytes from start to end read as Latin-1 text (clipped to the data). */
export function latin1(bytes: Uint8Array, start: number, end: number): string {
  const from = Math.min(start, bytes.length);
  const to = Math.min(end, bytes.length);
  let text = '';
  // Chunked so a long range never exceeds the argument limit of apply.
  for (let i = from; i < to; i += 4096) {
    text += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, Math.min(i + 4096, to))));
  }
  return text;
}

const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
const SVG_WINDOW = 4096;

/** The container of the bytes, or null when none is recognised. */
export function sniffContainer(bytes: Uint8Array): ImageContainer | null {
  if (startsWithBytes(bytes, PNG_SIGNATURE)) return 'png';
  if (startsWithBytes(bytes, [0xff, 0xd8, 0xff])) return 'jpeg';
  if (startsWithBytes(bytes, ascii('GIF87a')) || startsWithBytes(bytes, ascii('GIF89a'))) return 'gif';
  if (startsWithBytes(bytes, ascii('RIFF')) && startsWithBytes(bytes, ascii('WEBP'), 8)) return 'webp';
  if (startsWithBytes(bytes, [0x42, 0x4d])) return 'bmp';
  if (startsWithBytes(bytes, [0x49, 0x49, 0x2a, 0x00]) || startsWithBytes(bytes, [0x4d, 0x4d, 0x00, 0x2a])) return 'tiff';
  if (looksLikeSvg(bytes)) return 'svg';
  return null;
}

function looksLikeSvg(bytes: Uint8Array): boolean {
  let i = startsWithBytes(bytes, [0xef, 0xbb, 0xbf]) ? 3 : 0;
  while (i < bytes.length && (bytes[i] === 0x20 || bytes[i] === 0x09 || bytes[i] === 0x0a || bytes[i] === 0x0d)) i++;
  if (bytes[i] !== 0x3c) return false;
  return latin1(bytes, i, i + SVG_WINDOW).toLowerCase().includes('<svg');
}

const HEIC_BRANDS = new Set(['heic', 'heix', 'hevc', 'hevx', 'heim', 'heis']);
const HEIC_COMPATIBLE = new Set(['heic', 'heix', 'hevc', 'hevx']);
const AVIF_BRANDS = new Set(['avif', 'avis']);

/**
 * True for HEIC/HEIF photos, which no engine here decodes. A generic HEIF
 * brand ("mif1", "msf1") is HEIC unless its compatible brands name AVIF
 * before any HEVC brand.
 */
export function sniffHeic(bytes: Uint8Array): boolean {
  if (bytes.length < 12 || latin1(bytes, 4, 8) !== 'ftyp') return false;
  const brand = latin1(bytes, 8, 12).toLowerCase();
  if (HEIC_BRANDS.has(brand)) return true;
  if (brand !== 'mif1' && brand !== 'msf1') return false;
  // ISO/IEC 14496-12 4.3: the ftyp box size is big-endian and unsigned.
  const boxSize = Math.min(new DataView(bytes.buffer, bytes.byteOffset, 4).getUint32(0, false), bytes.length);
  for (let at = 16; at + 4 <= boxSize; at += 4) {
    const compatible = latin1(bytes, at, at + 4).toLowerCase();
    if (AVIF_BRANDS.has(compatible)) return false;
    if (HEIC_COMPATIBLE.has(compatible)) return true;
  }
  return true;
}

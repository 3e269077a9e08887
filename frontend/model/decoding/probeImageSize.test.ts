import { describe, expect, it } from 'vitest';
import { jpegOrientation, probeImageSize, svgWithRootSize } from './probeImageSize.ts';
import { sniffContainer, sniffHeic } from './sniffContainer.ts';

const enc = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
const cat = (...parts: (Uint8Array | number[])[]) => Uint8Array.from(parts.flatMap((p) => Array.from(p)));
const be16 = (n: number) => [(n >> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >> 8) & 255];
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const le24 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255];

const png = (w: number, h: number) => cat([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), enc('IHDR'), be32(w), be32(h), [8, 2, 0, 0, 0]);
const gif = (w: number, h: number) => cat(enc('GIF89a'), le16(w), le16(h), [0, 0, 0]);
const bmp = (w: number, h: number) => cat(enc('BM'), new Array(16).fill(0), le32(w), le32(h), [1, 0, 24, 0]);
const riff = (chunk: string, body: number[]) => cat(enc('RIFF'), le32(4 + 8 + body.length), enc('WEBP'), enc(chunk), le32(body.length), body);
const vp8x = (w: number, h: number) => riff('VP8X', [0, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)]);
// VP8L: signature 0x2f, then 14 bits width − 1, 14 bits height − 1, little-endian bit order.
const vp8l = (w: number, h: number) => {
  const bits = (w - 1) | ((h - 1) << 14);
  return riff('VP8L', [0x2f, ...le32(bits), 0, 0, 0, 0, 0, 0]);
};
// VP8: frame tag (3 bytes), start code 9d 01 2a, then 14-bit sizes.
const vp8 = (w: number, h: number) => riff('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(w), ...le16(h), 0, 0]);

/** An EXIF APP1 segment carrying an orientation in IFD0, in either byte order. */
function exifApp1(orientation: number, little: boolean): number[] {
  const u16 = little ? le16 : be16;
  const u32 = little ? le32 : be32;
  const tiff = [...enc(little ? 'II' : 'MM'), ...u16(42), ...u32(8), ...u16(1), ...u16(0x0112), ...u16(3), ...u32(1), ...u16(orientation), 0, 0, ...u32(0)];
  const payload = [...enc('Exif\0\0'), ...tiff];
  return [0xff, 0xe1, ...be16(payload.length + 2), ...payload];
}
const sof = (w: number, h: number) => [0xff, 0xc0, ...be16(17), 8, ...be16(h), ...be16(w), 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1];
const jpeg = (w: number, h: number, ...segments: number[][]) =>
  cat([0xff, 0xd8], ...segments, [0xff, 0xdb, ...be16(4), 0, 0], sof(w, h), [0xff, 0xd9]);
const tiff = cat(enc('II'), [42, 0], le32(8), le16(0));
const svg = (text: string) => enc(text);
const ftyp = (major: string, ...compatible: string[]) => cat(be32(16 + 4 * compatible.length), enc('ftyp'), enc(major), be32(0), ...compatible.map(enc));

describe('sniffContainer', () => {
  it.each([
    // Each container by its signature.
    ['png', png(1, 1), 'png'],
    ['jpeg', jpeg(1, 1), 'jpeg'],
    ['GIF87a', cat(enc('GIF87a'), [1, 0]), 'gif'],
    ['GIF89a', gif(1, 1), 'gif'],
    ['webp', vp8x(1, 1), 'webp'],
    ['"BM" alone', enc('BM'), 'bmp'],
    ['little-endian tiff', tiff, 'tiff'],
    ['big-endian tiff', cat(enc('MM'), [0, 42]), 'tiff'],
    ['svg after a BOM, a blank line and an XML declaration', cat([0xef, 0xbb, 0xbf], enc('\r\n\t <?xml version="1.0"?>\n<SVG xmlns="x"/>')), 'svg'],
    // Near misses.
    ['RIFF that is not WEBP', cat(enc('RIFF'), le32(4), enc('WAVE')), null],
    ['a truncated PNG signature', Uint8Array.of(0x89, 0x50, 0x4e), null],
    ['JPEG needing three bytes', Uint8Array.of(0xff, 0xd8), null],
    ['text before the "<"', enc(' x<svg>'), null],
    ['"<svg" beyond 4,096 bytes', enc(`<${' '.repeat(4096)}<svg>`), null],
    ['"<svg" ending exactly at 4,096 bytes', enc(`<${' '.repeat(4091)}<svg>`), 'svg'],
    ['empty bytes', new Uint8Array(0), null],
  ])('%s', (_, bytes, expected) => {
    expect(sniffContainer(bytes)).toBe(expected);
  });
});

describe('sniffHeic', () => {
  it.each([
    ['major brand heic', ftyp('heic', 'mif1'), true],
    ['major brand HEIX in capitals', ftyp('HEIX'), true],
    ['major brand heis', ftyp('heis'), true],
    ['mif1 with avif before heic', ftyp('mif1', 'avif', 'heic'), false],
    ['mif1 with heic before avif', ftyp('mif1', 'heic', 'avif'), true],
    ['mif1 with neither', ftyp('mif1', 'miaf'), true],
    ['msf1 with avis', ftyp('msf1', 'avis'), false],
    ['an avif file', ftyp('avif', 'mif1'), false],
    ['a box size beyond the data', cat(be32(0xffffffff), enc('ftypmif1'), be32(0), enc('avif')), false],
    ['a box size that hides the brands', cat(be32(16), enc('ftypmif1'), be32(0), enc('avif')), true],
    ['eleven bytes', enc('\0\0\0\x0cftypheic').subarray(0, 11), false],
    ['no ftyp box', cat(be32(16), enc('moovheic'), be32(0)), false],
  ])('%s', (_, bytes, expected) => {
    expect(sniffHeic(bytes)).toBe(expected);
  });
});

describe('probeImageSize', () => {
  it.each([
    // The sample's 256 × 192 in every container that says its size.
    ['png', png(256, 192), { width: 256, height: 192 }],
    ['jpeg', jpeg(256, 192), { width: 256, height: 192 }],
    ['extended webp', vp8x(256, 192), { width: 256, height: 192 }],
    ['lossless webp', vp8l(256, 192), { width: 256, height: 192 }],
    ['lossy webp', vp8(256, 192), { width: 256, height: 192 }],
    ['gif', gif(256, 192), { width: 256, height: 192 }],
    ['top-down bmp', bmp(256, -192), { width: 256, height: 192 }],
    ['svg width and height', svg('<svg width="200" height=\'150\' viewBox="0 0 9 9">'), { width: 200, height: 150 }],
    ['svg viewBox only', svg('<svg viewBox="0, 0, 64, 48">'), { width: 64, height: 48 }],
    ['svg root size beside a stroke-width', svg('<svg stroke-width="3" width="20px" height="10">'), { width: 20, height: 10 }],
    ['svg viewBox only, a child with a width', svg('<svg viewBox="0 0 120 90"><rect width="60" height="5"/></svg>'), { width: 120, height: 90 }],
    ['svg width and viewBox', svg('<svg width="60" viewBox="0 0 120 90">'), { width: 60, height: 45 }],
    ['svg root quoting a ">"', svg('<svg data-x="a>b" width="7" height="8">'), { width: 7, height: 8 }],
    // Phone photos: orientations 5 to 8 turn the picture by a quarter.
    ['jpeg with orientation 6 (big-endian EXIF)', jpeg(256, 192, exifApp1(6, false)), { width: 192, height: 256 }],
    ['jpeg with orientation 8 (little-endian EXIF)', jpeg(256, 192, exifApp1(8, true)), { width: 192, height: 256 }],
    ['jpeg with orientation 3', jpeg(256, 192, exifApp1(3, true)), { width: 256, height: 192 }],
    // No answer: sizes nothing may be made from are unknown.
    ['gif of zero width', gif(0, 5), null],
    ['jpeg of zero height', jpeg(7, 0), null],
    ['svg width of 400 digits (Infinity)', svg(`<svg width="${'9'.repeat(400)}" height="5">`), null],
    ['svg in percent without a viewBox', svg('<svg width="100%" height="100%">'), null],
    ['svg sized only by a child', svg('<svg><path stroke-width="3" height="4"/>'), null],
    ['png of 65536 × 65536, above what any engine draws', png(65536, 65536), null],
    ['extended webp of 16385 × 16384', vp8x(16385, 16384), null],
    ['tiff', tiff, null],
    ['png of zero width', png(0, 5), null],
    ['a short png', png(1, 1).subarray(0, 23), null],
    ['"BM" alone', enc('BM'), null],
    ['bmp of zero height', bmp(4, 0), null],
    ['lossy webp of zero size', vp8(0, 0), null],
    ['webp of another chunk', riff('ALPH', new Array(20).fill(0)), null],
    ['jpeg without a frame header', cat([0xff, 0xd8, 0xff, 0xe0], be16(16), new Array(14).fill(0), [0xff, 0xd9]), null],
    ['svg without sizes', svg('<svg xmlns="x"/>'), null],
    ['unknown bytes', enc('hello world'), null],
  ])('%s', (_, bytes, expected) => {
    expect(probeImageSize(bytes)).toEqual(expected);
  });

  it.each([
    ['an EXIF directory offset beyond the data', cat([0xff, 0xd8], [0xff, 0xe1, ...be16(20), ...enc('Exif\0\0II'), 42, 0, ...le32(0xfffffff0), 0, 0, 0, 0], sof(3, 2))],
    ['an EXIF entry count beyond the segment', cat([0xff, 0xd8], [0xff, 0xe1, ...be16(18), ...enc('Exif\0\0II'), 42, 0, ...le32(8), 0xff, 0xff], sof(3, 2))],
    ['zero-length segments', cat([0xff, 0xd8], [0xff, 0xe2, 0, 0], [0xff, 0xe3, 0, 0], sof(3, 2))],
  ])('survives %s', (_, bytes) => {
    expect(probeImageSize(bytes)).toEqual({ width: 3, height: 2 });
  });

  it('ends on a JPEG of nothing but fill bytes', () => {
    expect(probeImageSize(cat([0xff, 0xd8, 0xff], new Array(100_000).fill(0xff)))).toBeNull();
  });
});

describe('svgWithRootSize', () => {
  const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
  it.each([
    ['<svg viewBox="0 0 120 90"><rect width="60"/></svg>', '<svg width="120" height="90" viewBox="0 0 120 90"><rect width="60"/></svg>'],
    ['<?xml version="1.0"?>\n<svg\nheight="45" viewBox="0 0 120 90"/>', '<?xml version="1.0"?>\n<svg width="60"\nheight="45" viewBox="0 0 120 90"/>'],
    ['<svg width="5" height="6" viewBox="0 0 120 90"/>', '<svg width="5" height="6" viewBox="0 0 120 90"/>'],
    ['<svg xmlns="x"/>', '<svg xmlns="x"/>'],
  ])('writes the probed size on a root without one: %s', (input, expected) => {
    expect(text(svgWithRootSize(enc(input)))).toBe(expected);
  });

  it('keeps the bytes after the root untouched, UTF-8 included', () => {
    const bytes = new TextEncoder().encode('<svg viewBox="0 0 4 3"><text>Grüße</text></svg>');
    const out = svgWithRootSize(bytes);
    expect(text(out)).toBe('<svg width="4" height="3" viewBox="0 0 4 3"><text>Grüße</text></svg>');
    expect(probeImageSize(out)).toEqual({ width: 4, height: 3 });
  });

  // A JPEG is decoded at a reduced scale only when it is shown as stored.
  it.each([
    ['a jpeg without EXIF', jpeg(256, 192), 1],
    ['a jpeg with orientation 1', jpeg(256, 192, exifApp1(1, false)), 1],
    ['a jpeg with orientation 3', jpeg(256, 192, exifApp1(3, true)), 3],
    ['a jpeg with orientation 6', jpeg(256, 192, exifApp1(6, false)), 6],
    ['a jpeg cut before its frame header', jpeg(256, 192).slice(0, 10), null],
    ['a png', cat([0x89, 0x50, 0x4e, 0x47]), null],
  ])('reads the EXIF orientation of %s', (_, bytes, orientation) => {
    expect(jpegOrientation(bytes)).toBe(orientation);
  });
});

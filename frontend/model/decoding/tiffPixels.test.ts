import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { decodeTiffPixels, encodeTiff, firstDirectoryOnly, readFirstDirectory } from './tiffPixels.ts';

type Entry = [tag: number, type: number, count: number, value: number | 'extra'];

/** A little-endian TIFF: header, one directory at 8, then `extra` bytes. */
function tiff(entries: Entry[], extra: Uint8Array = new Uint8Array(0)): Uint8Array {
  const extraAt = 8 + 2 + entries.length * 12 + 4;
  const bytes = new Uint8Array(extraAt + extra.length);
  const view = new DataView(bytes.buffer);
  bytes.set([0x49, 0x49, 42, 0]);
  view.setUint32(4, 8, true);
  view.setUint16(8, entries.length, true);
  entries.forEach(([tag, type, count, value], i) => {
    const at = 10 + i * 12;
    view.setUint16(at, tag, true);
    view.setUint16(at + 2, type, true);
    view.setUint32(at + 4, count, true);
    view.setUint32(at + 8, value === 'extra' ? extraAt : value, true);
  });
  bytes.set(extra, extraAt);
  return bytes;
}

const SIZE: Entry[] = [
  [256, 3, 1, 2],
  [257, 3, 1, 2],
];

/**
 * A Nikon maker note, which the library reads through its full reader;
 * pointing `inner` at 8 instead of 0 makes its chain loop without end.
 */
function makerNote(): Uint8Array {
  const note = new Uint8Array(32);
  note.set(Array.from('Nikon', (c) => c.charCodeAt(0)));
  const inner = new DataView(note.buffer, 10);
  note.set([0x4d, 0x4d, 0, 42], 10);
  inner.setUint32(4, 8);
  inner.setUint16(8, 0);
  inner.setUint32(10, 0);
  return note;
}

/**
 * Sub-directories linked as a tree of the given depth in which every
 * directory names the next level twice: 2^depth reads when followed.
 */
function doublingSubDirectories(depth: number): Uint8Array {
  // Each level: a directory of one SubIFDs entry (18 bytes) and its two offsets.
  const levelSize = 2 + 12 + 4 + 8;
  const extra = new Uint8Array(depth * levelSize);
  const view = new DataView(extra.buffer);
  const base = 8 + 2 + 3 * 12 + 4;
  for (let level = 0; level < depth; level++) {
    const at = level * levelSize;
    const next = base + (level + 1 < depth ? at + levelSize : at);
    view.setUint16(at, 1, true);
    view.setUint16(at + 2, 330, true);
    view.setUint16(at + 4, 4, true);
    view.setUint32(at + 6, 2, true);
    view.setUint32(at + 10, base + at + 18, true);
    view.setUint32(at + 18, next, true);
    view.setUint32(at + 22, next, true);
  }
  return tiff([...SIZE, [330, 4, 1, base]], extra);
}

describe('reading the first TIFF directory', () => {
  // Small, finite versions of the crafted files, so that following the
  // links fails these checks instead of hanging the run.
  it.each([
    ['a maker note', tiff([...SIZE, [37500, 7, 32, 'extra']], makerNote())],
    ['sub-directories that double at every level', doublingSubDirectories(3)],
  ])('reads %s without following its links', (_, bytes) => {
    const { ifd } = readFirstDirectory(bytes);
    expect([ifd.t256, ifd.t257]).toEqual([[2], [2]]);
    expect([ifd.makerNote, ifd.subIFD ?? []]).toEqual([undefined, []]);
  });

  it.each([
    ['a tag declaring 4 G values', tiff([...SIZE, [305, 3, 0xffffffff, 0]]), /declares 4294967295 values/],
    ['a directory beyond the end', tiff(SIZE).fill(0xff, 4, 8), /outside the data/],
    ['an empty directory', tiff([]), /empty or truncated/],
  ])('refuses %s', (_, bytes, message) => {
    expect(() => firstDirectoryOnly(bytes)).toThrow(message);
  });

  it('reads the sample TIFF and leaves the original bytes alone', () => {
    const bytes = new Uint8Array(readFileSync(join(import.meta.dirname, '../../test/fixtures/pictures/quadrants-deflate.tif')));
    const before = bytes.slice();
    const { ifd } = readFirstDirectory(bytes);
    expect([ifd.t256, ifd.t257]).toEqual([[64], [48]]);
    expect(bytes).toEqual(before);
  });
});

describe('encodeTiff', () => {
  it('writes pixels that read back unchanged', () => {
    const rgba = Uint8Array.from([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128]);
    const heard: number[][] = [];
    const decoded = decodeTiffPixels(encodeTiff(rgba, 2, 2), (w, h) => heard.push([w, h]));
    expect([decoded.width, decoded.height, heard]).toEqual([2, 2, [[2, 2]]]);
    expect(Array.from(decoded.rgba)).toEqual(Array.from(rgba));
  });
});

describe('decodeTiffPixels', () => {
  it.each([
    ['no size', tiff([[259, 3, 1, 1]]), /has no size/],
    ['20000 × 20000 pixels', tiff([[256, 4, 1, 20000], [257, 4, 1, 20000]]), /too large/],
  ])('refuses a TIFF of %s before decompressing anything', (_, bytes, message) => {
    const heard: number[][] = [];
    expect(() => decodeTiffPixels(bytes, (w, h) => heard.push([w, h]))).toThrow(message);
    expect(heard).toEqual([]);
  });
});

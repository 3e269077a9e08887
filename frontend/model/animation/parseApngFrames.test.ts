import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { apngFrameStill, parseApngFrames } from './parseApngFrames.ts';
import { crc32, pngChunk } from '../decoding/pngChunk.ts';
import { buildApng, concatBytes, solidRgba } from '../../../tools/fixtures/animatedSamples.ts';

function pngChunks(png: Uint8Array): { type: string; data: Uint8Array; crcOk: boolean }[] {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const out = [];
  for (let pos = 8; pos + 12 <= png.length; ) {
    const length = view.getUint32(pos);
    const type = String.fromCharCode(...png.subarray(pos + 4, pos + 8));
    const data = png.subarray(pos + 8, pos + 8 + length);
    out.push({ type, data, crcOk: view.getUint32(pos + 8 + length) === crc32([png.subarray(pos + 4, pos + 8 + length)]) });
    pos += 12 + length;
  }
  return out;
}

describe('parseApngFrames', () => {
  const frames = [
    { width: 6, height: 4, rgba: solidRgba(6, 4, [255, 0, 0, 255]), dispose: 2 as const },
    { x: 1, y: 2, width: 3, height: 2, rgba: solidRgba(3, 2, [0, 0, 255, 128]), blend: 1 as const, dispose: 1 as const },
    { x: 5, y: 0, width: 1, height: 1, rgba: solidRgba(1, 1, [0, 255, 0, 255]) },
  ];

  it.each([
    ['the first frame is the default image', true],
    ['a separate default image comes first', false],
  ])('re-wraps each frame as a still PNG when %s', (_name, defaultIsFirstFrame) => {
    const file = parseApngFrames(buildApng({ width: 6, height: 4, frames, defaultIsFirstFrame }));
    expect({ width: file.width, height: file.height }).toEqual({ width: 6, height: 4 });
    expect(file.frames.map((f) => [f.x, f.y, f.width, f.height, f.disposeOp, f.blendOp])).toEqual([
      // A first frame that restores "previous" clears instead.
      [0, 0, 6, 4, 1, 0],
      [1, 2, 3, 2, 1, 1],
      [5, 0, 1, 1, 0, 0],
    ]);
    file.frames.forEach((frame, i) => {
      const chunks = pngChunks(apngFrameStill(file, frame));
      expect(chunks.map((c) => c.type)).toEqual(['IHDR', 'IDAT', 'IEND']);
      expect(chunks.every((c) => c.crcOk)).toBe(true);
      const ihdr = new DataView(chunks[0].data.buffer, chunks[0].data.byteOffset);
      expect([ihdr.getUint32(0), ihdr.getUint32(4)]).toEqual([frames[i].width, frames[i].height]);
      // Scanlines with a filter byte each: the frame's own pixels come back.
      const raw = inflateSync(chunks[1].data);
      expect(Array.from(raw.subarray(1, 5))).toEqual(Array.from(frames[i].rgba.subarray(0, 4)));
    });
  });

  it('refuses a frame reaching outside the canvas', () => {
    const bad = [{ x: 4, y: 0, width: 3, height: 1, rgba: solidRgba(3, 1, [0, 0, 0, 255]) }, frames[2]];
    expect(() => parseApngFrames(buildApng({ width: 6, height: 4, frames: bad }))).toThrow(/outside the 6x4 canvas/);
  });

  it('keeps the whole frames of a cut file', () => {
    const bytes = buildApng({ width: 6, height: 4, frames });
    expect(parseApngFrames(bytes.slice(0, -30)).frames.length).toBe(2);
  });

  it('keeps one shared copy of a 1 MiB colour profile for 1,000 frames and builds each still on demand', () => {
    const tiny = Array.from({ length: 1000 }, (_, i) => ({ width: 1, height: 1, rgba: solidRgba(1, 1, [i % 256, 0, 0, 255]) }));
    const plain = buildApng({ width: 4, height: 4, frames: tiny });
    // The profile goes right after IHDR (8 signature + 25 chunk bytes).
    const profile = pngChunk('iCCP', concatBytes([new TextEncoder().encode('big\0\0'), new Uint8Array(1 << 20)]));
    const bytes = concatBytes([plain.subarray(0, 33), profile, plain.subarray(33)]);
    const file = parseApngFrames(bytes);
    expect(file.frames.length).toBe(1000);
    // The table holds views into the file: all frames together copy nothing.
    const views = [file.header, ...file.shared, ...file.frames.flatMap((f) => f.data)];
    expect(views.every((v) => v.buffer === bytes.buffer)).toBe(true);
    const still = apngFrameStill(file, file.frames[999]);
    expect(pngChunks(still).map((c) => c.type)).toEqual(['IHDR', 'iCCP', 'IDAT', 'IEND']);
    expect(still.length).toBeLessThan(profile.length + 100);
  });
});

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { parseWebpFrames, webpFrameStill } from './parseWebpFrames.ts';
import { anmfChunk, animChunk, riffChunk, vp8xChunk, webpFile } from '../../../tools/fixtures/animatedSamples.ts';

const FIXTURES = new URL('../../../tools/fixtures/animated/', import.meta.url);

function riffNames(webp: Uint8Array): string[] {
  const view = new DataView(webp.buffer, webp.byteOffset, webp.byteLength);
  const names = [];
  for (let pos = 12; pos + 8 <= webp.length; ) {
    const size = view.getUint32(pos + 4, true);
    names.push(String.fromCharCode(...webp.subarray(pos, pos + 4)));
    pos += 8 + size + (size & 1);
  }
  return names;
}

describe('parseWebpFrames', () => {
  const manifest = JSON.parse(readFileSync(new URL('manifest.json', FIXTURES), 'utf8')) as { file: string; frames: number; lossy: boolean }[];

  it.each(manifest)('splits $file into still WebPs with their flags', (sample) => {
    const file = parseWebpFrames(new Uint8Array(readFileSync(new URL(sample.file, FIXTURES))));
    expect({ width: file.width, height: file.height }).toEqual({ width: 48, height: 48 });
    expect(file.frames.map((f) => [f.x, f.y, f.width, f.height, f.disposeToBackground, f.isBlended])).toEqual([
      [0, 0, 48, 48, false, true],
      [8, 8, 24, 24, true, true],
      [16, 16, 16, 16, false, false],
    ]);
    for (const frame of file.frames) {
      const webp = webpFrameStill(file, frame);
      expect(String.fromCharCode(...webp.subarray(8, 12))).toBe('WEBP');
      expect(new DataView(webp.buffer).getUint32(4, true)).toBe(webp.length - 8);
    }
    // Lossy frames with alpha need the extended header to carry ALPH.
    const names = riffNames(webpFrameStill(file, file.frames[1]));
    expect(names).toEqual(sample.lossy ? ['VP8X', 'ALPH', 'VP8 '] : ['VP8L']);
  });

  it('refuses a file without frames', () => {
    const still = new Uint8Array(readFileSync(new URL('dispose-blend.webp', FIXTURES))).slice(0, 30);
    expect(() => parseWebpFrames(still)).toThrow(/WebP/);
  });

  it('keeps one shared copy of a 1 MiB colour profile for 1,000 frames and builds each still on demand', () => {
    const frame = anmfChunk({ width: 2, height: 2, durationMs: 10 }, [riffChunk('VP8L', [0x2f, 1, 0x40, 0, 0])]);
    const profile = riffChunk('ICCP', new Uint8Array(1 << 20));
    const bytes = webpFile([vp8xChunk(4, 4, 0x22), profile, animChunk(0), ...Array.from({ length: 1000 }, () => frame)]);
    const file = parseWebpFrames(bytes);
    expect(file.frames.length).toBe(1000);
    // The table holds views into the file: all frames together copy nothing.
    const views = [file.iccp!, ...file.frames.map((f) => f.image.data)];
    expect(views.every((v) => v.buffer === bytes.buffer)).toBe(true);
    const still = webpFrameStill(file, file.frames[999]);
    expect(riffNames(still)).toEqual(['VP8X', 'ICCP', 'VP8L']);
    expect(still.length).toBeLessThan(profile.length + 100);
  });
});

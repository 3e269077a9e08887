import { describe, expect, it } from 'vitest';
import { GifFrameRenderer, interlacedRow, lzwDecode, lzwOutputBound, nextVisibleRow } from './GifFrameRenderer.ts';
import { resumeCheckpoint } from './animationRules.ts';
import { parseGifFrames } from './parseGifFrames.ts';
import { buildGif, buildHugeFrameGif, lzwEncode, type GifFrameSpec } from '../../../tools/fixtures/animatedSamples.ts';

const PALETTE = [
  [0, 0, 0],
  [255, 0, 0],
  [0, 255, 0],
  [0, 0, 255],
];

function pixel(rgba: Uint8ClampedArray, width: number, x: number, y: number): number[] {
  const at = (y * width + x) * 4;
  return Array.from(rgba.subarray(at, at + 4));
}

function filled(count: number, value: number): Uint8Array {
  return new Uint8Array(count).fill(value);
}

describe('lzwDecode', () => {
  // Random data grows the code width up to 12 bits and forces table resets.
  it.each([
    ['random 8-bit data', 8, 60_000, 256],
    ['random 2-bit data', 2, 50_000, 4],
    ['one long run', 2, 20_000, 1],
  ])('round-trips %s', (_name, codeSize, count, colours) => {
    let seed = 12345;
    const indices = new Uint8Array(count);
    for (let i = 0; i < count; i++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      indices[i] = colours === 1 ? 1 : (seed >>> 16) % colours;
    }
    const decoded = lzwDecode(lzwEncode(indices, codeSize), codeSize, count);
    expect(decoded.count).toBe(count);
    expect(decoded.indices).toEqual(indices);
  });

  it('fills only what truncated data holds', () => {
    const indices = Uint8Array.from({ length: 1000 }, (_, i) => i % 3);
    const data = lzwEncode(indices, 2);
    const decoded = lzwDecode(data.subarray(0, data.length >> 1), 2, 1000);
    expect(decoded.count).toBeGreaterThan(0);
    expect(decoded.count).toBeLessThan(1000);
    expect(decoded.indices.subarray(0, decoded.count)).toEqual(indices.subarray(0, decoded.count));
  });

  it('allocates for what the data can fill, not for the area a frame declares', () => {
    const data = lzwEncode(filled(40, 1), 2);
    const decoded = lzwDecode(data, 2, 65535 * 610);
    expect(decoded.count).toBe(40);
    expect(decoded.indices.length).toBe(lzwOutputBound(data.length, 2));
    expect(decoded.indices.length).toBeLessThan(1000);
  });
});

describe('GifFrameRenderer', () => {
  // Frame 0 paints the whole 8 × 8 canvas red; frame 1 puts a 4 × 4 block at
  // (2, 2) with the given disposal, half of it transparent; frame 2 draws one
  // green pixel at (0, 0) so its result shows what frame 1's disposal left.
  function sample(disposal: 0 | 1 | 2 | 3): Uint8Array {
    const block = Uint8Array.from({ length: 16 }, (_, i) => (i % 4 < 2 ? 3 : 0));
    return buildGif({
      width: 8,
      height: 8,
      palette: PALETTE,
      frames: [
        { width: 8, height: 8, indices: filled(64, 1), delayCs: 10 },
        { x: 2, y: 2, width: 4, height: 4, indices: block, delayCs: 10, disposal, transparentIndex: 0 },
        { width: 1, height: 1, indices: filled(1, 2), delayCs: 10 },
      ],
    });
  }

  it('draws transparent indices as holes onto what is below', () => {
    const renderer = new GifFrameRenderer(sample(0));
    const frame1 = renderer.render(1);
    expect(pixel(frame1, 8, 2, 2)).toEqual([0, 0, 255, 255]);
    expect(pixel(frame1, 8, 4, 2)).toEqual([255, 0, 0, 255]);
  });

  it.each([
    [0, [0, 0, 255, 255]],
    [1, [0, 0, 255, 255]],
    [2, [0, 0, 0, 0]],
    [3, [255, 0, 0, 255]],
  ])('disposal %s leaves the block area as %j for the next frame', (disposal, expected) => {
    const renderer = new GifFrameRenderer(sample(disposal as 0 | 1 | 2 | 3));
    const frame2 = renderer.render(2);
    expect(pixel(frame2, 8, 2, 2)).toEqual(expected);
    expect(pixel(frame2, 8, 0, 0)).toEqual([0, 255, 0, 255]);
    // Outside the block nothing changes.
    expect(pixel(frame2, 8, 7, 7)).toEqual([255, 0, 0, 255]);
  });

  it('gives the same frame whatever order frames are asked in', () => {
    const bytes = sample(3);
    const inOrder = new GifFrameRenderer(bytes);
    const expected = [0, 1, 2].map((i) => inOrder.render(i).slice());
    const jumping = new GifFrameRenderer(bytes);
    for (const i of [2, 0, 1, 2, 1, 0]) expect(jumping.render(i)).toEqual(expected[i]);
  });

  it('keeps the result of long animations stable when it restarts from checkpoints', () => {
    const frames = Array.from({ length: 40 }, (_, i) => ({ x: i % 8, y: 0, width: 1, height: 1, indices: filled(1, 1 + (i % 3)), delayCs: 2 }));
    const bytes = buildGif({ width: 8, height: 1, palette: PALETTE, frames });
    const a = new GifFrameRenderer(bytes);
    const expected = Array.from({ length: 40 }, (_, i) => a.render(i).slice());
    const b = new GifFrameRenderer(bytes);
    for (const i of [39, 5, 33, 17, 16, 0, 38]) expect(b.render(i)).toEqual(expected[i]);
  });

  it('reads interlaced rows into place', () => {
    const indices = Uint8Array.from({ length: 4 * 10 }, (_, i) => 1 + (Math.floor(i / 4) % 3));
    const bytes = buildGif({ width: 4, height: 10, palette: PALETTE, frames: [{ width: 4, height: 10, indices, interlaced: true }, { width: 1, height: 1, indices: filled(1, 0) }] });
    const canvas = new GifFrameRenderer(bytes).render(0);
    for (let y = 0; y < 10; y++) expect(pixel(canvas, 4, 3, y)).toEqual([...PALETTE[1 + (y % 3)], 255]);
  });

  it('clips frames that reach past the canvas', () => {
    const bytes = buildGif({ width: 4, height: 4, palette: PALETTE, frames: [{ x: 2, y: 2, width: 4, height: 4, indices: filled(16, 2) }, { width: 1, height: 1, indices: filled(1, 1) }] });
    const canvas = new GifFrameRenderer(bytes).render(0);
    expect(pixel(canvas, 4, 3, 3)).toEqual([0, 255, 0, 255]);
    expect(pixel(canvas, 4, 1, 1)).toEqual([0, 0, 0, 0]);
  });

  it('clips a frame declaring 65535 × 610 pixels to the canvas and draws what its data holds', () => {
    const bytes = buildGif({
      width: 8,
      height: 8,
      palette: PALETTE,
      frames: [
        { width: 8, height: 8, indices: filled(64, 1) },
        { x: 4, width: 65535, height: 610, indices: filled(16, 2) },
        { x: 9, y: 0, width: 65535, height: 610, indices: filled(4, 3) }, // wholly outside: draws nothing
      ],
    });
    const renderer = new GifFrameRenderer(bytes);
    const canvas = renderer.render(2);
    expect([0, 3, 4, 7].map((x) => pixel(canvas, 8, x, 0))).toEqual([
      [255, 0, 0, 255],
      [255, 0, 0, 255],
      [0, 255, 0, 255],
      [0, 255, 0, 255],
    ]);
    expect(pixel(canvas, 8, 4, 1)).toEqual([255, 0, 0, 255]);
    expect(pixel(renderer.render(0), 8, 0, 0)).toEqual([255, 0, 0, 255]);
  });

  // Malformed files fail to open rather than drawing garbage.
  it.each([
    ['a bad signature', new TextEncoder().encode('GIF88a0000000000000')],
    ['a cut colour table', buildGif({ width: 4, height: 4, palette: PALETTE, frames: [{ width: 1, height: 1, indices: filled(1, 0) }] }).subarray(0, 16)],
    ['a canvas over the pixel cap', Uint8Array.from([...new TextEncoder().encode('GIF89a'), 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0x3b])],
  ])('refuses %s', (_name, bytes) => {
    expect(() => parseGifFrames(bytes)).toThrow(/GIF/);
  });

  it('refuses a frame index outside the animation', () => {
    expect(() => new GifFrameRenderer(sample(0)).render(3)).toThrow('GIF: no frame 3');
  });
});

describe('resumeCheckpoint', () => {
  it.each([
    // checkpoints, current frame, wanted frame, resume from (−1: go on, or start over when behind)
    [[16, 32, 48], 10, 40, 32], // a forward jump skips to the checkpoint ahead
    [[16, 32, 48], 33, 40, -1], // already past the last checkpoint before it
    [[16, 32, 48], 40, 20, 16], // back
    [[16, 32, 48], 40, 5, -1], // back before every checkpoint: from the start
    [[], -1, 7, -1],
    [[16], 16, 16, -1],
  ])('with %j at %i, to reach %i resumes from %i', (checkpoints, current, index, expected) => {
    expect(resumeCheckpoint(checkpoints, current, index)).toBe(expected);
  });
});

describe('interlaced row mapping', () => {
  // The reference order: every pass's rows in turn.
  function passOrder(height: number): number[] {
    const order: number[] = [];
    for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) for (let y = start; y < height; y += step) order.push(y);
    return order;
  }

  it.each([1, 2, 3, 5, 8, 9, 17, 100])('maps and skips the decoded rows of a frame %i rows high', (height) => {
    const order = passOrder(height);
    expect(order.map((_, row) => interlacedRow(row, height))).toEqual(order);
    for (const visibleRows of [0, 1, 3, Math.ceil(height / 2), height]) {
      for (let row = 0; row < height; row++) {
        let expected = row;
        while (expected < height && order[expected] >= visibleRows) expected++;
        expect(nextVisibleRow(row, height, visibleRows, true)).toBe(expected);
      }
    }
  });
});

describe('GifFrameRenderer work per frame', () => {
  it('draws an interlaced frame larger than the canvas as decoding it whole and clipping would', () => {
    let seed = 7;
    const indices = Uint8Array.from({ length: 37 * 23 }, () => {
      seed = (seed * 1103515245 + 12345) >>> 0;
      return (seed >>> 16) % 4;
    });
    const bytes = buildGif({ width: 16, height: 10, palette: PALETTE, frames: [{ x: 3, y: 2, width: 37, height: 23, indices, interlaced: true }] });
    const canvas = new GifFrameRenderer(bytes).render(0);
    for (let y = 0; y < 10; y++) {
      for (let x = 0; x < 16; x++) {
        const inside = x >= 3 && y >= 2;
        const expected = inside ? [...PALETTE[indices[(y - 2) * 37 + (x - 3)]], 255] : [0, 0, 0, 0];
        expect(pixel(canvas, 16, x, y)).toEqual(expected);
      }
    }
  });

  // Frames declaring up to 65535 × 65535 pixels filled by long LZW runs (about
  // 4,000 pixels a code): the steps that place pixels stay within the
  // canvas's rows, each its visible width plus the two runs crossing its edges.
  it.each([
    ['interlaced 20000 × 20000 on 100 × 100', 100, 100, 20000, 20000, true],
    ['plain 65535 × 6000 on 100 × 100', 100, 100, 65535, 6000, false],
    ['interlaced 65535 × 6000 on 100 × 100', 100, 100, 65535, 6000, true],
    ['interlaced 20000 × 20000 on 640 × 3', 640, 3, 20000, 20000, true],
  ])('bounds the work of %s by the canvas', (_name, width, height, frameWidth, frameHeight, interlaced) => {
    const bytes = buildHugeFrameGif({ width, height, frameWidth, frameHeight, interlaced, frameCount: 3, frameDataBytes: 171_000 });
    const renderer = new GifFrameRenderer(bytes);
    for (let i = 0; i < 3; i++) {
      const work = { codes: 0, chainSteps: 0 };
      const canvas = renderer.render(i, work);
      expect(work.codes).toBeGreaterThan(0);
      expect(work.codes).toBeLessThanOrEqual((171_000 * 8) / 3);
      expect(work.chainSteps).toBeGreaterThanOrEqual(width * height);
      expect(work.chainSteps).toBeLessThanOrEqual(height * (width + 2 * 4096));
      // Every canvas pixel is covered by the frame and drawn in its colour.
      expect(pixel(canvas, width, width - 1, height - 1)).toEqual([...PALETTE[1 + (i % 3)], 255]);
      expect(pixel(canvas, width, 0, 0)).toEqual([...PALETTE[1 + (i % 3)], 255]);
    }
  });
});

describe('GifFrameRenderer key frames', () => {
  // Frames 0-11 whole and opaque except 5 (a hole) and 8 (restores what was
  // under it); frame 6 a small patch on top.
  function keyFrameGif(): Uint8Array {
    const whole = (k: number) => ({ width: 8, height: 8, indices: Uint8Array.from({ length: 64 }, (_, i) => (i + k) % 4) });
    const frames = Array.from({ length: 12 }, (_, k): GifFrameSpec => {
      if (k === 5) return { ...whole(k), transparentIndex: 0 };
      if (k === 6) return { x: 2, y: 2, width: 2, height: 2, indices: filled(4, 3) };
      if (k === 8) return { ...whole(k), disposal: 3 };
      return whole(k);
    });
    return buildGif({ width: 8, height: 8, palette: PALETTE, frames });
  }

  it('starts at the last key frame instead of replaying the frames before it, giving the same pictures', () => {
    const bytes = keyFrameGif();
    const replayed = new GifFrameRenderer(bytes);
    const expected = Array.from({ length: 12 }, (_, i) => replayed.render(i).slice());
    // Each row: the frame asked of a fresh renderer, and the whole frames it
    // must decode (at most 64 steps each; a replay from frame 0 takes far more).
    for (const [index, wholeFrames] of [
      [3, 1],
      // The hole in 5 shows frame 4; the patch 6 draws on 5.
      [5, 2],
      [6, 2],
      // 8 restores what was under it, so 9 needs 7 and 8.
      [9, 3],
      [11, 1],
    ]) {
      const renderer = new GifFrameRenderer(bytes);
      const work = { codes: 0, chainSteps: 0 };
      expect(renderer.render(index, work)).toEqual(expected[index]);
      expect(work.chainSteps, `frame ${index}`).toBeLessThanOrEqual(wholeFrames * 64 + 4);
    }
    // Asked in any order, one renderer gives the same pictures.
    const jumping = new GifFrameRenderer(bytes);
    for (const i of [11, 2, 9, 5, 6, 0, 8, 7]) expect(jumping.render(i), `frame ${i}`).toEqual(expected[i]);
  });
});

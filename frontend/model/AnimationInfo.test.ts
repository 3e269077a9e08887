import { describe, expect, it } from 'vitest';
import { AnimationInfo, normalizeFrameDelay, parseApngAnimation, parseGifAnimation, parseWebpAnimation } from './AnimationInfo.ts';
import {
  anmfChunk,
  animChunk,
  buildApng,
  buildGif,
  concatBytes,
  pngChunk,
  PNG_SIGNATURE,
  riffChunk,
  solidRgba,
  vp8xChunk,
  webpFile,
  type GifFrameSpec,
} from '../../tools/fixtures/animatedSamples.ts';

const PALETTE = [
  [0, 0, 0],
  [255, 0, 0],
  [0, 255, 0],
  [0, 0, 255],
];

function gifFrame(delayCs: number | undefined, fill = 1): GifFrameSpec {
  return { width: 4, height: 4, indices: new Uint8Array(16).fill(fill), delayCs };
}

function gif(delays: (number | undefined)[], loopCount?: number): Uint8Array {
  return buildGif({ width: 96, height: 96, palette: PALETTE, loopCount, frames: delays.map((d, i) => gifFrame(d, i % 4)) });
}

function apng(delays: [number, number][], options: { defaultIsFirstFrame?: boolean; claimedFrames?: number; plays?: number } = {}): Uint8Array {
  return buildApng({
    width: 96,
    height: 96,
    plays: options.plays,
    defaultIsFirstFrame: options.defaultIsFirstFrame,
    claimedFrames: options.claimedFrames,
    frames: delays.map(([delayNum, delayDen], i) => ({ width: 2, height: 2, rgba: solidRgba(2, 2, [i * 80, 0, 0, 255]), delayNum, delayDen })),
  });
}

const FAKE_VP8L = riffChunk('VP8L', [0x2f, 0, 0, 0, 0]);

function webp(durations: number[], options: { flags?: number; loopCount?: number } = {}): Uint8Array {
  return webpFile([
    vp8xChunk(96, 64, options.flags ?? 0x02),
    animChunk(options.loopCount ?? 0),
    ...durations.map((durationMs) => anmfChunk({ width: 96, height: 64, durationMs }, [FAKE_VP8L])),
  ]);
}

describe('normalizeFrameDelay', () => {
  it.each([
    [0, 0.1],
    [0.001, 0.1],
    [Number.NaN, 0.1],
    [Number.POSITIVE_INFINITY, 0.1],
    [-1, 0.1],
    [0.002, 0.01],
    [0.01, 0.01],
    [0.5, 0.5],
    [20, 10],
  ])('%s s plays at %s s', (input, expected) => {
    expect(normalizeFrameDelay(input)).toBe(expected);
  });
});

describe('AnimationInfo.fromData', () => {
  // The sample animations: 96 × 96, delays 10, 20 and 50 centiseconds, looping for ever.
  it.each([
    ['GIF', gif([10, 20, 50], 0)],
    ['APNG with the default image as first frame', apng([[10, 100], [20, 100], [50, 100]])],
  ])('reads the %s sample', (_name, bytes) => {
    const info = AnimationInfo.fromData(bytes);
    expect(info).not.toBeNull();
    expect(info!.frameCount).toBe(3);
    expect(info!.delays).toEqual([0.1, 0.2, 0.5]);
    expect(info!.loopCount).toBe(0);
    expect(info!.pixelSize).toEqual({ width: 96, height: 96 });
  });

  it('reads an animated WebP: size, durations in ms, loop count', () => {
    const info = AnimationInfo.fromData(webp([40, 0, 20000], { loopCount: 3 }));
    expect(info).toMatchObject({ frameCount: 3, loopCount: 3, pixelSize: { width: 96, height: 64 } });
    expect(info!.delays).toEqual([0.04, 0.1, 10]);
  });

  it('reads the GIF loop count and per-frame delays', () => {
    const info = parseGifAnimation(gif([undefined, 0, 1, 2000], 7));
    expect(info!.delays).toEqual([0.1, 0.1, 0.01, 10]);
    expect(info!.loopCount).toBe(7);
  });

  it('reads GIF frames with local colour tables and no global one', () => {
    const frames = [0, 1].map((i) => ({ ...gifFrame(5, i), palette: PALETTE }));
    const info = parseGifAnimation(buildGif({ width: 8, height: 6, frames }));
    expect(info).toMatchObject({ frameCount: 2, pixelSize: { width: 8, height: 6 } });
  });

  it('reads APNG delays with a zero denominator as hundredths', () => {
    expect(parseApngAnimation(apng([[1, 0], [3, 0]]))!.delays).toEqual([0.01, 0.03]);
  });

  it('pads a short APNG: the default image first gives the leading 0.1 s', () => {
    const withDefault = apng([[20, 100], [30, 100]], { defaultIsFirstFrame: false, claimedFrames: 3 });
    const withoutDefault = apng([[20, 100], [30, 100]], { defaultIsFirstFrame: true, claimedFrames: 3 });
    expect(parseApngAnimation(withDefault)!.delays).toEqual([0.1, 0.2, 0.3]);
    expect(parseApngAnimation(withoutDefault)!.delays).toEqual([0.2, 0.3, 0.1]);
  });

  it('drops delays beyond the acTL count', () => {
    expect(parseApngAnimation(apng([[10, 100], [20, 100], [30, 100]], { claimedFrames: 2 }))!.delays).toEqual([0.1, 0.2]);
  });

  it('reads the APNG play count', () => {
    expect(parseApngAnimation(apng([[10, 100], [20, 100]], { plays: 4 }))!.loopCount).toBe(4);
  });

  // Still pictures and malformed files give no animation.
  it.each([
    ['empty bytes', new Uint8Array(0)],
    ['a GIF with one image', gif([10])],
    ['a GIF cut inside its image data', gif([10, 20, 50]).subarray(0, 60)],
    ['a GIF whose extension has no label', concatBytes([gif([10, 20]).subarray(0, -1), Uint8Array.of(0x21)])],
    ['a GIF with an unknown block', concatBytes([gif([10]).subarray(0, -1), Uint8Array.of(0x99), gif([10]).subarray(13)])],
    ['a GIF of zero width', buildGif({ width: 0, height: 96, palette: PALETTE, frames: [gifFrame(10), gifFrame(10)] })],
    ['an APNG whose acTL says 1 frame', apng([[10, 100], [20, 100]], { claimedFrames: 1 })],
    ['an APNG whose last fdAT runs past the end', apng([[10, 100], [20, 100]]).slice(0, -20)],
    ['a PNG without acTL', concatBytes([PNG_SIGNATURE, pngChunk('IHDR', [0, 0, 0, 9, 0, 0, 0, 9, 8, 6, 0, 0, 0]), pngChunk('IEND', [])])],
    ['a WebP without the animation flag', webp([10, 20], { flags: 0 })],
    ['a WebP with one frame', webp([10])],
    ['RIFF data that is no WebP', concatBytes([Uint8Array.from([...'RIFF'].map((c) => c.charCodeAt(0))), new Uint8Array(40)])],
  ])('gives none for %s', (_name, bytes) => {
    expect(AnimationInfo.fromData(bytes)).toBeNull();
  });

  it('keeps the frames read before a WebP chunk that runs past the end', () => {
    const full = webp([30, 40, 50]);
    // Cut inside the third ANMF: the walk ends there, two frames still count.
    const info = parseWebpAnimation(full.subarray(0, full.length - 4));
    expect(info!.frameCount).toBe(2);
  });

  it('refuses an APNG claiming even one frame more than its bytes can hold, so a lie never sizes the delay list', () => {
    const holdable = Math.floor(apng([[10, 100], [20, 100]], { claimedFrames: 2 }).length / 38);
    for (const claimedFrames of [holdable + 1, 0xffffffff]) {
      expect(AnimationInfo.fromData(apng([[10, 100], [20, 100]], { claimedFrames }))).toBeNull();
    }
    expect(parseApngAnimation(apng([[10, 100], [20, 100]], { claimedFrames: holdable }))!.frameCount).toBe(holdable);
  });

  it('accepts an APNG claiming as many frames as its bytes could hold and pads the delays', () => {
    const bytes = apng([[10, 100], [20, 100]], { claimedFrames: 4 });
    expect(Math.floor(bytes.length / 38)).toBeGreaterThanOrEqual(4);
    expect(parseApngAnimation(bytes)!.delays).toEqual([0.1, 0.2, 0.1, 0.1]);
  });
});

describe('AnimationInfo frames', () => {
  const info = new AnimationInfo(3, 0, { width: 1, height: 1 }, [0.1, 0.2, 0.5]);
  it.each([
    [-1, 2],
    [7, 1],
    [0, 0],
    [-4, 2],
  ])('wraps %s to %s', (index, expected) => {
    expect(info.wrapped(index)).toBe(expected);
  });

  it.each([
    [5, 0.1],
    [-1, 0.1],
    [1.5, 0.1],
    [2, 0.5],
  ])('answers the delay of frame %s as %s s (0.1 s outside the list)', (index, expected) => {
    expect(info.delay(index)).toBe(expected);
  });

  it('cannot be changed once made', () => {
    expect(Object.isFrozen(info) && Object.isFrozen(info.delays) && Object.isFrozen(info.pixelSize)).toBe(true);
  });
});

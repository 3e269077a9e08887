import { describe, expect, it } from 'vitest';
import { AnimationInfo, normalizeFrameDelay, parseApngAnimation, parseGifAnimation } from './AnimationInfo.ts';
import { MAX_ANIMATION_PIXELS } from './animationRules.ts';
import { GifFrameRenderer } from './GifFrameRenderer.ts';
import { parseApngFrames } from './parseApngFrames.ts';
import { parseGifFrames } from './parseGifFrames.ts';
import { parseWebpFrames } from './parseWebpFrames.ts';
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
} from '../../../tools/fixtures/animatedSamples.ts';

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

  it('takes the frames acTL counts, however many more the file holds', () => {
    expect(parseApngAnimation(apng([[10, 100], [20, 100], [30, 100]], { claimedFrames: 2 }))!.delays).toEqual([0.1, 0.2]);
  });

  it('leaves a separate default image out of the frames', () => {
    expect(parseApngAnimation(apng([[20, 100], [30, 100]], { defaultIsFirstFrame: false }))!.delays).toEqual([0.2, 0.3]);
  });

  it('reads the APNG play count', () => {
    expect(parseApngAnimation(apng([[10, 100], [20, 100]], { plays: 4 }))!.loopCount).toBe(4);
  });

  // Still pictures and malformed files give no animation.
  it.each([
    ['empty bytes', new Uint8Array(0)],
    ['a GIF with one image', gif([10])],
    ['a GIF cut inside its image data', gif([10, 20, 50]).subarray(0, 60)],
    ['a GIF of one image and an extension without its label', concatBytes([gif([10]).subarray(0, -1), Uint8Array.of(0x21)])],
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

});

// The metadata and the frame decoders read one frame table per format, so
// they agree on every file; these are the cases where they used to differ.
describe('one frame table for metadata and decoding', () => {
  const cut = (bytes: Uint8Array, by: number) => bytes.subarray(0, bytes.length - by);
  const cases: [string, Uint8Array, () => number, number | null][] = [];
  const add = (name: string, bytes: Uint8Array, decoderFrames: (b: Uint8Array) => number, expected: number | null) =>
    cases.push([name, bytes, () => decoderFrames(bytes), expected]);
  const gifFrames = (b: Uint8Array) => new GifFrameRenderer(b).frameCount;
  const apngFrames = (b: Uint8Array) => parseApngFrames(b).frames.length;
  const webpFrames = (b: Uint8Array) => parseWebpFrames(b).frames.length;

  // A table ending inside the third frame: the two whole frames count.
  add('a GIF cut inside its third image', cut(gif([10, 20, 50]), 6), gifFrames, 2);
  add('an APNG cut inside its third frame', cut(apng([[10, 100], [20, 100], [50, 100]]), 20), apngFrames, 2);
  add('an APNG that lost only its IEND', cut(apng([[10, 100], [20, 100], [50, 100]]), 12), apngFrames, 2);
  add('a WebP cut inside its third ANMF', cut(webp([30, 40, 50]), 4), webpFrames, 2);
  add('an APNG whose acTL claims 4 G frames', apng([[10, 100], [20, 100]], { claimedFrames: 0xffffffff }), apngFrames, 2);
  // A frame beyond the canvas: GIF clips it, as the browsers do; the other
  // formats forbid it, so the file is a still picture to both.
  add(
    'a GIF whose second image declares 65535 × 610 pixels',
    buildGif({ width: 8, height: 8, palette: PALETTE, frames: [gifFrame(10), { ...gifFrame(10), width: 65535, height: 610, indices: new Uint8Array(4) }] }),
    gifFrames,
    2,
  );
  add(
    'an APNG frame reaching past the canvas',
    buildApng({ width: 4, height: 4, frames: [0, 3].map((x) => ({ x, width: 2, height: 2, rgba: solidRgba(2, 2, [0, 0, 0, 255]) })) }),
    () => Number.NaN,
    null,
  );
  add(
    'a WebP frame reaching past the canvas',
    webpFile([vp8xChunk(96, 64, 0x02), animChunk(0), ...[0, 40].map((x) => anmfChunk({ x, width: 64, height: 64, durationMs: 10 }, [FAKE_VP8L]))]),
    () => Number.NaN,
    null,
  );

  it.each(cases)('%s: metadata and decoder count %s frames alike', (_name, bytes, decoderFrames, expected) => {
    expect(AnimationInfo.fromData(bytes)?.frameCount ?? null).toBe(expected);
    if (expected !== null) expect(decoderFrames()).toBe(expected);
  });

  it.each([
    ['GIF', gif([0, 0]), (b: Uint8Array) => parseGifFrames(b).frames],
    ['APNG', apng([[0, 100], [0, 0]]), (b: Uint8Array) => parseApngFrames(b).frames],
    ['WebP', webp([0, 0]), (b: Uint8Array) => parseWebpFrames(b).frames],
  ] as const)('plays a zero-delay %s frame at 0.1 s in both', (_name, bytes, table) => {
    expect(AnimationInfo.fromData(bytes)!.delays).toEqual([0.1, 0.1]);
    expect(table(bytes).map((f) => f.delay)).toEqual([0.1, 0.1]);
  });

  it.each([
    ['GIF', buildGif({ width: 8000, height: 5001, palette: PALETTE, frames: [gifFrame(10), gifFrame(10)] }), parseGifFrames],
    ['APNG', buildApng({ width: 8000, height: 5001, frames: [0, 1].map(() => ({ width: 1, height: 1, rgba: solidRgba(1, 1, [0, 0, 0, 255]) })) }), parseApngFrames],
    ['WebP', webpFile([vp8xChunk(8000, 5001, 0x02), animChunk(0), ...[0, 1].map(() => anmfChunk({ width: 1, height: 1, durationMs: 10 }, [FAKE_VP8L]))]), parseWebpFrames],
  ] as const)('refuses a %s canvas above the one pixel cap in both', (_name, bytes, table) => {
    expect(8000 * 5001).toBeGreaterThan(MAX_ANIMATION_PIXELS);
    expect(AnimationInfo.fromData(bytes)).toBeNull();
    expect(() => table(bytes)).toThrow(/8000x5001 is too large/);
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

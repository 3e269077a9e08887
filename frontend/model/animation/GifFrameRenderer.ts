// Our own GIF frame decoder: block parsing, LZW and the compositing rules the
// browsers apply (transparent start, transparency index, disposal 2 clears
// to transparent, disposal 3 restores the canvas before the frame). It lets
// engines without WebCodecs' ImageDecoder play GIFs. Pure: runs in Node.

import { concatBytes } from '../concatBytes.ts';
import { resumeCheckpoint } from './animationRules.ts';
import { parseGifFrames, type GifFile, type GifFrame } from './parseGifFrames.ts';

// Composited states kept for random access, so a frame far from the last one
// drawn need not be rebuilt from the first frame.
const CHECKPOINT_EVERY = 16;
const CHECKPOINT_BUDGET_BYTES = 32 * 1024 * 1024;

/**
 * The most pixels LZW data of this many bytes can produce: codes are at least
 * minCodeSize + 1 bits, and the k-th code since the start adds a string of at
 * most k pixels (never more than the 4,096 the table can chain).
 * @internal
 */
export function lzwOutputBound(dataLength: number, minCodeSize: number): number {
  const codes = Math.floor((dataLength * 8) / (minCodeSize + 1));
  const growing = Math.min(codes, 4096);
  return (growing * (growing + 1)) / 2 + (codes - growing) * 4096;
}

/** Counts of what one decode did, for tests that bound the work. */
export interface LzwWork {
  /** Codes read from the data. */
  codes: number;
  /** Steps taken through the table's prefix chains to place pixels. */
  chainSteps: number;
}

/**
 * Where decoded pixels go: `nextNeeded(at)` is the first output position at
 * or after `at` that anyone wants (`Infinity` when none is). `put` receives
 * the positions of a string from its first wanted one on and ignores those
 * it does not want. Strings nobody wants are skipped without a step per
 * pixel, and the decode stops once no later position is wanted.
 * @internal
 */
export interface LzwSink {
  nextNeeded(at: number): number;
  put(at: number, index: number): void;
}

/**
 * GIF LZW (appendix F): variable-width codes from 3 to 12 bits, least
 * significant bit first, each code's string handed to `sink` where it is
 * wanted. Returns how many pixels the data filled; short or damaged data
 * fills fewer.
 * @internal
 */
export function lzwDecodeInto(data: Uint8Array, minCodeSize: number, total: number, sink: LzwSink, work?: LzwWork): number {
  const clear = 1 << minCodeSize;
  const end = clear + 1;
  // Each table entry is its prefix code plus one suffix byte; the string is
  // rebuilt backwards through the prefixes.
  const prefix = new Int16Array(4096);
  const suffix = new Uint8Array(4096);
  const firstByte = new Uint8Array(4096);
  const lengths = new Uint16Array(4096);
  for (let i = 0; i < clear; i++) {
    prefix[i] = -1;
    suffix[i] = i;
    firstByte[i] = i;
    lengths[i] = 1;
  }
  let codeSize = minCodeSize + 1;
  let codeMask = (1 << codeSize) - 1;
  let next = end + 1;
  let previous = -1;
  let bits = 0;
  let bitCount = 0;
  let out = 0;
  let codes = 0;
  let chainSteps = 0;
  let wantedAt = sink.nextNeeded(0);
  for (let i = 0; i < data.length && out < total && wantedAt < total; ) {
    while (bitCount < codeSize && i < data.length) {
      bits |= data[i++] << bitCount;
      bitCount += 8;
    }
    if (bitCount < codeSize) break;
    const code = bits & codeMask;
    bits >>>= codeSize;
    bitCount -= codeSize;
    codes++;
    if (code === clear) {
      codeSize = minCodeSize + 1;
      codeMask = (1 << codeSize) - 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code === end) break;
    let entry: number;
    if (previous < 0) {
      if (code >= clear) break; // The first code after a clear must be a literal.
      if (wantedAt === out) sink.put(out, code);
      out++;
      if (wantedAt < out) wantedAt = sink.nextNeeded(out);
      previous = code;
      continue;
    }
    if (code < next) {
      entry = code;
      if (next < 4096) {
        prefix[next] = previous;
        suffix[next] = firstByte[code];
        firstByte[next] = firstByte[previous];
        lengths[next] = lengths[previous] + 1;
        next++;
      }
    } else if (code === next && next < 4096) {
      // The code being defined right now: previous string plus its own first byte.
      prefix[next] = previous;
      suffix[next] = firstByte[previous];
      firstByte[next] = firstByte[previous];
      lengths[next] = lengths[previous] + 1;
      entry = next++;
    } else {
      break; // A code from the future: the data is damaged.
    }
    const stop = Math.min(total, out + lengths[entry]);
    if (wantedAt < stop) {
      // Walk back from the string's end only as far as its first wanted pixel.
      let write = out + lengths[entry] - 1;
      for (let c = entry; c >= 0 && write >= wantedAt; c = prefix[c]) {
        if (write < stop) sink.put(write, suffix[c]);
        write--;
        chainSteps++;
      }
    }
    out = stop;
    if (wantedAt < out) wantedAt = sink.nextNeeded(out);
    previous = code;
    if (next > codeMask && codeSize < 12) {
      codeSize++;
      codeMask = (1 << codeSize) - 1;
    }
  }
  if (work) {
    work.codes += codes;
    work.chainSteps += chainSteps;
  }
  return out;
}

/**
 * GIF LZW into an array of palette indices: up to `wanted` pixels and how
 * many the data filled; short or damaged data fills fewer.
 */
export function lzwDecode(data: Uint8Array, minCodeSize: number, wanted: number): { indices: Uint8Array; count: number } {
  // A frame may declare far more pixels than its data can fill: allocate for
  // what the data can give, never for the declared area.
  const pixelCount = Math.max(0, Math.min(wanted, lzwOutputBound(data.length, minCodeSize)));
  const indices = new Uint8Array(pixelCount);
  const count = lzwDecodeInto(data, minCodeSize, pixelCount, {
    nextNeeded: (at) => at,
    put: (at, index) => {
      indices[at] = index;
    },
  });
  return { indices, count };
}

const INTERLACE_PASSES = [
  [0, 8],
  [4, 8],
  [2, 4],
  [1, 2],
] as const;

/**
 * The frame row that the `row`-th decoded row fills (section 22 / appendix
 * E): interlaced passes start at rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
 * @internal
 */
export function interlacedRow(row: number, height: number): number {
  let first = 0;
  for (const [start, step] of INTERLACE_PASSES) {
    const count = start < height ? Math.ceil((height - start) / step) : 0;
    if (row < first + count) return start + (row - first) * step;
    first += count;
  }
  return height;
}

/**
 * The first decoded row at or after `row` that lands above `visibleRows`
 * (frame rows), or `height` when none does: rows of a pass only grow, so a
 * pass past the visible rows is left for the next one.
 * @internal
 */
export function nextVisibleRow(row: number, height: number, visibleRows: number, isInterlaced: boolean): number {
  if (!isInterlaced) return row < visibleRows ? row : height;
  let first = 0;
  for (const [start, step] of INTERLACE_PASSES) {
    const count = start < height ? Math.ceil((height - start) / step) : 0;
    const visibleCount = start < visibleRows ? Math.min(count, Math.ceil((visibleRows - start) / step)) : 0;
    if (visibleCount > 0 && row < first + visibleCount) return Math.max(row, first);
    first += count;
  }
  return height;
}

interface Checkpoint {
  canvas: Uint8ClampedArray;
  saved: Uint8ClampedArray | null;
}

/** Composites the frames of one GIF into full-canvas RGBA, in the order the browsers do. */
export class GifFrameRenderer {
  readonly width: number;
  readonly height: number;
  readonly frameCount: number;
  private readonly file: GifFile;
  private canvas: Uint8ClampedArray;
  // The canvas as it was before the current frame was drawn; kept only when
  // that frame's disposal asks to restore it.
  private saved: Uint8ClampedArray | null = null;
  private current = -1;
  private isFresh = false;
  private readonly checkpoints = new Map<number, Checkpoint>();
  private checkpointBytes = 0;
  // Frames that cover the whole canvas with no transparent index and do not
  // restore what was under them: drawing one leaves nothing of the frames
  // before it, so a render may start there instead of replaying them. A
  // picture whose turns come a second apart had replayed 25 frames a turn.
  private readonly keyFrames: number[] = [];

  constructor(bytes: Uint8Array) {
    this.file = parseGifFrames(bytes);
    this.width = this.file.width;
    this.height = this.file.height;
    this.frameCount = this.file.frames.length;
    this.canvas = new Uint8ClampedArray(this.width * this.height * 4);
    this.file.frames.forEach((frame, k) => {
      const isWhole = frame.x === 0 && frame.y === 0 && frame.width >= this.width && frame.height >= this.height;
      if (isWhole && frame.transparentIndex < 0 && frame.disposal !== 3) this.keyFrames.push(k);
    });
  }

  /**
   * The canvas after frame `index` (straight RGBA, width × height). The array
   * is the renderer's own and changes with the next call. `work`, when given,
   * gathers what the decoding took.
   */
  render(index: number, work?: LzwWork): Uint8ClampedArray {
    if (!Number.isInteger(index) || index < 0 || index >= this.frameCount) throw new Error(`GIF: no frame ${index}`);
    const best = resumeCheckpoint(this.checkpoints.keys(), this.current, index);
    if (best >= 0 || index < this.current || this.current < 0) this.restart(best);
    const key = this.keyFrameAtOrBefore(index);
    if (key > this.current) {
      // The frames before a key frame leave nothing behind: start at it.
      this.saved = null;
      this.current = key - 1;
      this.isFresh = true;
    }
    while (this.current < index) this.step(work);
    return this.canvas;
  }

  // Resumes from checkpoint `best`, or from the start when it is −1.
  private restart(best: number): void {
    if (best >= 0) {
      const checkpoint = this.checkpoints.get(best)!;
      this.canvas.set(checkpoint.canvas);
      this.saved = checkpoint.saved ? checkpoint.saved.slice() : null;
      this.current = best;
      return;
    }
    this.canvas.fill(0);
    this.saved = null;
    this.current = -1;
  }

  /** @internal The last key frame at or before `index`, or −1. */
  private keyFrameAtOrBefore(index: number): number {
    let key = -1;
    for (const k of this.keyFrames) {
      if (k > index) break;
      key = k;
    }
    return key;
  }

  private step(work?: LzwWork): void {
    const frames = this.file.frames;
    // A frame started at as a key frame: the one before it was never drawn.
    if (this.current >= 0 && !this.isFresh) this.dispose(frames[this.current]);
    this.isFresh = false;
    const k = this.current + 1;
    const frame = frames[k];
    this.saved = frame.disposal === 3 ? this.canvas.slice() : null;
    this.draw(frame, work);
    this.current = k;
    if (k % CHECKPOINT_EVERY === 0 && !this.checkpoints.has(k)) {
      const size = this.canvas.length * (this.saved ? 2 : 1);
      if (this.checkpointBytes + size <= CHECKPOINT_BUDGET_BYTES) {
        this.checkpoints.set(k, { canvas: this.canvas.slice(), saved: this.saved ? this.saved.slice() : null });
        this.checkpointBytes += size;
      }
    }
  }

  private dispose(frame: GifFrame): void {
    if (frame.disposal === 2) {
      const { x0, y0, x1, y1 } = this.clip(frame);
      for (let y = y0; y < y1; y++) this.canvas.fill(0, (y * this.width + x0) * 4, (y * this.width + x1) * 4);
    } else if (frame.disposal === 3 && this.saved) {
      this.canvas.set(this.saved);
    }
  }

  private clip(frame: GifFrame): { x0: number; y0: number; x1: number; y1: number } {
    return {
      x0: Math.min(frame.x, this.width),
      y0: Math.min(frame.y, this.height),
      x1: Math.min(frame.x + frame.width, this.width),
      y1: Math.min(frame.y + frame.height, this.height),
    };
  }

  private draw(frame: GifFrame, work?: LzwWork): void {
    const { x0, y0, x1, y1 } = this.clip(frame);
    // Work is sized by the canvas: a frame wholly outside it draws nothing,
    // and the pixels of rows and columns outside it are skipped as the data
    // is read, never stored.
    if (x0 >= x1 || y0 >= y1) return;
    const frameWidth = frame.width;
    const frameHeight = frame.height;
    const visibleColumns = x1 - frame.x;
    const visibleRows = y1 - frame.y;
    const isInterlaced = frame.isInterlaced;
    const palette = frame.palette;
    const paletteSize = palette ? palette.length / 3 : 0;
    const canvas = this.canvas;
    const canvasWidth = this.width;
    let lastRow = -1;
    let lastY = 0;
    const sink: LzwSink = {
      nextNeeded(at) {
        let row = Math.floor(at / frameWidth);
        let column = at - row * frameWidth;
        if (column >= visibleColumns) {
          row++;
          column = 0;
        }
        const visible = nextVisibleRow(row, frameHeight, visibleRows, isInterlaced);
        if (visible >= frameHeight) return Infinity;
        return visible === row ? row * frameWidth + column : visible * frameWidth;
      },
      put(at, index) {
        const row = Math.floor(at / frameWidth);
        const column = at - row * frameWidth;
        if (column >= visibleColumns || index === frame.transparentIndex) return;
        if (row !== lastRow) {
          lastRow = row;
          lastY = isInterlaced ? interlacedRow(row, frameHeight) : row;
        }
        if (lastY >= visibleRows) return;
        const target = ((frame.y + lastY) * canvasWidth + frame.x + column) * 4;
        if (index < paletteSize) {
          canvas[target] = palette![index * 3];
          canvas[target + 1] = palette![index * 3 + 1];
          canvas[target + 2] = palette![index * 3 + 2];
        } else {
          // An index past the table (or no table at all) shows as black.
          canvas[target] = canvas[target + 1] = canvas[target + 2] = 0;
        }
        canvas[target + 3] = 255;
      },
    };
    lzwDecodeInto(concatBytes(frame.blocks), frame.minCodeSize, frameWidth * frameHeight, sink, work);
  }
}

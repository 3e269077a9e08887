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

/**
 * GIF LZW (appendix F): variable-width codes from 3 to 12 bits, least
 * significant bit first. Returns the palette indices of up to `wanted`
 * pixels and how many the data filled; short or damaged data fills fewer.
 */
export function lzwDecode(data: Uint8Array, minCodeSize: number, wanted: number): { indices: Uint8Array; count: number } {
  // A frame may declare far more pixels than its data can fill: allocate for
  // what the data can give, never for the declared area.
  const pixelCount = Math.max(0, Math.min(wanted, lzwOutputBound(data.length, minCodeSize)));
  const indices = new Uint8Array(pixelCount);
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
  for (let i = 0; i < data.length && out < pixelCount; ) {
    while (bitCount < codeSize && i < data.length) {
      bits |= data[i++] << bitCount;
      bitCount += 8;
    }
    if (bitCount < codeSize) break;
    const code = bits & codeMask;
    bits >>>= codeSize;
    bitCount -= codeSize;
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
      indices[out++] = code;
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
    const length = lengths[entry];
    let write = out + length - 1;
    for (let c = entry; c >= 0 && write >= out; c = prefix[c]) {
      if (write < pixelCount) indices[write] = suffix[c];
      write--;
    }
    out = Math.min(pixelCount, out + length);
    previous = code;
    if (next > codeMask && codeSize < 12) {
      codeSize++;
      codeMask = (1 << codeSize) - 1;
    }
  }
  return { indices, count: out };
}

// Row order of an interlaced image (section 22 / appendix E): passes start at
// rows 0, 4, 2, 1 with steps 8, 8, 4, 2.
function interlacedRowOrder(height: number): Int32Array {
  const order = new Int32Array(height);
  let row = 0;
  for (const [start, step] of [
    [0, 8],
    [4, 8],
    [2, 4],
    [1, 2],
  ]) {
    for (let y = start; y < height; y += step) order[row++] = y;
  }
  return order;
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
  private readonly checkpoints = new Map<number, Checkpoint>();
  private checkpointBytes = 0;

  constructor(bytes: Uint8Array) {
    this.file = parseGifFrames(bytes);
    this.width = this.file.width;
    this.height = this.file.height;
    this.frameCount = this.file.frames.length;
    this.canvas = new Uint8ClampedArray(this.width * this.height * 4);
  }

  /**
   * The canvas after frame `index` (straight RGBA, width × height). The array
   * is the renderer's own and changes with the next call.
   */
  render(index: number): Uint8ClampedArray {
    if (!Number.isInteger(index) || index < 0 || index >= this.frameCount) throw new Error(`GIF: no frame ${index}`);
    const best = resumeCheckpoint(this.checkpoints.keys(), this.current, index);
    if (best >= 0 || index < this.current || this.current < 0) this.restart(best);
    while (this.current < index) this.step();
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

  private step(): void {
    const frames = this.file.frames;
    if (this.current >= 0) this.dispose(frames[this.current]);
    const k = this.current + 1;
    const frame = frames[k];
    this.saved = frame.disposal === 3 ? this.canvas.slice() : null;
    this.draw(frame);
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

  private draw(frame: GifFrame): void {
    const { x0, y0, x1, y1 } = this.clip(frame);
    // Work is sized by the canvas: a frame wholly outside it draws nothing,
    // and rows of a plain frame below the canvas are never decoded.
    if (x0 >= x1 || y0 >= y1) return;
    const wanted = frame.isInterlaced ? frame.width * frame.height : frame.width * (y1 - frame.y);
    const { indices, count } = lzwDecode(concatBytes(frame.blocks), frame.minCodeSize, wanted);
    const rows = frame.isInterlaced ? interlacedRowOrder(frame.height) : null;
    const palette = frame.palette;
    const paletteSize = palette ? palette.length / 3 : 0;
    const canvas = this.canvas;
    for (let i = 0; i < count; i++) {
      const row = Math.floor(i / frame.width);
      const x = frame.x + (i - row * frame.width);
      const y = frame.y + (rows ? rows[row] : row);
      if (x >= x1 || y >= y1) continue;
      const index = indices[i];
      if (index === frame.transparentIndex) continue;
      const at = (y * this.width + x) * 4;
      if (index < paletteSize) {
        canvas[at] = palette![index * 3];
        canvas[at + 1] = palette![index * 3 + 1];
        canvas[at + 2] = palette![index * 3 + 2];
      } else {
        // An index past the table (or no table at all) shows as black.
        canvas[at] = canvas[at + 1] = canvas[at + 2] = 0;
      }
      canvas[at + 3] = 255;
    }
  }
}

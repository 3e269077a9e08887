// Our own GIF frame decoder: block parsing, LZW and the compositing rules the
// browsers apply (transparent start, transparency index, disposal 2 clears
// to transparent, disposal 3 restores the canvas before the frame). It lets
// engines without WebCodecs' ImageDecoder play GIFs. Pure: runs in Node.

import { concatBytes } from './concatBytes.ts';
import { latin1 } from './sniffContainer.ts';

/** Largest canvas or frame area we decode, in pixels, checked before allocating. */
export const MAX_GIF_PIXELS = 40_000_000;

// Composited states kept for random access, so a frame far from the last one
// drawn need not be rebuilt from the first frame.
const CHECKPOINT_EVERY = 16;
const CHECKPOINT_BUDGET_BYTES = 32 * 1024 * 1024;

/** One image of a GIF with what its graphic control block said about it. */
export interface GifFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  /** 0 or 1 keep, 2 clear to transparent, 3 restore the previous canvas. */
  disposal: number;
  /** Palette index drawn as transparent, −1 for none. */
  transparentIndex: number;
  isInterlaced: boolean;
  /** RGB triples: the local table, else the global one, else null. */
  palette: Uint8Array | null;
  minCodeSize: number;
  /** The image's LZW data with the sub-block lengths removed. */
  data: Uint8Array;
}

export interface GifFile {
  width: number;
  height: number;
  frames: GifFrame[];
}

/** Every image of a GIF (GIF89a specification), with its control data; throws on malformed blocks. */
export function parseGifFrames(bytes: Uint8Array): GifFile {
  const signature = latin1(bytes, 0, 6);
  if ((signature !== 'GIF87a' && signature !== 'GIF89a') || bytes.length < 13) throw new Error(`GIF: bad signature "${signature}"`);
  // GIF numbers are little-endian (section 4).
  const u16 = (at: number) => bytes[at] | (bytes[at + 1] << 8);
  const width = u16(6);
  const height = u16(8);
  if (width * height > MAX_GIF_PIXELS) throw new Error(`GIF: canvas ${width}x${height} is too large`);
  let pos = 13;
  let globalPalette: Uint8Array | null = null;
  const need = (count: number, what: string) => {
    if (pos + count > bytes.length) throw new Error(`GIF: ${what} runs past the end at byte ${pos}`);
  };
  if (bytes[10] & 0x80) {
    const size = 3 * (1 << ((bytes[10] & 7) + 1));
    need(size, 'global colour table');
    globalPalette = bytes.subarray(pos, pos + size);
    pos += size;
  }
  const readSubBlocks = (): Uint8Array[] => {
    const blocks: Uint8Array[] = [];
    for (;;) {
      need(1, 'sub-block');
      const length = bytes[pos++];
      if (length === 0) return blocks;
      need(length, 'sub-block');
      blocks.push(bytes.subarray(pos, pos + length));
      pos += length;
    }
  };

  const frames: GifFrame[] = [];
  let disposal = 0;
  let transparentIndex = -1;
  while (pos < bytes.length) {
    const introducer = bytes[pos++];
    if (introducer === 0x3b) break; // Trailer (section 27).
    if (introducer === 0x00) continue;
    if (introducer === 0x21) {
      need(1, 'extension label');
      const label = bytes[pos++];
      const blocks = readSubBlocks();
      // Graphic control extension (section 23): packed byte, delay, transparent index.
      if (label === 0xf9 && blocks.length > 0 && blocks[0].length >= 4) {
        const packed = blocks[0][0];
        disposal = (packed >> 2) & 7;
        transparentIndex = packed & 1 ? blocks[0][3] : -1;
      }
      continue;
    }
    if (introducer !== 0x2c) throw new Error(`GIF: unknown block 0x${introducer.toString(16)} at byte ${pos - 1}`);
    // Image descriptor (section 20).
    need(9, 'image descriptor');
    const frame = { x: u16(pos), y: u16(pos + 2), width: u16(pos + 4), height: u16(pos + 6) };
    const packed = bytes[pos + 8];
    pos += 9;
    if (frame.width * frame.height > MAX_GIF_PIXELS) throw new Error(`GIF: frame ${frame.width}x${frame.height} is too large`);
    let palette = globalPalette;
    if (packed & 0x80) {
      const size = 3 * (1 << ((packed & 7) + 1));
      need(size, 'local colour table');
      palette = bytes.subarray(pos, pos + size);
      pos += size;
    }
    // Table based image data (section 22).
    need(1, 'LZW code size');
    const minCodeSize = bytes[pos++];
    if (minCodeSize < 1 || minCodeSize > 11) throw new Error(`GIF: LZW code size ${minCodeSize}`);
    const data = concatBytes(readSubBlocks());
    frames.push({ ...frame, disposal, transparentIndex, isInterlaced: (packed & 0x40) !== 0, palette, minCodeSize, data });
    disposal = 0;
    transparentIndex = -1;
  }
  if (frames.length === 0) throw new Error('GIF: no image');
  return { width, height, frames };
}

/**
 * GIF LZW (appendix F): variable-width codes from 3 to 12 bits, least
 * significant bit first. Returns the palette indices and how many of the
 * pixels the data filled; short or damaged data just fills fewer.
 */
export function lzwDecode(data: Uint8Array, minCodeSize: number, pixelCount: number): { indices: Uint8Array; count: number } {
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
    this.width = Math.max(1, this.file.width);
    this.height = Math.max(1, this.file.height);
    this.frameCount = this.file.frames.length;
    this.canvas = new Uint8ClampedArray(this.width * this.height * 4);
  }

  /**
   * The canvas after frame `index` (straight RGBA, width × height). The array
   * is the renderer's own and changes with the next call.
   */
  render(index: number): Uint8ClampedArray {
    if (!Number.isInteger(index) || index < 0 || index >= this.frameCount) throw new Error(`GIF: no frame ${index}`);
    if (index < this.current || this.current < 0) this.restart(index);
    while (this.current < index) this.step();
    return this.canvas;
  }

  private restart(index: number): void {
    let best = -1;
    for (const k of this.checkpoints.keys()) if (k <= index && k > best) best = k;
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
    const { indices, count } = lzwDecode(frame.data, frame.minCodeSize, frame.width * frame.height);
    const rows = frame.isInterlaced ? interlacedRowOrder(frame.height) : null;
    const palette = frame.palette;
    const paletteSize = palette ? palette.length / 3 : 0;
    const { x1, y1 } = this.clip(frame);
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

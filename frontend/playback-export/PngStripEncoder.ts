// A PNG writer fed by pixel strips, top to bottom: each strip is filtered
// and handed to a deflate stream as it comes, so no full-size copy of the
// picture is ever made (a canvas to encode from would be one). Needs
// CompressionStream('deflate'), whose zlib framing is what IDAT holds
// (PNG 1.2 section 10); no DOM. Pure apart from that stream.
import { PNG_SIGNATURE, crc32 } from '../model/decoding/pngChunk.ts';

/** Compressed bytes gathered into one IDAT chunk before it is framed. */
const IDAT_BYTES = 1 << 20;

/** Row filters this writer chooses among (PNG 1.2 section 9.2). */
const FILTER_SUB = 1;
const FILTER_UP = 2;
const FILTER_PAETH = 4;

/** Whether this engine can deflate a stream (both engines can, in a worker too). */
export function canStreamPng(): boolean {
  return typeof CompressionStream === 'function';
}

function chunkHead(type: string, length: number): Uint8Array {
  const head = new Uint8Array(8);
  new DataView(head.buffer).setUint32(0, length);
  for (let i = 0; i < 4; i++) head[4 + i] = type.charCodeAt(i);
  return head;
}

function chunkTail(head: Uint8Array, data: Uint8Array): Uint8Array {
  const tail = new Uint8Array(4);
  new DataView(tail.buffer).setUint32(0, crc32([head.subarray(4, 8), data]));
  return tail;
}

/** One chunk as its three parts (PNG 1.2 section 5.3), the data not copied. */
function chunkParts(type: string, data: Uint8Array): Uint8Array[] {
  const head = chunkHead(type, data.length);
  return [head, data, chunkTail(head, data)];
}

/** The signature and IHDR: 8 bits a sample, RGBA (type 6) or RGB (type 2), no interlace (PNG 1.2 section 11.2.2). */
export function pngHeaderParts(width: number, height: number, hasAlpha: boolean): Uint8Array[] {
  const ihdr = new Uint8Array(13);
  const view = new DataView(ihdr.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  ihdr[8] = 8;
  ihdr[9] = hasAlpha ? 6 : 2;
  return [PNG_SIGNATURE.slice(), ...chunkParts('IHDR', ihdr)];
}

/** The PNG Paeth predictor of a pixel byte from its left, upper and upper-left neighbours. */
export function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/**
 * Filters one row of `bpp`-byte pixels into `out` (its filter byte first)
 * with the filter that leaves the smallest sum of absolute differences, the
 * usual guess at what deflates best (PNG 1.2 section 12.8). `prev` is the
 * row above, zeros for the first.
 * @internal
 */
export function filterRow(row: Uint8Array, prev: Uint8Array, bpp: number, out: Uint8Array, scratch: Uint8Array): void {
  const n = row.length;
  let sumSub = 0;
  let sumUp = 0;
  for (let i = 0; i < n; i++) {
    const left = i >= bpp ? row[i - bpp] : 0;
    const sub = (row[i] - left) & 0xff;
    const up = (row[i] - prev[i]) & 0xff;
    out[i + 1] = sub;
    scratch[i + 1] = up;
    sumSub += sub < 128 ? sub : 256 - sub;
    sumUp += up < 128 ? up : 256 - up;
  }
  let best = FILTER_SUB;
  let bestSum = sumSub;
  if (sumUp < bestSum) {
    best = FILTER_UP;
    bestSum = sumUp;
    out.set(scratch.subarray(1, n + 1), 1);
  }
  // Paeth costs most; it is tried only where the row above helps at all.
  if (sumUp < sumSub * 1.5) {
    let sumPaeth = 0;
    for (let i = 0; i < n; i++) {
      const a = i >= bpp ? row[i - bpp] : 0;
      const c = i >= bpp ? prev[i - bpp] : 0;
      const v = (row[i] - paeth(a, prev[i], c)) & 0xff;
      scratch[i + 1] = v;
      sumPaeth += v < 128 ? v : 256 - v;
    }
    if (sumPaeth < bestSum) {
      best = FILTER_PAETH;
      out.set(scratch.subarray(1, n + 1), 1);
    }
  }
  out[0] = best;
}

/**
 * Gives a buffer's memory back at once by moving it into an empty one;
 * engines without ArrayBuffer.transfer leave it to the collector.
 */
export function freeBuffer(buffer: ArrayBufferLike): void {
  (buffer as { transfer?: (length: number) => ArrayBuffer }).transfer?.(0);
}

/** Writes one PNG from RGBA strips given top to bottom; `finish` answers the file. */
export class PngStripEncoder {
  private readonly width: number;
  private readonly height: number;
  private readonly bpp: number;
  private readonly parts: Uint8Array[];
  private readonly writer: WritableStreamDefaultWriter<BufferSource>;
  private readonly drained: Promise<void>;
  private prev: Uint8Array;
  private row: Uint8Array;
  private scratch: Uint8Array;
  private rowsDone = 0;
  private failure: unknown = null;

  constructor(o: { width: number; height: number; hasAlpha: boolean }) {
    if (!Number.isInteger(o.width) || !Number.isInteger(o.height) || o.width < 1 || o.height < 1) throw new Error(`Cannot write a PNG of ${o.width} × ${o.height} pixels`);
    this.width = o.width;
    this.height = o.height;
    this.bpp = o.hasAlpha ? 4 : 3;
    this.parts = pngHeaderParts(o.width, o.height, o.hasAlpha);
    this.prev = new Uint8Array(o.width * this.bpp);
    this.row = new Uint8Array(o.width * this.bpp);
    this.scratch = new Uint8Array(o.width * this.bpp + 1);
    const deflate = new CompressionStream('deflate');
    this.writer = deflate.writable.getWriter();
    this.drained = this.drain(deflate.readable).catch((error: unknown) => {
      this.failure ??= error;
    });
  }

  /** Gathers the deflated bytes into IDAT chunks of about a megabyte. */
  private async drain(readable: ReadableStream<Uint8Array>): Promise<void> {
    const reader = readable.getReader();
    let pending = new Uint8Array(IDAT_BYTES);
    let filled = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      let offset = 0;
      while (offset < value.length) {
        const take = Math.min(value.length - offset, IDAT_BYTES - filled);
        pending.set(value.subarray(offset, offset + take), filled);
        filled += take;
        offset += take;
        if (filled === IDAT_BYTES) {
          this.parts.push(...chunkParts('IDAT', pending));
          pending = new Uint8Array(IDAT_BYTES);
          filled = 0;
        }
      }
    }
    if (filled > 0) this.parts.push(...chunkParts('IDAT', pending.slice(0, filled)));
  }

  /** Adds `rows` rows of RGBA pixels (`rows` × width × 4 bytes, not premultiplied); waits while the deflate stream is behind. */
  async addRows(rgba: Uint8Array | Uint8ClampedArray, rows: number): Promise<void> {
    const { width, bpp } = this;
    if (rgba.length < rows * width * 4) throw new Error(`A strip of ${rows} rows holds ${rgba.length} bytes, not ${rows * width * 4}`);
    if (this.rowsDone + rows > this.height) throw new Error(`Rows past the picture's ${this.height}: ${this.rowsDone + rows}`);
    const out = new Uint8Array(rows * (width * bpp + 1));
    for (let r = 0; r < rows; r++) {
      let row: Uint8Array;
      const start = r * width * 4;
      if (bpp === 4) {
        row = (rgba instanceof Uint8Array ? rgba : new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.length)).subarray(start, start + width * 4);
      } else {
        row = this.row;
        for (let x = 0, s = start, d = 0; x < width; x++, s += 4, d += 3) {
          row[d] = rgba[s];
          row[d + 1] = rgba[s + 1];
          row[d + 2] = rgba[s + 2];
        }
      }
      filterRow(row, this.prev, bpp, out.subarray(r * (width * bpp + 1), (r + 1) * (width * bpp + 1)), this.scratch);
      // The row is kept for the next one's filter; RGB rows live in `row`,
      // so the two buffers swap rather than copy.
      if (bpp === 4) this.prev.set(row);
      else [this.prev, this.row] = [row, this.prev];
    }
    this.rowsDone += rows;
    if (this.failure !== null) throw new Error('The PNG stream failed', { cause: this.failure });
    try {
      await this.writer.write(out);
    } catch (error) {
      this.failure ??= error;
      throw new Error('The PNG stream failed', { cause: error });
    }
    // Deflated by now: its memory goes back at once, not at the next
    // collection (a 9000² export filters 230 MiB in strips like this).
    freeBuffer(out.buffer);
  }

  /** The PNG file, once every row has been added. */
  async finish(): Promise<Blob> {
    if (this.rowsDone !== this.height) throw new Error(`The picture has ${this.rowsDone} of its ${this.height} rows`);
    await this.writer.close();
    await this.drained;
    if (this.failure !== null) throw new Error('The PNG stream failed', { cause: this.failure });
    this.parts.push(...chunkParts('IEND', new Uint8Array(0)));
    return new Blob(this.parts as BlobPart[], { type: 'image/png' });
  }

  /** Drops the stream and what was written so far. */
  abort(): void {
    void this.writer.abort().catch(() => undefined);
    this.parts.length = 0;
  }
}

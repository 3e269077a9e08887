import { concatBytes } from '../concatBytes.ts';
import { crc32, PNG_SIGNATURE } from './pngChunk.ts';
import { MAX_PROBED_PIXELS } from './probeImageSize.ts';

// Decodes a PNG straight to a picture reduced by a whole factor, for a
// thumbnail: the engines decode every pixel of it first (a 6000 x 4500
// PNG holds 108 MB for a 320-pixel thumbnail). The zlib stream goes
// through the engine's own inflater (DecompressionStream), each row is
// unfiltered as it comes and added into boxes of factor x factor pixels,
// so only two rows and one row of boxes are ever held.
//
// Only what the engines show as stored is read: 1-16 bit grey, grey with
// alpha, RGB, RGBA and palette pictures, with tRNS, not interlaced. Where
// the engines would manage colour (gAMA, cHRM, iCCP, cICP), for an
// animated PNG, an interlaced one, a bad CRC, a damaged or short stream,
// the answer is "not handled" and the caller hands the file to the
// engine's decoder, which decodes or reports it as always.
//
// The bytes are untrusted: every buffer is sized from the header's
// declared size, capped as the header probe caps it, before any image
// data is read; chunk lengths are checked against PNG's 2^31 - 1 limit.

/** A decode's result: pixels (RGBA, not premultiplied) reduced by factor, or why the engine must decode. */
export type PngDecodeResult =
  | { handled: true; width: number; height: number; factor: number; pixels: Uint8ClampedArray<ArrayBuffer> }
  | { handled: false; reason: string };

/** Stored pixels from which the decode worker reduces a PNG itself rather than through the engine. */
export const OWN_PNG_DECODE_MIN_PIXELS = 4_000_000;

/** A row wider than this goes to the engine: its row buffers alone would be large. */
const MAX_PNG_WIDTH = 1 << 20;

// Colour management the engines apply (gAMA, cHRM, iCCP, cICP), and frames they show (acTL): theirs to decode.
const REFUSED_CHUNKS = new Set(['gAMA', 'cHRM', 'iCCP', 'cICP', 'acTL']);

class NotHandled extends Error {}

function refuse(reason: string): never {
  throw new NotHandled(reason);
}

/** The largest whole factor by which width × height still covers wantWidth × wantHeight (at least 1). */
export function pngFactorFor(width: number, height: number, wantWidth: number, wantHeight: number): number {
  return Math.max(1, Math.floor(Math.min(width / Math.max(1, wantWidth), height / Math.max(1, wantHeight))));
}

/** The header's facts the decode needs (PNG 1.2 section 4.1.1, IHDR). */
export interface PngHeader {
  width: number;
  height: number;
  bitDepth: number;
  colourType: number;
  isInterlaced: boolean;
}

// Bit depths each colour type allows (PNG 1.2 section 4.1.1).
const DEPTHS: Record<number, number[]> = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };

/** The IHDR chunk's data checked; throws NotHandled for a header the decoder refuses. */
function readHeader(data: Uint8Array): PngHeader {
  if (data.length !== 13) refuse('IHDR of the wrong length');
  // Byte order: PNG is big-endian throughout (PNG 1.2 section 2.1).
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const width = view.getUint32(0);
  const height = view.getUint32(4);
  const [bitDepth, colourType, compression, filter, interlace] = data.subarray(8, 13);
  if (width === 0 || height === 0 || width > 0x7fffffff || height > 0x7fffffff) refuse('bad size');
  if (width * height > MAX_PROBED_PIXELS || width > MAX_PNG_WIDTH) refuse('too large');
  if (!DEPTHS[colourType]?.includes(bitDepth)) refuse('bad colour type or bit depth');
  if (compression !== 0 || filter !== 0 || interlace > 1) refuse('bad method');
  return { width, height, bitDepth, colourType, isInterlaced: interlace === 1 };
}

/** Reads a stream's pieces as bytes asked for, without copying where a piece holds them. */
class PieceReader {
  private piece: Uint8Array = new Uint8Array(0);
  private at = 0;

  constructor(private readonly next: () => Promise<Uint8Array | null>) {}

  /** The next n bytes as the pieces that hold them; fewer when the stream ends. */
  async take(n: number): Promise<Uint8Array[]> {
    const parts: Uint8Array[] = [];
    while (n > 0) {
      if (this.at >= this.piece.length) {
        const piece = await this.next();
        if (!piece) break;
        this.piece = piece;
        this.at = 0;
        continue;
      }
      const count = Math.min(n, this.piece.length - this.at);
      parts.push(this.piece.subarray(this.at, this.at + count));
      this.at += count;
      n -= count;
    }
    return parts;
  }

  /** The next n bytes in one array, or null when the stream ends first. */
  async exact(n: number): Promise<Uint8Array | null> {
    const parts = await this.take(n);
    if (parts.length === 1 && parts[0].length === n) return parts[0];
    let length = 0;
    for (const part of parts) length += part.length;
    if (length < n) return null;
    const out = new Uint8Array(n);
    let at = 0;
    for (const part of parts) {
      out.set(part, at);
      at += part.length;
    }
    return out;
  }
}

function typeName(bytes: Uint8Array): string {
  return String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]);
}

/**
 * Turns unfiltered rows into 8-bit RGBA and adds them into boxes of
 * factor × factor pixels, writing each row of boxes out as it closes.
 * @internal Exported for its tests.
 */
export class RowReducer {
  readonly outWidth: number;
  readonly outHeight: number;
  readonly pixels: Uint8ClampedArray<ArrayBuffer>;
  /** Bytes of one filtered row, its filter byte included. */
  readonly rowBytes: number;
  private readonly bytesPerPixel: number;
  private previous: Uint8Array;
  private current: Uint8Array;
  private filled = 0;
  private y = 0;
  private readonly rgba: Uint8Array;
  private readonly sums: Float64Array;
  private readonly hasAlpha: boolean;
  private badIndex = false;

  constructor(
    private readonly header: PngHeader,
    private readonly factor: number,
    // 256 RGBA entries; entries past the palette's own are flagged on use.
    private readonly palette: Uint8Array | null,
    private readonly paletteCount: number,
    // The tRNS colour key at the picture's own depth: one grey or three RGB samples.
    private readonly key: number[] | null,
  ) {
    const { width, height, bitDepth, colourType } = header;
    const bits = CHANNELS[colourType] * bitDepth;
    this.bytesPerPixel = Math.max(1, bits >> 3);
    this.rowBytes = 1 + Math.ceil((width * bits) / 8);
    this.previous = new Uint8Array(this.rowBytes);
    this.current = new Uint8Array(this.rowBytes);
    this.outWidth = Math.ceil(width / factor);
    this.outHeight = Math.ceil(height / factor);
    this.pixels = new Uint8ClampedArray(this.outWidth * this.outHeight * 4);
    this.rgba = new Uint8Array(width * 4);
    this.sums = new Float64Array(this.outWidth * 4);
    this.hasAlpha = colourType === 4 || colourType === 6 || key !== null || (palette !== null && hasTransparentEntry(palette, paletteCount));
  }

  /** Whether every row has come. */
  get isComplete(): boolean {
    return this.y >= this.header.height;
  }

  /** Whether a palette index past the palette was met (the engines differ on it). */
  get hadBadIndex(): boolean {
    return this.badIndex;
  }

  /** Takes the next inflated bytes; what comes after the last row is ignored. */
  push(data: Uint8Array): void {
    let at = 0;
    while (at < data.length && !this.isComplete) {
      const count = Math.min(this.rowBytes - this.filled, data.length - at);
      this.current.set(data.subarray(at, at + count), this.filled);
      this.filled += count;
      at += count;
      if (this.filled === this.rowBytes) {
        this.unfilter();
        this.expand();
        this.accumulate();
        const done = this.current;
        this.current = this.previous;
        this.previous = done;
        this.filled = 0;
        this.y++;
      }
    }
  }

  // Filters 0-4 of PNG 1.2 section 6, undone in place; byte 0 is the filter type.
  private unfilter(): void {
    const row = this.current;
    const up = this.previous;
    const n = this.rowBytes;
    const bpp = this.bytesPerPixel;
    const hasUp = this.y > 0;
    switch (row[0]) {
      case 0:
        break;
      case 1:
        for (let i = 1 + bpp; i < n; i++) row[i] = (row[i] + row[i - bpp]) & 255;
        break;
      case 2:
        if (hasUp) for (let i = 1; i < n; i++) row[i] = (row[i] + up[i]) & 255;
        break;
      case 3:
        for (let i = 1; i < n; i++) {
          const left = i > bpp ? row[i - bpp] : 0;
          row[i] = (row[i] + ((left + (hasUp ? up[i] : 0)) >> 1)) & 255;
        }
        break;
      case 4:
        for (let i = 1; i < n; i++) {
          const a = i > bpp ? row[i - bpp] : 0;
          const b = hasUp ? up[i] : 0;
          const c = hasUp && i > bpp ? up[i - bpp] : 0;
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          row[i] = (row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 255;
        }
        break;
      default:
        refuse('bad filter type');
    }
  }

  // The row as 8-bit RGBA: 16-bit samples keep their high byte, low grey
  // depths are scaled to 0-255 and the tRNS key is matched at the
  // picture's own depth, as the engines' decoders do.
  private expand(): void {
    const { width, bitDepth, colourType } = this.header;
    const row = this.current;
    const out = this.rgba;
    const key = this.key;
    switch (colourType) {
      case 0: {
        if (bitDepth === 16) {
          for (let x = 0, i = 1, o = 0; x < width; x++, i += 2, o += 4) {
            const v = row[i];
            out[o] = out[o + 1] = out[o + 2] = v;
            out[o + 3] = key && ((v << 8) | row[i + 1]) === key[0] ? 0 : 255;
          }
        } else if (bitDepth === 8) {
          for (let x = 0, o = 0; x < width; x++, o += 4) {
            const v = row[1 + x];
            out[o] = out[o + 1] = out[o + 2] = v;
            out[o + 3] = key && v === key[0] ? 0 : 255;
          }
        } else {
          const perByte = 8 / bitDepth;
          const mask = (1 << bitDepth) - 1;
          const scale = 255 / mask;
          for (let x = 0, o = 0; x < width; x++, o += 4) {
            const sample = (row[1 + Math.floor(x / perByte)] >> (8 - bitDepth * ((x % perByte) + 1))) & mask;
            out[o] = out[o + 1] = out[o + 2] = sample * scale;
            out[o + 3] = key && sample === key[0] ? 0 : 255;
          }
        }
        break;
      }
      case 2: {
        if (bitDepth === 16) {
          for (let x = 0, i = 1, o = 0; x < width; x++, i += 6, o += 4) {
            out[o] = row[i];
            out[o + 1] = row[i + 2];
            out[o + 2] = row[i + 4];
            out[o + 3] =
              key && ((row[i] << 8) | row[i + 1]) === key[0] && ((row[i + 2] << 8) | row[i + 3]) === key[1] && ((row[i + 4] << 8) | row[i + 5]) === key[2] ? 0 : 255;
          }
        } else {
          for (let x = 0, i = 1, o = 0; x < width; x++, i += 3, o += 4) {
            out[o] = row[i];
            out[o + 1] = row[i + 1];
            out[o + 2] = row[i + 2];
            out[o + 3] = key && row[i] === key[0] && row[i + 1] === key[1] && row[i + 2] === key[2] ? 0 : 255;
          }
        }
        break;
      }
      case 3: {
        const palette = this.palette!;
        const count = this.paletteCount;
        const perByte = 8 / bitDepth;
        const mask = (1 << bitDepth) - 1;
        for (let x = 0, o = 0; x < width; x++, o += 4) {
          const index = bitDepth === 8 ? row[1 + x] : (row[1 + Math.floor(x / perByte)] >> (8 - bitDepth * ((x % perByte) + 1))) & mask;
          if (index >= count) this.badIndex = true;
          const p = index * 4;
          out[o] = palette[p];
          out[o + 1] = palette[p + 1];
          out[o + 2] = palette[p + 2];
          out[o + 3] = palette[p + 3];
        }
        break;
      }
      case 4: {
        const step = bitDepth === 16 ? 4 : 2;
        const alpha = bitDepth === 16 ? 2 : 1;
        for (let x = 0, i = 1, o = 0; x < width; x++, i += step, o += 4) {
          out[o] = out[o + 1] = out[o + 2] = row[i];
          out[o + 3] = row[i + alpha];
        }
        break;
      }
      case 6: {
        if (bitDepth === 16) {
          for (let x = 0, i = 1, o = 0; x < width; x++, i += 8, o += 4) {
            out[o] = row[i];
            out[o + 1] = row[i + 2];
            out[o + 2] = row[i + 4];
            out[o + 3] = row[i + 6];
          }
        } else {
          out.set(row.subarray(1, 1 + width * 4));
        }
        break;
      }
      default:
        refuse('bad colour type');
    }
  }

  // Adds the row into its row of boxes; colour is summed weighted by
  // alpha (premultiplied, as the engines average), and the row of boxes
  // is written out when its last row has come.
  private accumulate(): void {
    const { width, height } = this.header;
    const factor = this.factor;
    const rgba = this.rgba;
    const sums = this.sums;
    const outWidth = this.outWidth;
    if (this.hasAlpha) {
      for (let ox = 0, x = 0; ox < outWidth; ox++) {
        const end = Math.min(x + factor, width);
        let r = 0;
        let g = 0;
        let b = 0;
        let a = 0;
        for (let i = x * 4; x < end; x++, i += 4) {
          const alpha = rgba[i + 3];
          r += rgba[i] * alpha;
          g += rgba[i + 1] * alpha;
          b += rgba[i + 2] * alpha;
          a += alpha;
        }
        const s = ox * 4;
        sums[s] += r;
        sums[s + 1] += g;
        sums[s + 2] += b;
        sums[s + 3] += a;
      }
    } else {
      for (let ox = 0, x = 0; ox < outWidth; ox++) {
        const end = Math.min(x + factor, width);
        let r = 0;
        let g = 0;
        let b = 0;
        for (let i = x * 4; x < end; x++, i += 4) {
          r += rgba[i];
          g += rgba[i + 1];
          b += rgba[i + 2];
        }
        const s = ox * 4;
        sums[s] += r;
        sums[s + 1] += g;
        sums[s + 2] += b;
      }
    }
    const y = this.y;
    if ((y + 1) % factor !== 0 && y + 1 !== height) return;
    const rows = y - Math.floor(y / factor) * factor + 1;
    const out = this.pixels;
    let o = Math.floor(y / factor) * outWidth * 4;
    for (let ox = 0; ox < outWidth; ox++, o += 4) {
      const s = ox * 4;
      const count = rows * (Math.min((ox + 1) * factor, width) - ox * factor);
      if (this.hasAlpha) {
        const a = sums[s + 3];
        out[o + 3] = Math.round(a / count);
        if (a > 0) {
          out[o] = Math.round(sums[s] / a);
          out[o + 1] = Math.round(sums[s + 1] / a);
          out[o + 2] = Math.round(sums[s + 2] / a);
        }
      } else {
        out[o] = Math.round(sums[s] / count);
        out[o + 1] = Math.round(sums[s + 1] / count);
        out[o + 2] = Math.round(sums[s + 2] / count);
        out[o + 3] = 255;
      }
    }
    sums.fill(0);
  }
}

function hasTransparentEntry(palette: Uint8Array, count: number): boolean {
  for (let i = 0; i < count; i++) if (palette[i * 4 + 3] !== 255) return true;
  return false;
}

/**
 * The size a reduced decode of this PNG to wantWidth × wantHeight holds,
 * read from its chunks before the image data alone (CRCs unchecked); null
 * where the decode worker would decode it whole: the engine decodes PNGs
 * whole itself (isWholeInEngine), the picture is small, interlaced, no
 * reduction helps or a chunk leaves it to the engine.
 */
export function reducedPngDecodeSize(bytes: Uint8Array, wantWidth: number, wantHeight: number, isWholeInEngine = false): { width: number; height: number } | null {
  if (isWholeInEngine || bytes.length < 33 || !PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let size: { width: number; height: number } | null = null;
  for (let pos = 8; pos + 8 <= bytes.length; ) {
    const length = view.getUint32(pos);
    const type = typeName(bytes.subarray(pos + 4, pos + 8));
    if (type === 'IHDR') {
      if (pos !== 8 || pos + 8 + length > bytes.length) return null;
      let header: PngHeader;
      try {
        header = readHeader(bytes.subarray(pos + 8, pos + 8 + length));
      } catch {
        return null;
      }
      const factor = pngFactorFor(header.width, header.height, wantWidth, wantHeight);
      if (header.isInterlaced || header.width * header.height < OWN_PNG_DECODE_MIN_PIXELS || factor < 2) return null;
      size = { width: Math.ceil(header.width / factor), height: Math.ceil(header.height / factor) };
    } else if (!size || REFUSED_CHUNKS.has(type)) return null;
    else if (type === 'IDAT') return size;
    pos += 12 + length;
  }
  return null;
}

/** Anything that gives a PNG's bytes: the bytes themselves or a stream of them (a Blob's). */
export type PngSource = Uint8Array | ReadableStream<Uint8Array>;

function pieces(source: PngSource): { next: () => Promise<Uint8Array | null>; cancel: () => void } {
  if (source instanceof Uint8Array) {
    let given = false;
    return {
      next: async () => {
        if (given) return null;
        given = true;
        return source;
      },
      cancel: () => {},
    };
  }
  const reader = source.getReader();
  return {
    next: async () => {
      const { done, value } = await reader.read();
      return done ? null : value;
    },
    cancel: () => void reader.cancel().catch(() => {}),
  };
}

/**
 * The PNG decoded at the largest whole reduction that still covers
 * wantWidth × wantHeight, each output pixel the average of its box of
 * stored pixels; "not handled" where the engine must decode it (see the
 * top of this file) or no reduction helps. minPixels: smaller pictures
 * are left to the engine, told from the header alone.
 */
export async function decodeReducedPng(source: PngSource, wantWidth: number, wantHeight: number, minPixels = 0): Promise<PngDecodeResult> {
  const input = pieces(source);
  try {
    return await decode(new PieceReader(input.next), wantWidth, wantHeight, minPixels);
  } catch (error) {
    if (error instanceof NotHandled) return { handled: false, reason: error.message };
    // The inflater's own errors: a damaged zlib stream.
    return { handled: false, reason: `damaged: ${error instanceof Error ? error.message : String(error)}` };
  } finally {
    input.cancel();
  }
}

type Inflater = { write(part: Uint8Array): Promise<void>; finish(): Promise<void>; abort(): void };

/** The zlib stream through the engine's inflater, each inflated piece handed to take as it comes. */
function inflater(take: (data: Uint8Array) => boolean): Inflater {
  if (typeof DecompressionStream !== 'function') refuse('no DecompressionStream');
  const stream = new DecompressionStream('deflate');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  let isDone = false;
  // Read side by side with the writes: the inflater holds back its input until its output is read.
  const reading = (async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      if (take(value)) {
        isDone = true;
        void reader.cancel().catch(() => {});
        return;
      }
    }
  })();
  // Seen on the writes or the finish; never left unhandled meanwhile.
  reading.catch(() => {});
  return {
    async write(part) {
      if (isDone) return;
      const written = writer.write(part as Uint8Array<ArrayBuffer>);
      // Once the last row has come the inflater is cancelled, failing the writes still waiting.
      written.catch(() => {});
      try {
        await Promise.race([written, reading]);
      } catch (error) {
        if (!isDone) throw error;
      }
    },
    async finish() {
      if (isDone) return;
      const closed = writer.close();
      closed.catch(() => {});
      await reading;
      if (!isDone) await closed;
    },
    abort() {
      void writer.abort().catch(() => {});
      void reader.cancel().catch(() => {});
    },
  };
}

async function decode(reader: PieceReader, wantWidth: number, wantHeight: number, minPixels: number): Promise<PngDecodeResult> {
  const signature = await reader.exact(8);
  if (!signature || !signature.every((b, i) => b === PNG_SIGNATURE[i])) refuse('not a PNG');
  let header: PngHeader | null = null;
  let factor = 1;
  let palette: Uint8Array | null = null;
  let paletteCount = 0;
  let key: number[] | null = null;
  let reducer: RowReducer | null = null;
  let inflate: Inflater | null = null;
  try {
    for (;;) {
      const head = await reader.exact(8);
      if (!head) refuse('cut short');
      const length = new DataView(head.buffer, head.byteOffset, 8).getUint32(0);
      const type = typeName(head.subarray(4, 8));
      if (length > 0x7fffffff) refuse('bad chunk length');
      if (!header && type !== 'IHDR') refuse('no IHDR first');
      if (inflate && type !== 'IDAT') {
        // The image data ended (IDAT chunks are consecutive, PNG 1.2 section 4.1.4).
        await inflate.finish();
        break;
      }
      if (REFUSED_CHUNKS.has(type)) refuse(`has ${type}`);
      const parts = await reader.take(length);
      const crc = await reader.exact(4);
      let got = 0;
      for (const part of parts) got += part.length;
      if (got < length || !crc) refuse('cut short');
      if (crc32([head.subarray(4, 8), ...parts]) !== new DataView(crc.buffer, crc.byteOffset, 4).getUint32(0)) refuse(`bad CRC in ${type}`);
      switch (type) {
        case 'IHDR': {
          if (header) refuse('second IHDR');
          header = readHeader(concatBytes(parts));
          if (header.isInterlaced) refuse('interlaced');
          if (header.width * header.height < minPixels) refuse('small');
          factor = pngFactorFor(header.width, header.height, wantWidth, wantHeight);
          if (factor < 2) refuse('no reduction');
          break;
        }
        // Palette: RGB triples (section 4.1.2); entries past it read as opaque black.
        case 'PLTE': {
          const data = concatBytes(parts);
          if (length % 3 !== 0 || length === 0 || length / 3 > 256 || palette) refuse('bad PLTE');
          palette = new Uint8Array(256 * 4);
          paletteCount = length / 3;
          for (let i = 0; i < 256; i++) palette[i * 4 + 3] = 255;
          for (let i = 0; i < paletteCount; i++) palette.set(data.subarray(i * 3, i * 3 + 3), i * 4);
          break;
        }
        // Transparency (section 4.2.1): alpha per palette entry, or one colour made clear.
        case 'tRNS': {
          const data = concatBytes(parts);
          const colourType = header!.colourType;
          const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
          if (colourType === 3) {
            if (!palette || length > paletteCount) refuse('bad tRNS');
            for (let i = 0; i < length; i++) palette[i * 4 + 3] = data[i];
          } else if (colourType === 0 && length === 2) key = [view.getUint16(0)];
          else if (colourType === 2 && length === 6) key = [view.getUint16(0), view.getUint16(2), view.getUint16(4)];
          else refuse('bad tRNS');
          break;
        }
        case 'IDAT': {
          if (!reducer) {
            if (header!.colourType === 3 && !palette) refuse('no PLTE');
            const built = new RowReducer(header!, factor, palette, paletteCount, key);
            reducer = built;
            inflate = inflater((data) => {
              built.push(data);
              return built.isComplete;
            });
          }
          for (const part of parts) await inflate!.write(part);
          break;
        }
        case 'IEND':
          refuse('no image data');
        default:
          // Unknown critical chunks (upper-case first letter) change the meaning of the rest.
          if (type.charCodeAt(0) < 97 && type !== 'PLTE' && type !== 'sRGB') refuse(`unknown ${type}`);
      }
      if (reducer?.isComplete) break;
    }
  } catch (error) {
    inflate?.abort();
    throw error;
  }
  if (!reducer || !reducer.isComplete) refuse('cut short');
  if (reducer.hadBadIndex) refuse('palette index past the palette');
  return { handled: true, width: reducer.outWidth, height: reducer.outHeight, factor, pixels: reducer.pixels };
}

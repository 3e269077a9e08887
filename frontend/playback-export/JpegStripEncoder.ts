// A baseline JPEG encoder fed pixel rows in strips of any height, so a JPEG
// export is encoded as it is read back and never needs a second full-size
// copy of the picture. It writes what the engines' own encoders write at
// quality 0.9: JFIF, YCbCr with both chroma planes halved each way (4:2:0),
// the standard quantisation tables scaled for quality 90, and the standard
// Huffman tables.
import { ZIGZAG } from '../model/decoding/decodeJpeg.ts';

const LUMA_BASE = [
  16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103,
  77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
];
const CHROMA_BASE = [
  17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, ...new Array<number>(32).fill(99),
];

const DC_LUMA_BITS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0];
const DC_CHROMA_BITS = [0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0];
const DC_VALUES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
const AC_LUMA_BITS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d];
const AC_LUMA_VALUES = [
  0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1,
  0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36,
  0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
  0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
  0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
  0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5,
  0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
];
const AC_CHROMA_BITS = [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77];
const AC_CHROMA_VALUES = [
  0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1,
  0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35,
  0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67,
  0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
  0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6,
  0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5,
  0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
];

/** A quantisation table in natural order, the base table scaled as libjpeg scales it for a quality of 1–100. */
export function scaledQuantTable(base: readonly number[], quality: number): Uint8Array {
  const q = Math.min(100, Math.max(1, Math.round(quality)));
  const factor = q < 50 ? Math.floor(5000 / q) : 200 - 2 * q;
  // Baseline files hold 8-bit entries.
  return Uint8Array.from(base, (v) => Math.min(255, Math.max(1, Math.floor((v * factor + 50) / 100))));
}

export interface HuffmanTable {
  codes: Uint16Array;
  sizes: Uint8Array;
  bits: readonly number[];
  values: readonly number[];
}

function huffmanTable(bits: readonly number[], values: readonly number[]): HuffmanTable {
  const codes = new Uint16Array(256);
  const sizes = new Uint8Array(256);
  let code = 0;
  let k = 0;
  for (let length = 1; length <= 16; length++) {
    for (let i = 0; i < bits[length - 1]; i++) {
      codes[values[k]] = code++;
      sizes[values[k]] = length;
      k++;
    }
    code <<= 1;
  }
  return { codes, sizes, bits, values };
}

const DC_LUMA = huffmanTable(DC_LUMA_BITS, DC_VALUES);
const DC_CHROMA = huffmanTable(DC_CHROMA_BITS, DC_VALUES);
const AC_LUMA = huffmanTable(AC_LUMA_BITS, AC_LUMA_VALUES);
const AC_CHROMA = huffmanTable(AC_CHROMA_BITS, AC_CHROMA_VALUES);

/** The standard Huffman tables (luma, chroma), which code every symbol of a baseline scan. */
export const STANDARD_HUFFMAN = { dc: [DC_LUMA, DC_CHROMA], ac: [AC_LUMA, AC_CHROMA] } as const;

// cosines[u * 8 + x]: the weight of sample x in term u of the 8-point DCT, with its normalisation.
const COSINES = (() => {
  const table = new Float64Array(64);
  for (let u = 0; u < 8; u++) {
    for (let x = 0; x < 8; x++) table[u * 8 + x] = ((u === 0 ? Math.SQRT1_2 : 1) / 2) * Math.cos(((2 * x + 1) * u * Math.PI) / 16);
  }
  return table;
})();

/** Bytes written in pieces: a piece is handed on once full. */
class ByteSink {
  parts: Uint8Array<ArrayBuffer>[] = [];
  #piece = new Uint8Array(1 << 16);
  #used = 0;

  byte(value: number): void {
    if (this.#used === this.#piece.length) this.flush();
    this.#piece[this.#used++] = value;
  }

  bytes(values: ArrayLike<number>): void {
    for (let i = 0; i < values.length; i++) this.byte(values[i]);
  }

  flush(): void {
    if (this.#used === 0) return;
    this.parts.push(this.#piece.slice(0, this.#used));
    this.#used = 0;
  }
}

/** Streams a picture's rows into a baseline JPEG; `finish` answers the file. */
export class JpegStripEncoder {
  readonly #width: number;
  readonly #height: number;
  readonly #sink = new ByteSink();
  readonly #luma: Float64Array;
  readonly #chroma: Float64Array;
  /** 16 rows of RGBA: the rows of one row of 16 × 16 blocks. */
  readonly #rows: Uint8Array;
  #buffered = 0;
  #received = 0;
  #finished = false;
  #bitBuffer = 0;
  #bitCount = 0;
  #dc = [0, 0, 0];
  // Scratch for one block.
  readonly #block = new Float64Array(64);
  readonly #temp = new Float64Array(64);
  readonly #yPlane = new Float64Array(256);
  readonly #cbPlane = new Float64Array(256);
  readonly #crPlane = new Float64Array(256);

  constructor(o: { width: number; height: number; quality: number }) {
    const { width, height } = o;
    if (!(Number.isInteger(width) && Number.isInteger(height) && width > 0 && height > 0 && width <= 65535 && height <= 65535)) {
      throw new Error(`A JPEG cannot be ${width} × ${height} pixels.`);
    }
    this.#width = width;
    this.#height = height;
    const quality = Math.round(o.quality * 100);
    const luma = scaledQuantTable(LUMA_BASE, quality);
    const chroma = scaledQuantTable(CHROMA_BASE, quality);
    this.#luma = Float64Array.from(luma, (v) => 1 / v);
    this.#chroma = Float64Array.from(chroma, (v) => 1 / v);
    this.#rows = new Uint8Array(width * 16 * 4);
    this.#header(luma, chroma);
  }

  #header(luma: Uint8Array, chroma: Uint8Array): void {
    const s = this.#sink;
    s.bytes([0xff, 0xd8]);
    // JFIF 1.01, no density, no thumbnail.
    s.bytes([0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]);
    for (const [id, table] of [[0, luma], [1, chroma]] as const) {
      s.bytes([0xff, 0xdb, 0, 67, id]);
      for (let k = 0; k < 64; k++) s.byte(table[ZIGZAG[k]]);
    }
    const w = this.#width;
    const h = this.#height;
    s.bytes([0xff, 0xc0, 0, 17, 8, h >> 8, h & 255, w >> 8, w & 255, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
    for (const [klass, table] of [[0x00, DC_LUMA], [0x10, AC_LUMA], [0x01, DC_CHROMA], [0x11, AC_CHROMA]] as const) {
      const length = 3 + 16 + table.values.length;
      s.bytes([0xff, 0xc4, length >> 8, length & 255, klass, ...table.bits, ...table.values]);
    }
    s.bytes([0xff, 0xda, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]);
  }

  /** Adds the next `rows` rows of RGBA pixels (alpha is ignored). */
  addRows(rgba: Uint8Array | Uint8ClampedArray, rows: number): void {
    if (this.#finished) throw new Error('The JPEG is already finished');
    const stride = this.#width * 4;
    if (!(Number.isInteger(rows) && rows >= 0) || rgba.length < rows * stride) throw new Error('A strip is shorter than its rows');
    if (this.#received + rows > this.#height) throw new Error('More rows than the picture holds');
    for (let r = 0; r < rows; r++) {
      this.#rows.set(rgba.subarray(r * stride, (r + 1) * stride), this.#buffered * stride);
      this.#buffered++;
      this.#received++;
      if (this.#buffered === 16) this.#encodeBlockRow();
    }
  }

  /** Writes the last blocks and the end marker; answers the file. */
  finish(): Blob {
    if (this.#finished) throw new Error('The JPEG is already finished');
    if (this.#received !== this.#height) throw new Error(`The JPEG has ${this.#received} of ${this.#height} rows`);
    if (this.#buffered > 0) this.#encodeBlockRow();
    // The last byte is padded with one-bits.
    if (this.#bitCount > 0) this.#bits(0x7f, 8 - this.#bitCount);
    this.#finished = true;
    this.#sink.bytes([0xff, 0xd9]);
    this.#sink.flush();
    const blob = new Blob(this.#sink.parts, { type: 'image/jpeg' });
    this.#sink.parts = [];
    return blob;
  }

  #encodeBlockRow(): void {
    const stride = this.#width * 4;
    // Rows past the picture's bottom repeat its last row.
    for (let r = this.#buffered; r < 16; r++) this.#rows.copyWithin(r * stride, (this.#buffered - 1) * stride, this.#buffered * stride);
    const rows = this.#rows;
    const last = this.#width - 1;
    const yp = this.#yPlane;
    const cbp = this.#cbPlane;
    const crp = this.#crPlane;
    for (let x0 = 0; x0 <= last; x0 += 16) {
      for (let y = 0; y < 16; y++) {
        for (let x = 0; x < 16; x++) {
          // Columns past the right edge repeat its last column.
          const o = y * stride + Math.min(x0 + x, last) * 4;
          const r = rows[o];
          const g = rows[o + 1];
          const b = rows[o + 2];
          const i = y * 16 + x;
          yp[i] = 0.299 * r + 0.587 * g + 0.114 * b - 128;
          cbp[i] = -0.168736 * r - 0.331264 * g + 0.5 * b;
          crp[i] = 0.5 * r - 0.418688 * g - 0.081312 * b;
        }
      }
      for (const [bx, by] of [[0, 0], [8, 0], [0, 8], [8, 8]] as const) {
        const block = this.#block;
        for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) block[y * 8 + x] = yp[(by + y) * 16 + bx + x];
        this.#codeBlock(0, this.#luma, DC_LUMA, AC_LUMA);
      }
      for (const [component, plane] of [[1, cbp], [2, crp]] as const) {
        const block = this.#block;
        for (let y = 0; y < 8; y++) {
          for (let x = 0; x < 8; x++) {
            const i = y * 32 + x * 2;
            block[y * 8 + x] = (plane[i] + plane[i + 1] + plane[i + 16] + plane[i + 17]) / 4;
          }
        }
        this.#codeBlock(component, this.#chroma, DC_CHROMA, AC_CHROMA);
      }
    }
    this.#buffered = 0;
  }

  /** Transforms, quantises and writes the block in #block. */
  #codeBlock(component: number, reciprocal: Float64Array, dc: HuffmanTable, ac: HuffmanTable): void {
    const block = this.#block;
    const temp = this.#temp;
    // Rows first, then columns.
    for (let y = 0; y < 8; y++) {
      for (let u = 0; u < 8; u++) {
        let sum = 0;
        for (let x = 0; x < 8; x++) sum += COSINES[u * 8 + x] * block[y * 8 + x];
        temp[y * 8 + u] = sum;
      }
    }
    for (let u = 0; u < 8; u++) {
      for (let v = 0; v < 8; v++) {
        let sum = 0;
        for (let y = 0; y < 8; y++) sum += COSINES[v * 8 + y] * temp[y * 8 + u];
        block[v * 8 + u] = Math.round(sum * reciprocal[v * 8 + u]);
      }
    }
    const diff = block[0] - this.#dc[component];
    this.#dc[component] = block[0];
    this.#coded(dc, 0, diff);
    let run = 0;
    for (let k = 1; k < 64; k++) {
      // Baseline codes at most 10 bits of an AC term (reachable only near quality 100).
      const value = Math.max(-1023, Math.min(1023, block[ZIGZAG[k]]));
      if (value === 0) {
        run++;
        continue;
      }
      while (run > 15) {
        this.#bits(ac.codes[0xf0], ac.sizes[0xf0]);
        run -= 16;
      }
      this.#coded(ac, run << 4, value);
      run = 0;
    }
    if (run > 0) this.#bits(ac.codes[0], ac.sizes[0]);
  }

  /** Writes the symbol (run in its high half, size in its low) and the value's bits. */
  #coded(table: HuffmanTable, run: number, value: number): void {
    const magnitude = value < 0 ? -value : value;
    const size = magnitude === 0 ? 0 : 32 - Math.clz32(magnitude);
    const symbol = run | size;
    this.#bits(table.codes[symbol], table.sizes[symbol]);
    if (size > 0) this.#bits(value < 0 ? value + (1 << size) - 1 : value, size);
  }

  #bits(value: number, count: number): void {
    this.#bitBuffer = ((this.#bitBuffer << count) | (value & ((1 << count) - 1))) >>> 0;
    this.#bitCount += count;
    while (this.#bitCount >= 8) {
      const byte = (this.#bitBuffer >>> (this.#bitCount - 8)) & 255;
      this.#sink.byte(byte);
      // A 0xff in the coded data is followed by a zero byte.
      if (byte === 255) this.#sink.byte(0);
      this.#bitCount -= 8;
    }
    this.#bitBuffer &= (1 << this.#bitCount) - 1;
  }
}

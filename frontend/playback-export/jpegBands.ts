// Joins the JPEGs of a picture's bands, each encoded alone by the same
// encoder, into one JPEG of the whole picture. A band's height is a whole
// number of block rows, so its blocks are the whole picture's; restart
// markers between the bands start each band's DC prediction afresh, as
// each band's own file did. The engines fit their Huffman tables to each
// file, and one scan has one set of tables, so each band's blocks are
// read and written again with the standard tables (the coefficients
// untouched). An engine's encoder then writes a large export with the
// memory of one band: asked for the whole canvas, it made copies of it.
// Pure: bytes in, bytes out.
import { STANDARD_HUFFMAN, type HuffmanTable as CodeTable } from './JpegStripEncoder.ts';
import { buildHuffman, type HuffmanTable } from '../model/decoding/decodeJpeg.ts';

/** The largest restart interval a JPEG can name, in blocks of the frame. */
const MAX_RESTART_INTERVAL = 0xffff;

/**
 * Rows of each band of a picture `width` wide: about `bandPixels` pixels,
 * a multiple of 16 (a block row of every sampling), and few enough that a
 * band holds at most the largest restart interval of 8 × 8 blocks.
 */
export function jpegBandRows(width: number, bandPixels: number): number {
  const byInterval = 8 * Math.floor(MAX_RESTART_INTERVAL / Math.ceil(width / 8));
  const rows = Math.min(Math.floor(bandPixels / width), byInterval);
  return Math.max(16, rows - (rows % 16));
}

/** A table for reading codes: per code length, the largest code and where its values start. */
type ReadTable = Pick<HuffmanTable, 'maxCode' | 'offset' | 'values'>;

interface ScanComponent {
  h: number;
  v: number;
  dc: ReadTable;
  ac: ReadTable;
}

interface Band {
  /** The segments before the scan but the Huffman tables, in order (the frame's among them). */
  segments: { marker: number; bytes: Uint8Array }[];
  frame: Uint8Array;
  scan: Uint8Array;
  components: ScanComponent[];
  /** The entropy-coded data, without the end marker. */
  data: Uint8Array;
  width: number;
  height: number;
  hMax: number;
  vMax: number;
}

/** A baseline three-component band's parts, or null for anything else (progressive, restarts of its own, EXIF, a cut file). */
function readBand(bytes: Uint8Array): Band | null {
  const n = bytes.length;
  if (n < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[n - 2] !== 0xff || bytes[n - 1] !== 0xd9) return null;
  const segments: Band['segments'] = [];
  const tables = new Map<number, ReadTable>();
  let frame: Uint8Array | null = null;
  let pos = 2;
  while (pos + 4 <= n) {
    if (bytes[pos] !== 0xff) return null;
    const marker = bytes[pos + 1];
    if (marker === 0xff) {
      pos += 1;
      continue;
    }
    const length = (bytes[pos + 2] << 8) | bytes[pos + 3];
    const end = pos + 2 + length;
    if (length < 2 || end > n) return null;
    const segment = bytes.subarray(pos, end);
    if (marker === 0xda) return frame ? scanOf(bytes, segments, tables, frame, segment, end) : null;
    if (marker === 0xc4) {
      for (let at = pos + 4; at < end; ) {
        if (at + 17 > end) return null;
        const bits = bytes.subarray(at + 1, at + 17);
        const count = bits.reduce((sum, b) => sum + b, 0);
        if (at + 17 + count > end) return null;
        // A table whose codes do not fit is refused as a misread band.
        let table: ReadTable;
        try {
          table = buildHuffman(bits, bytes.subarray(at + 17, at + 17 + count));
        } catch {
          return null;
        }
        tables.set(bytes[at], table);
        at += 17 + count;
      }
      pos = end;
      continue;
    }
    // Baseline frames, tables, comments and application segments but EXIF only.
    const app = marker >= 0xe0 && marker <= 0xef;
    const exif = marker === 0xe1 && length >= 8 && String.fromCharCode(...segment.subarray(4, 8)) === 'Exif';
    if (!(marker === 0xc0 || marker === 0xdb || marker === 0xfe || app) || exif) return null;
    if (marker === 0xc0) {
      if (frame || length !== 17 || segment[4] !== 8 || segment[9] !== 3) return null;
      frame = segment;
    }
    segments.push({ marker, bytes: segment });
    pos = end;
  }
  return null;
}

function scanOf(bytes: Uint8Array, segments: Band['segments'], tables: Map<number, ReadTable>, frame: Uint8Array, scan: Uint8Array, start: number): Band | null {
  // One interleaved scan of the frame's three components in its order, whole.
  if (scan.length !== 14 || scan[4] !== 3 || scan[11] !== 0 || scan[12] !== 63 || scan[13] !== 0) return null;
  const components: ScanComponent[] = [];
  let hMax = 1;
  let vMax = 1;
  for (let c = 0; c < 3; c++) {
    if (scan[5 + c * 2] !== frame[10 + c * 3]) return null;
    const h = frame[11 + c * 3] >> 4;
    const v = frame[11 + c * 3] & 15;
    const dc = tables.get(scan[6 + c * 2] >> 4);
    const ac = tables.get(0x10 | (scan[6 + c * 2] & 15));
    if (!dc || !ac || h < 1 || v < 1 || h > 2 || v > 2) return null;
    components.push({ h, v, dc, ac });
    hMax = Math.max(hMax, h);
    vMax = Math.max(vMax, v);
  }
  return {
    segments,
    frame,
    scan,
    components,
    data: bytes.subarray(start, bytes.length - 2),
    height: (frame[5] << 8) | frame[6],
    width: (frame[7] << 8) | frame[8],
    hMax,
    vMax,
  };
}

class BandMisread extends Error {}

/** Reads a scan's bits, the stuffed zero after each 0xff dropped; a marker inside is a misread. */
class BitReader {
  #at = 0;
  #buffer = 0;
  #count = 0;

  constructor(private readonly data: Uint8Array) {}

  bit(): number {
    if (this.#count === 0) {
      const data = this.data;
      if (this.#at >= data.length) throw new BandMisread('the scan ends early');
      const byte = data[this.#at++];
      if (byte === 0xff) {
        if (data[this.#at] !== 0) throw new BandMisread('a marker inside the scan');
        this.#at++;
      }
      this.#buffer = byte;
      this.#count = 8;
    }
    this.#count--;
    return (this.#buffer >> this.#count) & 1;
  }

  bits(count: number): number {
    let value = 0;
    for (let i = 0; i < count; i++) value = (value << 1) | this.bit();
    return value;
  }

  symbol(table: ReadTable): number {
    let code = 0;
    for (let length = 1; length <= 16; length++) {
      code = (code << 1) | this.bit();
      if (code <= table.maxCode[length]) return table.values[table.offset[length] + code];
    }
    throw new BandMisread('a code of no table');
  }

  /** Whether only the padding of the last byte is left. */
  get atEnd(): boolean {
    return this.#at >= this.data.length;
  }
}

/** Writes a scan's bits, stuffing a zero after each 0xff. */
class BitWriter {
  #bytes = new Uint8Array(1 << 16);
  #used = 0;
  #buffer = 0;
  #count = 0;

  write(value: number, count: number): void {
    for (let i = count - 1; i >= 0; i--) {
      this.#buffer = (this.#buffer << 1) | ((value >> i) & 1);
      if (++this.#count === 8) this.#flushByte();
    }
  }

  code(table: CodeTable, symbol: number): void {
    this.write(table.codes[symbol], table.sizes[symbol]);
  }

  /** Pads the last byte with one-bits, as before a restart marker or the end. */
  finish(): Uint8Array {
    if (this.#count > 0) this.write(0x7f, 8 - this.#count);
    return this.#bytes.slice(0, this.#used);
  }

  #flushByte(): void {
    const byte = this.#buffer & 255;
    this.#put(byte);
    if (byte === 0xff) this.#put(0);
    this.#buffer = 0;
    this.#count = 0;
  }

  #put(byte: number): void {
    if (this.#used === this.#bytes.length) {
      const grown = new Uint8Array(this.#bytes.length * 2);
      grown.set(this.#bytes);
      this.#bytes = grown;
    }
    this.#bytes[this.#used++] = byte;
  }
}

/** The band's blocks written again with the standard tables (luma for the first component, chroma for the others). */
function recode(band: Band, mcus: number): Uint8Array {
  const reader = new BitReader(band.data);
  const writer = new BitWriter();
  for (let m = 0; m < mcus; m++) {
    band.components.forEach((component, c) => {
      const dcOut = STANDARD_HUFFMAN.dc[c === 0 ? 0 : 1];
      const acOut = STANDARD_HUFFMAN.ac[c === 0 ? 0 : 1];
      for (let b = component.h * component.v; b > 0; b--) {
        const size = reader.symbol(component.dc);
        if (size > 11) throw new BandMisread('a DC difference too large');
        writer.code(dcOut, size);
        writer.write(reader.bits(size), size);
        for (let k = 1; k < 64; ) {
          const rs = reader.symbol(component.ac);
          const bits = rs & 15;
          if (bits > 10) throw new BandMisread('an AC value too large');
          writer.code(acOut, rs);
          if (bits === 0) {
            if (rs !== 0xf0) break;
            k += 16;
            continue;
          }
          writer.write(reader.bits(bits), bits);
          k += (rs >> 4) + 1;
        }
      }
    });
  }
  // Anything after the last block but the padding of its byte is a misread.
  if (!reader.atEnd) throw new BandMisread('bytes after the last block');
  return writer.finish();
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The bytes that must be equal in every band: the quantisation tables and the frame but its height. */
function tablesOf(band: Band): Uint8Array[] {
  const frame = band.frame.slice();
  frame[5] = frame[6] = 0;
  return [...band.segments.filter((s) => s.marker === 0xdb).map((s) => s.bytes), frame];
}

function huffmanSegment(): Uint8Array {
  const tables = [
    [0x00, STANDARD_HUFFMAN.dc[0]],
    [0x10, STANDARD_HUFFMAN.ac[0]],
    [0x01, STANDARD_HUFFMAN.dc[1]],
    [0x11, STANDARD_HUFFMAN.ac[1]],
  ] as const;
  const body = tables.flatMap(([id, table]) => [id, ...table.bits, ...table.values]);
  return new Uint8Array([0xff, 0xc4, (body.length + 2) >> 8, (body.length + 2) & 255, ...body]);
}

/** Takes a picture's band files top to bottom; `finish` answers the whole file's parts, or null where they cannot be joined. */
export class JpegBandJoiner {
  readonly #width: number;
  readonly #height: number;
  readonly #bandRows: number;
  #first: Band | null = null;
  #tables: Uint8Array[] = [];
  readonly #data: Uint8Array[] = [];
  #rows = 0;
  #failed = false;

  constructor(o: { width: number; height: number; bandRows: number }) {
    this.#width = o.width;
    this.#height = o.height;
    this.#bandRows = o.bandRows;
  }

  /** Adds the next band's file; false (and from then on) where it cannot be joined. */
  add(bytes: Uint8Array): boolean {
    if (this.#failed) return false;
    const band = readBand(bytes);
    const rows = Math.min(this.#bandRows, this.#height - this.#rows);
    if (!band || band.width !== this.#width || band.height !== rows || rows <= 0) return this.#fail();
    if (!this.#first) {
      // Each band but the last must end on a block row of the frame.
      if (this.#height > this.#bandRows && this.#bandRows % (8 * band.vMax) !== 0) return this.#fail();
      if (this.#restartInterval(band) > MAX_RESTART_INTERVAL) return this.#fail();
      this.#first = band;
      this.#tables = tablesOf(band);
    } else {
      const tables = tablesOf(band);
      if (tables.length !== this.#tables.length || tables.some((t, i) => !sameBytes(t, this.#tables[i]))) return this.#fail();
      if (band.components.some((c, i) => c.h !== this.#first!.components[i].h || c.v !== this.#first!.components[i].v)) return this.#fail();
    }
    const mcus = Math.ceil(this.#width / (8 * band.hMax)) * Math.ceil(rows / (8 * band.vMax));
    try {
      this.#data.push(recode(band, mcus));
    } catch (error) {
      if (error instanceof BandMisread) return this.#fail();
      throw error;
    }
    this.#rows += rows;
    return true;
  }

  /** The whole picture's file as parts, once every row has come; null where a band could not be joined. */
  finish(): Uint8Array[] | null {
    const first = this.#first;
    if (this.#failed || !first || this.#rows !== this.#height) return null;
    const parts: Uint8Array[] = [new Uint8Array([0xff, 0xd8])];
    for (const segment of first.segments) {
      if (segment.marker !== 0xc0) {
        parts.push(segment.bytes);
        continue;
      }
      const frame = segment.bytes.slice();
      frame[5] = this.#height >> 8;
      frame[6] = this.#height & 255;
      parts.push(frame);
    }
    parts.push(huffmanSegment());
    if (this.#data.length > 1) {
      const interval = this.#restartInterval(first);
      parts.push(new Uint8Array([0xff, 0xdd, 0, 4, interval >> 8, interval & 255]));
    }
    const scan = first.scan.slice();
    // The standard tables: luma (0) for the first component, chroma (1) for the others.
    scan[6] = 0x00;
    scan[8] = scan[10] = 0x11;
    parts.push(scan);
    this.#data.forEach((data, i) => {
      if (i > 0) parts.push(new Uint8Array([0xff, 0xd0 + ((i - 1) & 7)]));
      parts.push(data);
    });
    parts.push(new Uint8Array([0xff, 0xd9]));
    return parts;
  }

  /** Blocks of the frame in one band. */
  #restartInterval(band: Band): number {
    return Math.ceil(this.#width / (8 * band.hMax)) * (this.#bandRows / (8 * band.vMax));
  }

  #fail(): false {
    this.#failed = true;
    this.#data.length = 0;
    return false;
  }
}

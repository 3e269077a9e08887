import { exifOrientation, MAX_PROBED_PIXELS } from './probeImageSize.ts';

// Decodes a JPEG at 1/8, 1/4, 1/2 or its full scale, for an engine whose
// own decoder always decodes every pixel (WebKitGTK has no reduced decode:
// a 6000 x 4500 photo takes 108 MB there before it is shrunk to a
// thumbnail). At 1/8 a block gives only its DC term; at 1/4 and 1/2 the
// block's low 4 x 4 or 2 x 2 terms go through a 4- or 2-point inverse DCT,
// and at full scale the usual 8-point one (ITU T.81, A.3.3).
//
// Only what is common in photos is read: 8-bit baseline, extended Huffman
// and progressive frames, greyscale or three components (YCbCr, or RGB
// where an Adobe marker or the component ids say so), any sampling. Every
// other stream, and any stream found damaged or cut short, answers
// "not handled" so the caller hands it to the engine's decoder untouched.
//
// The bytes are untrusted: the work is bounded by the frame's declared
// size (capped as the header probe caps it), never by what the entropy
// data claims, and every buffer is sized from that declared size at the
// chosen scale before any entropy data is read.

/** A decode's result: pixels at the chosen scale, or why the engine's decoder must do it. */
export type JpegDecodeResult =
  | {
      handled: true;
      width: number;
      height: number;
      scale: JpegScale;
      pixels: Uint8ClampedArray<ArrayBuffer>;
      /**
       * The file's ICC colour profile, which this decoder does not apply
       * (the engines do): none, one that names itself sRGB (the engines'
       * own output space, so applying it changes nothing to speak of), or
       * another.
       */
      colourProfile: 'none' | 'sRGB' | 'other';
    }
  | { handled: false; reason: string };

/** The denominators the decoder reduces by. */
export type JpegScale = 1 | 2 | 4 | 8;

/** Coefficient memory above which a progressive frame is left to the engine. */
const MAX_COEFFICIENT_BYTES = 256 * 1024 * 1024;

/**
 * Stored pixels from which our decoder is used in place of the engine's
 * whole decode. Below it the engine's native whole decode is as quick (a
 * 1600 x 1200 photo's thumbnail: 66-99 ms whole against 53-165 ms ours in
 * WebKitGTK, and a 64-photo board of them filled 5.8-6.8 s against
 * 6.4-9.3 s) and holds at most 24 MB.
 */
export const OWN_JPEG_DECODE_MIN_PIXELS = 6_000_000;

/** Bytes made up past the data's end (or a marker) before a scan is given up as cut short. */
const MAX_PADDING_BYTES = 64;

class NotHandled extends Error {}

function refuse(reason: string): never {
  throw new NotHandled(reason);
}

/** The smallest reduction of width × height that still covers wantWidth × wantHeight. */
export function jpegScaleFor(width: number, height: number, wantWidth: number, wantHeight: number): JpegScale {
  // A 1 × 1 picture is not made smaller by a reduction, only rounded otherwise than the engines round it.
  if (width === 1 && height === 1) return 1;
  for (const scale of [8, 4, 2] as const) {
    if (Math.ceil(width / scale) >= wantWidth && Math.ceil(height / scale) >= wantHeight) return scale;
  }
  return 1;
}

/**
 * The size a decode of this JPEG to wantWidth × wantHeight (as shown, after
 * any EXIF turn) holds at its reduced scale, read from the header alone;
 * null where the decode would hold the whole picture (a frame this decoder
 * leaves to the engine, no reduction, a progressive frame above 1/8, whose
 * terms are kept for every pixel, or a picture too small for our decoder
 * that the engine does not reduce). engineReducesUpright: the engine
 * decodes an upright JPEG at a reduced scale itself (ImageDecoder).
 */
export function reducedJpegDecodeSize(
  bytes: Uint8Array,
  wantWidth: number,
  wantHeight: number,
  engineReducesUpright = false,
): { width: number; height: number } | null {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let orientation = 1;
  let pos = 2;
  while (pos + 9 < bytes.length) {
    if (bytes[pos] !== 0xff) return null;
    const marker = bytes[pos + 1];
    if (marker === 0xff) {
      pos++;
      continue;
    }
    const length = (bytes[pos + 2] << 8) | bytes[pos + 3];
    if (marker === 0xe1) orientation = exifOrientation(bytes, pos + 4, Math.min(pos + 2 + length, bytes.length)) ?? orientation;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const components = bytes[pos + 9];
      if (marker > 0xc2 || bytes[pos + 4] !== 8 || (components !== 1 && components !== 3)) return null;
      const height = (bytes[pos + 5] << 8) | bytes[pos + 6];
      const width = (bytes[pos + 7] << 8) | bytes[pos + 8];
      if (width === 0 || height === 0 || width * height > MAX_PROBED_PIXELS) return null;
      const turned = orientation >= 5 && orientation <= 8;
      const scale = jpegScaleFor(width, height, turned ? wantHeight : wantWidth, turned ? wantWidth : wantHeight);
      if (scale === 1) return null;
      if (orientation === 1 && engineReducesUpright) return { width: Math.ceil(width / scale), height: Math.ceil(height / scale) };
      if (width * height < OWN_JPEG_DECODE_MIN_PIXELS || (marker === 0xc2 && scale !== 8)) return null;
      return { width: Math.ceil(width / scale), height: Math.ceil(height / scale) };
    }
    if (length < 2) return null;
    pos += 2 + length;
  }
  return null;
}

/** Zig-zag order to natural order (T.81, figure A.6); the export encoder writes in it too. */
export const ZIGZAG = new Uint8Array([
  0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
  29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
]);

/** basis[n * size + u]: the weight of term u in sample n of a size-point inverse DCT on 8-point terms. */
function idctBasis(size: number): Float32Array {
  const basis = new Float32Array(size * size);
  for (let n = 0; n < size; n++) {
    for (let u = 0; u < size; u++) {
      const c = u === 0 ? Math.SQRT1_2 : 1;
      basis[n * size + u] = (c / 2) * Math.cos(((2 * n + 1) * u * Math.PI) / (2 * size));
    }
  }
  return basis;
}

/** Samples per block for a component subsampled by ratio, at size samples per full-resolution block. */
function blockSamples(size: number, ratio: number): number {
  let samples = size;
  while (samples < 8 && samples * 2 <= size * ratio) samples *= 2;
  return samples;
}

/** The last zig-zag position whose term falls within the top-left sizeV × sizeH of a block. */
function lastTermWithin(sizeH: number, sizeV: number): number {
  let last = 0;
  for (let k = 0; k < 64; k++) if (ZIGZAG[k] % 8 < sizeH && ZIGZAG[k] >> 3 < sizeV) last = k;
  return last;
}

const BASES: Record<number, Float32Array> = { 1: idctBasis(1), 2: idctBasis(2), 4: idctBasis(4), 8: idctBasis(8) };

/** A Huffman table (T.81, C.2) with a 9-bit lookahead for the common short codes. */
export interface HuffmanTable {
  /** (length << 8 | symbol) for codes of at most LOOKAHEAD bits, by their next LOOKAHEAD bits; 0 for longer. */
  fast: Uint16Array;
  /** Per length 1..16, the largest code of that length (−1 when none). */
  maxCode: Int32Array;
  /** Per length, the index into values of that length's first code, less that code. */
  offset: Int32Array;
  values: Uint8Array;
  /**
   * For stepping over AC terms (a DC-only block), by the next LOOKAHEAD
   * bits: the bits a whole term takes, code and value (bits 0-4), the
   * positions it moves (bits 5-9), and an end-of-block flag (bit 10); 0
   * where the term takes more than LOOKAHEAD bits.
   */
  skip: Uint16Array;
}

const LOOKAHEAD = 9;

/** The table of a DHT segment's code counts (per length 1..16) and values; throws where the codes do not fit. */
export function buildHuffman(counts: Uint8Array, values: Uint8Array): HuffmanTable {
  const fast = new Uint16Array(1 << LOOKAHEAD);
  const maxCode = new Int32Array(18).fill(-1);
  const offset = new Int32Array(18);
  let code = 0;
  let k = 0;
  for (let length = 1; length <= 16; length++) {
    const count = counts[length - 1];
    offset[length] = k - code;
    for (let i = 0; i < count; i++, k++, code++) {
      if (code >= 1 << length) refuse('a Huffman table with more codes than fit');
      if (length <= LOOKAHEAD) {
        const shift = LOOKAHEAD - length;
        const entry = (length << 8) | values[k];
        for (let j = code << shift, end = (code + 1) << shift; j < end; j++) fast[j] = entry;
      }
    }
    if (count > 0) maxCode[length] = code - 1;
    code <<= 1;
  }
  // A sentinel so a walk past 16 bits always ends.
  maxCode[17] = 0x7fffffff;
  const skip = new Uint16Array(1 << LOOKAHEAD);
  for (let look = 0; look < 1 << LOOKAHEAD; look++) {
    const entry = fast[look];
    if (entry === 0) continue;
    const length = entry >> 8;
    const s = entry & 15;
    const r = (entry >> 4) & 15;
    if (s === 0) skip[look] = r < 15 ? length | (1 << 10) : length | (16 << 5);
    else if (length + s <= LOOKAHEAD) skip[look] = (length + s) | ((r + 1) << 5);
  }
  return { fast, maxCode, offset, values, skip };
}

interface Component {
  id: number;
  h: number;
  v: number;
  quant: number;
  /** Blocks of this component across and down the frame (T.81, A.2), and as padded to whole MCUs. */
  blocksWide: number;
  blocksHigh: number;
  paddedWide: number;
  paddedHigh: number;
  /**
   * Samples per block across and down: 8 divided by the scale, more for
   * a subsampled component (as many as its pixels at the chosen scale, up
   * to 8), so its colour is not coarser than the output.
   */
  sizeH: number;
  sizeV: number;
  /**
   * The last term (zig-zag order) a sequential block's samples read: the
   * reduced inverse DCT takes only the top-left sizeV × sizeH terms, and
   * the terms after the last of them are stepped over, not stored.
   */
  lastTerm: number;
  /** Reduced samples, paddedWide × sizeH across. */
  plane: Uint8Array;
  planeWidth: number;
  /** A progressive frame's coefficients per block (64, or only the DC term at 1/8). */
  coefficients: Int16Array | null;
  dcTable: HuffmanTable | null;
  acTable: HuffmanTable | null;
  prediction: number;
}

interface Frame {
  progressive: boolean;
  width: number;
  height: number;
  components: Component[];
  mcusWide: number;
  mcusHigh: number;
  hMax: number;
  vMax: number;
}

/**
 * The JPEG decoded at the smallest scale whose size still covers
 * wantWidth × wantHeight (the frame's stored size, before any EXIF turn),
 * as RGBA rows; or "not handled" with the reason.
 */
export function decodeJpeg(bytes: Uint8Array, wantWidth: number, wantHeight: number): JpegDecodeResult {
  try {
    return new JpegDecoder(bytes, wantWidth, wantHeight).decode();
  } catch (error) {
    if (error instanceof NotHandled) return { handled: false, reason: error.message };
    if (error instanceof RangeError) return { handled: false, reason: `out of memory or range: ${error.message}` };
    throw error;
  }
}

/** How a scan's blocks are read (T.81, G.1.2). */
const ScanKind = { sequential: 0, dcFirst: 1, dcRefine: 2, acFirst: 3, acRefine: 4 } as const;
type ScanKind = (typeof ScanKind)[keyof typeof ScanKind];

class JpegDecoder {
  private readonly view: DataView;
  private readonly quant: (Int32Array | null)[] = [null, null, null, null];
  private readonly dcTables: (HuffmanTable | null)[] = [null, null, null, null];
  private readonly acTables: (HuffmanTable | null)[] = [null, null, null, null];
  private frame: Frame | null = null;
  private restartInterval = 0;
  private adobeTransform = -1;
  private colourProfile: 'none' | 'sRGB' | 'other' = 'none';
  private scale: JpegScale = 1;
  private size = 8;
  // The entropy-coded data's reader (T.81, F.2.2.5): bits kept right-aligned.
  private pos = 0;
  private bits = 0;
  private bitCount = 0;
  private padded = 0;
  private atMarker = false;
  private eobRun = 0;
  // The current scan's kind and spectral band, and MCUs until its next restart marker.
  private scanKind: ScanKind = ScanKind.sequential;
  private spectralStart = 0;
  private spectralEnd = 63;
  private low = 0;
  private untilRestart = 0;
  private readonly block = new Int32Array(64);
  private readonly work = new Float32Array(64);
  private readonly islowWork = new Float64Array(64);

  constructor(
    private readonly bytes: Uint8Array,
    private readonly wantWidth: number,
    private readonly wantHeight: number,
  ) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  decode(): JpegDecodeResult {
    const bytes = this.bytes;
    if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) refuse('not a JPEG');
    let pos = 2;
    let scans = 0;
    let ended = false;
    for (;;) {
      // Fill bytes (0xFF) may come before any marker (T.81, B.1.1.2).
      while (pos < bytes.length && bytes[pos] !== 0xff) pos++;
      while (pos < bytes.length && bytes[pos] === 0xff) pos++;
      if (pos >= bytes.length) break;
      const marker = bytes[pos++];
      if (marker === 0xd9) {
        ended = true;
        break;
      }
      if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
      if (pos + 2 > bytes.length) refuse('a segment cut short');
      const length = this.view.getUint16(pos, false);
      const end = pos + length;
      if (length < 2 || end > bytes.length) refuse('a segment longer than the data');
      const body = pos + 2;
      switch (marker) {
        case 0xc0: // SOF0, baseline
        case 0xc1: // SOF1, extended sequential Huffman
        case 0xc2: // SOF2, progressive Huffman
          if (this.frame) refuse('a second frame');
          this.readFrame(body, end, marker === 0xc2);
          break;
        case 0xc4: // DHT
          this.readHuffmanTables(body, end);
          break;
        case 0xdb: // DQT
          this.readQuantTables(body, end);
          break;
        case 0xdd: // DRI
          if (length !== 4) refuse('a restart interval of the wrong length');
          this.restartInterval = this.view.getUint16(body, false);
          break;
        case 0xda: // SOS
          pos = this.readScan(body, end);
          scans++;
          continue;
        case 0xee: // APP14: an Adobe marker's transform flag says whether three components are YCbCr
          if (length >= 14 && bytes[body] === 0x41 && bytes[body + 1] === 0x64 && bytes[body + 2] === 0x6f && bytes[body + 3] === 0x62 && bytes[body + 4] === 0x65) {
            this.adobeTransform = bytes[body + 11];
          }
          break;
        case 0xe2: // APP2: an ICC profile's chunks start with its name
          if (length >= 16 && String.fromCharCode(...bytes.subarray(body, body + 12)) === 'ICC_PROFILE\0' && this.colourProfile !== 'sRGB') {
            this.colourProfile = namesSrgb(bytes, body + 14, end) ? 'sRGB' : 'other';
          }
          break;
        case 0xdc: // DNL: the height comes after the data
          refuse('a height given after the data');
          break;
        default:
          if (marker >= 0xc3 && marker <= 0xcf && marker !== 0xc8 && marker !== 0xcc) refuse(`frame type ${(marker - 0xc0).toString()} (lossless, hierarchical or arithmetic)`);
          if (marker === 0xcc) refuse('arithmetic coding');
          // APPn, COM and the rest are skipped by their length.
          break;
      }
      pos = end;
    }
    if (!this.frame || scans === 0) refuse('no frame or no scan');
    // A file cut short ends without its end marker; the engine shows what it can of it.
    if (!ended) refuse('no end marker');
    return this.output(this.frame);
  }

  private readFrame(at: number, end: number, progressive: boolean): void {
    const bytes = this.bytes;
    if (end - at < 6) refuse('a frame header cut short');
    if (bytes[at] !== 8) refuse(`${bytes[at].toString()}-bit samples`);
    const height = this.view.getUint16(at + 1, false);
    const width = this.view.getUint16(at + 3, false);
    const count = bytes[at + 5];
    if (width === 0 || height === 0) refuse('no size in the frame header');
    if (width * height > MAX_PROBED_PIXELS) refuse('a frame larger than can be shown');
    if (count !== 1 && count !== 3) refuse(`${count.toString()} components (CMYK, YCCK or other)`);
    if (end - at !== 6 + 3 * count) refuse('a frame header of the wrong length');
    const components: Component[] = [];
    let hMax = 1;
    let vMax = 1;
    for (let i = 0; i < count; i++) {
      const p = at + 6 + 3 * i;
      const h = bytes[p + 1] >> 4;
      const v = bytes[p + 1] & 15;
      if (h < 1 || h > 4 || v < 1 || v > 4) refuse('a sampling factor outside 1 to 4');
      if (bytes[p + 2] > 3) refuse('a quantisation table past the fourth');
      hMax = Math.max(hMax, h);
      vMax = Math.max(vMax, v);
      components.push({
        id: bytes[p],
        h,
        v,
        quant: bytes[p + 2],
        blocksWide: 0,
        blocksHigh: 0,
        paddedWide: 0,
        paddedHigh: 0,
        sizeH: 8,
        sizeV: 8,
        lastTerm: 63,
        plane: new Uint8Array(0),
        planeWidth: 0,
        coefficients: null,
        dcTable: null,
        acTable: null,
        prediction: 0,
      });
    }
    if (count === 1) {
      // A single component's scan is never interleaved: its MCU is one block.
      components[0].h = components[0].v = hMax = vMax = 1;
    }
    this.scale = jpegScaleFor(width, height, this.wantWidth, this.wantHeight);
    this.size = 8 / this.scale;
    const mcusWide = Math.ceil(width / (8 * hMax));
    const mcusHigh = Math.ceil(height / (8 * vMax));
    let coefficientBytes = 0;
    for (const c of components) {
      c.blocksWide = Math.ceil(Math.ceil((width * c.h) / hMax) / 8);
      c.blocksHigh = Math.ceil(Math.ceil((height * c.v) / vMax) / 8);
      c.paddedWide = mcusWide * c.h;
      c.paddedHigh = mcusHigh * c.v;
      if (progressive) coefficientBytes += c.paddedWide * c.paddedHigh * (this.scale === 8 ? 2 : 128);
    }
    if (coefficientBytes > MAX_COEFFICIENT_BYTES) refuse('a progressive frame too large to hold');
    for (const c of components) {
      // A progressive frame at 1/8 keeps only DC terms, one sample a block.
      c.sizeH = progressive && this.scale === 8 ? 1 : blockSamples(this.size, hMax / c.h);
      c.sizeV = progressive && this.scale === 8 ? 1 : blockSamples(this.size, vMax / c.v);
      c.lastTerm = lastTermWithin(c.sizeH, c.sizeV);
      c.planeWidth = c.paddedWide * c.sizeH;
      c.plane = new Uint8Array(c.planeWidth * c.paddedHigh * c.sizeV);
      if (progressive) c.coefficients = new Int16Array(c.paddedWide * c.paddedHigh * (this.scale === 8 ? 1 : 64));
    }
    this.frame = { progressive, width, height, components, mcusWide, mcusHigh, hMax, vMax };
  }

  private readHuffmanTables(at: number, end: number): void {
    const bytes = this.bytes;
    while (at < end) {
      if (at + 17 > end) refuse('a Huffman table cut short');
      const kind = bytes[at] >> 4;
      const slot = bytes[at] & 15;
      if (kind > 1 || slot > 3) refuse('a Huffman table of unknown class or slot');
      const counts = bytes.subarray(at + 1, at + 17);
      let total = 0;
      for (let i = 0; i < 16; i++) total += counts[i];
      if (total > 256 || at + 17 + total > end) refuse('a Huffman table longer than its segment');
      const table = buildHuffman(counts, bytes.subarray(at + 17, at + 17 + total));
      (kind === 0 ? this.dcTables : this.acTables)[slot] = table;
      at += 17 + total;
    }
  }

  private readQuantTables(at: number, end: number): void {
    const bytes = this.bytes;
    while (at < end) {
      const wide = bytes[at] >> 4;
      const slot = bytes[at] & 15;
      if (wide > 1 || slot > 3) refuse('a quantisation table of unknown precision or slot');
      const length = wide ? 128 : 64;
      if (at + 1 + length > end) refuse('a quantisation table cut short');
      const table = new Int32Array(64);
      for (let i = 0; i < 64; i++) {
        table[ZIGZAG[i]] = wide ? this.view.getUint16(at + 1 + 2 * i, false) : bytes[at + 1 + i];
      }
      this.quant[slot] = table;
      at += 1 + length;
    }
  }

  /** Decodes one scan (T.81, B.2.3 and G.1.2); answers where the data after it starts. */
  private readScan(at: number, end: number): number {
    const frame = this.frame ?? refuse('a scan before its frame');
    const bytes = this.bytes;
    const count = bytes[at];
    if (count < 1 || count > 4 || end - at !== 4 + 2 * count) refuse('a scan header of the wrong length');
    const scanComponents: Component[] = [];
    for (let i = 0; i < count; i++) {
      const id = bytes[at + 1 + 2 * i];
      const tables = bytes[at + 2 + 2 * i];
      const c = frame.components.find((k) => k.id === id) ?? refuse('a scan of a component the frame lacks');
      c.dcTable = this.dcTables[tables >> 4 & 3];
      c.acTable = this.acTables[tables & 3];
      scanComponents.push(c);
    }
    const p = at + 1 + 2 * count;
    const spectralStart = bytes[p];
    const spectralEnd = bytes[p + 1];
    const high = bytes[p + 2] >> 4;
    const low = bytes[p + 2] & 15;
    if (!frame.progressive) {
      if (spectralStart !== 0 || spectralEnd !== 63 || high !== 0 || low !== 0) refuse('a sequential scan with spectral selection');
    } else {
      if (spectralEnd > 63 || spectralStart > spectralEnd || low > 13 || (spectralStart === 0 && spectralEnd !== 0)) refuse('a progressive scan out of range');
      if (spectralStart > 0 && count !== 1) refuse('an interleaved AC scan');
    }
    // At 1/8 a progressive frame needs only its DC scans: the others are stepped over.
    if (frame.progressive && this.scale === 8 && spectralStart > 0) return this.skipEntropyData(end);
    for (const c of scanComponents) {
      if (spectralStart === 0 && high === 0 && !c.dcTable) refuse('a scan naming a missing DC table');
      if ((spectralStart > 0 || !frame.progressive) && !c.acTable) refuse('a scan naming a missing AC table');
      if (!frame.progressive && !this.quant[c.quant]) refuse('a missing quantisation table');
      c.prediction = 0;
    }
    this.pos = end;
    this.bits = 0;
    this.bitCount = 0;
    this.padded = 0;
    this.atMarker = false;
    this.eobRun = 0;

    this.scanKind = !frame.progressive
      ? ScanKind.sequential
      : spectralStart === 0
        ? high === 0
          ? ScanKind.dcFirst
          : ScanKind.dcRefine
        : high === 0
          ? ScanKind.acFirst
          : ScanKind.acRefine;
    this.spectralStart = spectralStart;
    this.spectralEnd = spectralEnd;
    this.low = low;
    this.untilRestart = this.restartInterval;
    // A row of MCUs a call: the engine compiles a function called a few
    // hundred times per scan the same way for every photo, where one loop
    // over the whole scan was compiled anew (entered mid-loop) for each.
    const single = count === 1 ? scanComponents[0] : null;
    const wide = single ? single.blocksWide : frame.mcusWide;
    const rows = single ? single.blocksHigh : frame.mcusHigh;
    for (let mcuRow = 0; mcuRow < rows; mcuRow++) this.decodeMcuRow(scanComponents, single, mcuRow, wide);
    // Whole bytes of made-up bits, less what is still unread, were used.
    if (this.padded * 8 - this.bitCount > 0) refuse('entropy data cut short');
    return this.skipEntropyData(this.pos);
  }

  /** One row of a scan's MCUs (a single component's scan: one row of its blocks). */
  private decodeMcuRow(scanComponents: Component[], single: Component | null, mcuRow: number, wide: number): void {
    const interval = this.restartInterval;
    for (let mcuCol = 0; mcuCol < wide; mcuCol++) {
      if (interval > 0 && this.untilRestart === 0) {
        this.restart(scanComponents);
        this.untilRestart = interval;
      }
      if (single) {
        this.decodeBlock(single, mcuRow, mcuCol);
      } else {
        for (const c of scanComponents) {
          for (let j = 0; j < c.v; j++) {
            for (let i = 0; i < c.h; i++) this.decodeBlock(c, mcuRow * c.v + j, mcuCol * c.h + i);
          }
        }
      }
      if (this.padded > MAX_PADDING_BYTES) refuse('entropy data cut short');
      this.untilRestart--;
    }
  }

  /** One block of the current scan, by its kind. */
  private decodeBlock(c: Component, row: number, col: number): void {
    switch (this.scanKind) {
      case ScanKind.sequential:
        this.decodeBaseline(c, row, col);
        return;
      case ScanKind.dcFirst:
        this.decodeDcFirst(c, row, col, this.low);
        return;
      case ScanKind.dcRefine:
        this.decodeDcRefine(c, row, col, this.low);
        return;
      case ScanKind.acFirst:
        this.decodeAcFirst(c, row, col, this.spectralStart, this.spectralEnd, this.low);
        return;
      case ScanKind.acRefine:
        this.decodeAcRefine(c, row, col, this.spectralStart, this.spectralEnd, this.low);
        return;
    }
  }

  /** The position of the next marker that is not a restart, from at. */
  private skipEntropyData(at: number): number {
    const bytes = this.bytes;
    const last = bytes.length - 1;
    while (at < last) {
      if (bytes[at] === 0xff) {
        const next = bytes[at + 1];
        if (next !== 0 && next !== 0xff && !(next >= 0xd0 && next <= 0xd7)) return at;
        at += next === 0xff ? 1 : 2;
      } else {
        at++;
      }
    }
    return bytes.length;
  }

  /** Steps over the restart marker the data must hold here (T.81, F.2.2.5.4). */
  private restart(components: Component[]): void {
    const bytes = this.bytes;
    let at = this.pos;
    // Bits left of the last byte are padding; the marker follows.
    while (at < bytes.length && bytes[at] === 0xff && at + 1 < bytes.length && bytes[at + 1] === 0xff) at++;
    if (at + 1 >= bytes.length || bytes[at] !== 0xff || bytes[at + 1] < 0xd0 || bytes[at + 1] > 0xd7) refuse('a restart marker missing');
    if (this.padded * 8 - this.bitCount > 0) refuse('entropy data cut short before a restart');
    this.padded = 0;
    this.pos = at + 2;
    this.bits = 0;
    this.bitCount = 0;
    this.atMarker = false;
    this.eobRun = 0;
    for (const c of components) c.prediction = 0;
  }

  /** Tops the bit store up to at least 25 bits; past the data or at a marker, zero bytes, counted. */
  private fill(): void {
    const bytes = this.bytes;
    while (this.bitCount <= 24) {
      let byte = 0;
      if (!this.atMarker && this.pos < bytes.length) {
        byte = bytes[this.pos];
        if (byte === 0xff) {
          const next = this.pos + 1 < bytes.length ? bytes[this.pos + 1] : -1;
          if (next === 0) {
            this.pos += 2;
          } else {
            this.atMarker = true;
            byte = 0;
            this.padded++;
          }
        } else {
          this.pos++;
        }
      } else {
        this.padded++;
      }
      this.bits = (this.bits << 8) | byte;
      this.bitCount += 8;
    }
  }

  private readBits(n: number): number {
    if (n === 0) return 0;
    if (this.bitCount < n) this.fill();
    this.bitCount -= n;
    return (this.bits >>> this.bitCount) & ((1 << n) - 1);
  }

  private readBit(): number {
    if (this.bitCount < 1) this.fill();
    this.bitCount--;
    return (this.bits >>> this.bitCount) & 1;
  }

  /** A value of n bits, sign-extended (T.81, F.2.2.1). */
  private receive(n: number): number {
    if (n === 0) return 0;
    const value = this.readBits(n);
    return value < 1 << (n - 1) ? value - (1 << n) + 1 : value;
  }

  private decodeHuffman(table: HuffmanTable): number {
    if (this.bitCount < 16) this.fill();
    const entry = table.fast[(this.bits >>> (this.bitCount - LOOKAHEAD)) & ((1 << LOOKAHEAD) - 1)];
    if (entry !== 0) {
      this.bitCount -= entry >> 8;
      return entry & 0xff;
    }
    let length = LOOKAHEAD + 1;
    let code = (this.bits >>> (this.bitCount - length)) & ((1 << length) - 1);
    while (code > table.maxCode[length]) {
      length++;
      if (length > 16) refuse('a Huffman code no table holds');
      code = (this.bits >>> (this.bitCount - length)) & ((1 << length) - 1);
    }
    this.bitCount -= length;
    return table.values[table.offset[length] + code];
  }

  private decodeBaseline(c: Component, row: number, col: number): void {
    const dcTable = c.dcTable!;
    const acTable = c.acTable!;
    const t = this.decodeHuffman(dcTable);
    if (t > 11) refuse('a DC difference out of range');
    c.prediction += this.receive(t);
    const quant = this.quant[c.quant]!;
    const last = c.lastTerm;
    if (last === 0) {
      this.skipAcTerms(acTable, 1);
      this.storeDc(c, row, col, c.prediction * quant[0]);
      return;
    }
    // The inverse DCT reads only the terms up to the last one wanted (the
    // others may hold an earlier block's), and the rest are stepped over:
    // at 1/8 a subsampled colour block wants 4 of its 64.
    const block = this.block;
    for (let k = 1; k <= last; k++) block[ZIGZAG[k]] = 0;
    block[0] = c.prediction * quant[0];
    for (let k = 1; k < 64; ) {
      if (k > last) {
        this.skipAcTerms(acTable, k);
        break;
      }
      const rs = this.decodeHuffman(acTable);
      const s = rs & 15;
      const r = rs >> 4;
      if (s === 0) {
        if (r < 15) break;
        k += 16;
        continue;
      }
      k += r;
      if (k > 63) refuse('an AC run past the block');
      const z = ZIGZAG[k];
      block[z] = this.receive(s) * quant[z];
      k++;
    }
    this.inverseDct(c, row, col, block);
  }

  /**
   * Steps over a block's AC terms from zig-zag position `from` on, none of
   * them counting: most terms, code and value, fit the lookahead and go in
   * one step. The hottest loop of a thumbnail, so the bit store is kept in
   * locals.
   */
  private skipAcTerms(table: HuffmanTable, from: number): void {
    const skip = table.skip;
    let bits = this.bits;
    let bitCount = this.bitCount;
    for (let k = from; k < 64; ) {
      if (bitCount < 16) {
        this.bitCount = bitCount;
        this.fill();
        bits = this.bits;
        bitCount = this.bitCount;
      }
      const entry = skip[(bits >>> (bitCount - LOOKAHEAD)) & ((1 << LOOKAHEAD) - 1)];
      if (entry !== 0) {
        bitCount -= entry & 31;
        if (entry & (1 << 10)) break;
        k += (entry >> 5) & 31;
        continue;
      }
      // A long code or a long value: the slow road.
      this.bitCount = bitCount;
      const rs = this.decodeHuffman(table);
      const s = rs & 15;
      const r = rs >> 4;
      if (s === 0) {
        bits = this.bits;
        bitCount = this.bitCount;
        if (r < 15) break;
        k += 16;
        continue;
      }
      this.readBits(s);
      bits = this.bits;
      bitCount = this.bitCount;
      k += r + 1;
    }
    this.bitCount = bitCount;
  }

  private decodeDcFirst(c: Component, row: number, col: number, low: number): void {
    const t = this.decodeHuffman(c.dcTable!);
    if (t > 11) refuse('a DC difference out of range');
    c.prediction += this.receive(t);
    const stride = this.scale === 8 ? 1 : 64;
    c.coefficients![(row * c.paddedWide + col) * stride] = c.prediction * (1 << low);
  }

  private decodeDcRefine(c: Component, row: number, col: number, low: number): void {
    const stride = this.scale === 8 ? 1 : 64;
    if (this.readBit()) c.coefficients![(row * c.paddedWide + col) * stride] |= 1 << low;
  }

  private decodeAcFirst(c: Component, row: number, col: number, start: number, end: number, low: number): void {
    if (this.eobRun > 0) {
      this.eobRun--;
      return;
    }
    const coefficients = c.coefficients!;
    const base = (row * c.paddedWide + col) * 64;
    const table = c.acTable!;
    for (let k = start; k <= end; ) {
      const rs = this.decodeHuffman(table);
      const s = rs & 15;
      const r = rs >> 4;
      if (s === 0) {
        if (r < 15) {
          this.eobRun = (1 << r) - 1 + this.readBits(r);
          break;
        }
        k += 16;
        continue;
      }
      k += r;
      if (k > 63) refuse('an AC run past the block');
      coefficients[base + ZIGZAG[k]] = this.receive(s) * (1 << low);
      k++;
    }
  }

  // The correction bits of a successive-approximation AC scan (T.81, G.1.2.3).
  private decodeAcRefine(c: Component, row: number, col: number, start: number, end: number, low: number): void {
    const coefficients = c.coefficients!;
    const base = (row * c.paddedWide + col) * 64;
    const plus = 1 << low;
    const minus = -1 << low;
    let k = start;
    if (this.eobRun === 0) {
      const table = c.acTable!;
      for (; k <= end; k++) {
        const rs = this.decodeHuffman(table);
        let s = rs & 15;
        let r = rs >> 4;
        if (s !== 0) {
          if (s !== 1) refuse('a refinement value larger than one bit');
          s = this.readBit() ? plus : minus;
        } else if (r !== 15) {
          this.eobRun = (1 << r) + this.readBits(r);
          break;
        }
        for (; k <= end; k++) {
          const at = base + ZIGZAG[k];
          const value = coefficients[at];
          if (value !== 0) {
            if (this.readBit() && (value & plus) === 0) coefficients[at] = value >= 0 ? value + plus : value + minus;
          } else {
            if (r === 0) break;
            r--;
          }
        }
        if (s !== 0 && k <= end) coefficients[base + ZIGZAG[k]] = s;
      }
    }
    if (this.eobRun > 0) {
      for (; k <= end; k++) {
        const at = base + ZIGZAG[k];
        const value = coefficients[at];
        if (value !== 0 && this.readBit() && (value & plus) === 0) coefficients[at] = value >= 0 ? value + plus : value + minus;
      }
      this.eobRun--;
    }
  }

  private storeDc(c: Component, row: number, col: number, dc: number): void {
    // A DC term is eight times the block's mean, less the level shift.
    const value = Math.round(dc / 8) + 128;
    c.plane[row * c.planeWidth + col] = value < 0 ? 0 : value > 255 ? 255 : value;
  }

  /** The block's dequantised terms (natural order) as sizeH × sizeV samples into the component's plane. */
  private inverseDct(c: Component, row: number, col: number, block: Int32Array): void {
    const sizeH = c.sizeH;
    const sizeV = c.sizeV;
    if (sizeH === 8 && sizeV === 8) {
      inverseDctIslow(block, this.islowWork, c.plane, row * 8 * c.planeWidth + col * 8, c.planeWidth);
      return;
    }
    const basisH = BASES[sizeH];
    const basisV = BASES[sizeV];
    const work = this.work;
    // Rows: work[v * sizeH + x] = sum over u of basisH[x][u] * F[v][u].
    for (let v = 0; v < sizeV; v++) {
      const r = v * 8;
      let nonZero = false;
      for (let u = 1; u < sizeH; u++) if (block[r + u] !== 0) nonZero = true;
      if (!nonZero) {
        const dc = block[r] * basisH[0];
        for (let x = 0; x < sizeH; x++) work[v * sizeH + x] = dc;
        continue;
      }
      for (let x = 0; x < sizeH; x++) {
        let sum = 0;
        for (let u = 0; u < sizeH; u++) sum += basisH[x * sizeH + u] * block[r + u];
        work[v * sizeH + x] = sum;
      }
    }
    // Columns, then the level shift into the plane.
    const plane = c.plane;
    const planeWidth = c.planeWidth;
    let out = row * sizeV * planeWidth + col * sizeH;
    for (let y = 0; y < sizeV; y++, out += planeWidth) {
      for (let x = 0; x < sizeH; x++) {
        let sum = 0;
        for (let v = 0; v < sizeV; v++) sum += basisV[y * sizeV + v] * work[v * sizeH + x];
        const value = Math.round(sum) + 128;
        plane[out + x] = value < 0 ? 0 : value > 255 ? 255 : value;
      }
    }
  }

  /** A progressive frame's stored terms turned into samples, once all scans are in. */
  private finishProgressive(frame: Frame): void {
    const block = this.block;
    for (const c of frame.components) {
      const quant = this.quant[c.quant] ?? refuse('a missing quantisation table');
      const coefficients = c.coefficients!;
      for (let row = 0; row < c.paddedHigh; row++) {
        for (let col = 0; col < c.paddedWide; col++) {
          const index = row * c.paddedWide + col;
          if (this.scale === 8) {
            this.storeDc(c, row, col, coefficients[index] * quant[0]);
            continue;
          }
          const base = index * 64;
          for (let i = 0; i < 64; i++) block[i] = coefficients[base + i] * quant[i];
          this.inverseDct(c, row, col, block);
        }
      }
      c.coefficients = null;
    }
  }

  /** The planes turned to RGBA at the reduced size (T.81 leaves colour to JFIF and Adobe's marker). */
  private output(frame: Frame): JpegDecodeResult {
    if (frame.progressive) this.finishProgressive(frame);
    const scale = this.scale;
    const width = Math.ceil(frame.width / scale);
    const height = Math.ceil(frame.height / scale);
    const pixels = new Uint8ClampedArray(width * height * 4);
    const [first, second, third] = frame.components;
    if (!second || !third) {
      const plane = first.plane;
      for (let y = 0, o = 0; y < height; y++) {
        const r = y * first.planeWidth;
        for (let x = 0; x < width; x++, o += 4) {
          const g = plane[r + x];
          pixels[o] = pixels[o + 1] = pixels[o + 2] = g;
          pixels[o + 3] = 255;
        }
      }
      return { handled: true, width, height, scale, pixels, colourProfile: this.colourProfile };
    }
    // With no Adobe marker, components named R, G and B hold RGB; else YCbCr (JFIF).
    const isRgb = this.adobeTransform === 0 || (this.adobeTransform < 0 && first.id === 0x52 && second.id === 0x47 && third.id === 0x42);
    const [s0, s1, s2] = frame.components.map((c) => this.sampler(frame, c, width, height));
    const p0 = s0.plane;
    const p1 = s1.plane;
    const p2 = s2.plane;
    // A row a call, as the scan's MCUs: a loop over the whole picture in
    // one call was compiled anew, entered mid-loop, for each photo.
    for (let y = 0; y < height; y++) {
      colourRow(pixels, y * width * 4, width, isRgb, p0, s0.rows[y], s0.columns, p1, s1.rows[y], s1.columns, p2, s2.rows[y], s2.columns);
    }
    return { handled: true, width, height, scale, pixels, colourProfile: this.colourProfile };
  }

  /**
   * Where each output pixel reads a component: its plane, the offset of
   * each output row and the column of each output pixel. At full scale a
   * component at half the width, the height or both is first upsampled
   * smoothly, as the engines' decoder does by default (its "fancy"
   * triangle filter, with its rounding), so small pictures come out as
   * the engines show them; other ratios repeat samples, as it does too.
   */
  private sampler(frame: Frame, c: Component, width: number, height: number): { plane: Uint8Array; rows: Int32Array; columns: Int32Array } {
    const scale = this.scale;
    const rows = new Int32Array(height);
    const columns = new Int32Array(width);
    const ratioH = frame.hMax / c.h;
    const ratioV = frame.vMax / c.v;
    const smooth = scale === 1 && c.sizeH === 8 && c.sizeV === 8 && ((ratioH === 2 && (ratioV === 1 || ratioV === 2)) || (ratioH === 1 && ratioV === 2));
    if (smooth) {
      const plane = upsampleSmooth(c.plane, c.planeWidth, Math.ceil((frame.width * c.h) / frame.hMax), Math.ceil((frame.height * c.v) / frame.vMax), ratioH, ratioV, width, height);
      for (let y = 0; y < height; y++) rows[y] = y * width;
      for (let x = 0; x < width; x++) columns[x] = x;
      return { plane, rows, columns };
    }
    // Output pixel x lies at frame pixel x * scale, which is component
    // pixel x * scale * h / hMax, in the plane sizeH / 8 of that.
    for (let x = 0; x < width; x++) columns[x] = Math.floor((x * scale * c.h * c.sizeH) / (8 * frame.hMax));
    for (let y = 0; y < height; y++) rows[y] = Math.floor((y * scale * c.v * c.sizeV) / (8 * frame.vMax)) * c.planeWidth;
    return { plane: c.plane, rows, columns };
  }
}

/** One output row of RGBA from three components' planes, each read at its row's offset plus its column of each pixel. */
function colourRow(
  pixels: Uint8ClampedArray,
  o: number,
  width: number,
  isRgb: boolean,
  p0: Uint8Array,
  r0: number,
  c0: Int32Array,
  p1: Uint8Array,
  r1: number,
  c1: Int32Array,
  p2: Uint8Array,
  r2: number,
  c2: Int32Array,
): void {
  for (let x = 0; x < width; x++, o += 4) {
    const a = p0[r0 + c0[x]];
    const b = p1[r1 + c1[x]];
    const c = p2[r2 + c2[x]];
    if (isRgb) {
      pixels[o] = a;
      pixels[o + 1] = b;
      pixels[o + 2] = c;
    } else {
      // JFIF's YCbCr to RGB in the fixed point both engines' decoder
      // uses (16 fraction bits), so its rounding is theirs; the clamped
      // array clamps.
      pixels[o] = a + CR_TO_R[c];
      pixels[o + 1] = a + ((CB_TO_G[b] + CR_TO_G[c]) >> 16);
      pixels[o + 2] = a + CB_TO_B[b];
    }
    pixels[o + 3] = 255;
  }
}

/** Whether a profile's bytes name it sRGB, in its description's ASCII or UTF-16 text. */
function namesSrgb(bytes: Uint8Array, from: number, to: number): boolean {
  for (let i = from; i + 7 <= to; i++) {
    if (bytes[i] === 0x73 && bytes[i + 1] === 0x52 && bytes[i + 2] === 0x47 && bytes[i + 3] === 0x42) return true;
    if (bytes[i] === 0x73 && bytes[i + 1] === 0 && bytes[i + 2] === 0x52 && bytes[i + 3] === 0 && bytes[i + 4] === 0x47 && bytes[i + 5] === 0 && bytes[i + 6] === 0x42) return true;
  }
  return false;
}

/**
 * A component stored at half the width (ratioH 2), the height (ratioV 2)
 * or both, upsampled to width × height with the engines' decoder's
 * triangle filter: each output sample is 3/4 of the nearer stored sample
 * and 1/4 of the further one in each halved direction, with that
 * decoder's rounding biases (1 and 2 for one direction, 8 and 7 for two),
 * and the stored edge samples repeated past the component's own size
 * (samples: its stored width and height).
 */
export function upsampleSmooth(
  source: Uint8Array,
  stride: number,
  samplesWide: number,
  samplesHigh: number,
  ratioH: number,
  ratioV: number,
  width: number,
  height: number,
): Uint8Array {
  const out = new Uint8Array(width * height);
  const lastColumn = samplesWide - 1;
  const lastRow = samplesHigh - 1;
  if (ratioV === 1) {
    for (let y = 0; y < height; y++) {
      const r = Math.min(y, lastRow) * stride;
      const o = y * width;
      for (let x = 0; x < width; x++) {
        const i = Math.min(x >> 1, lastColumn);
        const near = 3 * source[r + i];
        out[o + x] = x & 1 ? (near + source[r + Math.min(i + 1, lastColumn)] + 2) >> 2 : (near + source[r + Math.max(i - 1, 0)] + 1) >> 2;
      }
    }
    return out;
  }
  const sums = new Int32Array(samplesWide);
  for (let y = 0; y < height; y++) {
    const i = Math.min(y >> 1, lastRow);
    const near = i * stride;
    const far = (y & 1 ? Math.min(i + 1, lastRow) : Math.max(i - 1, 0)) * stride;
    const o = y * width;
    if (ratioH === 1) {
      const bias = y & 1 ? 2 : 1;
      for (let x = 0; x < width; x++) {
        const k = Math.min(x, lastColumn);
        out[o + x] = (3 * source[near + k] + source[far + k] + bias) >> 2;
      }
      continue;
    }
    // Vertical sums first, then the horizontal filter on them.
    for (let k = 0; k < samplesWide; k++) sums[k] = 3 * source[near + k] + source[far + k];
    for (let x = 0; x < width; x++) {
      const k = Math.min(x >> 1, lastColumn);
      const thisSum = 3 * sums[k];
      out[o + x] = x & 1 ? (thisSum + sums[Math.min(k + 1, lastColumn)] + 7) >> 4 : (thisSum + sums[Math.max(k - 1, 0)] + 8) >> 4;
    }
  }
  return out;
}

// The accurate integer inverse DCT of the engines' decoder (libjpeg's
// "islow": Loeffler, Ligtenberg and Moschytz's factorisation, 13-bit
// constants, two extra bits kept between the passes), so full-scale
// samples round as theirs do. Sums are kept in doubles and descaled with
// floor, as the C does with 64-bit integers and arithmetic shifts: damaged
// data cannot overflow them.
const CONST_BITS = 13;
const PASS1_BITS = 2;
const FIX_0_298631336 = 2446;
const FIX_0_390180644 = 3196;
const FIX_0_541196100 = 4433;
const FIX_0_765366865 = 6270;
const FIX_0_899976223 = 7373;
const FIX_1_175875602 = 9633;
const FIX_1_501321110 = 12299;
const FIX_1_847759065 = 15137;
const FIX_1_961570560 = 16069;
const FIX_2_053119869 = 16819;
const FIX_2_562915447 = 20995;
const FIX_3_072711026 = 25172;
const PASS1_SHIFT = 2 ** (CONST_BITS - PASS1_BITS);
const PASS2_SHIFT = 2 ** (CONST_BITS + PASS1_BITS + 3);

/**
 * An 8 × 8 block of dequantised terms (natural order) as samples at
 * plane[at + y * stride + x], level-shifted and clamped; work holds the
 * first pass.
 */
export function inverseDctIslow(block: Int32Array, work: Float64Array, plane: Uint8Array, at: number, stride: number): void {
  // Pass 1: columns, kept scaled up by PASS1_BITS.
  for (let col = 0; col < 8; col++) {
    if (block[8 + col] === 0 && block[16 + col] === 0 && block[24 + col] === 0 && block[32 + col] === 0 && block[40 + col] === 0 && block[48 + col] === 0 && block[56 + col] === 0) {
      const dc = block[col] * (1 << PASS1_BITS);
      for (let r = 0; r < 64; r += 8) work[r + col] = dc;
      continue;
    }
    columnPass(block, work, col, 8, PASS1_SHIFT);
  }
  // Pass 2: rows, descaled by the passes' bits and the 8 of the 2-D scale.
  for (let row = 0; row < 64; row += 8) {
    let dcOnly = true;
    for (let k = 1; k < 8; k++) if (work[row + k] !== 0) dcOnly = false;
    if (dcOnly) {
      const value = Math.floor((work[row] + 16) / 32) + 128;
      const sample = value < 0 ? 0 : value > 255 ? 255 : value;
      for (let x = 0; x < 8; x++) plane[at + x] = sample;
    } else {
      rowPass(work, row, plane, at);
    }
    at += stride;
  }
}

/** One 8-point inverse DCT on input[start + k * step], k = 0..7, into work's column, descaled by shift. */
function columnPass(input: Int32Array, work: Float64Array, col: number, step: number, shift: number): void {
  const half = shift / 2;
  let z2 = input[col + 2 * step];
  let z3 = input[col + 6 * step];
  let z1 = (z2 + z3) * FIX_0_541196100;
  let tmp2 = z1 - z3 * FIX_1_847759065;
  let tmp3 = z1 + z2 * FIX_0_765366865;
  z2 = input[col];
  z3 = input[col + 4 * step];
  let tmp0 = (z2 + z3) * 2 ** CONST_BITS;
  let tmp1 = (z2 - z3) * 2 ** CONST_BITS;
  const tmp10 = tmp0 + tmp3;
  const tmp13 = tmp0 - tmp3;
  const tmp11 = tmp1 + tmp2;
  const tmp12 = tmp1 - tmp2;
  tmp0 = input[col + 7 * step];
  tmp1 = input[col + 5 * step];
  tmp2 = input[col + 3 * step];
  tmp3 = input[col + step];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  let z4 = tmp1 + tmp3;
  const z5 = (z3 + z4) * FIX_1_175875602;
  tmp0 *= FIX_0_298631336;
  tmp1 *= FIX_2_053119869;
  tmp2 *= FIX_3_072711026;
  tmp3 *= FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;
  work[col] = Math.floor((tmp10 + tmp3 + half) / shift);
  work[col + 56] = Math.floor((tmp10 - tmp3 + half) / shift);
  work[col + 8] = Math.floor((tmp11 + tmp2 + half) / shift);
  work[col + 48] = Math.floor((tmp11 - tmp2 + half) / shift);
  work[col + 16] = Math.floor((tmp12 + tmp1 + half) / shift);
  work[col + 40] = Math.floor((tmp12 - tmp1 + half) / shift);
  work[col + 24] = Math.floor((tmp13 + tmp0 + half) / shift);
  work[col + 32] = Math.floor((tmp13 - tmp0 + half) / shift);
}

/** The second pass on one row of work, level-shifted and clamped into plane[at..at + 7]. */
function rowPass(work: Float64Array, row: number, plane: Uint8Array, at: number): void {
  const half = PASS2_SHIFT / 2;
  let z2 = work[row + 2];
  let z3 = work[row + 6];
  let z1 = (z2 + z3) * FIX_0_541196100;
  let tmp2 = z1 - z3 * FIX_1_847759065;
  let tmp3 = z1 + z2 * FIX_0_765366865;
  z2 = work[row];
  z3 = work[row + 4];
  let tmp0 = (z2 + z3) * 2 ** CONST_BITS;
  let tmp1 = (z2 - z3) * 2 ** CONST_BITS;
  const tmp10 = tmp0 + tmp3;
  const tmp13 = tmp0 - tmp3;
  const tmp11 = tmp1 + tmp2;
  const tmp12 = tmp1 - tmp2;
  tmp0 = work[row + 7];
  tmp1 = work[row + 5];
  tmp2 = work[row + 3];
  tmp3 = work[row + 1];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  let z4 = tmp1 + tmp3;
  const z5 = (z3 + z4) * FIX_1_175875602;
  tmp0 *= FIX_0_298631336;
  tmp1 *= FIX_2_053119869;
  tmp2 *= FIX_3_072711026;
  tmp3 *= FIX_1_501321110;
  z1 *= -FIX_0_899976223;
  z2 *= -FIX_2_562915447;
  z3 = z3 * -FIX_1_961570560 + z5;
  z4 = z4 * -FIX_0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;
  plane[at] = sampleOf(tmp10 + tmp3, half);
  plane[at + 7] = sampleOf(tmp10 - tmp3, half);
  plane[at + 1] = sampleOf(tmp11 + tmp2, half);
  plane[at + 6] = sampleOf(tmp11 - tmp2, half);
  plane[at + 2] = sampleOf(tmp12 + tmp1, half);
  plane[at + 5] = sampleOf(tmp12 - tmp1, half);
  plane[at + 3] = sampleOf(tmp13 + tmp0, half);
  plane[at + 4] = sampleOf(tmp13 - tmp0, half);
}

function sampleOf(sum: number, half: number): number {
  const value = Math.floor((sum + half) / PASS2_SHIFT) + 128;
  return value < 0 ? 0 : value > 255 ? 255 : value;
}

// JFIF's YCbCr to RGB as the engines' decoder tabulates it: the red and
// blue terms rounded to whole samples, the green one's two terms kept at
// 16 fraction bits (with the half for rounding in the blue-difference one)
// and shifted after they are summed.
const ONE_HALF = 1 << 15;
const fixed = (factor: number) => Math.floor(factor * 65536 + 0.5);

function colourTable(term: (x: number) => number): Int32Array {
  const table = new Int32Array(256);
  for (let i = 0; i < 256; i++) table[i] = term(i - 128);
  return table;
}

const CR_TO_R = colourTable((x) => (fixed(1.402) * x + ONE_HALF) >> 16);
const CB_TO_B = colourTable((x) => (fixed(1.772) * x + ONE_HALF) >> 16);
const CR_TO_G = colourTable((x) => -fixed(0.71414) * x);
const CB_TO_G = colourTable((x) => -fixed(0.34414) * x + ONE_HALF);

// Standard base64 (RFC 4648, section 4) for the pictures embedded in board
// files. Boards carry hundreds of megabytes of pictures: both directions run
// over typed arrays with lookup tables and never build text a character at
// a time.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const PAD = 0x3d;
const LITTLE_ENDIAN = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;
// The tables are filled inside functions, never by a loop at the module's
// top level: the bundle runs every module's top level as one function, and
// a loop there has JavaScriptCore compile all of it (20-70 ms of a board
// window's start in WebKitGTK on a loaded machine).
const ENCODE = Uint8Array.from(ALPHABET, (letter) => letter.charCodeAt(0));
// Index by char code; 255 marks every character outside the alphabet,
// including "=" (only the final group may hold padding) and white space.
const DECODE = decodeTable();
// Two output characters per 12 bits, as one 16-bit unit laid out for the
// platform's byte order so the bytes land in text order.
const PAIRS = Uint16Array.from({ length: 4096 }, (_, i) => {
  const first = ENCODE[i >> 6];
  const second = ENCODE[i & 63];
  return LITTLE_ENDIAN ? first | (second << 8) : (first << 8) | second;
});

function decodeTable(): Uint8Array {
  const table = new Uint8Array(65536).fill(255);
  for (let i = 0; i < 64; i++) table[ENCODE[i]] = i;
  return table;
}

type NativeEncoder = (this: Uint8Array) => string;
// Where the platform has its own encoder (Uint8Array.prototype.toBase64),
// it writes the same text many times faster.
const nativeEncoder = (Uint8Array.prototype as { toBase64?: NativeEncoder }).toBase64;

// Bytes encoded per slice (a multiple of 3): the working buffer stays at
// 4 MB and each slice becomes one string.
const ENCODE_SLICE = 3 * 1024 * 1024;
// The base64 alphabet is ASCII, which every single-byte decoder maps alike.
const textDecoder = new TextDecoder('latin1');
const textEncoder = new TextEncoder();
// Reused across calls: a fresh buffer of megabytes costs a page fault per
// 4 KB the first time it is written.
let encodeBuffer = new Uint8Array(0);

/** Base64 text of the bytes, padded with "=", without line breaks. */
export function encodeBase64(bytes: Uint8Array): string {
  if (nativeEncoder) return nativeEncoder.call(bytes);
  return encodeInSlices(bytes);
}

/** @internal The encoder used where the platform has none. */
export function encodeInSlices(bytes: Uint8Array): string {
  const n = bytes.length;
  if (n === 0) return '';
  // Slices are concatenated, not joined: the engine keeps them as a rope
  // and copies the text once, when the whole board text is flattened.
  let text = '';
  for (let start = 0; start < n; start += ENCODE_SLICE) {
    const slice = bytes.subarray(start, Math.min(start + ENCODE_SLICE, n));
    const out = scratch(base64Length(slice.length));
    text += textDecoder.decode(out.subarray(0, encodeAligned(slice, out, 0)));
  }
  return text;
}

/** The length of the base64 text of `byteCount` bytes, padding included. */
export function base64Length(byteCount: number): number {
  return Math.ceil(byteCount / 3) * 4;
}

/**
 * Writes the base64 of the bytes (padded, ASCII) into `out` from `offset`
 * and answers the count written; `out` must have base64Length(bytes.length)
 * bytes of room there.
 *
 * The table encoder serves in every engine: the platform's encoder answers
 * a string, which must then be copied into the bytes, and that road
 * measured 5 to 10 times slower in both WebKitGTK and Chromium.
 */
export function writeBase64(bytes: Uint8Array, out: Uint8Array, offset: number): number {
  return writeBase64InJs(bytes, out, offset);
}

/** @internal writeBase64 with the platform's encoder, which must exist (for comparison). */
export function writeBase64Natively(bytes: Uint8Array, out: Uint8Array, offset: number): number {
  let written = 0;
  // Bounded slices keep each intermediate string small; a multiple of 3
  // bytes gives no padding before the end.
  for (let start = 0; start < bytes.length; start += ENCODE_SLICE) {
    const text = nativeEncoder!.call(bytes.subarray(start, Math.min(start + ENCODE_SLICE, bytes.length)));
    written += textEncoder.encodeInto(text, out.subarray(offset + written)).written;
  }
  return written;
}

/** @internal writeBase64 without the platform's encoder. */
export function writeBase64InJs(bytes: Uint8Array, out: Uint8Array, offset: number): number {
  // Four characters are stored as one 32-bit unit, which needs an aligned
  // place; elsewhere the text goes through the aligned scratch buffer.
  if ((out.byteOffset + offset) % 4 === 0) return encodeAligned(bytes, out, offset);
  let written = 0;
  for (let start = 0; start < bytes.length; start += ENCODE_SLICE) {
    const slice = bytes.subarray(start, Math.min(start + ENCODE_SLICE, bytes.length));
    const buffer = scratch(base64Length(slice.length));
    const n = encodeAligned(slice, buffer, 0);
    out.set(buffer.subarray(0, n), offset + written);
    written += n;
  }
  return written;
}

function scratch(size: number): Uint8Array {
  if (encodeBuffer.length < size) encodeBuffer = new Uint8Array(Math.max(size, ENCODE_SLICE / 3 * 4 + 4));
  return encodeBuffer;
}

/** Encodes into `out` from `offset`, where out.byteOffset + offset is a multiple of 4. */
function encodeAligned(bytes: Uint8Array, out: Uint8Array, offset: number): number {
  const n = bytes.length;
  const whole = Math.floor(n / 3) * 3;
  const quads = new Uint32Array(out.buffer, out.byteOffset + offset, whole / 3);
  let k = 0;
  // Three bytes give four characters: two pairs, stored as one 32-bit unit.
  if (LITTLE_ENDIAN) {
    for (let i = 0; i < whole; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      quads[k++] = PAIRS[v >>> 12] | (PAIRS[v & 4095] << 16);
    }
  } else {
    for (let i = 0; i < whole; i += 3) {
      const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      quads[k++] = (PAIRS[v >>> 12] << 16) | PAIRS[v & 4095];
    }
  }
  let j = offset + k * 4;
  const rest = n - whole;
  if (rest === 1) {
    const v = bytes[whole];
    out[j] = ENCODE[v >>> 2];
    out[j + 1] = ENCODE[(v & 3) << 4];
    out[j + 2] = PAD;
    out[j + 3] = PAD;
    j += 4;
  } else if (rest === 2) {
    const v = (bytes[whole] << 8) | bytes[whole + 1];
    out[j] = ENCODE[v >>> 10];
    out[j + 1] = ENCODE[(v >>> 4) & 63];
    out[j + 2] = ENCODE[(v & 15) << 2];
    out[j + 3] = PAD;
    j += 4;
  }
  return j - offset;
}

/**
 * The bytes of canonical base64 text, or null. Refuses a length that is not
 * a multiple of 4, white space, characters outside the alphabet and "="
 * anywhere but as one or two final padding characters. Unused bits in the
 * last character before the padding are ignored. (The platform's atob
 * and Uint8Array.fromBase64 accept white space, so neither can serve.)
 *
 * Reading the text with charCodeAt is deliberate: in WebKitGTK, the engine
 * of the desktop host, it measured more than twice as fast as copying the
 * text out with TextEncoder.encodeInto and decoding those bytes (which wins
 * in V8).
 */
export function decodeBase64(text: string): Uint8Array | null {
  const length = text.length;
  if (length % 4 !== 0) return null;
  if (length === 0) return new Uint8Array(0);
  let padding = 0;
  if (text.charCodeAt(length - 1) === PAD) padding = text.charCodeAt(length - 2) === PAD ? 2 : 1;
  const out = new Uint8Array((length / 4) * 3 - padding);
  const wholeEnd = length - 4;
  let bad = 0;
  let j = 0;
  for (let i = 0; i < wholeEnd; i += 4) {
    const a = DECODE[text.charCodeAt(i)];
    const b = DECODE[text.charCodeAt(i + 1)];
    const c = DECODE[text.charCodeAt(i + 2)];
    const d = DECODE[text.charCodeAt(i + 3)];
    bad |= a | b | c | d;
    const v = (a << 18) | (b << 12) | (c << 6) | d;
    out[j] = v >>> 16;
    out[j + 1] = (v >>> 8) & 255;
    out[j + 2] = v & 255;
    j += 3;
  }
  // Every valid value fits in 6 bits; 255 marks a refused character.
  if (bad > 63) return null;
  const c = padding === 2 ? 0 : DECODE[text.charCodeAt(wholeEnd + 2)];
  const d = padding >= 1 ? 0 : DECODE[text.charCodeAt(wholeEnd + 3)];
  return finishLastGroup(out, j, DECODE[text.charCodeAt(wholeEnd)], DECODE[text.charCodeAt(wholeEnd + 1)], c, d, padding);
}

/** Writes the final group's bytes at `j` from its four character values; null for a refused character. */
function finishLastGroup(out: Uint8Array, j: number, a: number, b: number, c: number, d: number, padding: number): Uint8Array | null {
  if ((a | b | c | d) > 63) return null;
  const v = (a << 18) | (b << 12) | (c << 6) | d;
  out[j] = v >>> 16;
  if (padding < 2) out[j + 1] = (v >>> 8) & 255;
  if (padding < 1) out[j + 2] = v & 255;
  return out;
}

/** How many bytes canonical base64 of this length and these last two characters holds, or null. */
function decodedLength(text: Uint8Array): number | null {
  const length = text.length;
  if (length % 4 !== 0) return null;
  if (length === 0) return 0;
  const padding = text[length - 1] === PAD ? (text[length - 2] === PAD ? 2 : 1) : 0;
  return (length / 4) * 3 - padding;
}

// Two characters read as one 16-bit unit of the text (in the platform's
// byte order) to their 12 bits, or REFUSED_PAIR when either is outside the
// alphabet: half the reads and lookups of a character at a time. Made on
// first use: 128 KiB that a page which never reads a board does not need.
const REFUSED_PAIR = 0x1000;
let decodePairs: Uint16Array | null = null;

function pairTable(): Uint16Array {
  if (decodePairs) return decodePairs;
  const table = new Uint16Array(65536).fill(REFUSED_PAIR);
  for (let x = 0; x < 64; x++) {
    for (let y = 0; y < 64; y++) {
      const first = ENCODE[x];
      const second = ENCODE[y];
      table[LITTLE_ENDIAN ? first | (second << 8) : (first << 8) | second] = (x << 6) | y;
    }
  }
  return (decodePairs = table);
}

/**
 * The bytes of canonical base64 held as ASCII bytes (a file's bytes between
 * two quotes), or null; the same rules as decodeBase64.
 *
 * Decoded by table in every engine: the platform's decoder takes a
 * string, so each slice would first become a new string of megabytes, and fresh
 * memory is what a big board's read pays most for (a page fault per 4 KiB,
 * 200-300 MB/s on a busy machine). Decoding 24 photos' base64 measured
 * 0.8-1.4 s that way in Chromium against 0.4-0.8 s by table; in WebKitGTK
 * the table was at least as fast.
 *
 * `into` may answer an array of the decoded size to write into (a buffer
 * used before costs no page faults); when it answers null, or is not
 * given, a new array holds the bytes.
 */
export function decodeBase64Bytes(text: Uint8Array, into?: (size: number) => Uint8Array | null): Uint8Array | null {
  const size = decodedLength(text);
  if (size === null) return null;
  const length = text.length;
  if (length === 0) return new Uint8Array(0);
  const padding = (length / 4) * 3 - size;
  const given = into?.(size);
  const out = given && given.length === size ? given : new Uint8Array(size);
  const wholeEnd = length - 4;
  let j = 0;
  if (text.byteOffset % 2 === 0) {
    // A group of four characters is two 16-bit units.
    const pairs = pairTable();
    const units = new Uint16Array(text.buffer, text.byteOffset, wholeEnd / 2);
    let badPair = 0;
    for (let u = 0; u < units.length; u += 2) {
      const high = pairs[units[u]];
      const low = pairs[units[u + 1]];
      badPair |= high | low;
      const v = (high << 12) | low;
      out[j] = v >>> 16;
      out[j + 1] = (v >>> 8) & 255;
      out[j + 2] = v & 255;
      j += 3;
    }
    if (badPair >= REFUSED_PAIR) return null;
  } else {
    let bad = 0;
    for (let i = 0; i < wholeEnd; i += 4) {
      const a = DECODE[text[i]];
      const b = DECODE[text[i + 1]];
      const c = DECODE[text[i + 2]];
      const d = DECODE[text[i + 3]];
      bad |= a | b | c | d;
      const v = (a << 18) | (b << 12) | (c << 6) | d;
      out[j] = v >>> 16;
      out[j + 1] = (v >>> 8) & 255;
      out[j + 2] = v & 255;
      j += 3;
    }
    if (bad > 63) return null;
  }
  const c = padding === 2 ? 0 : DECODE[text[wholeEnd + 2]];
  const d = padding >= 1 ? 0 : DECODE[text[wholeEnd + 3]];
  return finishLastGroup(out, j, DECODE[text[wholeEnd]], DECODE[text[wholeEnd + 1]], c, d, padding);
}

// Standard base64 (RFC 4648, section 4) for the pictures embedded in board
// files. Boards carry hundreds of megabytes of pictures: both directions run
// over typed arrays with lookup tables and never build text a character at
// a time.

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const PAD = 0x3d;
const LITTLE_ENDIAN = new Uint8Array(Uint16Array.of(1).buffer)[0] === 1;
const ENCODE = new Uint8Array(64);
// Index by char code; 255 marks every character outside the alphabet,
// including "=" (only the final group may hold padding) and white space.
const DECODE = new Uint8Array(65536).fill(255);
for (let i = 0; i < 64; i++) {
  ENCODE[i] = ALPHABET.charCodeAt(i);
  DECODE[ALPHABET.charCodeAt(i)] = i;
}
// Two output characters per 12 bits, as one 16-bit unit laid out for the
// platform's byte order so the bytes land in text order.
const PAIRS = new Uint16Array(4096);
for (let i = 0; i < 4096; i++) {
  const first = ENCODE[i >> 6];
  const second = ENCODE[i & 63];
  PAIRS[i] = LITTLE_ENDIAN ? first | (second << 8) : (first << 8) | second;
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
  const size = (Math.min(n, ENCODE_SLICE) / 3 + 1) * 4;
  if (encodeBuffer.length < size) encodeBuffer = new Uint8Array(size);
  const out = encodeBuffer;
  const quads = new Uint32Array(out.buffer, 0, out.length >> 2);
  // Slices are concatenated, not joined: the engine keeps them as a rope
  // and copies the text once, when the whole board text is flattened.
  let text = '';
  for (let start = 0; start < n; start += ENCODE_SLICE) {
    const end = Math.min(start + ENCODE_SLICE, n);
    const whole = start + Math.floor((end - start) / 3) * 3;
    let k = 0;
    // Three bytes give four characters: two pairs, stored as one 32-bit unit.
    if (LITTLE_ENDIAN) {
      for (let i = start; i < whole; i += 3) {
        const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        quads[k++] = PAIRS[v >>> 12] | (PAIRS[v & 4095] << 16);
      }
    } else {
      for (let i = start; i < whole; i += 3) {
        const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        quads[k++] = (PAIRS[v >>> 12] << 16) | PAIRS[v & 4095];
      }
    }
    let j = k * 4;
    const rest = end - whole;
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
    text += textDecoder.decode(out.subarray(0, j));
  }
  return text;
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
  const a = DECODE[text.charCodeAt(wholeEnd)];
  const b = DECODE[text.charCodeAt(wholeEnd + 1)];
  const c = padding === 2 ? 0 : DECODE[text.charCodeAt(wholeEnd + 2)];
  const d = padding >= 1 ? 0 : DECODE[text.charCodeAt(wholeEnd + 3)];
  if ((a | b | c | d) > 63) return null;
  const v = (a << 18) | (b << 12) | (c << 6) | d;
  out[j] = v >>> 16;
  if (padding < 2) out[j + 1] = (v >>> 8) & 255;
  if (padding < 1) out[j + 2] = v & 255;
  return out;
}

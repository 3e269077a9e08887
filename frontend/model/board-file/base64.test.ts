import { describe, expect, it } from 'vitest';
import { base64Length, decodeBase64, decodeBase64Bytes, encodeBase64, encodeInSlices, writeBase64InJs } from './base64.ts';

// Node's Buffer is the independent reference for the standard alphabet.
const bytesOf = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (i * 167 + seed * 31 + (i >> 3)) & 0xff);

describe('base64', () => {
  // Sizes around the encoder's 3 MB slices, with every remainder of groups.
  it.each([0, 1, 2, 3, 4, 5, 63, 64, 65, 3 * 1024 * 1024 - 1, 3 * 1024 * 1024, 3 * 1024 * 1024 + 2, 7_000_001])(
    'round-trips %s bytes and writes what Buffer writes',
    (n) => {
      const bytes = bytesOf(n, n);
      const text = encodeBase64(bytes);
      const expected = Buffer.from(bytes).toString('base64');
      expect(text).toBe(expected);
      // The encoder of platforms without their own, whatever this one has.
      expect(encodeInSlices(bytes)).toBe(expected);
      expect(Buffer.from(decodeBase64(text)!).equals(bytes)).toBe(true);
    },
  );

  // Offsets 0 to 3 put the text at every alignment of 32-bit stores.
  it.each([0, 1, 2, 3, 5, 3 * 1024 * 1024 + 1].flatMap((n) => [0, 1, 2, 3].map((offset) => [n, offset])))(
    'writes %s bytes as base64 into a byte buffer at offset %s',
    (n, offset) => {
      const bytes = bytesOf(n, 7);
      const out = new Uint8Array(offset + base64Length(n) + 2).fill(0xee);
      expect(writeBase64InJs(bytes, out, offset)).toBe(base64Length(n));
      expect(Buffer.from(out.subarray(offset, offset + base64Length(n))).toString('latin1')).toBe(Buffer.from(bytes).toString('base64'));
      expect([...out.subarray(0, offset), ...out.subarray(offset + base64Length(n))].every((b) => b === 0xee)).toBe(true);
    },
  );

  it.each([
    // Unused bits in the last character before padding are ignored.
    ['non-zero leftover bits before "=="', 'QR==', [0x41]],
    ['non-zero leftover bits before "="', 'QUJ=', [0x41, 0x42]],
    ['every alphabet character', 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/', null],
  ])('accepts %s', (_, text, expected) => {
    const bytes = decodeBase64(text);
    expect(bytes).not.toBeNull();
    if (expected) expect(Array.from(bytes!)).toEqual(expected);
    else expect(Buffer.from(bytes!).equals(Buffer.from(text, 'base64'))).toBe(true);
  });

  it.each([
    ['a length that is not a multiple of 4', 'QUJD='],
    ['missing padding', 'QQ'],
    ['"=" before the last group', 'QQ==QUJD'],
    ['"=" before a letter in the last group', 'QU=D'],
    ['three padding characters', 'Q==='],
    ['four padding characters', '===='],
    ['a space', 'QUJD QUJD  '],
    ['a line break', 'QUJD\nQUJ'],
    ['the URL-safe alphabet', 'ab-_'],
    ['a non-ASCII character', 'QUJé'],
    ['a character whose low byte is in the alphabet', 'QUJ\u0141'],
  ])('refuses %s', (_, text) => {
    expect(decodeBase64(text)).toBeNull();
  });

  // One bad character deep in a long text: the refusal must not depend on
  // where the character sits.
  const long = Buffer.from(bytesOf(100_000, 1)).toString('base64');
  const at = (i: number, c: string) => long.slice(0, i) + c + long.slice(i + 1);
  it.each([
    ['"=" in the middle', at(70_001, '=')],
    ['a NUL character near the start', at(5, '\0')],
    ['a non-ASCII character near the end', at(long.length - 9, 'é')],
    ['a character above U+00FF whose low byte is in the alphabet', at(131_070, '\u0141')],
    ['an unpaired surrogate', at(66_000, '\ud800')],
  ])('refuses a long text with %s', (_, text) => {
    expect(text.length).toBe(long.length);
    expect(decodeBase64(text)).toBeNull();
  });

  // The decoder of a file's bytes follows the text decoder's rules exactly.
  const ascii = (text: string) => Uint8Array.from(Buffer.from(text, 'latin1'));
  const byteTexts = [
    ['', 'QR==', 'QUJ=', 'QUJD', long],
    ['QUJD=', 'QQ', 'QQ==QUJD', 'QU=D', 'Q===', '====', 'QUJD QUJD  ', 'QUJD\nQUJ', 'ab-_', 'QUJ\u00e9', at(70_001, '='), at(5, '\0'), at(131_070, '\u00ff')],
    // A refused character in either half of a group, as the pair table reads them.
    [at(70_000, '-'), at(70_003, '.'), at(4, '\u0080')],
  ].flat();
  const hex = (bytes: Uint8Array | null) => (bytes === null ? null : Buffer.from(bytes).toString('hex'));
  it.each(byteTexts.map((text) => [text.slice(0, 12), text]))('decodes the bytes of %j as the text decoder decodes its text', (_, text) => {
    expect(hex(decodeBase64Bytes(ascii(text)))).toBe(hex(decodeBase64(text)));
  });

  // A picture's data inside a piece of a file starts anywhere in its buffer.
  it.each([1, 2, 3])('decodes bytes that start at place %s of their buffer alike', (offset) => {
    for (const text of byteTexts) {
      const held = new Uint8Array(offset + text.length + 1).fill(0x41);
      held.set(ascii(text), offset);
      expect(hex(decodeBase64Bytes(held.subarray(offset, offset + text.length)))).toBe(hex(decodeBase64(text)));
    }
  });

  // The board reader decodes big pictures into buffers it reuses: every
  // byte must be written, whatever the buffer held, padded ends included.
  it('decodes into an array it is given, overwriting what it held, and into a new one when given none', () => {
    for (const text of byteTexts) {
      const expected = hex(decodeBase64(text));
      let given: Uint8Array | null = null;
      const decoded = decodeBase64Bytes(ascii(text), (size) => {
        return (given = new Uint8Array(size).fill(0xa5));
      });
      expect(hex(decoded)).toBe(expected);
      if (expected !== null && expected.length > 0) expect(decoded).toBe(given);
      expect(hex(decodeBase64Bytes(ascii(text), () => null))).toBe(expected);
    }
  });

  it('decodes an empty text to empty bytes', () => {
    expect(decodeBase64('')).toEqual(new Uint8Array(0));
  });
});

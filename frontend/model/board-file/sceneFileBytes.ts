import { decodeBase64Bytes, writeBase64 } from './base64.ts';
import type { BoardDocument } from '../BoardDocument.ts';
import { IMAGE_DATA_KEY, parseLifted, randomNonce, scenePieces, slotName, type SerializeOptions } from './sceneFile.ts';
import type { SceneRecord } from './SceneRecord.ts';

// The ".kolvex" board file as bytes, for boards of any size: the same file
// as the UTF-8 bytes of serializeScene's text, assembled straight into byte
// chunks, and read straight from the file's bytes, so no string ever holds
// the whole board (an engine's longest string is well below a board of a
// gigabyte of pictures).

/** Bytes per chunk of the written file (the last one may be shorter). */
export const SCENE_CHUNK_BYTES = 8 * 1024 * 1024;

const textEncoder = new TextEncoder();

/**
 * The board file's bytes as a list of chunks, in order; their concatenation
 * is the UTF-8 encoding of serializeScene's text for the same board.
 * (`chunkBytes`, at least 4, is for tests.)
 */
export function serializeSceneBytes(document: BoardDocument, options: SerializeOptions = {}, chunkBytes = SCENE_CHUNK_BYTES): Uint8Array<ArrayBuffer>[] {
  const writer = new ChunkWriter(chunkBytes);
  for (const _ of writeSlices(writer, scenePieces(document, options), Number.MAX_SAFE_INTEGER));
  return writer.finish();
}

/** Picture bytes encoded between two turns of the page (a multiple of 3). */
export const SCENE_SLICE_BYTES = 3 * 1024 * 1024;

/**
 * serializeSceneBytes in slices: between every SCENE_SLICE_BYTES of
 * pictures it waits for `pause` (a turn of the page), so a large board is
 * written without freezing the window. The board is read at once, so the
 * file holds it as it was at the call whatever changes meanwhile (pictures'
 * bytes are never changed in place). `onSlice` is told the
 * picture bytes written so far and in all. (`sliceBytes` is for tests.)
 */
export async function serializeSceneBytesInSlices(
  document: BoardDocument,
  options: SerializeOptions,
  pause: () => Promise<void>,
  onSlice?: (written: number, total: number) => void,
  chunkBytes = SCENE_CHUNK_BYTES,
  sliceBytes = SCENE_SLICE_BYTES,
): Promise<Uint8Array<ArrayBuffer>[]> {
  const pieces = scenePieces(document, options);
  const total = pieces.reduce((sum, piece) => sum + (typeof piece === 'string' ? 0 : piece.length), 0);
  const writer = new ChunkWriter(chunkBytes);
  for (const written of writeSlices(writer, pieces, sliceBytes)) {
    onSlice?.(written, total);
    await pause();
  }
  return writer.finish();
}

/** Writes the pieces, yielding the picture bytes written after each slice. */
function* writeSlices(writer: ChunkWriter, pieces: Array<string | Uint8Array>, sliceBytes: number): Generator<number> {
  let written = 0;
  let sinceYield = 0;
  for (const piece of pieces) {
    if (typeof piece === 'string') {
      writer.text(piece);
      continue;
    }
    // Slices of whole 3-byte groups, so padding comes only at the end.
    for (let from = 0; from < piece.length; ) {
      const to = Math.min(piece.length, from + Math.max(3, sliceBytes - sinceYield - ((sliceBytes - sinceYield) % 3)));
      writer.base64(piece.subarray(from, to));
      written += to - from;
      sinceYield += to - from;
      from = to;
      if (sinceYield >= sliceBytes) {
        sinceYield = 0;
        yield written;
      }
    }
  }
}

/** Fills fixed-size chunks with UTF-8 text and base64. */
class ChunkWriter {
  private readonly chunks: Uint8Array<ArrayBuffer>[] = [];
  private buffer: Uint8Array<ArrayBuffer>;
  private at = 0;

  constructor(private readonly chunkBytes: number) {
    this.buffer = new Uint8Array(chunkBytes);
  }

  text(text: string): void {
    let rest = text;
    for (;;) {
      // encodeInto writes whole characters only, as many as fit.
      const { read, written } = textEncoder.encodeInto(rest, this.buffer.subarray(this.at));
      this.at += written;
      if (read === rest.length) return;
      rest = rest.slice(read);
      this.next();
    }
  }

  base64(bytes: Uint8Array): void {
    let from = 0;
    while (from < bytes.length) {
      // A whole number of 3-byte groups per chunk, so padding can only
      // come at the end of the picture.
      const groups = Math.floor((this.buffer.length - this.at) / 4);
      if (groups === 0) {
        this.next();
        continue;
      }
      const to = Math.min(bytes.length, from + groups * 3);
      this.at += writeBase64(bytes.subarray(from, to), this.buffer, this.at);
      from = to;
    }
  }

  finish(): Uint8Array<ArrayBuffer>[] {
    // A short last chunk is copied so it does not keep a whole chunk's
    // memory alive.
    if (this.at > 0) this.chunks.push(this.at < this.buffer.length / 2 ? this.buffer.slice(0, this.at) : this.buffer.subarray(0, this.at));
    this.buffer = new Uint8Array(0);
    this.at = 0;
    return this.chunks;
  }

  private next(): void {
    if (this.at > 0) this.chunks.push(this.buffer.subarray(0, this.at));
    this.buffer = new Uint8Array(this.chunkBytes);
    this.at = 0;
  }
}

const KEY = Uint8Array.from(IMAGE_DATA_KEY, (c) => c.charCodeAt(0));
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPENING_BRACE = 0x7b;
// The byte-order mark is skipped by hand, so every piece is decoded alike.
const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });

/**
 * Reads and validates a board file's bytes; throws SceneDecodeError. The
 * result and every message are those of parseScene on the bytes decoded
 * as UTF-8 (a leading byte-order mark dropped, invalid sequences replaced).
 */
export function parseSceneBytes(bytes: Uint8Array): SceneRecord {
  const start = bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? 3 : 0;
  // The pictures' base64 is lifted out where the text reader lifts it
  // (`"imageData":"` straight after "{" or ",", up to the next quote) and
  // decoded straight from the bytes; JSON.parse gets only the rest. UTF-8
  // never uses ASCII bytes inside a multi-byte character, and a decoder
  // never swallows one into a replaced sequence, so the ASCII found here
  // sits exactly where the text reader finds it.
  const slots = new Map<string, Uint8Array | null>();
  const pieces: string[] = [];
  let nonce = '';
  let copied = start;
  let at = findKey(bytes, start);
  while (at > start) {
    const before = bytes[at - 1];
    const valueStart = at + KEY.length;
    const valueEnd = bytes.indexOf(QUOTE, valueStart);
    if (valueEnd < 0) break;
    if (before === COMMA || before === OPENING_BRACE) {
      const value = bytes.subarray(valueStart, valueEnd);
      const decoded = decodeBase64Bytes(value);
      // Data that is no canonical base64 is refused by the validator at
      // its place in the reading order. It is lifted too (as a slot
      // without bytes) when it is surely the whole string as JSON reads
      // it (no escape, no control character), so a huge refused picture
      // never becomes a string either.
      if (decoded || isPlainStringContent(value)) {
        nonce ||= randomNonce();
        const slot = slotName(nonce, slots.size);
        slots.set(slot, decoded);
        pieces.push(utf8.decode(bytes.subarray(copied, valueStart)), slot);
        copied = valueEnd;
      }
    }
    at = findKey(bytes, valueEnd);
  }
  pieces.push(utf8.decode(bytes.subarray(copied)));
  return parseLifted(pieces.join(''), slots, () => new TextDecoder().decode(bytes));
}

/** The index of the next `"imageData":"` from `from`, or -1. */
function findKey(bytes: Uint8Array, from: number): number {
  for (let at = bytes.indexOf(QUOTE, from); at >= 0; at = bytes.indexOf(QUOTE, at + 1)) {
    let k = 1;
    while (k < KEY.length && bytes[at + k] === KEY[k]) k++;
    if (k === KEY.length) return at;
  }
  return -1;
}

/** Whether JSON reads these bytes between quotes as they stand. */
function isPlainStringContent(value: Uint8Array): boolean {
  for (let i = 0; i < value.length; i++) {
    if (value[i] < 0x20 || value[i] === BACKSLASH) return false;
  }
  return true;
}

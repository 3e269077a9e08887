import { decodeBase64Bytes, encodeBase64, writeBase64 } from './base64.ts';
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

/**
 * Reads and validates a board file's bytes; throws SceneDecodeError. The
 * result and every message are those of parseScene on the bytes decoded
 * as UTF-8 (a leading byte-order mark dropped, invalid sequences replaced).
 */
export function parseSceneBytes(bytes: Uint8Array): SceneRecord {
  const reader = new SceneBytesReader();
  reader.push(bytes);
  return reader.finish();
}

/** What a reader of pieces is told as it reads. */
export interface SceneBytesReaderOptions {
  /**
   * Hears each picture's bytes as soon as its data has been read, in the
   * order of the file, each in a buffer of its own; the listener may move
   * that buffer away (the record then holds the same, emptied, array).
   */
  onPicture?(bytes: Uint8Array): void;
  /**
   * An array of exactly `size` bytes to decode the next picture into, or
   * null for a new one. It holds that picture only if onPicture hears it
   * next; data that is refused leaves it unused.
   */
  pictureBuffer?(size: number): Uint8Array | null;
}

/**
 * parseSceneBytes over a file given in pieces, in order, as they arrive:
 * the same record and the same messages, without the whole file ever in
 * one array. Each picture is decoded as soon as its data ends, and no
 * piece is kept once read (a picture's data that spans pieces is copied),
 * so a piece's buffer can be filled again at once.
 */
export class SceneBytesReader {
  // The pictures' base64 is lifted out where the text reader lifts it
  // (`"imageData":"` straight after "{" or ",", up to the next quote) and
  // decoded straight from the bytes; JSON.parse gets only the rest. UTF-8
  // never uses ASCII bytes inside a multi-byte character, and a decoder
  // never swallows one into a replaced sequence, so the ASCII found here
  // sits exactly where the text reader finds it.
  private readonly slots = new Map<string, Uint8Array | null>();
  // The text with slot names in place of lifted data, and for each slot
  // what rebuilds its data as written (only a JSON fault's message asks).
  private readonly pieces: string[] = [];
  private readonly written = new Map<string, () => string>();
  private readonly text = new TextDecoder('utf-8', { ignoreBOM: true });
  private nonce = '';
  // The first bytes, until they tell whether a byte-order mark leads.
  private head: number[] | null = [];
  // The byte before the next one, -1 at the start of the text.
  private last = -1;
  // A key's bytes matched so far (0: none), and the byte before its quote.
  private matched = 0;
  private keyBefore = -1;
  // Inside a picture's data, whether it may be lifted, and its bytes from
  // earlier pieces, copied (a piece is never kept once read, so its buffer
  // can be used again) into one array reused from picture to picture.
  private inValue = false;
  private valueLiftable = false;
  private held = new Uint8Array(0);
  private heldLength = 0;
  // A key at the very start stops the lifting, as the whole-text reader's does.
  private stopped = false;

  constructor(private readonly options: SceneBytesReaderOptions = {}) {}

  /** @internal How many pictures' data was lifted so far. */
  get lifted(): number {
    return this.slots.size;
  }

  /** Reads the next piece of the file. */
  push(piece: Uint8Array): void {
    if (this.head) {
      const taken = piece.subarray(0, 3 - this.head.length);
      this.head.push(...taken);
      if (this.head.length === 3) this.startAfterHead(piece.subarray(taken.length));
      return;
    }
    this.read(piece);
  }

  /** The board read from every piece given; throws SceneDecodeError. */
  finish(): SceneRecord {
    if (this.head) this.startAfterHead(new Uint8Array(0));
    if (this.inValue) {
      // Data with no closing quote is text, as written.
      this.emitText(this.held, 0, this.heldLength);
      this.inValue = false;
    }
    this.pieces.push(this.text.decode());
    const written = this.written;
    return parseLifted(this.pieces.join(''), this.slots, () => this.pieces.map((piece) => written.get(piece)?.() ?? piece).join(''));
  }

  private startAfterHead(rest: Uint8Array): void {
    const head = Uint8Array.from(this.head!);
    this.head = null;
    const bom = head.length === 3 && head[0] === 0xef && head[1] === 0xbb && head[2] === 0xbf;
    if (!bom) this.read(head);
    this.read(rest);
  }

  private read(piece: Uint8Array): void {
    let at = 0;
    while (at < piece.length) at = this.inValue ? this.readValue(piece, at) : this.readText(piece, at);
  }

  /** Text from `at`: answers where a picture's data starts, or the end. */
  private readText(piece: Uint8Array, at: number): number {
    let from = at;
    if (this.matched > 0) {
      // A key cut by the end of the last piece.
      let k = this.matched;
      while (k < KEY.length && from < piece.length && piece[from] === KEY[k]) {
        k++;
        from++;
      }
      if (k === KEY.length) return this.startValue(piece, at, from, this.keyBefore);
      if (from === piece.length) {
        this.matched = k;
        return this.emitText(piece, at, from);
      }
      this.matched = 0;
    }
    for (let quote = piece.indexOf(QUOTE, from); quote >= 0; quote = piece.indexOf(QUOTE, quote + 1)) {
      const before = quote > 0 ? piece[quote - 1] : this.last;
      let k = 1;
      while (k < KEY.length && quote + k < piece.length && piece[quote + k] === KEY[k]) k++;
      if (k === KEY.length) return this.startValue(piece, at, quote + k, before);
      if (quote + k === piece.length) {
        this.matched = k;
        this.keyBefore = before;
        break;
      }
    }
    return this.emitText(piece, at, piece.length);
  }

  private emitText(piece: Uint8Array, from: number, to: number): number {
    if (to > from) {
      this.pieces.push(this.text.decode(piece.subarray(from, to), { stream: true }));
      this.last = piece[to - 1];
    }
    return to;
  }

  /** A key ends before `valueStart`: its data is lifted when it may be. */
  private startValue(piece: Uint8Array, at: number, valueStart: number, before: number): number {
    this.matched = 0;
    this.emitText(piece, at, valueStart);
    if (before === -1) this.stopped = true;
    const liftable = !this.stopped && (before === COMMA || before === OPENING_BRACE);
    // Data that is not lifted is read as text; the search for the next key
    // still starts at its closing quote.
    this.inValue = true;
    this.heldLength = 0;
    this.valueLiftable = liftable;
    return valueStart;
  }

  /** A picture's data from `at`: answers where it ends (its closing quote), or the end. */
  private readValue(piece: Uint8Array, at: number): number {
    const end = piece.indexOf(QUOTE, at);
    const to = end < 0 ? piece.length : end;
    if (!this.valueLiftable) {
      if (end >= 0) this.inValue = false;
      return this.emitText(piece, at, to);
    }
    if (end < 0) {
      this.hold(piece.subarray(at, to));
      this.last = piece[piece.length - 1];
      return to;
    }
    this.inValue = false;
    let data = piece.subarray(at, end);
    if (this.heldLength > 0) {
      this.hold(data);
      data = this.held.subarray(0, this.heldLength);
      this.heldLength = 0;
    }
    const decoded = decodeBase64Bytes(data, (size) => this.options.pictureBuffer?.(size) ?? null);
    // Data that is no canonical base64 is refused by the validator at its
    // place in the reading order. It is lifted too (as a slot without
    // bytes) when it is surely the whole string as JSON reads it (no
    // escape, no control character), so a huge refused picture never
    // becomes a string either.
    if (decoded || isPlainStringContent(data)) {
      this.nonce ||= randomNonce();
      const slot = slotName(this.nonce, this.slots.size);
      this.slots.set(slot, decoded);
      this.pieces.push(slot);
      const onPicture = this.options.onPicture;
      this.written.set(
        slot,
        decoded ? (onPicture ? movedBase64(data) : writtenBase64(decoded, data.subarray(Math.max(0, data.length - 4)))) : keptText(data),
      );
      if (data.length > 0) this.last = data[data.length - 1];
      if (decoded && onPicture) onPicture(decoded);
    } else {
      this.emitText(data, 0, data.length);
    }
    return end;
  }

  /** Adds bytes to the held data, growing its array as needed. */
  private hold(bytes: Uint8Array): void {
    const needed = this.heldLength + bytes.length;
    if (needed > this.held.length) {
      const grown = new Uint8Array(Math.max(needed, this.held.length * 2, 64 * 1024));
      grown.set(this.held.subarray(0, this.heldLength));
      this.held = grown;
    }
    this.held.set(bytes, this.heldLength);
    this.heldLength = needed;
  }
}

/** Canonical base64 as written: the bits the decoder ignored live in its last group. */
function writtenBase64(bytes: Uint8Array, lastGroup: Uint8Array): () => string {
  const last = String.fromCharCode(...lastGroup);
  return () => encodeBase64(bytes).slice(0, -4) + last;
}

// Characters kept at each end of a picture's data whose bytes may have
// moved away: a JSON fault's message quotes at most a few characters around
// the fault, which never lies inside canonical base64, so the rest may be
// any base64 of the same length.
const KEPT_BASE64_ENDS = 64;

/** A picture's data as written, for a fault's message, once its bytes may be gone. */
function movedBase64(data: Uint8Array): () => string {
  const head = String.fromCharCode(...data.subarray(0, KEPT_BASE64_ENDS));
  const tail = String.fromCharCode(...data.subarray(Math.max(KEPT_BASE64_ENDS, data.length - KEPT_BASE64_ENDS)));
  const middle = data.length - head.length - tail.length;
  return () => head + 'A'.repeat(middle) + tail;
}

/** A copy of refused data, as text. */
function keptText(data: Uint8Array): () => string {
  const copy = data.slice();
  return () => new TextDecoder('utf-8', { ignoreBOM: true }).decode(copy);
}

/** Whether JSON reads these bytes between quotes as they stand. */
function isPlainStringContent(value: Uint8Array): boolean {
  for (let i = 0; i < value.length; i++) {
    if (value[i] < 0x20 || value[i] === BACKSLASH) return false;
  }
  return true;
}

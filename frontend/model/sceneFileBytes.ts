import { writeBase64 } from './base64.ts';
import type { BoardDocument } from './BoardDocument.ts';
import { scenePieces, type SerializeOptions } from './sceneFile.ts';

// The ".kolvex" board file as bytes, for boards of any size: the same file
// as the UTF-8 bytes of serializeScene's text, but assembled straight into
// byte chunks, so no string ever holds the whole board (an engine's longest
// string is well below a board of a gigabyte of pictures).

/** Bytes per chunk of the written file (the last one may be shorter). */
export const SCENE_CHUNK_BYTES = 8 * 1024 * 1024;

const textEncoder = new TextEncoder();

/**
 * The board file's bytes as a list of chunks, in order; their concatenation
 * is the UTF-8 encoding of serializeScene's text for the same board.
 * (`chunkBytes`, at least 4, is for tests.)
 */
export function serializeSceneBytes(document: BoardDocument, options: SerializeOptions = {}, chunkBytes = SCENE_CHUNK_BYTES): Uint8Array[] {
  const writer = new ChunkWriter(chunkBytes);
  for (const piece of scenePieces(document, options)) {
    if (typeof piece === 'string') writer.text(piece);
    else writer.base64(piece);
  }
  return writer.finish();
}

/** Fills fixed-size chunks with UTF-8 text and base64. */
class ChunkWriter {
  private readonly chunks: Uint8Array[] = [];
  private buffer: Uint8Array;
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

  finish(): Uint8Array[] {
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

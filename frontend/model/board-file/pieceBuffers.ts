// The buffers a big file is read into, piece by piece, for the board
// reader's worker. Fresh memory is slow to touch the first time (a page
// fault per 4 KB); the worker hands each piece back once read, so a read
// fills the same few buffers over and over and its turns stay short.

/** The bytes of one piece of a read. */
export const PIECE_BYTES = 1024 * 1024;

/** Spare buffers kept between reads: the pieces one read has in flight, and one more. */
const MAX_SPARE = 5;
const spare: Uint8Array<ArrayBuffer>[] = [];

/** A buffer of PIECE_BYTES to read a piece into: a spare one when there is one. */
export function takePieceBuffer(): Uint8Array<ArrayBuffer> {
  return spare.pop() ?? new Uint8Array(PIECE_BYTES);
}

/** Keeps a piece's buffer for the next piece, once nothing uses it. */
export function givePieceBuffer(buffer: ArrayBufferLike): void {
  if (buffer instanceof ArrayBuffer && buffer.byteLength === PIECE_BYTES && spare.length < MAX_SPARE) spare.push(new Uint8Array(buffer));
}

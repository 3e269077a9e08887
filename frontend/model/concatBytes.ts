/** The parts' bytes one after another in a new array. */
export function concatBytes(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** Bytes copied between two turns of the page in concatBytesInTurns. */
export const COPY_SLICE_BYTES = 8 * 1024 * 1024;

/**
 * concatBytes for large files: copies at most `sliceBytes` between two
 * waits for `pause` (a turn of the page), so a copy of hundreds of
 * megabytes never holds the page at once. The bytes go into the start of
 * `into` where given (at least as long as the parts), else a new array.
 */
export async function concatBytesInTurns(
  parts: Uint8Array[],
  pause: () => Promise<void>,
  sliceBytes = COPY_SLICE_BYTES,
  into?: Uint8Array<ArrayBuffer>,
): Promise<Uint8Array<ArrayBuffer>> {
  const total = parts.reduce((n, p) => n + p.length, 0);
  if (into && into.length < total) throw new RangeError('concatBytesInTurns: the target is shorter than the parts');
  const out = into ? into.subarray(0, total) : new Uint8Array(total);
  let at = 0;
  let sinceTurn = 0;
  for (const p of parts) {
    for (let from = 0; from < p.length; ) {
      if (sinceTurn >= sliceBytes) {
        await pause();
        sinceTurn = 0;
      }
      const to = Math.min(p.length, from + sliceBytes - sinceTurn);
      out.set(p.subarray(from, to), at);
      at += to - from;
      sinceTurn += to - from;
      from = to;
    }
  }
  return out;
}

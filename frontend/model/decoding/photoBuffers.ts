// Buffers the decode workers gave back after a photo's bytes had served
// them, taken again for the next photo's copy. Memory the page has not
// touched yet costs it a page fault per 4 KiB: on a loaded machine a copy
// of 3.4 MB into a new buffer took the page 30-120 ms, into a used one
// under 2 ms. Kept within a bound and only for a while: an idle page gives
// the memory back.

/** Bytes of spare buffers kept at most. */
export const PHOTO_BUFFERS_KEPT_BYTES = 64 * 1024 * 1024;

/** A buffer smaller than this is not worth keeping: a small picture's copy costs little. */
export const PHOTO_BUFFER_MIN_BYTES = 1024 * 1024;

/** Milliseconds without a buffer given or taken after which the kept ones go. */
export const PHOTO_BUFFERS_HOLD_MS = 3_000;

export interface PhotoBuffersOptions {
  maxBytes?: number;
  /** Buffers smaller than this are not kept: PHOTO_BUFFER_MIN_BYTES by default. */
  minBytes?: number;
  holdMs?: number;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/**
 * Where the copies of a picture's file made for its decode are charged
 * while they live: the window's picture budget, which takes each as a
 * picture it may not evict.
 */
export interface FileCopyCharges {
  add(token: object, bytes: number, evict: null): void;
  remove(token: object): void;
}

export class PhotoBuffers {
  // Oldest first.
  private spare: ArrayBuffer[] = [];
  private readonly charged = new Map<ArrayBuffer, FileCopyCharges>();
  private timer: unknown = null;
  private readonly options: Required<PhotoBuffersOptions>;

  constructor(options: PhotoBuffersOptions = {}) {
    this.options = {
      maxBytes: PHOTO_BUFFERS_KEPT_BYTES,
      minBytes: PHOTO_BUFFER_MIN_BYTES,
      holdMs: PHOTO_BUFFERS_HOLD_MS,
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      ...options,
    };
  }

  /**
   * An array of exactly `length` bytes: the start of the smallest kept
   * buffer that holds it and is at most twice as long (used), else a new one.
   */
  take(length: number): { into: Uint8Array<ArrayBuffer>; isUsed: boolean } {
    let best = -1;
    this.spare.forEach((buffer, i) => {
      if (buffer.byteLength >= length && buffer.byteLength <= 2 * length && (best < 0 || buffer.byteLength < this.spare[best].byteLength)) best = i;
    });
    if (best < 0) return { into: new Uint8Array(length), isUsed: false };
    const [buffer] = this.spare.splice(best, 1);
    this.uncharge(buffer);
    this.rearm();
    return { into: new Uint8Array(buffer, 0, length), isUsed: true };
  }

  /** Keeps a buffer no one else uses any more, charged to `charges` while kept, the oldest going past the bound. */
  give(buffer: ArrayBuffer, charges?: FileCopyCharges): void {
    if (buffer.byteLength < this.options.minBytes || buffer.byteLength > this.options.maxBytes) return;
    this.spare.push(buffer);
    if (charges) {
      this.charged.set(buffer, charges);
      charges.add(buffer, buffer.byteLength, null);
    }
    let total = this.keptBytes;
    while (total > this.options.maxBytes) {
      const oldest = this.spare.shift()!;
      this.uncharge(oldest);
      total -= oldest.byteLength;
    }
    this.rearm();
  }

  get keptBytes(): number {
    return this.spare.reduce((n, buffer) => n + buffer.byteLength, 0);
  }

  clear(): void {
    for (const buffer of this.spare) this.uncharge(buffer);
    this.spare = [];
    if (this.timer !== null) this.options.clearTimer(this.timer);
    this.timer = null;
  }

  private uncharge(buffer: ArrayBuffer): void {
    this.charged.get(buffer)?.remove(buffer);
    this.charged.delete(buffer);
  }

  private rearm(): void {
    if (this.timer !== null) this.options.clearTimer(this.timer);
    this.timer = this.spare.length > 0 ? this.options.setTimer(() => this.clear(), this.options.holdMs) : null;
  }
}

/** The page's spare buffers, shared by every decode worker. */
export const photoBuffers = new PhotoBuffers();

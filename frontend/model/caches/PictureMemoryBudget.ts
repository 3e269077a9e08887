// One bound on the bytes of every picture a board window derives from its
// pictures' bytes: thumbnails, full-resolution decodes, reduced copies, grey
// copies and animation frames. The least recently drawn goes first, whoever
// owns it; what the latest drawing used stays while it is on screen, so a
// board larger than the budget never evicts and rebuilds within one frame.
// Pure: the owners hold the pictures and release them when told.

const MIB = 1024 * 1024;

/** The budget when the machine's memory is unknown. */
export const PICTURE_BUDGET_DEFAULT_BYTES = 512 * MIB;
/** No machine gets less. */
export const PICTURE_BUDGET_MIN_BYTES = 256 * MIB;
/** No machine gets more: one window should not hold more than this. */
export const PICTURE_BUDGET_MAX_BYTES = 1536 * MIB;

/**
 * The budget for a machine with deviceMemoryGiB of memory (undefined or
 * not positive when unknown): an eighth of it within the floor and ceiling.
 */
export function pictureBudgetBytes(deviceMemoryGiB: number | undefined): number {
  if (deviceMemoryGiB === undefined || !(deviceMemoryGiB > 0) || !Number.isFinite(deviceMemoryGiB)) return PICTURE_BUDGET_DEFAULT_BYTES;
  const share = (deviceMemoryGiB * 1024 * MIB) / 8;
  return Math.min(PICTURE_BUDGET_MAX_BYTES, Math.max(PICTURE_BUDGET_MIN_BYTES, Math.round(share)));
}

/** Bytes of a width × height picture of 4 bytes a pixel. */
export function pictureBytes(width: number, height: number): number {
  return Math.max(0, Math.round(width)) * Math.max(0, Math.round(height)) * 4;
}

interface Charge {
  bytes: number;
  // Null for a picture that cannot be made again: it counts against the
  // budget but is never evicted.
  evict: (() => void) | null;
  usedInFrame: number;
  /** When it was last used, on the account's own clock. */
  lastUsed: number;
}

/**
 * A least-recently-drawn account of a window's derived pictures. A use is
 * a stamp, not a move in a list: a drawing touches every picture it draws,
 * and moving entries of a large map on every touch costs more than the
 * drawing in WebKitGTK.
 */
export class PictureMemoryBudget {
  private readonly charges = new Map<object, Charge>();
  // Each charge is also kept on its picture under this budget's own key: a
  // drawing of 2,000 pictures touches each, and a map lookup per touch was
  // a fifth of the drawing's own work. Pictures that take no property are
  // found in the map.
  private readonly slot = Symbol('charge');
  private used = 0;
  private frame = 0;
  private clock = 0;
  // Bytes that may be evicted, and those of them the current drawing uses.
  private evictable = 0;
  private evictableInFrame = 0;
  // Candidates for eviction in this drawing, least recently used first:
  // sorted once per drawing; what has gone or been used since is skipped.
  private queue: [object, Charge][] | null = null;
  private queueAt = 0;

  constructor(readonly maxBytes: number = PICTURE_BUDGET_DEFAULT_BYTES) {}

  /** Bytes currently charged. */
  get usedBytes(): number {
    return this.used;
  }

  /** Number of pictures charged. */
  get count(): number {
    return this.charges.size;
  }

  /** The number of the drawing under way (or last made). */
  get currentFrame(): number {
    return this.frame;
  }

  /** Starts a new drawing: what the previous one used may now go. */
  beginFrame(): void {
    this.frame++;
    this.evictableInFrame = 0;
    this.queue = null;
  }

  /**
   * Charges a newly made picture as the most recently used (and used in the
   * current drawing), then evicts the least recently used others that the
   * current drawing has not used until within budget. evict null marks a
   * picture that is never evicted. The new one itself is never evicted here:
   * it was made for what is on screen.
   */
  add(token: object, bytes: number, evict: (() => void) | null = null): void {
    this.charge(token, bytes, evict, true);
  }

  /**
   * Charges a picture made ahead of any drawing (the thumbnails of a board
   * being opened): the most recently used, but not used by the current
   * drawing, so it may itself go once the older ones have gone. Then evicts
   * as add does.
   */
  addAhead(token: object, bytes: number, evict: () => void): void {
    this.charge(token, bytes, evict, false);
  }

  /**
   * Evicts the least recently used pictures that the current drawing has
   * not used until within budget. Called after a drawing: what it drew
   * stays, whatever was charged while nothing was drawn may go.
   */
  trim(): void {
    if (this.used > this.maxBytes && this.evictable > this.evictableInFrame) this.shrink();
  }

  private charge(token: object, bytes: number, evict: (() => void) | null, drawn: boolean): void {
    this.remove(token);
    const charge: Charge = { bytes, evict, usedInFrame: drawn ? this.frame : -1, lastUsed: ++this.clock };
    this.charges.set(token, charge);
    this.keepOn(token, charge);
    this.used += bytes;
    if (evict) {
      this.evictable += bytes;
      if (drawn) this.evictableInFrame += bytes;
      // The newest of all: a queue made earlier in this drawing stays in order.
      else if (this.queue) this.queue.push([token, charge]);
    }
    this.shrink();
  }

  /** Marks a picture as used by the current drawing. */
  touch(token: object): void {
    const charge = (token as Record<symbol, Charge | undefined>)[this.slot] ?? this.charges.get(token);
    if (!charge) return;
    charge.lastUsed = ++this.clock;
    if (charge.usedInFrame === this.frame) return;
    charge.usedInFrame = this.frame;
    if (charge.evict) this.evictableInFrame += charge.bytes;
  }

  /** Forgets a picture its owner has released by itself; its evict is not called. */
  remove(token: object): void {
    const charge = this.charges.get(token);
    if (!charge) return;
    this.forget(token, charge);
  }

  /**
   * Whether a picture of bytes could be added without going over budget,
   * counting what could be evicted (anything the current drawing has not
   * used). A cache that only saves work, such as the reduced copies, asks
   * first and does without when the answer is no.
   */
  canFit(bytes: number): boolean {
    return this.used - (this.evictable - this.evictableInFrame) + bytes <= this.maxBytes;
  }

  // Hidden, so the picture reads and compares as before.
  private keepOn(token: object, charge: Charge | undefined): void {
    const held = token as Record<symbol, Charge | undefined>;
    if (Object.prototype.hasOwnProperty.call(held, this.slot)) {
      held[this.slot] = charge;
      return;
    }
    if (!charge || !Object.isExtensible(token)) return;
    Object.defineProperty(token, this.slot, { value: charge, writable: true, enumerable: false, configurable: true });
  }

  private forget(token: object, charge: Charge): void {
    this.charges.delete(token);
    this.keepOn(token, undefined);
    this.used -= charge.bytes;
    if (charge.evict) {
      this.evictable -= charge.bytes;
      if (charge.usedInFrame === this.frame) this.evictableInFrame -= charge.bytes;
    }
  }

  private shrink(): void {
    if (this.used <= this.maxBytes) return;
    if (!this.queue) {
      this.queue = [];
      for (const entry of this.charges) if (entry[1].evict && entry[1].usedInFrame !== this.frame) this.queue.push(entry);
      this.queue.sort((a, b) => a[1].lastUsed - b[1].lastUsed);
      this.queueAt = 0;
    }
    const queue = this.queue;
    while (this.used > this.maxBytes && this.queueAt < queue.length) {
      const [token, charge] = queue[this.queueAt++];
      // Gone since, or used in this drawing after the queue was made.
      if (this.charges.get(token) !== charge || charge.usedInFrame === this.frame) continue;
      this.forget(token, charge);
      charge.evict!();
    }
  }
}

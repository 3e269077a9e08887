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
  // Null for a picture that cannot be made again at once (a thumbnail):
  // it counts against the budget but is never evicted.
  evict: (() => void) | null;
  usedInFrame: number;
}

/** A least-recently-drawn account of a window's derived pictures. */
export class PictureMemoryBudget {
  private readonly charges = new Map<object, Charge>();
  private used = 0;
  private frame = 0;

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
  }

  /**
   * Charges a newly made picture as the most recently used (and used in the
   * current drawing), then evicts the least recently used others that the
   * current drawing has not used until within budget. evict null marks a
   * picture that is never evicted. The new one itself is never evicted here.
   */
  add(token: object, bytes: number, evict: (() => void) | null = null): void {
    this.remove(token);
    this.charges.set(token, { bytes, evict, usedInFrame: this.frame });
    this.used += bytes;
    this.shrink();
  }

  /** Marks a picture as used by the current drawing. */
  touch(token: object): void {
    const charge = this.charges.get(token);
    if (!charge) return;
    charge.usedInFrame = this.frame;
    this.charges.delete(token);
    this.charges.set(token, charge);
  }

  /** Forgets a picture its owner has released by itself; its evict is not called. */
  remove(token: object): void {
    const charge = this.charges.get(token);
    if (!charge) return;
    this.charges.delete(token);
    this.used -= charge.bytes;
  }

  /**
   * Whether a picture of bytes could be added without going over budget,
   * counting what could be evicted (anything the current drawing has not
   * used). A cache that only saves work, such as the reduced copies, asks
   * first and does without when the answer is no.
   */
  canFit(bytes: number): boolean {
    if (this.used + bytes <= this.maxBytes) return true;
    let freeable = 0;
    for (const charge of this.charges.values()) {
      if (charge.evict && charge.usedInFrame !== this.frame) {
        freeable += charge.bytes;
        if (this.used - freeable + bytes <= this.maxBytes) return true;
      }
    }
    return false;
  }

  private shrink(): void {
    if (this.used <= this.maxBytes) return;
    for (const [token, charge] of this.charges) {
      if (this.used <= this.maxBytes) break;
      if (!charge.evict || charge.usedInFrame === this.frame) continue;
      this.charges.delete(token);
      this.used -= charge.bytes;
      charge.evict();
    }
  }
}

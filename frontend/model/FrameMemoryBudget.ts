// One bound on the memory of every decoded animation frame of a page. Each
// item keeps up to 12 frames and 240 filmstrip frames (about 26 MB), and
// deleted pictures stay cached so undo shows them at once, so without a
// bound a long session grows without end. The least recently used frame
// goes first, whoever owns it; frames re-decode on demand. Pure.

/** Bytes of decoded frames kept at most across all frame caches of a page. */
export const FRAME_MEMORY_BUDGET_BYTES = 128 * 1024 * 1024;

interface Charge {
  bytes: number;
  evict: () => void;
}

/** A least-recently-used account of frame memory shared by frame caches. */
export class FrameMemoryBudget {
  private readonly charges = new Map<object, Charge>();
  private used = 0;

  constructor(readonly maxBytes: number = FRAME_MEMORY_BUDGET_BYTES) {}

  /** Bytes currently charged. */
  get usedBytes(): number {
    return this.used;
  }

  /** Number of frames charged. */
  get count(): number {
    return this.charges.size;
  }

  /**
   * Charges a newly stored frame as the most recently used, then evicts the
   * least recently used others (calling their evict) until within budget.
   * The new frame itself is never evicted here, so the one just decoded can
   * always be shown.
   */
  add(token: object, bytes: number, evict: () => void): void {
    this.remove(token);
    this.charges.set(token, { bytes, evict });
    this.used += bytes;
    for (const [other, charge] of this.charges) {
      if (this.used <= this.maxBytes) break;
      if (other === token) continue;
      this.charges.delete(other);
      this.used -= charge.bytes;
      charge.evict();
    }
  }

  /** Marks a frame as just used. */
  touch(token: object): void {
    const charge = this.charges.get(token);
    if (!charge) return;
    this.charges.delete(token);
    this.charges.set(token, charge);
  }

  /** Drops a frame its owner has removed by itself; its evict is not called. */
  remove(token: object): void {
    const charge = this.charges.get(token);
    if (!charge) return;
    this.charges.delete(token);
    this.used -= charge.bytes;
  }
}

/** The budget shared by the frame caches of this page. */
export const pageFrameMemory = new FrameMemoryBudget();

// One Blob per picture's bytes, made once and kept for the next decodes of
// the same picture: making a Blob copies the whole bytes on the page, and a
// photo decoded at a new size on every zoom level change was copied each
// time (165-533 ms of the page's time over a few crossings). A Blob goes to
// a decode worker without a copy. Kept least recently used first, within a
// bound, so a big board never holds a second copy of all its pictures.

/** Bytes of Blobs kept for decodes still to come. */
export const PICTURE_BLOBS_KEPT_BYTES = 96 * 1024 * 1024;

/** Blobs of pictures' bytes by the bytes' identity; the bytes themselves are never kept alive here. */
export class PictureBlobs {
  private readonly byBytes = new WeakMap<Uint8Array, Blob>();
  // The kept Blobs, least recently used first: a use moves one to the end.
  private readonly order = new Map<Blob, WeakRef<Uint8Array> | null>();
  private bytes = 0;
  /** Blobs made so far, for tests. */
  made = 0;

  constructor(private readonly maxBytes = PICTURE_BLOBS_KEPT_BYTES) {}

  /** The Blob of these bytes of the given media type: the kept one, else a new one. */
  blobOf(bytes: Uint8Array, type: string): Blob {
    const held = this.kept(bytes, type);
    if (held) return held;
    const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
    this.made++;
    this.keep(bytes, blob);
    return blob;
  }

  /** The kept Blob of these bytes of the given media type (a use), or null. */
  kept(bytes: Uint8Array, type: string): Blob | null {
    const held = this.byBytes.get(bytes);
    if (!held || !this.order.has(held)) return null;
    if (held.type !== type || held.size !== bytes.byteLength) {
      this.forget(held);
      return null;
    }
    const ref = this.order.get(held) ?? null;
    this.order.delete(held);
    this.order.set(held, ref);
    return held;
  }

  /**
   * Keeps a Blob made elsewhere of these bytes (a decode worker's, made
   * off the page) for the next decodes, in place of any kept before.
   */
  keep(bytes: Uint8Array, blob: Blob): void {
    if (blob.size !== bytes.byteLength) return;
    const held = this.byBytes.get(bytes);
    if (held) this.forget(held);
    if (blob.size > this.maxBytes) return;
    this.byBytes.set(bytes, blob);
    this.order.set(blob, typeof WeakRef === 'function' ? new WeakRef(bytes) : null);
    this.bytes += blob.size;
    for (const oldest of this.order.keys()) {
      if (this.bytes <= this.maxBytes) break;
      this.forget(oldest);
    }
  }

  /** Whether a Blob of these bytes is kept. */
  has(bytes: Uint8Array): boolean {
    const held = this.byBytes.get(bytes);
    return !!held && this.order.has(held);
  }

  /** Lets every kept Blob go (a board closed or replaced). */
  clear(): void {
    for (const blob of [...this.order.keys()]) this.forget(blob);
  }

  /** Bytes of the Blobs kept. */
  get keptBytes(): number {
    return this.bytes;
  }

  private forget(blob: Blob): void {
    if (!this.order.has(blob)) return;
    const bytes = this.order.get(blob)?.deref();
    if (bytes && this.byBytes.get(bytes) === blob) this.byBytes.delete(bytes);
    this.order.delete(blob);
    this.bytes -= blob.size;
  }
}

/** The page's kept Blobs, shared by every decode. */
export const pictureBlobs = new PictureBlobs();

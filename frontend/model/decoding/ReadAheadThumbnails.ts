// A board file of big photos takes seconds to read, and its thumbnails as
// long again to decode. Its pictures arrive one by one as the file is read,
// so their thumbnails start then, in the decode pool's turns, and the board
// takes them once it is built. Those not started by then are given up, so
// the board asks for them in its own order (the opening view first). Fewer
// run at once than the pool has lanes: the file's reader and the page need
// cores of their own meanwhile, or the board shows later.
import { DecodePriority, type DecodeScheduler } from './DecodeScheduler.ts';
import type { DecodedImage } from './DecodedImage.ts';

export interface ReadAheadThumbnailsOptions {
  /** The window's decode pool; a read-ahead decode waits for its turn there as a board's own does. */
  scheduler: DecodeScheduler;
  /** Makes a picture's thumbnail. */
  decode(bytes: Uint8Array): Promise<DecodedImage>;
  /** What a decode of these bytes holds while it runs. */
  holdBytes(bytes: Uint8Array): number;
  /** What the thumbnail of these bytes holds once made. */
  thumbnailBytes(bytes: Uint8Array): number;
  /** Read-ahead decodes at once, at least 1. */
  maxRunning: number;
  /**
   * Bytes of thumbnails made ahead that the read may hold before its board
   * takes them: pictures beyond wait for the board.
   */
  maxBytes: number;
}

/** Why a read-ahead decode given up before its turn ends at its turn. */
const GIVEN_UP = 'thumbnail given up before its turn';

interface ReadAhead {
  started: boolean;
  givenUp: boolean;
  decode: Promise<DecodedImage>;
  /** Hands it to the pool. */
  ask(): void;
}

/** The thumbnails of one board file's pictures, started as the file is read. */
export class ReadAheadThumbnails {
  private readonly decodes = new Map<Uint8Array, ReadAhead>();
  private heldBytes = 0;
  private isDropped = false;
  // Those not yet handed to the pool, in the order read, from `head` on (one
  // given up stays until its turn passes); and how many handed are not ended.
  private waiting: ReadAhead[] = [];
  private head = 0;
  private asked = 0;

  constructor(private readonly options: ReadAheadThumbnailsOptions) {}

  /** Thumbnails asked for and not yet taken or dropped. */
  get pending(): number {
    return this.decodes.size;
  }

  /** A picture just read: its thumbnail starts when the pool gives it a turn. */
  add(bytes: Uint8Array): void {
    if (this.isDropped || this.decodes.has(bytes)) return;
    const cost = this.options.thumbnailBytes(bytes);
    if (this.heldBytes + cost > this.options.maxBytes) return;
    this.heldBytes += cost;
    let ask!: () => void;
    const handed = new Promise<void>((resolve) => (ask = resolve));
    const ahead: ReadAhead = { started: false, givenUp: false, decode: Promise.resolve(null as unknown as DecodedImage), ask };
    ahead.decode = handed.then(() =>
      this.options.scheduler.run(this.options.holdBytes(bytes), DecodePriority.fill, () => {
        if (ahead.givenUp) return Promise.reject(new Error(GIVEN_UP));
        ahead.started = true;
        return this.options.decode(bytes);
      }),
    );
    // Its taker hears a failure; one never taken fails unheard.
    ahead.decode.catch(() => {});
    ahead.decode.finally(() => {
      this.asked--;
      this.pump();
    }).catch(() => {});
    this.decodes.set(bytes, ahead);
    this.waiting.push(ahead);
    this.pump();
  }

  private pump(): void {
    while (this.asked < Math.max(1, this.options.maxRunning) && this.head < this.waiting.length) {
      const next = this.waiting[this.head++];
      if (this.head === this.waiting.length) {
        this.waiting = [];
        this.head = 0;
      }
      if (next.givenUp) continue;
      this.asked++;
      next.ask();
    }
  }

  /**
   * The thumbnail of these bytes when it has started, for the caller to
   * keep (or close); undefined when it was never asked for or had not
   * started, and the caller decodes it in its own turn.
   */
  take(bytes: Uint8Array): Promise<DecodedImage> | undefined {
    const ahead = this.decodes.get(bytes);
    if (!ahead) return undefined;
    this.decodes.delete(bytes);
    if (ahead.started) return ahead.decode;
    ahead.givenUp = true;
    return undefined;
  }

  /**
   * Ends the read-ahead: nothing more is asked, those still waiting never
   * start, and thumbnails not taken are closed as they come.
   */
  drop(): void {
    this.isDropped = true;
    for (const ahead of this.decodes.values()) {
      ahead.givenUp = true;
      ahead.decode.then(
        (decoded) => decoded.close(),
        () => {},
      );
    }
    this.decodes.clear();
    this.waiting = [];
    this.head = 0;
  }
}

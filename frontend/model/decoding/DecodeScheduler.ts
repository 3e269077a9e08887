// Thumbnail decodes of one window run side by side, as many as the machine
// has spare cores, in the order they were asked for within their priority.
// Each decode holds its picture's whole pixels in a worker while it runs,
// so the decodes in flight are also bounded by bytes: one that would pass
// the bound waits until others end (alone it always runs, or a picture
// larger than the bound would never decode). A small picture takes only a
// share of a lane: a board of thousands of tiny pictures spent its time on
// a message to a worker and back for each, so many run at once and their
// worker takes them in one message.

/** How urgently a decode is wanted: lower runs first; equal ones in the order asked. */
export const DecodePriority = {
  /** A picture the user just added or a drawing asked for again. */
  now: 0,
  /** A picture of a board being filled in. */
  fill: 1,
} as const;
export type DecodePriority = (typeof DecodePriority)[keyof typeof DecodePriority];

export interface DecodeSchedulerOptions {
  /** Decodes that run at once; at least 1. */
  maxRunning: number;
  /** Bytes the decodes in flight may hold together. */
  maxBytesInFlight: number;
  /** A decode holding at most this many bytes is small; none is by default. */
  smallBytes?: number;
  /** Small decodes that share one lane; 1 by default. */
  smallPerLane?: number;
}

/** Bytes a small picture's decode holds: 256 × 256 pixels. */
export const SMALL_DECODE_BYTES = 256 * 256 * 4;

/** Small decodes that share one lane. */
export const SMALL_DECODES_PER_LANE = 32;

interface Job {
  bytes: number;
  /** Shares of a lane it takes while it runs. */
  shares: number;
  priority: DecodePriority;
  order: number;
  start(): void;
}

/**
 * Decode workers the machine can give a window: one core less than it has
 * (the page keeps one), at least one.
 */
export function decodeWorkerCount(hardwareConcurrency: number | undefined): number {
  const cores = typeof hardwareConcurrency === 'number' && Number.isFinite(hardwareConcurrency) ? Math.floor(hardwareConcurrency) : 2;
  return Math.max(1, cores - 1);
}

/** Runs decodes with a bound on how many run and how many bytes they hold. */
export class DecodeScheduler {
  // Waiting jobs from `head` on: taking the first of thousands by shifting
  // the array would move all the others each time.
  private queue: Job[] = [];
  private head = 0;
  private running = 0;
  // Lane shares taken by the decodes running: a lane is smallPerLane shares.
  private sharesInUse = 0;
  private bytesInFlight = 0;
  private nextOrder = 0;
  private readonly maxShares: number;
  private readonly maxBytesInFlight: number;
  private readonly smallBytes: number;
  private readonly sharesPerLane: number;

  constructor(options: DecodeSchedulerOptions) {
    this.sharesPerLane = Math.max(1, Math.floor(options.smallPerLane ?? 1));
    this.maxShares = Math.max(1, Math.floor(options.maxRunning)) * this.sharesPerLane;
    this.maxBytesInFlight = Math.max(0, options.maxBytesInFlight);
    this.smallBytes = Math.max(0, options.smallBytes ?? 0);
  }

  /** Decodes running now. */
  get active(): number {
    return this.running;
  }

  /** Decodes waiting for their turn. */
  get waiting(): number {
    return this.queue.length - this.head;
  }

  /**
   * Runs task when its turn comes; `bytes` is what it holds while it runs.
   * The answer is the task's.
   */
  run<T>(bytes: number, priority: DecodePriority, task: () => Promise<T>): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const held = Math.max(0, bytes);
      const job: Job = {
        bytes: held,
        shares: held <= this.smallBytes ? 1 : this.sharesPerLane,
        priority,
        order: this.nextOrder++,
        start: () => {
          this.running++;
          this.sharesInUse += job.shares;
          this.bytesInFlight += job.bytes;
          let settled: Promise<T>;
          try {
            settled = task();
          } catch (error) {
            settled = Promise.reject(error);
          }
          settled
            .finally(() => {
              this.running--;
              this.sharesInUse -= job.shares;
              this.bytesInFlight -= job.bytes;
              this.pump();
            })
            .then(resolve, reject);
        },
      };
      this.insert(job);
      this.pump();
    });
  }

  // Kept sorted by priority, then order: a fill of thousands is asked in
  // one go, and what comes later must only go before it when more urgent.
  private insert(job: Job): void {
    let at = this.queue.length;
    while (at > this.head && this.queue[at - 1].priority > job.priority) at--;
    this.queue.splice(at, 0, job);
  }

  private pump(): void {
    while (this.head < this.queue.length) {
      const next = this.queue[this.head];
      if (this.running > 0 && this.sharesInUse + next.shares > this.maxShares) return;
      if (this.running > 0 && this.bytesInFlight + next.bytes > this.maxBytesInFlight) return;
      this.head++;
      if (this.head === this.queue.length) {
        this.queue = [];
        this.head = 0;
      } else if (this.head >= 1024 && this.head * 2 >= this.queue.length) {
        this.queue = this.queue.slice(this.head);
        this.head = 0;
      }
      next.start();
    }
  }
}

// Inside the host the window can miss Shift key events while a card turns,
// so the rotation asks the host for the physical Shift key once per frame.

/** The view facts and effects the poll uses. */
export interface ShiftPollOptions {
  /** The host's answer to "rotation_shift_state": true, false, or null when the window is not in front. */
  queryShift: () => Promise<unknown>;
  requestFrame: (callback: () => void) => void;
  /** Whether the rotation that started the poll still runs and the view lives. */
  isCurrent: () => boolean;
  /** The count of Shift key events seen during drags. */
  shiftKeyRevision: () => number;
  /** A fresh answer: it becomes the keyboard's Shift. */
  onShift: (shift: boolean) => void;
}

/**
 * Polls until the rotation ends, the view is disposed or a call fails.
 * Calls never overlap: the next one is asked for only after the answer.
 */
export class ShiftPoll {
  private readonly options: ShiftPollOptions;
  private stopped = false;

  constructor(options: ShiftPollOptions) {
    this.options = options;
  }

  /** Starts polling from the next frame. */
  start(): void {
    this.options.requestFrame(() => void this.tick());
  }

  /** Whether polling has ended. */
  get isStopped(): boolean {
    return this.stopped;
  }

  private async tick(): Promise<void> {
    const options = this.options;
    if (!options.isCurrent()) {
      this.stopped = true;
      return;
    }
    const revision = options.shiftKeyRevision();
    let answer: unknown;
    try {
      answer = await options.queryShift();
    } catch {
      this.stopped = true;
      return;
    }
    if (!options.isCurrent()) {
      this.stopped = true;
      return;
    }
    // A Shift key event since the call was made is newer than the answer.
    if (typeof answer === 'boolean' && options.shiftKeyRevision() === revision) options.onShift(answer);
    options.requestFrame(() => void this.tick());
  }
}

// Decides whether a board window may close (or its board be replaced) while
// the board has unsaved changes. One decision runs at a time: a second close
// request while the user is being asked gets the first one's outcome and
// never a second dialog.

import { assertNever } from '../board/Interaction.ts';

/** How a close decision ended. */
export type CloseOutcome = 'clean' | 'saved' | 'discarded' | 'cancelled' | 'save-failed';

/** The user's answer to the close dialog. */
export type CloseChoice = 'save' | 'discard' | 'cancel';

/** The answer to a close request made while a save has not answered for a while. */
export type HungSaveChoice = 'wait' | 'close';

/** What the guard needs of its window and board. */
export interface CloseGuardHost {
  /** Finishes a note being edited, so that its text counts as a change. */
  commit(): void;
  /** Whether the board has unsaved changes. */
  isDirty(): boolean;
  /** Saves the board to its file; true when written and recorded. */
  save(): Promise<boolean>;
  /** Asks the user whether to save. */
  prompt(): Promise<CloseChoice>;
  /** Called when the user chose not to save. */
  discard?(): void;
}

/** What a close request needs beyond the decision. */
export interface CloseRequestOptions {
  /** Closes the window for good; false or a failure when it stayed open. */
  closeWindow(): Promise<boolean>;
  /** Marks the board clean before a close the user agreed to lose changes for. */
  markClean?(): void;
  /** Marks the board changed again when that close did not happen. */
  markDirty?(): void;
  /** Asks whether to close although a save has not answered yet. */
  askCloseDuringSave?(): Promise<HungSaveChoice>;
}

/** How one close request ended. */
export interface CloseRequestResult {
  outcome: CloseOutcome;
  isClosed: boolean;
}

export interface CloseGuardOptions {
  host: CloseGuardHost;
  /** The clock of the hung-save test; `Date.now` unless a test controls time. */
  now?: () => number;
  /** How long a save may run before a further close request offers to stop waiting. */
  hungSaveMs?: number;
}

/** A save that has not answered within this time lets a further close request offer to close anyway. */
export const HUNG_SAVE_MS = 4000;

/** Whether the window may close, or the board be replaced, after this outcome. */
export function isCloseAllowed(outcome: CloseOutcome): boolean {
  switch (outcome) {
    case 'clean':
    case 'saved':
    case 'discarded':
      return true;
    case 'cancelled':
    case 'save-failed':
      return false;
    default:
      return assertNever(outcome);
  }
}

/** Guards a board window's close and the replacement of its board. */
export class CloseGuard {
  readonly host: CloseGuardHost;
  private inFlight: Promise<CloseOutcome> | null = null;
  private closing: Promise<CloseRequestResult> | null = null;
  private saveStartedAtMs: number | null = null;
  private hungSaveQuestion: Promise<CloseRequestResult> | null = null;
  private isWindowClosed = false;
  private readonly now: () => number;
  private readonly hungSaveMs: number;

  constructor(options: CloseGuardOptions) {
    this.host = options.host;
    this.now = options.now ?? Date.now;
    this.hungSaveMs = options.hungSaveMs ?? HUNG_SAVE_MS;
  }

  /** Whether a decision is under way. */
  get isAsking(): boolean {
    return this.inFlight !== null;
  }

  /** Decides, or answers the decision already under way. */
  confirmClose(): Promise<CloseOutcome> {
    if (this.inFlight) return this.inFlight;
    const decision = this.decide().finally(() => {
      if (this.inFlight === decision) this.inFlight = null;
    });
    this.inFlight = decision;
    return decision;
  }

  /** Decides; answers whether the caller may give the board up. */
  async canProceed(): Promise<boolean> {
    return isCloseAllowed(await this.confirmClose());
  }

  /**
   * A close request of the window: decides, then closes when the outcome
   * allows. A board given up with "Don't Save" is marked changed again when
   * the window stays open after all, so a later close still asks. A request
   * that arrives while an earlier one waits on a save that has not answered
   * for a while offers to close without it, so a stuck write cannot trap
   * the window; otherwise it shares the earlier request's result.
   */
  requestClose(options: CloseRequestOptions): Promise<CloseRequestResult> {
    if (this.closing) {
      if (this.isSaveHung() && options.askCloseDuringSave) return this.askAboutHungSave(options);
      return this.closing;
    }
    const request = this.closeAfterDecision(options).finally(() => {
      if (this.closing === request) this.closing = null;
    });
    this.closing = request;
    return request;
  }

  private isSaveHung(): boolean {
    return this.saveStartedAtMs !== null && this.now() - this.saveStartedAtMs >= this.hungSaveMs;
  }

  private askAboutHungSave(options: CloseRequestOptions): Promise<CloseRequestResult> {
    if (this.hungSaveQuestion) return this.hungSaveQuestion;
    const question = (async (): Promise<CloseRequestResult> => {
      let choice: HungSaveChoice = 'wait';
      try {
        choice = await options.askCloseDuringSave!();
      } catch {
        choice = 'wait';
      }
      if (choice === 'wait' || this.isWindowClosed) return { outcome: 'cancelled', isClosed: this.isWindowClosed };
      const isClosed = await this.tryClose(options);
      return { outcome: 'discarded', isClosed };
    })().finally(() => {
      if (this.hungSaveQuestion === question) this.hungSaveQuestion = null;
    });
    this.hungSaveQuestion = question;
    return question;
  }

  private async closeAfterDecision(options: CloseRequestOptions): Promise<CloseRequestResult> {
    const outcome = await this.confirmClose();
    // A close without saving may have happened while the save hung.
    if (this.isWindowClosed) return { outcome, isClosed: true };
    if (!isCloseAllowed(outcome)) return { outcome, isClosed: false };
    if (outcome === 'discarded') options.markClean?.();
    const isClosed = await this.tryClose(options);
    if (!isClosed && outcome === 'discarded') options.markDirty?.();
    return { outcome, isClosed };
  }

  private async tryClose(options: CloseRequestOptions): Promise<boolean> {
    let isClosed = false;
    try {
      isClosed = await options.closeWindow();
    } catch {
      isClosed = false;
    }
    if (isClosed) this.isWindowClosed = true;
    return isClosed;
  }

  private async decide(): Promise<CloseOutcome> {
    this.host.commit();
    if (!this.host.isDirty()) return 'clean';
    let choice: CloseChoice;
    try {
      choice = await this.host.prompt();
    } catch {
      return 'cancelled';
    }
    switch (choice) {
      case 'cancel':
        return 'cancelled';
      case 'discard':
        this.host.discard?.();
        return 'discarded';
      case 'save':
        return this.saveForClose();
      default:
        return assertNever(choice);
    }
  }

  private async saveForClose(): Promise<CloseOutcome> {
    let isSaved = false;
    this.saveStartedAtMs = this.now();
    try {
      isSaved = await this.host.save();
    } catch {
      isSaved = false;
    } finally {
      this.saveStartedAtMs = null;
    }
    // An edit that arrived during the write leaves the board dirty.
    return isSaved && !this.host.isDirty() ? 'saved' : 'save-failed';
  }
}

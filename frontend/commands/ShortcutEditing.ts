import { displayCombo, displayGesture, isViewKeyCombo, type KeyComboEvent } from './keyCombos.ts';
import { failureMessage } from '../model/failureMessage.ts';
import {
  decideRecordedKey,
  fixedGestureBinding,
  fixedGestureMessage,
  isFixedGesture,
} from './shortcutRecording.ts';
import type { ShortcutStore, ShortcutTableRow } from './ShortcutStore.ts';

// The Keyboard Shortcuts window without its elements: the selection, the
// recording state, the status line and every change to the store. The
// window draws what this holds.

export const INITIAL_STATUS = 'Select an action, then set a shortcut.';
export const NO_SELECTION_STATUS = 'Select an action first.';
export const GESTURE_ARMED_STATUS =
  'Press a key or modifier. Esc cancels; Return, Tab and arrows are reserved; Clear disables the gesture.';
export const COMBO_ARMED_STATUS = 'Press a key combination. Esc cancels; Clear removes the shortcut.';
export const CANCELLED_STATUS = 'Recording cancelled.';
export const GESTURE_CLEARED_STATUS = 'Drag gesture disabled.';
export const COMBO_CLEARED_STATUS = 'Shortcut cleared.';
export const RESET_STATUS = 'All shortcuts and drag gestures restored to defaults.';
export const VIEW_KEY_NOTE = ' Works while Board or Focus has focus.';

/** The host record of the Keyboard Shortcuts window. */
export interface ShortcutEditorHost {
  store: ShortcutStore;
  /** Called after every change of a binding. */
  commandsChanged(): void;
}

/** What a key press did while recording: consumed keys reach nothing else. */
export type RecordingKeyOutcome = 'pass' | 'consumed';

/** The state and rules of the Keyboard Shortcuts window. */
export class ShortcutEditing {
  readonly host: ShortcutEditorHost;
  rows: ShortcutTableRow[] = [];
  selectedId: string | null = null;
  recordingId: string | null = null;
  recordingIsGesture = false;
  status = INITIAL_STATUS;

  constructor(host: ShortcutEditorHost) {
    this.host = host;
    this.load();
  }

  get isRecording(): boolean {
    return this.recordingId !== null;
  }

  /** Rows from the store; the fixed drags show the key they always use. */
  load(): void {
    this.rows = this.host.store.table().map((row) =>
      row.isGesture && isFixedGesture(row.id) ? { ...row, binding: fixedGestureBinding(row.id) } : row,
    );
  }

  /** Selects the row with this id; false when there is none. */
  select(id: string): boolean {
    if (!this.rows.some((row) => row.id === id)) return false;
    this.selectedId = id;
    return true;
  }

  /** Starts recording for the selected row. */
  arm(): void {
    const row = this.#selectedRow();
    if (!row) {
      this.status = NO_SELECTION_STATUS;
      return;
    }
    if (row.isGesture && isFixedGesture(row.id)) {
      this.stop();
      this.status = fixedGestureMessage(row.id);
      return;
    }
    this.recordingId = row.id;
    this.recordingIsGesture = row.isGesture;
    this.status = row.isGesture ? GESTURE_ARMED_STATUS : COMBO_ARMED_STATUS;
  }

  stop(): void {
    this.recordingId = null;
    this.recordingIsGesture = false;
  }

  /** Ends recording as Escape does; nothing when not recording. */
  cancel(): void {
    if (!this.isRecording) return;
    this.stop();
    this.status = CANCELLED_STATUS;
  }

  /** Runs one key press through the recording rules. */
  handleKey(event: KeyComboEvent): RecordingKeyOutcome {
    const id = this.recordingId;
    if (id === null) return 'pass';
    const isGesture = this.recordingIsGesture;
    const decision = decideRecordedKey(this.host.store, { id, isGesture }, event);
    switch (decision.kind) {
      case 'cancel':
        this.cancel();
        return 'consumed';
      case 'keep':
        this.status = decision.status;
        return 'consumed';
      case 'setGesture': {
        const failure = this.#change(id, () => this.host.store.setGesture(decision.binding, id));
        this.status = `Drag gesture set to ${displayGesture(decision.binding)}.` + failure;
        return 'consumed';
      }
      case 'setCombo': {
        const failure = this.#change(id, () => this.host.store.setCombo(decision.combo, id));
        const note = isViewKeyCombo(decision.combo) ? VIEW_KEY_NOTE : '';
        this.status = `Shortcut set to ${displayCombo(decision.combo)}.` + note + failure;
        return 'consumed';
      }
    }
  }

  /** Removes the selected row's binding. */
  clear(): void {
    this.stop();
    const row = this.#selectedRow();
    if (!row) return;
    if (row.isGesture && isFixedGesture(row.id)) {
      this.status = fixedGestureMessage(row.id);
      return;
    }
    const failure = this.#change(row.id, () =>
      row.isGesture ? this.host.store.setGesture(null, row.id) : this.host.store.setCombo(null, row.id),
    );
    this.status = (row.isGesture ? GESTURE_CLEARED_STATUS : COMBO_CLEARED_STATUS) + failure;
  }

  /** Every command and gesture back to its default. */
  reset(): void {
    this.stop();
    const failure = this.#change(null, () => this.host.store.resetDefaults());
    this.status = RESET_STATUS + failure;
  }

  // Runs a store change and reloads; tells the host only when a binding
  // really changed. A storage that refuses the write still holds the change
  // in this window's store: the answer is the note for the status line.
  #change(id: string | null, write: () => void): string {
    const before = this.#bindings(id);
    let failure = '';
    try {
      write();
    } catch (error) {
      failure = ` It could not be saved: ${failureMessage(error)}`;
    }
    this.stop();
    this.load();
    if (this.#bindings(id) !== before) {
      try {
        this.host.commandsChanged();
      } catch (error) {
        // The change stands here; the other parts catch up on their next reload.
        console.error(error);
      }
    }
    return failure;
  }

  #bindings(id: string | null): string {
    const store = this.host.store;
    return JSON.stringify(
      store.table().filter((row) => id === null || row.id === id).map((row) => row.binding),
    );
  }

  #selectedRow(): ShortcutTableRow | undefined {
    return this.rows.find((row) => row.id === this.selectedId);
  }
}

// The in-page dialog that asks whether to save a changed board before it is
// given up, and its sibling for a close request made while a save has not
// answered. Both are modal: the page's key handlers stand still while they
// ask, Tab stays among their buttons and presses beside them do nothing.

import { holdModal } from '../model/modalFlag.ts';
import { isTabKey } from '../model/keyNames.ts';
import type { CloseChoice, HungSaveChoice } from './CloseGuard.ts';

interface ChoiceButton<T> {
  label: string;
  classes: string;
  testId: string;
  answer: T;
}

interface ChoiceDialog<T> {
  idPrefix: string;
  overlayClasses: string;
  dialogClasses: string;
  detailClass: string;
  testIdPrefix: string;
  title: string;
  detail: string;
  buttons: ChoiceButton<T>[];
  /** The answer of Escape; the first button has the focus. */
  escapeAnswer: T;
}

/** Asks whether to save the board; answers "cancel" without a document. */
export function showCloseDialog(): Promise<CloseChoice> {
  return showChoiceDialog<CloseChoice>({
    idPrefix: 'close-dialog',
    overlayClasses: 'close-dialog-overlay',
    dialogClasses: 'close-dialog',
    detailClass: 'close-dialog-detail',
    testIdPrefix: 'close-dialog',
    title: 'Save changes to this board?',
    detail: "Your changes will be lost if you don't save them.",
    buttons: [
      { label: 'Save', classes: 'browser-dialog-confirm close-dialog-save', testId: 'close-save', answer: 'save' },
      { label: "Don't Save", classes: 'close-dialog-discard', testId: 'close-discard', answer: 'discard' },
      { label: 'Cancel', classes: 'browser-dialog-cancel close-dialog-cancel', testId: 'close-cancel', answer: 'cancel' },
    ],
    escapeAnswer: 'cancel',
  });
}

/** Asks whether to close while a save has not answered; "Keep Waiting" is the default and Escape's answer. */
export function showCloseDuringSaveDialog(): Promise<HungSaveChoice> {
  return showChoiceDialog<HungSaveChoice>({
    idPrefix: 'close-wait-dialog',
    overlayClasses: 'close-dialog-overlay close-wait-dialog-overlay',
    dialogClasses: 'close-dialog close-wait-dialog',
    detailClass: 'close-dialog-detail',
    testIdPrefix: 'close-wait-dialog',
    title: 'This board is still being saved.',
    detail: 'Close now and lose the changes not saved yet?',
    buttons: [
      { label: 'Keep Waiting', classes: 'browser-dialog-confirm close-wait-dialog-keep', testId: 'close-keep-waiting', answer: 'wait' },
      { label: 'Close Without Saving', classes: 'close-wait-dialog-close', testId: 'close-without-saving', answer: 'close' },
    ],
    escapeAnswer: 'wait',
  });
}

// Presses outside the dialog must not reach the board behind it.
const OVERLAY_STOPPED_EVENTS = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu', 'wheel'] as const;

function showChoiceDialog<T>(spec: ChoiceDialog<T>): Promise<T> {
  if (typeof document === 'undefined' || !document.body) return Promise.resolve(spec.escapeAnswer);
  const doc = document;
  const previousFocus = doc.activeElement instanceof HTMLElement ? doc.activeElement : null;

  const overlay = element(doc, 'div', `browser-dialog-overlay ${spec.overlayClasses}`);
  overlay.dataset.testid = `${spec.testIdPrefix}-overlay`;
  const dialog = element(doc, 'div', `browser-dialog ${spec.dialogClasses}`);
  dialog.dataset.testid = spec.testIdPrefix;
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-labelledby', `${spec.idPrefix}-title`);
  dialog.setAttribute('aria-describedby', `${spec.idPrefix}-detail`);
  const title = element(doc, 'div', 'browser-dialog-title');
  title.id = `${spec.idPrefix}-title`;
  title.textContent = spec.title;
  const detail = element(doc, 'div', spec.detailClass);
  detail.id = `${spec.idPrefix}-detail`;
  detail.textContent = spec.detail;
  const row = element(doc, 'div', 'browser-dialog-buttons close-dialog-buttons');
  const buttons = spec.buttons.map((made) => {
    const button = element(doc, 'button', `browser-dialog-button ${made.classes}`);
    button.type = 'button';
    button.dataset.testid = made.testId;
    button.textContent = made.label;
    return button;
  });
  row.append(...buttons);
  dialog.append(title, detail, row);
  overlay.append(dialog);

  return new Promise<T>((resolve) => {
    const release = holdModal();
    let isAnswered = false;
    const answer = (choice: T) => {
      if (isAnswered) return;
      isAnswered = true;
      doc.removeEventListener('keydown', onKeyDown, true);
      overlay.remove();
      release();
      if (previousFocus?.isConnected) previousFocus.focus();
      resolve(choice);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        answer(spec.escapeAnswer);
        return;
      }
      // No key reaches the board behind the dialog (an arrow would nudge,
      // Enter would edit a selected note); Enter and Space still press the
      // focused button, which is the key's default.
      event.stopPropagation();
      if (!isTabKey(event)) return;
      event.preventDefault();
      const at = buttons.indexOf(doc.activeElement as HTMLButtonElement);
      const step = event.shiftKey ? -1 : 1;
      const next = at < 0 ? (event.shiftKey ? buttons.length - 1 : 0) : (at + step + buttons.length) % buttons.length;
      buttons[next].focus();
    };
    buttons.forEach((button, index) => button.addEventListener('click', () => answer(spec.buttons[index].answer)));
    for (const type of OVERLAY_STOPPED_EVENTS) {
      overlay.addEventListener(type, (event) => {
        event.stopPropagation();
        // A press beside the dialog keeps the focus on its button.
        if (event.target === overlay && type !== 'wheel') event.preventDefault();
      });
    }
    doc.addEventListener('keydown', onKeyDown, true);
    doc.body.append(overlay);
    buttons[0].focus();
  });
}

function element<K extends keyof HTMLElementTagNameMap>(doc: Document, tag: K, className: string): HTMLElementTagNameMap[K] {
  const made = doc.createElement(tag);
  made.className = className;
  return made;
}

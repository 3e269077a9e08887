// The toast: one short message over the board. A new toast replaces the
// shown one at once and restarts its time. The text goes in as text only.
import { globalTimers, type TimerService } from '../board/timerService.ts';

/** Milliseconds an info toast stays visible. */
export const TOAST_INFO_MS = 2200;
/** Milliseconds an error toast stays visible. */
export const TOAST_ERROR_MS = 6000;

/** The kind of a toast. */
export type ToastKind = 'info' | 'error';

/** The parts of the document a toast needs. */
export interface ToastDocument {
  getElementById(id: string): ToastElement | null;
  createElement(tag: 'div'): ToastElement;
  readonly body: { append(element: ToastElement): void } | null;
}

/** The parts of the toast element that toasts set. */
export interface ToastElement {
  id: string;
  textContent: string | null;
  setAttribute(name: string, value: string): void;
  getAttribute(name: string): string | null;
}

/** Shows toasts in one document and answers what is shown. */
export interface Toaster {
  show(text: string, kind?: ToastKind): void;
  /** The toast element, made on first use. */
  element(): ToastElement;
}

/** A toaster over the document with its own timers. */
export function createToaster(doc: ToastDocument, timers: TimerService = globalTimers): Toaster {
  let hideHandle: unknown = null;
  const element = (): ToastElement => {
    const found = doc.getElementById('toast');
    if (found) return found;
    const made = doc.createElement('div');
    made.id = 'toast';
    made.setAttribute('role', 'alert');
    made.setAttribute('data-visible', 'false');
    doc.body?.append(made);
    return made;
  };
  return {
    element,
    show(text, kind = 'info') {
      const toast = element();
      toast.textContent = text;
      toast.setAttribute('data-kind', kind);
      toast.setAttribute('data-visible', 'true');
      if (hideHandle !== null) timers.clearTimeout(hideHandle);
      hideHandle = timers.setTimeout(
        () => {
          hideHandle = null;
          toast.setAttribute('data-visible', 'false');
        },
        kind === 'error' ? TOAST_ERROR_MS : TOAST_INFO_MS,
      );
    },
  };
}

let pageToaster: Toaster | null = null;

/** The page's toaster, made on first use. */
export function pageToast(): Toaster {
  pageToaster ??= createToaster(document as unknown as ToastDocument);
  return pageToaster;
}

/** Shows a toast on the page: "info" for 2200 ms, "error" for 6000 ms. */
export function showToast(text: string, kind: ToastKind = 'info'): void {
  pageToast().show(text, kind);
}

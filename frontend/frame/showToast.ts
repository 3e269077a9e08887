// The toast: one short message over the board. A new toast replaces the
// shown one at once and restarts its time. The text goes in as text only.
// A long task's progress toast stays until the task ends; it never takes
// the focus, and clicks go through it (pointer-events: none).
import { globalTimers, type TimerService } from '../model/timerService.ts';

/** Milliseconds an info toast stays visible. */
export const TOAST_INFO_MS = 2200;
/** Milliseconds an error toast stays visible. */
export const TOAST_ERROR_MS = 6000;

/** Milliseconds of work before a progress toast shows. */
export const TOAST_PROGRESS_DELAY_MS = 500;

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

/** A progress toast of one running task. */
export interface ToastProgress {
  /** New text; shown at once when the toast shows. */
  update(text: string): void;
  /** The task ended: the toast goes (a toast shown meanwhile stays its time). */
  end(): void;
}

/** Shows toasts in one document and answers what is shown. */
export interface Toaster {
  show(text: string, kind?: ToastKind): void;
  /**
   * A toast that stays while a task runs, shown once the task has run
   * TOAST_PROGRESS_DELAY_MS. A toast shown meanwhile goes over it for its
   * own time; the newest progress that still runs then shows again.
   */
  progress(text: string): ToastProgress;
  /** The toast element, made on first use. */
  element(): ToastElement;
}

interface RunningProgress {
  text: string;
  due: boolean;
  delayHandle: unknown;
}

/** A toaster over the document with its own timers. */
export function createToaster(doc: ToastDocument, timers: TimerService = globalTimers): Toaster {
  let hideHandle: unknown = null;
  // Tasks in the order they started; the newest one that is due shows.
  const running: RunningProgress[] = [];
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
  // With no short toast up, the newest due progress shows, else nothing.
  const showProgressOrHide = () => {
    if (hideHandle !== null) return;
    const shown = running.findLast((task) => task.due);
    const toast = element();
    if (!shown) {
      toast.setAttribute('data-visible', 'false');
      return;
    }
    toast.textContent = shown.text;
    toast.setAttribute('data-kind', 'progress');
    toast.setAttribute('data-visible', 'true');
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
          showProgressOrHide();
        },
        kind === 'error' ? TOAST_ERROR_MS : TOAST_INFO_MS,
      );
    },
    progress(text) {
      const task: RunningProgress = { text, due: false, delayHandle: null };
      task.delayHandle = timers.setTimeout(() => {
        task.delayHandle = null;
        task.due = true;
        showProgressOrHide();
      }, TOAST_PROGRESS_DELAY_MS);
      running.push(task);
      return {
        update(next) {
          task.text = next;
          if (task.due && running.includes(task)) showProgressOrHide();
        },
        end() {
          const at = running.indexOf(task);
          if (at < 0) return;
          running.splice(at, 1);
          if (task.delayHandle !== null) timers.clearTimeout(task.delayHandle);
          showProgressOrHide();
        },
      };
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

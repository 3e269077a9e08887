import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToaster, TOAST_ERROR_MS, TOAST_INFO_MS, TOAST_PROGRESS_DELAY_MS, type ToastDocument, type ToastElement } from './showToast.ts';

class FakeElement implements ToastElement {
  id = '';
  textContent: string | null = null;
  readonly attributes = new Map<string, string>();
  setAttribute(name: string, value: string): void {
    this.attributes.set(name, value);
  }
  getAttribute(name: string): string | null {
    return this.attributes.get(name) ?? null;
  }
}

function fakeDocument(): ToastDocument & { appended: FakeElement[] } {
  const appended: FakeElement[] = [];
  return {
    appended,
    getElementById: (id) => appended.find((element) => element.id === id) ?? null,
    createElement: () => new FakeElement(),
    body: { append: (element) => appended.push(element as FakeElement) },
  };
}

describe('createToaster', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const timers = {
    setTimeout: (callback: () => void, delayMs: number) => setTimeout(callback, delayMs),
    clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };

  it('makes one alert element and shows the text as text', () => {
    const doc = fakeDocument();
    const toaster = createToaster(doc, timers);
    toaster.show('<b>Board locked</b>');
    toaster.show('Board unlocked');
    expect(doc.appended).toHaveLength(1);
    const [toast] = doc.appended;
    expect([toast.id, toast.getAttribute('role'), toast.textContent, toast.getAttribute('data-kind'), toast.getAttribute('data-visible')]).toEqual(['toast', 'alert', 'Board unlocked', 'info', 'true']);
  });

  it.each([
    ['info', TOAST_INFO_MS],
    ['error', TOAST_ERROR_MS],
  ] as const)('hides an %s toast after %i ms', (kind, ms) => {
    const doc = fakeDocument();
    createToaster(doc, timers).show('x', kind);
    vi.advanceTimersByTime(ms - 1);
    expect(doc.appended[0].getAttribute('data-visible')).toBe('true');
    vi.advanceTimersByTime(1);
    expect(doc.appended[0].getAttribute('data-visible')).toBe('false');
  });

  it('restarts the time for a toast that replaces another', () => {
    const doc = fakeDocument();
    const toaster = createToaster(doc, timers);
    const history: string[] = [];
    toaster.show('first');
    history.push(doc.appended[0].textContent!);
    vi.advanceTimersByTime(1000);
    toaster.show('second', 'error');
    history.push(doc.appended[0].textContent!);
    vi.advanceTimersByTime(TOAST_INFO_MS);
    expect(doc.appended[0].getAttribute('data-visible')).toBe('true');
    vi.advanceTimersByTime(TOAST_ERROR_MS - TOAST_INFO_MS);
    expect(doc.appended[0].getAttribute('data-visible')).toBe('false');
    expect(history).toEqual(['first', 'second']);
  });

  // What the toast shows: its text and kind, or null while hidden.
  const shown = (doc: ReturnType<typeof fakeDocument>) => {
    const toast = doc.appended[0];
    return toast?.getAttribute('data-visible') === 'true' ? `${toast.getAttribute('data-kind')}: ${toast.textContent}` : null;
  };

  it('shows a progress toast only once its task has run a while, and keeps it until the task ends', () => {
    const doc = fakeDocument();
    const toaster = createToaster(doc, timers);
    const progress = toaster.progress('Opening “trip.kolvex”…');
    vi.advanceTimersByTime(TOAST_PROGRESS_DELAY_MS - 1);
    expect(shown(doc)).toBeNull();
    progress.update('Opening “trip.kolvex”… 1 of 40 pictures');
    vi.advanceTimersByTime(1);
    expect(shown(doc)).toBe('progress: Opening “trip.kolvex”… 1 of 40 pictures');
    progress.update('Opening “trip.kolvex”… 12 of 40 pictures');
    vi.advanceTimersByTime(TOAST_ERROR_MS * 3);
    expect(shown(doc)).toBe('progress: Opening “trip.kolvex”… 12 of 40 pictures');
    progress.end();
    expect(shown(doc)).toBeNull();
    expect(doc.appended).toHaveLength(1);
  });

  it('never shows the progress of a task that ends early', () => {
    const doc = fakeDocument();
    const toaster = createToaster(doc, timers);
    toaster.progress('Saving “a.kolvex”…').end();
    vi.advanceTimersByTime(TOAST_PROGRESS_DELAY_MS * 4);
    expect(shown(doc)).toBeNull();
  });

  it.each([
    ['ended before the final toast', true],
    ['ended after the final toast', false],
  ])('gives way to the final toast for its whole time when %s', (_, endFirst) => {
    const doc = fakeDocument();
    const toaster = createToaster(doc, timers);
    const progress = toaster.progress('Opening “a.kolvex”…');
    vi.advanceTimersByTime(TOAST_PROGRESS_DELAY_MS);
    if (endFirst) progress.end();
    toaster.show('Loaded a.kolvex');
    if (!endFirst) progress.end();
    expect(shown(doc)).toBe('info: Loaded a.kolvex');
    vi.advanceTimersByTime(TOAST_INFO_MS - 1);
    expect(shown(doc)).toBe('info: Loaded a.kolvex');
    vi.advanceTimersByTime(1);
    expect(shown(doc)).toBeNull();
  });

  it('lets a short toast go over a running task, then shows the newest running task again', () => {
    const doc = fakeDocument();
    const toaster = createToaster(doc, timers);
    const opening = toaster.progress('Opening “a.kolvex”…');
    vi.advanceTimersByTime(100);
    const saving = toaster.progress('Saving “b.kolvex”…');
    vi.advanceTimersByTime(TOAST_PROGRESS_DELAY_MS - 100);
    expect(shown(doc)).toBe('progress: Opening “a.kolvex”…');
    vi.advanceTimersByTime(100);
    expect(shown(doc)).toBe('progress: Saving “b.kolvex”…');
    toaster.show('Board is locked', 'error');
    opening.update('Opening “a.kolvex”… 3 of 9 pictures');
    expect(shown(doc)).toBe('error: Board is locked');
    vi.advanceTimersByTime(TOAST_ERROR_MS);
    expect(shown(doc)).toBe('progress: Saving “b.kolvex”…');
    saving.end();
    expect(shown(doc)).toBe('progress: Opening “a.kolvex”… 3 of 9 pictures');
    saving.end();
    opening.end();
    expect(shown(doc)).toBeNull();
  });
});


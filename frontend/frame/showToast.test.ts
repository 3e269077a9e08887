import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToaster, TOAST_ERROR_MS, TOAST_INFO_MS, type ToastDocument, type ToastElement } from './showToast.ts';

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
});

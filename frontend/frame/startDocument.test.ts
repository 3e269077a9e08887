import { describe, expect, it, vi } from 'vitest';
import { routeForQuery, startDocument, type StartDocumentOptions } from './startDocument.ts';

describe('routeForQuery', () => {
  it.each([
    ['?panel=settings&owner=main', { kind: 'panel', name: 'settings' }],
    // The panel test comes first.
    ['?selftest=1&panel=about', { kind: 'panel', name: 'about' }],
    ['?selftest=1', { kind: 'selftest' }],
    // Anything else is a board window.
    ['?panel=Settings', { kind: 'board' }],
    ['?panel=', { kind: 'board' }],
    ['?selftest=true', { kind: 'board' }],
    ['?selftest=1 ', { kind: 'board' }],
    ['', { kind: 'board' }],
  ])('%j starts %j', (search, route) => {
    expect(routeForQuery(search)).toEqual(route);
  });
});

function world(search: string, starts: Partial<Pick<StartDocumentOptions, 'startPanel' | 'runSelfTest' | 'startBoard'>> = {}) {
  const attributes = new Map<string, string>();
  const options = {
    search,
    document: { documentElement: { setAttribute: (n: string, v: string) => void attributes.set(n, v) }, body: { textContent: 'board' } },
    global: {} as { __kolvexError?: string },
    startPanel: vi.fn(starts.startPanel ?? (async () => undefined)),
    runSelfTest: vi.fn(starts.runSelfTest ?? (async () => undefined)),
    startBoard: vi.fn(starts.startBoard ?? (async () => undefined)),
    showToast: vi.fn(),
  };
  return { options, attributes };
}

describe('startDocument', () => {
  it.each([
    ['?panel=shortcuts', 'startPanel'],
    ['?selftest=1', 'runSelfTest'],
    ['?scene=basic', 'startBoard'],
  ] as const)('%s runs %s only', async (search, route) => {
    const { options } = world(search);
    await startDocument(options);
    for (const name of ['startPanel', 'runSelfTest', 'startBoard'] as const) {
      expect(options[name]).toHaveBeenCalledTimes(name === route ? 1 : 0);
    }
    if (route === 'startPanel') expect(options.startPanel).toHaveBeenCalledWith('shortcuts');
  });

  it.each([
    ['an Error', new Error('no stores')],
    ['a plain text', 'no stores'],
  ])('a panel failing with %s replaces the body text and marks the document', async (_name, failure) => {
    const { options, attributes } = world('?panel=about', { startPanel: () => Promise.reject(failure) });
    await expect(startDocument(options)).rejects.toBe(failure);
    expect(options.document.body.textContent).toBe('Kolvex failed to open this window: no stores');
    expect(attributes.get('data-ready')).toBe('error');
    expect(options.showToast).not.toHaveBeenCalled();
    expect(options.global.__kolvexError).toBeUndefined();
  });

  it('a board failing shows the toast, keeps the message and marks the document', async () => {
    const failure = new Error('#board canvas is missing');
    const { options, attributes } = world('', { startBoard: () => Promise.reject(failure) });
    await expect(startDocument(options)).rejects.toBe(failure);
    expect(options.showToast).toHaveBeenCalledWith('Kolvex failed to start: #board canvas is missing', 'error');
    expect(options.global.__kolvexError).toBe('#board canvas is missing');
    expect(attributes.get('data-ready')).toBe('error');
    expect(options.document.body.textContent).toBe('board');
  });

  it('leaves a failing self-test start to the self-test', async () => {
    const { options, attributes } = world('?selftest=1', { runSelfTest: () => Promise.reject(new Error('x')) });
    await expect(startDocument(options)).rejects.toThrow('x');
    expect(attributes.size).toBe(0);
  });
});

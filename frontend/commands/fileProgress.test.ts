import { describe, expect, it } from 'vitest';
import { openingProgressText, savingProgressText, withProgressToast } from './fileProgress.ts';

describe('file progress texts', () => {
  it.each([
    [[undefined, undefined], 'Opening “trip.kolvex”…'],
    [[0, 0], 'Opening “trip.kolvex”…'],
    [[12, 40], 'Opening “trip.kolvex”… 12 of 40 pictures'],
    [[0, 1], 'Opening “trip.kolvex”… 0 of 1 picture'],
  ] as const)('opening with %j pictures done', ([done, total], text) => {
    expect(openingProgressText('trip.kolvex', done, total)).toBe(text);
  });

  it('saving', () => expect(savingProgressText('trip.kolvex')).toBe('Saving “trip.kolvex”…'));
});

describe('withProgressToast', () => {
  function toaster() {
    const log: string[] = [];
    return { log, progress: (text: string) => (log.push(`start ${text}`), { update: (t: string) => log.push(`update ${t}`), end: () => log.push('end') }) };
  }

  it('ends the toast after the work, with its updates before', async () => {
    const t = toaster();
    expect(await withProgressToast(t, 'a', async (update) => (update('b'), 7))).toBe(7);
    expect(t.log).toEqual(['start a', 'update b', 'end']);
  });

  it('ends the toast when the work fails', async () => {
    const t = toaster();
    await expect(withProgressToast(t, 'a', async () => Promise.reject(new Error('disk full')))).rejects.toThrow('disk full');
    expect(t.log).toEqual(['start a', 'end']);
  });
});

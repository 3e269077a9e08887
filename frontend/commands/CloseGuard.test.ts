import { describe, expect, it } from 'vitest';
import { CloseGuard, type CloseChoice, type CloseRequestOptions, type HungSaveChoice } from './CloseGuard.ts';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

// A board with a dirty mark, a note being edited, a save and a dialog, all
// recorded, so each case checks what the guard asked of them.
function world(options: {
  isDirty?: boolean;
  noteChanges?: boolean;
  prompt?: () => Promise<CloseChoice>;
  save?: () => Promise<boolean>;
  withDiscard?: boolean;
  editsDuringWrite?: boolean;
}) {
  const board = { isDirty: options.isDirty ?? true, hasOpenNoteEdit: options.noteChanges ?? false };
  const log: string[] = [];
  let clockMs = 0;
  const guard = new CloseGuard({
    now: () => clockMs,
    hungSaveMs: 4000,
    host: {
      commit: () => {
        log.push('commit');
        if (board.hasOpenNoteEdit) board.isDirty = true;
        board.hasOpenNoteEdit = false;
      },
      isDirty: () => board.isDirty,
      save: async () => {
        log.push('save');
        const isWritten = await (options.save ?? (async () => true))();
        if (isWritten) board.isDirty = false;
        // The save records the written revision; an edit made meanwhile stays unsaved.
        if (options.editsDuringWrite) board.isDirty = true;
        return isWritten;
      },
      prompt: async () => {
        log.push('prompt');
        return (options.prompt ?? (async () => 'cancel' as const))();
      },
      ...(options.withDiscard ? { discard: () => void log.push('discard') } : {}),
    },
  });
  return {
    guard,
    board,
    log,
    advanceMs: (ms: number) => void (clockMs += ms),
  };
}

describe('CloseGuard.confirmClose', () => {
  it.each([
    // Nothing to ask about.
    { name: 'a clean board', isDirty: false, choice: 'cancel', save: true, expected: 'clean', prompts: 0 },
    // The user's three answers.
    { name: 'Cancel', isDirty: true, choice: 'cancel', save: true, expected: 'cancelled', prompts: 1 },
    { name: "Don't Save", isDirty: true, choice: 'discard', save: true, expected: 'discarded', prompts: 1 },
    { name: 'Save that writes', isDirty: true, choice: 'save', save: true, expected: 'saved', prompts: 1 },
    // Saving that did not happen (a cancelled save dialog answers false).
    { name: 'Save that fails', isDirty: true, choice: 'save', save: false, expected: 'save-failed', prompts: 1 },
  ] as const)('answers $expected for $name', async ({ isDirty, choice, save, expected, prompts }) => {
    const { guard, log } = world({ isDirty, prompt: async () => choice, save: async () => save });
    expect(await guard.confirmClose()).toBe(expected);
    expect(log.filter((entry) => entry === 'prompt')).toHaveLength(prompts);
    expect(log[0]).toBe('commit');
    expect(guard.isAsking).toBe(false);
  });

  it.each([
    { name: 'a failing prompt', prompt: () => Promise.reject(new Error('no document')), save: async () => true, expected: 'cancelled' },
    { name: 'a throwing save', prompt: async () => 'save' as const, save: () => Promise.reject(new Error('disk full')), expected: 'save-failed' },
  ])('answers $expected for $name', async ({ prompt, save, expected }) => {
    const { guard } = world({ prompt, save });
    expect(await guard.confirmClose()).toBe(expected);
  });

  it('counts a note being edited: its committed text makes the board ask', async () => {
    const { guard, log } = world({ isDirty: false, noteChanges: true, prompt: async () => 'cancel' });
    expect(await guard.confirmClose()).toBe('cancelled');
    expect(log).toEqual(['commit', 'prompt']);
  });

  it('answers save-failed when an edit arrived during the write', async () => {
    const { guard } = world({ prompt: async () => 'save', editsDuringWrite: true });
    expect(await guard.confirmClose()).toBe('save-failed');
  });

  it('calls discard only when given', async () => {
    const { guard, log } = world({ prompt: async () => 'discard', withDiscard: true });
    expect(await guard.confirmClose()).toBe('discarded');
    expect(log).toEqual(['commit', 'prompt', 'discard']);
  });

  it('gives two requests during one dialog the same outcome from one prompt, then asks afresh', async () => {
    const answer = deferred<CloseChoice>();
    const { guard, log } = world({ prompt: () => answer.promise });
    const first = guard.confirmClose();
    const second = guard.confirmClose();
    expect(guard.isAsking).toBe(true);
    answer.resolve('discard');
    expect(await Promise.all([first, second])).toEqual(['discarded', 'discarded']);
    expect(log.filter((entry) => entry === 'prompt')).toHaveLength(1);
    expect(guard.isAsking).toBe(false);
    await guard.confirmClose();
    expect(log.filter((entry) => entry === 'prompt')).toHaveLength(2);
  });

  it('lets the caller proceed exactly for clean, saved and discarded', async () => {
    const results: boolean[] = [];
    for (const choice of ['save', 'discard', 'cancel'] as const) {
      results.push(await world({ prompt: async () => choice }).guard.canProceed());
    }
    results.push(await world({ isDirty: false }).guard.canProceed());
    results.push(await world({ prompt: async () => 'save', save: async () => false }).guard.canProceed());
    expect(results).toEqual([true, true, false, true, false]);
  });
});

describe('CloseGuard.requestClose', () => {
  function closeOptions(board: { isDirty: boolean }, closeAnswer: () => Promise<boolean>, ask?: () => Promise<HungSaveChoice>) {
    const calls: string[] = [];
    const options: CloseRequestOptions = {
      closeWindow: async () => {
        calls.push('close');
        return closeAnswer();
      },
      markClean: () => {
        calls.push('clean');
        board.isDirty = false;
      },
      markDirty: () => {
        calls.push('dirty');
        board.isDirty = true;
      },
      ...(ask ? { askCloseDuringSave: () => (calls.push('ask-hung'), ask()) } : {}),
    };
    return { options, calls };
  }

  it.each([
    { name: 'the close fails', closeAnswer: () => Promise.reject(new Error('window gone')) },
    { name: 'the window stays', closeAnswer: async () => false },
  ])("marks a board given up with Don't Save changed again when $name", async ({ closeAnswer }) => {
    const { guard, board } = world({ prompt: async () => 'discard' });
    const { options, calls } = closeOptions(board, closeAnswer);
    expect(await guard.requestClose(options)).toEqual({ outcome: 'discarded', isClosed: false });
    expect(calls).toEqual(['clean', 'close', 'dirty']);
    expect(board.isDirty).toBe(true);
  });

  it("closes a board given up with Don't Save, clean", async () => {
    const { guard, board } = world({ prompt: async () => 'discard' });
    const { options, calls } = closeOptions(board, async () => true);
    expect(await guard.requestClose(options)).toEqual({ outcome: 'discarded', isClosed: true });
    expect(calls).toEqual(['clean', 'close']);
  });

  it('keeps the window when the user cancels', async () => {
    const { guard, board } = world({ prompt: async () => 'cancel' });
    const { options, calls } = closeOptions(board, async () => true);
    expect(await guard.requestClose(options)).toEqual({ outcome: 'cancelled', isClosed: false });
    expect(calls).toEqual([]);
  });

  it('shares a request under way with a second one: one prompt, one close', async () => {
    const answer = deferred<CloseChoice>();
    const { guard, board, log } = world({ prompt: () => answer.promise });
    const { options, calls } = closeOptions(board, async () => true, async () => 'close');
    const first = guard.requestClose(options);
    const second = guard.requestClose(options);
    answer.resolve('save');
    expect(await Promise.all([first, second])).toEqual([
      { outcome: 'saved', isClosed: true },
      { outcome: 'saved', isClosed: true },
    ]);
    expect(calls).toEqual(['close']);
    expect(log.filter((entry) => entry === 'prompt')).toHaveLength(1);
  });

  it('does not ask about a save that is still young', async () => {
    const write = deferred<boolean>();
    const { guard, board, advanceMs } = world({ prompt: async () => 'save', save: () => write.promise });
    const { options, calls } = closeOptions(board, async () => true, async () => 'close');
    const first = guard.requestClose(options);
    await new Promise((r) => setTimeout(r, 0));
    advanceMs(3999);
    const second = guard.requestClose(options);
    write.resolve(true);
    expect(await second).toEqual({ outcome: 'saved', isClosed: true });
    expect(await first).toEqual({ outcome: 'saved', isClosed: true });
    expect(calls).toEqual(['close']);
  });

  it('offers to close without a save that never answers; Keep Waiting leaves the first request waiting', async () => {
    const write = deferred<boolean>();
    const { guard, board, advanceMs } = world({ prompt: async () => 'save', save: () => write.promise });
    let hungAnswer: HungSaveChoice = 'wait';
    const { options, calls } = closeOptions(board, async () => true, async () => hungAnswer);
    const first = guard.requestClose(options);
    await new Promise((r) => setTimeout(r, 0));
    advanceMs(4000);

    expect(await guard.requestClose(options)).toEqual({ outcome: 'cancelled', isClosed: false });
    expect(calls).toEqual(['ask-hung']);

    hungAnswer = 'close';
    expect(await guard.requestClose(options)).toEqual({ outcome: 'discarded', isClosed: true });
    expect(calls).toEqual(['ask-hung', 'ask-hung', 'close']);

    // The write answering late must not close the window a second time.
    write.resolve(true);
    expect(await first).toEqual({ outcome: 'saved', isClosed: true });
    expect(calls).toEqual(['ask-hung', 'ask-hung', 'close']);
  });

  it('asks about a hung save once for two further requests', async () => {
    const write = deferred<boolean>();
    const choice = deferred<HungSaveChoice>();
    const { guard, board, advanceMs } = world({ prompt: async () => 'save', save: () => write.promise });
    const { options, calls } = closeOptions(board, async () => true, () => choice.promise);
    void guard.requestClose(options);
    await new Promise((r) => setTimeout(r, 0));
    advanceMs(10_000);
    const second = guard.requestClose(options);
    const third = guard.requestClose(options);
    choice.resolve('close');
    expect(await Promise.all([second, third])).toEqual([
      { outcome: 'discarded', isClosed: true },
      { outcome: 'discarded', isClosed: true },
    ]);
    expect(calls).toEqual(['ask-hung', 'close']);
  });
});

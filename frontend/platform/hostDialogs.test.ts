import { describe, expect, it } from 'vitest';
import { createHostDialogs, messageDialogArgs, type FrameworkCaller } from './hostDialogs.ts';
import { FakeHostDialogs } from './FakeHostDialogs.ts';

// A caller that records each operation and answers from a table.
function recordingCaller(answers: Record<string, unknown>) {
  const calls: { operation: string; args: Record<string, unknown> }[] = [];
  const caller: FrameworkCaller = {
    callFramework: async (operation, args = {}) => {
      calls.push({ operation, args });
      return answers[operation];
    },
    appendToWrite: async () => undefined,
  };
  return { caller, calls };
}

describe('messageDialogArgs', () => {
  it.each([
    // A title text, or a record; okLabel stands for {ok} when no buttons are given.
    ['a title', 'Save failed', { message: 'm', title: 'Save failed' }],
    ['no options', undefined, { message: 'm' }],
    ['okLabel', { okLabel: 'Close' }, { message: 'm', buttons: { ok: 'Close' } }],
    [
      'buttons win over okLabel',
      { title: 't', kind: 'error' as const, buttons: { ok: 'View Download', cancel: 'Close' }, okLabel: 'x' },
      { message: 'm', title: 't', kind: 'error', buttons: { ok: 'View Download', cancel: 'Close' } },
    ],
  ])('%s', (_name, options, expected) => {
    expect(messageDialogArgs('m', options)).toEqual(expected);
  });
});

describe('createHostDialogs', () => {
  it('answers the pressed label and refuses a reply that is no label', async () => {
    const { caller } = recordingCaller({ 'dialog.message': 'Close' });
    expect(await createHostDialogs(caller).message('m', 'title')).toBe('Close');
    const broken = recordingCaller({ 'dialog.message': 3 }).caller;
    await expect(createHostDialogs(broken).message('m')).rejects.toThrow('not a label');
  });

  it('opens several files by default and answers null when cancelled', async () => {
    const { caller, calls } = recordingCaller({ 'dialog.open': ['/a.png', '/b.kolvex'] });
    const filters = [{ name: 'Images', extensions: ['png'] }];
    expect(await createHostDialogs(caller).openFiles({ filters })).toEqual(['/a.png', '/b.kolvex']);
    expect(calls[0]).toEqual({ operation: 'dialog.open', args: { multiple: true, filters } });
    expect(await createHostDialogs(recordingCaller({ 'dialog.open': null }).caller).openFiles()).toBeNull();
    await expect(createHostDialogs(recordingCaller({ 'dialog.open': [1] }).caller).openFiles()).rejects.toThrow();
  });

  it('chooses one folder with a title', async () => {
    const { caller, calls } = recordingCaller({ 'dialog.open': '/pics' });
    expect(await createHostDialogs(caller).chooseFolder('Choose a folder for the images.')).toBe('/pics');
    expect(calls[0].args).toEqual({ directory: true, title: 'Choose a folder for the images.' });
  });

  it('saves with one filter whose extension the host adds', async () => {
    const { caller, calls } = recordingCaller({ 'dialog.save': '/b/b.kolvex' });
    const filter = { name: 'Kolvex board', extensions: ['kolvex'] };
    expect(await createHostDialogs(caller).saveFile({ defaultPath: 'Untitled.kolvex', filter })).toBe('/b/b.kolvex');
    expect(calls[0].args).toEqual({ defaultPath: 'Untitled.kolvex', filters: [filter] });
  });
});

describe('FakeHostDialogs', () => {
  it('answers what the test set and records the calls', async () => {
    const dialogs = new FakeHostDialogs();
    expect(await dialogs.message('m', { buttons: { ok: 'View Download', cancel: 'Close' } })).toBe('View Download');
    dialogs.nextMessageAnswer = 'Close';
    expect(await dialogs.message('m')).toBe('Close');
    expect(await dialogs.saveFile()).toBeNull();
    dialogs.nextSavePath = '/b/b';
    expect(await dialogs.saveFile({ filter: { name: 'Kolvex board', extensions: ['kolvex'] } })).toBe('/b/b.kolvex');
    dialogs.nextSavePath = '/b/c.KOLVEX';
    expect(await dialogs.saveFile({ filter: { name: 'Kolvex board', extensions: ['kolvex'] } })).toBe('/b/c.KOLVEX');
    expect(dialogs.calls.map((c) => c.dialog)).toEqual(['message', 'message', 'saveFile', 'saveFile', 'saveFile']);
  });
});

describe('over the host channel', () => {
  it('reaches the framework operations through the channel and its fake', async () => {
    const { FakeHostChannel } = await import('./FakeHostChannel.ts');
    const channel = new FakeHostChannel().handle('dialog.open', (args) => (args.directory ? '/out' : null));
    expect(await createHostDialogs(channel).chooseFolder('Pick')).toBe('/out');
    expect(channel.calls).toEqual([{ command: 'dialog.open', args: { directory: true, title: 'Pick' } }]);
  });
});

describe('createHostChannel.callFramework', () => {
  it('sends a framework call and answers its envelope', async () => {
    const { createHostChannel } = await import('./hostChannel.ts');
    const sent: unknown[] = [];
    const raw = {
      call: async (kind: string, name: string, args: Record<string, unknown>) => {
        sent.push([kind, name, args]);
        return name === 'dialog.save' ? JSON.stringify({ ok: '/b/b.kolvex' }) : JSON.stringify({ error: 'refused' });
      },
      listen: () => 1,
      unlisten: () => undefined,
    };
    const channel = createHostChannel(raw, async () => new Response());
    expect(await createHostDialogs(channel).saveFile()).toBe('/b/b.kolvex');
    expect(sent).toEqual([['framework', 'dialog.save', {}]]);
    await expect(channel.callFramework('fs.stat', { path: '/x' })).rejects.toBe('refused');
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { FakeHostChannel } from '../platform/FakeHostChannel.ts';
import { FakeHostDialogs } from '../platform/FakeHostDialogs.ts';
import { installHostChannelForTests } from '../platform/hostChannel.ts';
import { checkForUpdates } from './checkForUpdates.ts';
import type { HelpFlowHost } from './helpFlowHost.ts';
import { DOWNLOAD_PAGE_URL } from './kolvexAddresses.ts';

const NOT_AVAILABLE = '`check_for_updates` is not available yet';

function fakeHost(check: () => unknown, openLink: () => unknown = () => null) {
  const channel = new FakeHostChannel().handle('check_for_updates', check).handle('open_kolvex_link', openLink);
  const dialogs = new FakeHostDialogs();
  const host: HelpFlowHost = {
    invoke: (command, args) => channel.invoke(command, args),
    message: (text, options) => dialogs.message(text, options),
  };
  return { channel, dialogs, host };
}

const offerDownload = { ok: 'View Download', cancel: 'Close' };

describe('checkForUpdates', () => {
  afterEach(() => installHostChannelForTests(null));

  it.each([
    {
      name: 'the running version is current',
      answer: { installed: '1.0.0', available: null, notes: null },
      dialog: { text: 'Installed version: 1.0.0', options: { title: 'Kolvex is up to date', buttons: { ok: 'Close' } } },
    },
    {
      name: 'a newer release has empty notes',
      answer: { installed: '1.0.0', available: '1.1.0', notes: '' },
      dialog: { text: 'Installed version: 1.0.0', options: { title: 'Kolvex 1.1.0 is available', buttons: offerDownload } },
    },
    {
      name: 'a newer release has notes',
      answer: { installed: '1.0.0', available: '2.0.0', notes: 'Faster boards.' },
      dialog: {
        text: 'Installed version: 1.0.0\n\nFaster boards.',
        options: { title: 'Kolvex 2.0.0 is available', buttons: offerDownload },
      },
    },
  ])('reports when $name', async ({ answer, dialog }) => {
    const { channel, dialogs, host } = fakeHost(() => answer);
    dialogs.nextMessageAnswer = 'Close';
    await checkForUpdates({ host });
    expect(dialogs.calls).toEqual([{ dialog: 'message', ...dialog }]);
    expect(channel.calls.map((call) => call.command)).toEqual(['check_for_updates']);
  });

  it.each([
    { name: 'the host command is not there yet', check: () => Promise.reject(NOT_AVAILABLE), text: NOT_AVAILABLE },
    {
      name: 'the answer is malformed',
      check: () => ({ installed: 1 }),
      text: 'check_for_updates answered {"installed":1}, not an update answer',
    },
  ])('offers the download after a failed check when $name', async ({ check, text }) => {
    const { dialogs, host } = fakeHost(check);
    dialogs.nextMessageAnswer = 'Close';
    await checkForUpdates({ host });
    expect(dialogs.calls).toEqual([
      { dialog: 'message', text, options: { title: 'Couldn’t check for updates', buttons: offerDownload } },
    ]);
  });

  it('opens the download page on View Download, and names its address when that fails', async () => {
    const { channel, dialogs, host } = fakeHost(
      () => Promise.reject(NOT_AVAILABLE),
      () => Promise.reject('`open_kolvex_link` is not available yet'),
    );
    dialogs.nextMessageAnswer = 'View Download';
    await checkForUpdates({ host });
    expect(channel.calls).toEqual([
      { command: 'check_for_updates', args: {} },
      { command: 'open_kolvex_link', args: { link: 'download' } },
    ]);
    expect(dialogs.calls[1]).toEqual({
      dialog: 'message',
      text: `Visit ${DOWNLOAD_PAGE_URL} in your browser.`,
      options: { title: 'Couldn’t open the download page' },
    });
  });

  it('opens the download page without a further dialog when the host manages', async () => {
    const { channel, dialogs, host } = fakeHost(() => ({ installed: '1.0.0', available: '1.1.0', notes: null }));
    dialogs.nextMessageAnswer = 'View Download';
    await checkForUpdates({ host });
    expect(channel.calls.map((call) => call.command)).toEqual(['check_for_updates', 'open_kolvex_link']);
    expect(dialogs.calls).toHaveLength(1);
  });

  it('shows one dialog for two quick choices of the menu row, and checks again afterwards', async () => {
    let answerCheck: ((value: unknown) => void) | null = null;
    const current = { installed: '1.0.0', available: null, notes: null };
    // The first check waits for the test; later ones answer at once.
    const { channel, dialogs, host } = fakeHost(() =>
      answerCheck ? current : new Promise((resolve) => (answerCheck = resolve)),
    );
    dialogs.nextMessageAnswer = 'Close';
    const first = checkForUpdates({ host });
    const second = checkForUpdates({ host });
    await second;
    answerCheck!(current);
    await first;
    expect(dialogs.calls).toHaveLength(1);
    await checkForUpdates({ host });
    expect(channel.calls.filter((call) => call.command === 'check_for_updates')).toHaveLength(2);
  });

  it('ends quietly and frees the next check when the message dialog fails', async () => {
    const { channel, host } = fakeHost(() => Promise.reject(NOT_AVAILABLE));
    const failing: HelpFlowHost = { invoke: host.invoke, message: () => Promise.reject('dialogs need the host') };
    await expect(checkForUpdates({ host: failing })).resolves.toBeUndefined();
    await expect(checkForUpdates({ host: failing })).resolves.toBeUndefined();
    expect(channel.calls).toHaveLength(2);
  });

  it('shows nothing outside the host', async () => {
    installHostChannelForTests(null);
    await expect(checkForUpdates()).resolves.toBeUndefined();
  });

  it('reaches the host through the page channel and its message dialog', async () => {
    const channel = new FakeHostChannel()
      .handle('check_for_updates', () => ({ installed: '1.0.0', available: null, notes: null }))
      .handle('dialog.message', () => 'Close');
    installHostChannelForTests(channel);
    await checkForUpdates();
    expect(channel.calls[1]).toEqual({
      command: 'dialog.message',
      args: { message: 'Installed version: 1.0.0', title: 'Kolvex is up to date', buttons: { ok: 'Close' } },
    });
  });
});

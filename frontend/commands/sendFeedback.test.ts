import { describe, expect, it } from 'vitest';
import { FakeHostChannel } from '../platform/FakeHostChannel.ts';
import { FakeHostDialogs } from '../platform/FakeHostDialogs.ts';
import type { HelpFlowHost } from './helpFlowHost.ts';
import { FEEDBACK_EMAIL } from './kolvexAddresses.ts';
import { sendFeedback } from './sendFeedback.ts';

function fakeWorld(openLink: () => unknown, options: { clipboardFails?: boolean; answer?: string } = {}) {
  const channel = new FakeHostChannel().handle('open_kolvex_link', openLink);
  const dialogs = new FakeHostDialogs();
  dialogs.nextMessageAnswer = options.answer ?? 'Close';
  const host: HelpFlowHost = {
    invoke: (command, args) => channel.invoke(command, args),
    message: (text, messageOptions) => dialogs.message(text, messageOptions),
  };
  const copied: string[] = [];
  const prompted: [string, string][] = [];
  const run = () =>
    sendFeedback({
      host,
      writeClipboardText: async (text) => {
        if (options.clipboardFails) throw new Error('Write permission denied.');
        copied.push(text);
      },
      promptText: (message, value) => void prompted.push([message, value]),
    });
  return { channel, dialogs, copied, prompted, run };
}

const notAvailable = () => Promise.reject('`open_kolvex_link` is not available yet');

describe('sendFeedback', () => {
  it('asks the host for the feedback mail and shows nothing when it opens', async () => {
    const { channel, dialogs, run } = fakeWorld(() => null);
    await run();
    expect(channel.calls).toEqual([{ command: 'open_kolvex_link', args: { link: 'feedback' } }]);
    expect(dialogs.calls).toEqual([]);
  });

  it('offers the address when the host cannot open the mail', async () => {
    const { dialogs, copied, prompted, run } = fakeWorld(notAvailable);
    await run();
    expect(dialogs.calls).toEqual([
      {
        dialog: 'message',
        text: `Send feedback to ${FEEDBACK_EMAIL} from your preferred email service.`,
        options: { title: 'Couldn’t open your email app', buttons: { ok: 'Copy Email Address', cancel: 'Close' } },
      },
    ]);
    expect({ copied, prompted }).toEqual({ copied: [], prompted: [] });
  });

  it.each([
    // The clipboard takes the address.
    { clipboardFails: false, copied: [FEEDBACK_EMAIL], prompted: [] },
    // It refuses: the address is shown to copy by hand.
    { clipboardFails: true, copied: [], prompted: [['Copy this email address', FEEDBACK_EMAIL]] },
  ])('copies the address (clipboard fails: $clipboardFails)', async ({ clipboardFails, copied, prompted }) => {
    const world = fakeWorld(notAvailable, { clipboardFails, answer: 'Copy Email Address' });
    await world.run();
    expect({ copied: world.copied, prompted: world.prompted }).toEqual({ copied, prompted });
  });

  it('asks the host again on every choice of the menu row', async () => {
    const { channel, run } = fakeWorld(notAvailable);
    await Promise.all([run(), run()]);
    expect(channel.calls).toHaveLength(2);
  });

  it.each([
    { name: 'without a host', host: null },
    {
      name: 'when the message dialog fails',
      host: { invoke: () => Promise.reject('no host'), message: () => Promise.reject('no host') } satisfies HelpFlowHost,
    },
  ])('ends quietly $name', async ({ host }) => {
    await expect(sendFeedback({ host })).resolves.toBeUndefined();
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import {
  CLOSE_REQUESTED_EVENT,
  createHostChannel,
  getHostChannel,
  hasHostChannel,
  installHostChannelForTests,
  isHostFlagSet,
  parseHostEnvelope,
  type HostEvent,
  type RawHostChannel,
} from './hostChannel.ts';
import { FakeHostChannel } from './FakeHostChannel.ts';

// A raw channel like the one the host injects: answers from a table of
// envelope texts, records calls, and delivers events to its listeners.
function fakeRaw(answer: (kind: string, name: string, args: Record<string, unknown>) => string | Promise<string>) {
  const calls: { kind: string; name: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<number, { event: string; callback: (m: HostEvent) => void }>();
  let next = 1;
  const raw: RawHostChannel = {
    call: async (kind, name, args) => {
      calls.push({ kind, name, args });
      return answer(kind, name, args);
    },
    listen: (event, callback) => {
      listeners.set(next, { event, callback });
      return next++;
    },
    unlisten: (id) => void listeners.delete(id),
  };
  const dispatch = (event: string, payload: unknown = null) => {
    for (const l of [...listeners.values()]) if (l.event === event) l.callback({ event, payload, source: '' });
  };
  return { raw, calls, listeners, dispatch };
}

const ok = (value: unknown) => JSON.stringify({ ok: value });
const noFetch = async (): Promise<Response> => {
  throw new Error('no fetch expected');
};
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('parseHostEnvelope', () => {
  it.each([
    ['{"ok":{"width":900,"height":600}}', { kind: 'ok', value: { width: 900, height: 600 } }],
    ['{"ok":null}', { kind: 'ok', value: null }],
    ['{"bytes":"abc123"}', { kind: 'bytes', token: 'abc123' }],
    ['{"error":"Command nope not found"}', { kind: 'error', message: 'Command nope not found' }],
    // Malformed replies become errors rather than silent undefined answers.
    ['not json', { kind: 'error', message: 'malformed host reply' }],
    ['{}', { kind: 'error', message: 'malformed host reply' }],
    ['{"bytes":7}', { kind: 'error', message: 'malformed host reply' }],
    [42, { kind: 'error', message: 'malformed host reply' }],
  ])('reads %s', (text, expected) => {
    expect(parseHostEnvelope(text)).toEqual(expected);
  });
});

describe('createHostChannel', () => {
  it('resolves JSON answers and rejects with the plain message string', async () => {
    const { raw, calls } = fakeRaw((_kind, name) =>
      name === 'window_current_size' ? ok({ width: 900, height: 600 }) : JSON.stringify({ error: `Command ${name} not found` }),
    );
    const channel = createHostChannel(raw, noFetch);
    await expect(channel.invoke('window_current_size')).resolves.toEqual({ width: 900, height: 600 });
    const failure = await channel.invoke('Window_Show', { x: 1 }).catch((e: unknown) => e);
    expect(failure).toBe('Command Window_Show not found');
    expect(calls).toEqual([
      { kind: 'command', name: 'window_current_size', args: {} },
      { kind: 'command', name: 'Window_Show', args: { x: 1 } },
    ]);
  });

  it('fetches raw-byte answers by their token as an ArrayBuffer', async () => {
    const { raw } = fakeRaw(() => JSON.stringify({ bytes: 'tok' }));
    const fetched: string[] = [];
    const channel = createHostChannel(raw, async (url) => {
      fetched.push(url);
      return new Response(new Uint8Array([1, 2, 3]));
    });
    const answer = await channel.invoke('download_dropped_image', { url: 'https://x/a.png' });
    expect(answer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(answer as ArrayBuffer)]).toEqual([1, 2, 3]);
    expect(fetched).toEqual(['/__host/bytes/tok']);

    const gone = createHostChannel(raw, async () => new Response('Not Found', { status: 404 }));
    await expect(gone.invoke('download_dropped_image', {})).rejects.toBe("the host's answer could not be read (404)");
  });

  it('offers the files handed to the page only where the raw channel has them', () => {
    const { raw } = fakeRaw(() => ok(null));
    expect(createHostChannel(raw, noFetch).directFiles).toBeUndefined();
    raw.files = { read: () => new Uint8Array(0), write: () => null, close: () => undefined };
    expect(createHostChannel(raw, noFetch).directFiles).toBe(raw.files);
  });

  it('turns a failed transport into a message string too', async () => {
    const { raw } = fakeRaw(() => Promise.reject(new Error('the web view went away')));
    await expect(createHostChannel(raw, noFetch).invoke('window_show')).rejects.toBe('the web view went away');
  });

  it('sends window operations to the calling window or to a label', async () => {
    const { raw, calls } = fakeRaw((_kind, name) => (name === 'window.exists' ? ok(true) : ok(null)));
    const channel = createHostChannel(raw, noFetch);
    await channel.currentWindow().setFullscreen(true);
    const panel = await channel.getWindow('panel-main-about');
    await panel?.show();
    await channel.emitTo('main', 'kolvex:settings-changed');
    expect(calls.map(({ kind, name, args }) => [kind, name, args])).toEqual([
      ['framework', 'window.setFullscreen', { value: true }],
      ['framework', 'window.exists', { label: 'panel-main-about' }],
      ['framework', 'window.show', { label: 'panel-main-about' }],
      ['framework', 'event.emitTo', { target: 'main', event: 'kolvex:settings-changed', payload: null }],
    ]);
  });

  it('reports window creation failures through the created promise', async () => {
    const { raw } = fakeRaw(() => JSON.stringify({ error: 'a window with the label main already exists' }));
    const creation = createHostChannel(raw, noFetch).createWindow('main', { url: 'index.html' });
    await expect(creation.created).rejects.toBe('a window with the label main already exists');
    expect(await creation.window.label()).toBe('main');
  });

  it('delivers events to listeners until they unlisten', async () => {
    const { raw, dispatch } = fakeRaw(() => ok(null));
    const channel = createHostChannel(raw, noFetch);
    const seen: unknown[] = [];
    const unlisten = await channel.listen('resize-gesture-start', (e) => seen.push(e.payload));
    dispatch('resize-gesture-start');
    dispatch('resize-gesture-end');
    unlisten();
    unlisten();
    dispatch('resize-gesture-start');
    expect(seen).toEqual([null]);
  });

  it('lets close handlers keep the window, and destroys it when none prevents the close', async () => {
    const { raw, calls, dispatch } = fakeRaw(() => ok(null));
    const channel = createHostChannel(raw, noFetch);
    let shouldKeep = true;
    const unlisten = await channel.currentWindow().onCloseRequested((event) => {
      if (shouldKeep) event.preventDefault();
    });
    const names = () => calls.map((c) => c.name);
    expect(names()).toEqual(['window.setCloseIntercept']);

    dispatch(CLOSE_REQUESTED_EVENT);
    await flush();
    expect(names()).not.toContain('window.destroy');

    shouldKeep = false;
    dispatch(CLOSE_REQUESTED_EVENT);
    await flush();
    expect(names()).toContain('window.destroy');

    unlisten();
    expect(calls.at(-1)).toEqual({ kind: 'framework', name: 'window.setCloseIntercept', args: { value: false } });
  });
});

describe('host globals', () => {
  const globals = globalThis as Record<string, unknown>;
  afterEach(() => {
    delete globals.__kolvexIsHost;
    delete globals.__kolvexHostChannel;
  });

  it('tells the flag and the channel apart', () => {
    expect([isHostFlagSet(), hasHostChannel()]).toEqual([false, false]);
    globals.__kolvexIsHost = 'yes';
    expect(isHostFlagSet()).toBe(false);
    globals.__kolvexIsHost = true;
    globals.__kolvexHostChannel = {};
    expect([isHostFlagSet(), hasHostChannel()]).toEqual([true, true]);
  });

  it('lets tests stand a fake in for the host', () => {
    expect(getHostChannel()).toBeNull();
    const fake = new FakeHostChannel();
    installHostChannelForTests(fake, { isHostFlagSet: false });
    expect([getHostChannel(), isHostFlagSet(), hasHostChannel()]).toEqual([fake, false, true]);
    installHostChannelForTests(null);
    expect([getHostChannel(), hasHostChannel()]).toEqual([null, false]);
  });
});

describe('FakeHostChannel', () => {
  it('answers like the host: unknown commands, thrown messages, cancellable closes', async () => {
    const fake = new FakeHostChannel().handle('window_set_opacity', (args) => {
      if (typeof args.value !== 'number') throw new Error('invalid args');
      return null;
    });
    await expect(fake.invoke('nope')).rejects.toBe('Command nope not found');
    await expect(fake.invoke('window_set_opacity', { value: 'x' })).rejects.toBe('invalid args');
    await expect(fake.invoke('window_set_opacity', { value: 0.5 })).resolves.toBeNull();

    const unlisten = await fake.currentWindow().onCloseRequested((e) => e.preventDefault());
    expect(await fake.requestClose()).toBe(false);
    unlisten();
    expect(await fake.requestClose()).toBe(true);
    expect(fake.state('main').isDestroyed).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHostChannel } from '../platform/FakeHostChannel.ts';
import { installHostChannelForTests, type HostWindow, type WindowCreation, type WindowOptions } from '../platform/hostChannel.ts';
import {
  PANEL_CREATION_TIMEOUT_MS,
  closeCurrentWindow,
  closeOwnedPanels,
  listenPanelChanges,
  notifySettingsChanged,
  notifyShortcutsChanged,
  openPanelWindow,
  panelChangesOfStorageKey,
  panelLabel,
  panelWindowOptions,
} from './panelWindows.ts';

// A fake host whose window creation the test settles by hand.
class ManualCreationChannel extends FakeHostChannel {
  readonly creations: { label: string; options: WindowOptions; report: (failure?: string) => void }[] = [];

  override createWindow(label: string, options: WindowOptions): WindowCreation {
    let report!: (failure?: string) => void;
    const created = new Promise<void>((resolve, reject) => {
      report = (failure) => (failure === undefined ? resolve() : reject(failure));
    });
    this.creations.push({ label, options, report });
    return { window: { label: async () => label } as HostWindow, created };
  }
}

let host: FakeHostChannel;
beforeEach(() => {
  host = new FakeHostChannel('main');
  vi.stubGlobal('location', { pathname: '/index.html', search: '' });
  // The page's window, for the storage events of other windows.
  vi.stubGlobal('window', new EventTarget());
});
afterEach(() => {
  installHostChannelForTests(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('panelLabel', () => {
  it.each([
    ['main', 'settings', 'panel-main-settings'],
    // Board windows' labels keep every character.
    ['kolvex-1734000000000', 'about', 'panel-kolvex-1734000000000-about'],
    // Anything but ASCII letters, digits, "_" and "-" becomes "_".
    ['a b', 'about', 'panel-a_b-about'],
    ['ü/x:y_z', 'shortcuts', 'panel-__x_y_z-shortcuts'],
  ] as const)('owner %j and %s give %s', (owner, name, label) => {
    expect(panelLabel(owner, name)).toBe(label);
  });
});

describe('panelWindowOptions', () => {
  it('asks for a decorated, owned window off the taskbar at the panel address', () => {
    expect(panelWindowOptions('settings', 'kolvex-1 x', '/index.html')).toEqual({
      url: '/index.html?panel=settings&owner=kolvex-1+x',
      title: 'Settings',
      width: 420,
      height: 324,
      resizable: false,
      minimizable: false,
      maximizable: false,
      closable: true,
      decorations: true,
      center: true,
      focus: true,
      visible: true,
      skipTaskbar: true,
      theme: 'dark',
      backgroundColor: '#27272b',
      parent: 'kolvex-1 x',
    });
    expect(panelWindowOptions('shortcuts', 'main', '/')).toMatchObject({ minWidth: 500, minHeight: 380, resizable: true });
  });
});

describe('openPanelWindow', () => {
  it('answers false outside the host without asking anything', async () => {
    expect(await openPanelWindow('about')).toBe(false);
    expect(host.calls).toEqual([]);
  });

  it('makes one window for two quick opens and answers both the same', async () => {
    const manual = new ManualCreationChannel('main');
    installHostChannelForTests(manual);
    const first = openPanelWindow('settings');
    const second = openPanelWindow('settings');
    await vi.waitFor(() => expect(manual.creations).toHaveLength(1));
    manual.creations[0].report();
    expect(await Promise.all([first, second])).toEqual([true, true]);
    expect(manual.creations[0].label).toBe('panel-main-settings');
    expect(manual.creations[0].options.parent).toBe('main');
    // Settled opens are forgotten: the next one asks again.
    const third = openPanelWindow('settings');
    await vi.waitFor(() => expect(manual.creations).toHaveLength(2));
    manual.creations[1].report('no');
    expect(await third).toBe(false);
  });

  it('shows, then focuses, a panel that is open already', async () => {
    installHostChannelForTests(host);
    await host.createWindow('panel-main-about', { visible: false }).created;
    const order: string[] = [];
    const handle = (await host.getWindow('panel-main-about'))!;
    vi.spyOn(host, 'getWindow').mockResolvedValue({
      ...handle,
      show: async () => void order.push('show'),
      setFocus: async () => void order.push('focus'),
    });
    expect(await openPanelWindow('about', 'main')).toBe(true);
    expect(order).toEqual(['show', 'focus']);
  });

  it.each([
    ['created', (r: (f?: string) => void) => r(), 0, true],
    ['failed', (r: (f?: string) => void) => r('no display'), 0, false],
    ['silent for the time-out', () => undefined, PANEL_CREATION_TIMEOUT_MS, true],
  ])('answers on the first report: %s', async (_name, report, waitMs, expected) => {
    vi.useFakeTimers();
    const manual = new ManualCreationChannel('main');
    installHostChannelForTests(manual);
    let answer: boolean | undefined;
    const open = openPanelWindow('about', 'main').then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(0);
    expect(manual.creations).toHaveLength(1);
    report(manual.creations[0].report);
    if (waitMs > 0) {
      await vi.advanceTimersByTimeAsync(waitMs - 1);
      expect(answer).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
    }
    await open;
    expect(answer).toBe(expected);
    // A report after the decision changes nothing and leaves no timer behind.
    manual.creations[0].report('late');
    expect(vi.getTimerCount()).toBe(0);
  });

  it('answers false when the owner cannot be named or the host throws', async () => {
    installHostChannelForTests(host);
    vi.spyOn(host, 'currentWindow').mockReturnValue({ ...host.currentWindow(), label: async () => Promise.reject('gone') });
    expect(await openPanelWindow('about')).toBe(false);
    vi.spyOn(host, 'getWindow').mockRejectedValue('broken');
    expect(await openPanelWindow('about', 'main')).toBe(false);
  });
});

describe('closeOwnedPanels', () => {
  it("closes the owner's panels only, and one failing close stops nothing", async () => {
    installHostChannelForTests(host);
    for (const label of ['panel-main-about', 'panel-main-settings', 'panel-kolvex-2-about', 'kolvex-2', 'panel-mainx-about']) {
      await host.createWindow(label, {}).created;
    }
    const windows = await host.listWindows();
    vi.spyOn(host, 'listWindows').mockResolvedValue(
      windows.map((w) => ({
        ...w,
        close: async () => {
          if ((await w.label()) === 'panel-main-about') throw 'refused';
          return w.close();
        },
      })),
    );
    await closeOwnedPanels();
    const open = [...host.windows.values()].filter((w) => !w.isDestroyed).map((w) => w.label);
    expect(open).toEqual(['main', 'panel-main-about', 'panel-kolvex-2-about', 'kolvex-2', 'panel-mainx-about']);
    await closeOwnedPanels('kolvex-2');
    expect(host.state('panel-kolvex-2-about').isDestroyed).toBe(true);
    expect(host.state('kolvex-2').isDestroyed).toBe(false);
  });

  it('does nothing outside the host, and swallows a failing list', async () => {
    await expect(closeOwnedPanels('main')).resolves.toBeUndefined();
    installHostChannelForTests(host);
    vi.spyOn(host, 'listWindows').mockRejectedValue('no list');
    await expect(closeOwnedPanels('main')).resolves.toBeUndefined();
  });
});

describe('cross-window events', () => {
  it('broadcasts both events and hears them, also from this window, until unsubscribed', async () => {
    installHostChannelForTests(host);
    const heard: string[] = [];
    const stop = await listenPanelChanges({ settings: () => heard.push('settings'), shortcuts: () => heard.push('shortcuts') });
    notifySettingsChanged();
    notifyShortcutsChanged();
    host.sendHostEvent('kolvex:settings-changed', null, 'panel-main-settings');
    await vi.waitFor(() => expect(heard).toEqual(['settings', 'shortcuts', 'settings']));
    expect(host.emitted.map((e) => [e.target, e.event])).toEqual([
      [null, 'kolvex:settings-changed'],
      [null, 'kolvex:shortcuts-changed'],
    ]);
    stop();
    host.sendHostEvent('kolvex:shortcuts-changed');
    expect(heard).toHaveLength(3);
  });

  it("runs the handlers when another window's storage write arrives, until unsubscribed", async () => {
    installHostChannelForTests(host);
    const heard: string[] = [];
    const stop = await listenPanelChanges({ settings: () => heard.push('settings'), shortcuts: () => heard.push('shortcuts') });
    const written = (key: string | null) => window.dispatchEvent(Object.assign(new Event('storage'), { key }));
    written('windowOpacity');
    written('gestureOverrides');
    written('kolvex-unrelated');
    expect(heard).toEqual(['settings', 'shortcuts']);
    stop();
    written('windowOpacity');
    expect(heard).toHaveLength(2);
  });

  it.each([
    ['keepAspectRatio', ['settings']],
    ['subFlipPivot', ['settings']],
    ['shortcutOverrides', ['shortcuts']],
    ['gestureOverrides', ['shortcuts']],
    [null, ['settings', 'shortcuts']],
    ['shortcutDefaultsVersion', []],
    ['toString', []],
  ])('a storage change of %j calls %j', (key, handlers) => {
    expect(panelChangesOfStorageKey(key)).toEqual(handlers);
  });

  it('subscribes in order, and a failed subscription answers a stop that does nothing', async () => {
    installHostChannelForTests(host);
    const listen = vi.spyOn(host, 'listen');
    await listenPanelChanges({ settings: () => undefined, shortcuts: () => undefined });
    expect(listen.mock.calls.map((c) => c[0])).toEqual(['kolvex:settings-changed', 'kolvex:shortcuts-changed']);
    listen.mockRejectedValueOnce('no events');
    const stop = await listenPanelChanges({ settings: () => undefined, shortcuts: () => undefined });
    expect(() => stop()).not.toThrow();
  });

  it('does nothing outside the host, and a failing broadcast is silent', async () => {
    const stop = await listenPanelChanges({ settings: () => undefined, shortcuts: () => undefined });
    stop();
    notifySettingsChanged();
    await closeCurrentWindow();
    installHostChannelForTests(host);
    vi.spyOn(host, 'emit').mockRejectedValue('closed');
    expect(() => notifyShortcutsChanged()).not.toThrow();
    expect(host.emitted).toEqual([]);
  });
});

describe('closeCurrentWindow', () => {
  it('sends this window a close request its own handlers see', async () => {
    installHostChannelForTests(host);
    const seen: string[] = [];
    await host.currentWindow().onCloseRequested(() => void seen.push('close'));
    await closeCurrentWindow();
    expect(seen).toEqual(['close']);
    expect(host.state('main').isDestroyed).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { exitHotkeyCombo, WindowShell, type WindowShellOptions } from './WindowShell.ts';
import { BrowserWindowBridge, BROWSER_SIZE_KEY, clickThroughTraySpec, restoredWindowSize, savableWindowSize, type WindowBridge, type WindowSize } from '../platform/WindowBridge.ts';

// A host that carries out each call at once, in order, and answers only
// when the test lets it: the shell's steps can be interleaved at every wait.
class FakeBridge implements WindowBridge {
  readonly kind = 'fake';
  readonly calls: string[] = [];
  clickThrough = false;
  trayShown = false;
  hotkey: string | null = null;
  opacity = 1;
  alwaysOnTop = false;
  trayAvailable = true;
  takenCombos = new Set<string>();
  savedSize: WindowSize | null = null;
  saved: WindowSize[] = [];
  currentSize: WindowSize = { width: 1000, height: 700 };
  fullscreen = false;
  destroyFailures: string[] = [];
  destroyed = false;
  readonly listeners = new Map<string, () => void>();
  readonly pending: (() => void)[] = [];
  isManual = false;

  #answer<T>(name: string, effect: () => T): Promise<T> {
    this.calls.push(name);
    let result: { value: T } | { failure: unknown };
    try {
      result = { value: effect() };
    } catch (failure) {
      result = { failure };
    }
    return new Promise<T>((resolve, reject) => {
      const settle = () => ('value' in result ? resolve(result.value) : reject(result.failure));
      if (this.isManual) this.pending.push(settle);
      else settle();
    });
  }

  /** Lets the oldest waiting call answer; false when none waits. */
  async step(): Promise<boolean> {
    const next = this.pending.shift();
    if (!next) return false;
    next();
    await settled();
    return true;
  }

  async drain(): Promise<void> {
    await settled();
    while (await this.step());
  }

  setOpacity = (value: number) => this.#answer('setOpacity', () => void (this.opacity = value));
  setClickThrough = (on: boolean) => this.#answer(`setClickThrough ${on}`, () => void (this.clickThrough = on));
  setAlwaysOnTop = (on: boolean) => this.#answer('setAlwaysOnTop', () => void (this.alwaysOnTop = on));
  showTray = () =>
    this.#answer('showTray', () => {
      if (!this.trayAvailable) throw new Error('no system tray is available');
      this.trayShown = true;
      return true;
    });
  hideTray = () => this.#answer('hideTray', () => void (this.trayShown = false));
  registerHotkey = (combo: string) =>
    this.#answer(`registerHotkey ${combo}`, () => {
      if (this.takenCombos.has(combo)) return false;
      this.hotkey = combo;
      return true;
    });
  unregisterHotkey = (combo: string) =>
    this.#answer(`unregisterHotkey ${combo}`, () => {
      if (this.hotkey === combo) this.hotkey = null;
    });
  savedWindowSize = () => this.#answer('savedWindowSize', () => this.savedSize);
  setWindowSize = (size: WindowSize) => this.#answer(`setWindowSize ${size.width}x${size.height}`, () => undefined);
  centerWindow = () => this.#answer('centerWindow', () => undefined);
  showWindow = () => this.#answer('showWindow', () => undefined);
  currentContentSize = () => this.#answer('currentContentSize', () => this.currentSize);
  isFullscreen = () => this.#answer('isFullscreen', () => this.fullscreen);
  saveWindowSize = (size: WindowSize) => this.#answer('saveWindowSize', () => void this.saved.push(size));
  destroyWindow = () =>
    this.#answer('destroyWindow', () => {
      const failure = this.destroyFailures.shift();
      if (failure) throw new Error(failure);
      this.destroyed = true;
    });
  #listen(name: string, callback: () => void) {
    return this.#answer(`listen ${name}`, () => {
      this.listeners.set(name, callback);
      return () => void this.listeners.delete(name);
    });
  }
  onCloseRequested = (callback: () => void) => this.#listen('close', callback);
  onTrayExitClickThrough = (callback: () => void) => this.#listen('trayExit', callback);
  onTrayQuit = (callback: () => void) => this.#listen('trayQuit', callback);
  onHotkey = (callback: () => void) => this.#listen('hotkey', callback);
}

// Lets every chained continuation run.
function settled(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function makeShell(overrides: Partial<WindowShellOptions> & { binding?: string | null } = {}) {
  const bridge = (overrides.bridge as FakeBridge | undefined) ?? new FakeBridge();
  const toasts: string[] = [];
  const chrome: boolean[] = [];
  let focusRestored = 0;
  const binding = overrides.binding === undefined ? 'alt+ctrl+i' : overrides.binding;
  const shell = new WindowShell({
    bridge,
    settings: { windowOpacity: 0.5, alwaysOnTop: true },
    shortcuts: { effectiveCombo: (id) => (id === 'clickThrough' ? binding : null) },
    toast: (text) => toasts.push(text),
    setChromeHidden: (on) => chrome.push(on),
    restoreFocus: () => void (focusRestored += 1),
    confirmClose: overrides.confirmClose ?? (async () => false),
  });
  return { shell, bridge, toasts, chrome, focusRestored: () => focusRestored };
}

describe('window sizes', () => {
  it.each([
    [{ width: 320, height: 240 }, { width: 320, height: 240 }],
    [{ width: 330, height: 250 }, { width: 900, height: 600 }],
    [{ width: 359, height: 600 }, { width: 900, height: 600 }],
    [{ width: 800, height: 279 }, { width: 900, height: 600 }],
    [{ width: 360, height: 280 }, { width: 360, height: 280 }],
    [{ width: 1024.4, height: 700.6 }, { width: 1024, height: 701 }],
    [null, { width: 900, height: 600 }],
    [{ width: Number.NaN, height: 600 }, { width: 900, height: 600 }],
  ])('a saved %o restores %o', (saved, restored) => {
    expect(restoredWindowSize(saved)).toEqual(restored);
  });

  it.each([
    [{ width: 300, height: 200 }, { width: 320, height: 240 }],
    [{ width: 0, height: 500 }, null],
    [{ width: 800, height: -1 }, null],
    [{ width: Number.POSITIVE_INFINITY, height: 500 }, null],
    [{ width: 1100.4, height: 700.5 }, { width: 1100, height: 701 }],
  ])('a current %o saves %o', (current, saved) => {
    expect(savableWindowSize(current)).toEqual(saved);
  });
});

describe('the exit hotkey', () => {
  it.each([
    ['alt+ctrl+i', 'ctrl+alt+i'],
    ['cmd+shift+k', 'ctrl+shift+k'],
    ['alt+f4', 'alt+f4'],
    // Without Ctrl or Alt the host would take the key from every program.
    ['i', null],
    ['shift+i', null],
    [null, null],
  ])('%s is %s in the host form', (binding, combo) => {
    expect(exitHotkeyCombo(binding)).toBe(combo);
  });
});

describe('WindowShell', () => {
  it('starts by subscribing, then restores the size with click-through off, centred and shown', async () => {
    const { shell, bridge } = makeShell();
    bridge.savedSize = { width: 1100, height: 700 };
    await shell.start();
    await shell.start();
    expect(bridge.calls).toEqual([
      'listen close',
      'listen trayExit',
      'listen trayQuit',
      'listen hotkey',
      'savedWindowSize',
      'setClickThrough false',
      'setWindowSize 1100x700',
      'centerWindow',
      'showWindow',
    ]);
  });

  it('asks for the restored size and the centring together, and shows only after both are answered', async () => {
    const { shell, bridge } = makeShell();
    bridge.savedSize = { width: 1100, height: 700 };
    bridge.isManual = true;
    let sizeAnswered = false;
    const setWindowSize = bridge.setWindowSize;
    bridge.setWindowSize = (size) => setWindowSize(size).then(() => void (sizeAnswered = true));
    const started = shell.start();
    await Promise.resolve();
    while (!bridge.calls.includes('centerWindow') && (await bridge.step()));
    expect(bridge.calls.slice(-2)).toEqual(['setWindowSize 1100x700', 'centerWindow']);
    expect(sizeAnswered).toBe(false);
    while (bridge.pending.length > 1) await bridge.step();
    expect(bridge.calls).not.toContain('showWindow');
    await bridge.drain();
    await started;
    expect(bridge.calls.at(-1)).toBe('showWindow');
  });

  it('enters with the default binding and leaves undoing everything', async () => {
    const { shell, bridge, toasts, chrome, focusRestored } = makeShell();
    await shell.enterClickThrough();
    expect(bridge).toMatchObject({ clickThrough: true, trayShown: true, hotkey: 'ctrl+alt+i', opacity: 0.5, alwaysOnTop: true });
    expect(shell.state()).toMatchObject({ clickThrough: true, chromeHidden: true, trayVisible: true, hotkeyCombo: 'ctrl+alt+i', hotkeyRegistered: true });
    expect(shell.state().traySpec).toBe(clickThroughTraySpec);
    expect(toasts).toEqual(['Click-through on — Ctrl+Alt+I to exit']);
    await shell.toggleClickThrough();
    expect(bridge).toMatchObject({ clickThrough: false, trayShown: false, hotkey: null });
    expect(shell.state()).toMatchObject({ clickThrough: false, chromeHidden: false, trayVisible: false, hotkeyCombo: null, traySpec: null });
    expect(toasts.at(-1)).toBe('Click-through off');
    expect(chrome).toEqual([true, false]);
    expect(focusRestored()).toBe(1);
  });

  it.each([
    // binding, tray available, combination taken elsewhere, toast, ends on
    ['alt+ctrl+i', true, false, 'Click-through on — Ctrl+Alt+I to exit', true],
    ['alt+ctrl+i', true, true, 'Click-through on — Ctrl+Alt+I is taken; use the tray to exit', true],
    ['alt+ctrl+i', false, true, 'Click-through is unavailable — the exit hotkey is taken', false],
    [null, true, false, 'Click-through on — use the tray to exit', true],
    [null, false, false, 'Click-through is unavailable — the tray icon is unavailable', false],
    ['i', false, false, 'Click-through is unavailable — the tray icon is unavailable', false],
  ] as const)('binding %s, tray %s, taken %s: "%s"', async (binding, tray, taken, toast, on) => {
    const { shell, bridge, toasts } = makeShell({ binding });
    bridge.trayAvailable = tray;
    if (taken) bridge.takenCombos.add('ctrl+alt+i');
    await shell.enterClickThrough();
    expect(toasts).toEqual([toast]);
    expect(shell.isClickThrough()).toBe(on);
    expect(bridge.clickThrough).toBe(on);
    if (binding === 'i') expect(bridge.calls.some((call) => call.startsWith('registerHotkey'))).toBe(false);
  });

  it('registers the new binding when it changes while on, and leaves other settings alone', async () => {
    let binding = 'alt+ctrl+i';
    const bridge = new FakeBridge();
    const shell = new WindowShell({
      bridge,
      settings: { windowOpacity: 1, alwaysOnTop: false },
      shortcuts: { effectiveCombo: () => binding },
      toast: () => undefined,
      setChromeHidden: () => undefined,
      restoreFocus: () => undefined,
      confirmClose: async () => false,
    });
    await shell.enterClickThrough();
    bridge.calls.length = 0;
    shell.applySettings({ windowOpacity: 0.1, alwaysOnTop: true });
    await bridge.drain();
    expect(bridge.calls).toEqual(['setOpacity', 'setAlwaysOnTop']);
    expect(bridge.opacity).toBe(0.2);
    binding = 'alt+ctrl+k';
    shell.applySettings({ windowOpacity: 1, alwaysOnTop: false });
    await settled();
    expect(bridge.calls.slice(2)).toEqual(['setOpacity', 'setAlwaysOnTop', 'unregisterHotkey ctrl+alt+i', 'registerHotkey ctrl+alt+k']);
    expect(shell.state()).toMatchObject({ hotkeyCombo: 'ctrl+alt+k', hotkeyRegistered: true });
  });

  // Leaving (and entering again) at every wait of an enter leaves the host
  // holding exactly what the shell's state says.
  it.each([0, 1, 2, 3, 4, 5, 6])('leaving after %i answers of an enter, then entering again, leaks nothing', async (answers) => {
    const { shell, bridge } = makeShell();
    bridge.isManual = true;
    void shell.enterClickThrough();
    for (let i = 0; i < answers; i += 1) await bridge.step();
    void shell.exitClickThrough();
    await bridge.drain();
    expect(shell.state()).toMatchObject({ clickThrough: false, trayVisible: false, hotkeyRegistered: false });
    expect(bridge).toMatchObject({ clickThrough: false, trayShown: false, hotkey: null });

    void shell.enterClickThrough();
    for (let i = 0; i < answers; i += 1) await bridge.step();
    void shell.exitClickThrough();
    void shell.enterClickThrough();
    await bridge.drain();
    const state = shell.state();
    expect(state).toMatchObject({ clickThrough: true, trayVisible: true, hotkeyRegistered: true });
    expect(bridge).toMatchObject({ clickThrough: true, trayShown: true, hotkey: 'ctrl+alt+i' });
  });

  it.each([0, 1, 2])('leaving during a rebind after %i answers keeps no grab', async (answers) => {
    let binding = 'alt+ctrl+i';
    const bridge = new FakeBridge();
    const shell = new WindowShell({
      bridge,
      settings: { windowOpacity: 1, alwaysOnTop: false },
      shortcuts: { effectiveCombo: () => binding },
      toast: () => undefined,
      setChromeHidden: () => undefined,
      restoreFocus: () => undefined,
      confirmClose: async () => false,
    });
    await shell.enterClickThrough();
    bridge.isManual = true;
    binding = 'alt+ctrl+k';
    shell.refreshHotkey();
    for (let i = 0; i < answers; i += 1) await bridge.step();
    void shell.exitClickThrough();
    await bridge.drain();
    expect(bridge.hotkey).toBeNull();
    expect(shell.state()).toMatchObject({ hotkeyCombo: null, hotkeyRegistered: false });
  });

  it('closes through the decision: leaves click-through, saves the size, destroys', async () => {
    const decisions: string[] = [];
    let shell!: WindowShell;
    const made = makeShell({
      confirmClose: async () => {
        decisions.push(`asked, click-through ${shell.isClickThrough()}`);
        return shell.closeWindow();
      },
    });
    shell = made.shell;
    await shell.start();
    await shell.enterClickThrough();
    made.bridge.listeners.get('trayQuit')!();
    await made.bridge.drain();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(decisions).toEqual(['asked, click-through false']);
    expect(made.toasts.at(-1)).toBe('Click-through off');
    expect(made.bridge.saved).toEqual([{ width: 1000, height: 700 }]);
    expect(made.bridge.destroyed).toBe(true);
    expect(made.bridge.listeners.size).toBe(0);
    expect(await shell.requestClose()).toBe(false);
  });

  it('a request while one is pending joins the same decision; no, a throw and a failed destroy keep the window', async () => {
    const answers: ((value: boolean) => void)[] = [];
    const { shell, bridge, toasts } = makeShell({
      confirmClose: () => new Promise<boolean>((resolve) => answers.push(resolve)),
    });
    const first = shell.requestClose();
    await Promise.resolve();
    const second = shell.requestClose();
    await Promise.resolve();
    // Both reach the decision, which the close guard shares between them.
    expect(answers).toHaveLength(2);
    answers[1](false);
    expect(await second).toBe(false);
    answers[0](false);
    expect(await first).toBe(false);

    const throwing = makeShell({ confirmClose: async () => Promise.reject(new Error('guard broke')) });
    expect(await throwing.shell.requestClose()).toBe(false);

    bridge.destroyFailures.push('the window is busy');
    expect(await shell.closeWindow()).toBe(false);
    expect(toasts).toEqual(['Could not close the window: the window is busy']);
    expect(await shell.closeWindow()).toBe(true);
    expect(bridge.destroyed).toBe(true);
  });

  it('saves nothing in fullscreen or for an empty size', async () => {
    const { shell, bridge } = makeShell();
    bridge.fullscreen = true;
    await shell.saveWindowSize();
    bridge.fullscreen = false;
    bridge.currentSize = { width: 0, height: 500 };
    await shell.saveWindowSize();
    bridge.currentSize = { width: 300, height: 200 };
    await shell.saveWindowSize();
    expect(bridge.saved).toEqual([{ width: 320, height: 240 }]);
  });
});

describe('BrowserWindowBridge', () => {
  function memoryStorage(initial: Record<string, string> = {}) {
    const values = new Map(Object.entries(initial));
    return { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value), values };
  }

  it.each([
    [undefined, null],
    ['not json', null],
    ['{"width":"1","height":2}', null],
    ['{"width":1000,"height":700}', { width: 1000, height: 700 }],
  ])('reads %s as %o', async (text, size) => {
    const storage = memoryStorage(text === undefined ? {} : { [BROWSER_SIZE_KEY]: text });
    expect(await new BrowserWindowBridge({ storage }).savedWindowSize()).toEqual(size);
  });

  it('writes the size, has no tray or hotkey, and reports a window it could not close', async () => {
    const storage = memoryStorage();
    const win = { innerWidth: 800, innerHeight: 500, closed: false, close: () => undefined };
    const bridge = new BrowserWindowBridge({ storage, win });
    await bridge.saveWindowSize({ width: 1000, height: 700 });
    expect(storage.values.get(BROWSER_SIZE_KEY)).toBe('{"width":1000,"height":700}');
    expect(await bridge.showTray()).toBe(false);
    expect(await bridge.registerHotkey()).toBe(false);
    expect(await bridge.currentContentSize()).toEqual({ width: 800, height: 500 });
    await expect(bridge.destroyWindow()).rejects.toThrow('The browser did not close this window');
  });
});

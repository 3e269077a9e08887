// The page's view of the host's window commands and events. The host
// variant goes through the host channel; the browser variant stands in with
// what a browser has (local storage for the size); an embedding may inject
// its own as `__kolvexNativeBridge`.
import { getHostChannel, hasHostChannel, type HostChannel, type Unlisten } from './hostChannel.ts';

/** A window size in logical pixels. */
export interface WindowSize {
  width: number;
  height: number;
}

/** One entry of the click-through tray menu. */
export interface TrayItemSpec {
  id: string;
  label: string;
  enabled: boolean;
  separator?: boolean;
}

/** The click-through tray icon: its tooltip and menu. */
export interface TraySpec {
  tooltip: string;
  items: TrayItemSpec[];
}

/** The host's window operations for the calling window. */
export interface WindowBridge {
  readonly kind: string;
  setOpacity(value: number): Promise<void>;
  setClickThrough(on: boolean): Promise<void>;
  setAlwaysOnTop(on: boolean): Promise<void>;
  showTray(spec: TraySpec): Promise<boolean>;
  hideTray(): Promise<void>;
  registerHotkey(combo: string): Promise<boolean>;
  unregisterHotkey(combo: string): Promise<void>;
  savedWindowSize(): Promise<WindowSize | null>;
  setWindowSize(size: WindowSize): Promise<void>;
  centerWindow(): Promise<void>;
  showWindow(): Promise<void>;
  currentContentSize(): Promise<WindowSize>;
  isFullscreen(): Promise<boolean>;
  saveWindowSize(size: WindowSize): Promise<void>;
  destroyWindow(): Promise<void>;
  onCloseRequested(callback: () => void): Promise<Unlisten>;
  onTrayExitClickThrough(callback: () => void): Promise<Unlisten>;
  onTrayQuit(callback: () => void): Promise<Unlisten>;
  onHotkey(callback: () => void): Promise<Unlisten>;
}

/** The host variant's kind, as the automation interface reports it. */
export const HOST_BRIDGE_KIND = 'webkitgtk';
export const BROWSER_BRIDGE_KIND = 'browser';
/** The browser variant's local-storage key for the window size. */
export const BROWSER_SIZE_KEY = 'boardWindowSize';

export const DEFAULT_WINDOW_SIZE: Readonly<WindowSize> = { width: 900, height: 600 };
export const MIN_WINDOW_SIZE: Readonly<WindowSize> = { width: 320, height: 240 };
/** A saved size smaller than this (but the minimum itself) restores the default. */
export const RESTORE_THRESHOLD: Readonly<WindowSize> = { width: 360, height: 280 };

/** The tray menu while click-through is on; the host adds "@" and the window label to each id. */
export const clickThroughTraySpec: Readonly<TraySpec> = Object.freeze({
  tooltip: 'Board is ignoring the mouse — choose Exit Click-Through to interact',
  items: [
    { id: 'click-through-header', label: 'Click-Through On', enabled: false, separator: false },
    { id: '', label: '', enabled: false, separator: true },
    { id: 'click-through-exit', label: 'Exit Click-Through', enabled: true, separator: false },
    { id: '', label: '', enabled: false, separator: true },
    { id: 'click-through-quit', label: 'Quit Kolvex', enabled: true, separator: false },
  ],
});

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** The size to start with from a saved one. */
export function restoredWindowSize(saved: unknown): WindowSize {
  const record = saved as Partial<WindowSize> | null;
  if (record === null || typeof record !== 'object' || !isFiniteNumber(record.width) || !isFiniteNumber(record.height)) {
    return { ...DEFAULT_WINDOW_SIZE };
  }
  const width = Math.round(record.width);
  const height = Math.round(record.height);
  const isMinimum = width === MIN_WINDOW_SIZE.width && height === MIN_WINDOW_SIZE.height;
  if (!isMinimum && (width < RESTORE_THRESHOLD.width || height < RESTORE_THRESHOLD.height)) return { ...DEFAULT_WINDOW_SIZE };
  return { width, height };
}

/** The size to save from a current one, or null when there is nothing worth saving. */
export function savableWindowSize(size: unknown): WindowSize | null {
  const record = size as Partial<WindowSize> | null;
  if (record === null || typeof record !== 'object' || !isFiniteNumber(record.width) || !isFiniteNumber(record.height)) return null;
  if (record.width <= 0 || record.height <= 0) return null;
  return {
    width: Math.max(MIN_WINDOW_SIZE.width, Math.round(record.width)),
    height: Math.max(MIN_WINDOW_SIZE.height, Math.round(record.height)),
  };
}

function readSize(value: unknown): WindowSize | null {
  const record = value as Partial<WindowSize> | null;
  if (record === null || typeof record !== 'object' || typeof record.width !== 'number' || typeof record.height !== 'number') return null;
  return { width: record.width, height: record.height };
}

/** The host's window commands over its channel. */
export class HostWindowBridge implements WindowBridge {
  readonly kind = HOST_BRIDGE_KIND;

  constructor(private readonly channel: HostChannel) {}

  async setOpacity(value: number): Promise<void> {
    await this.channel.invoke('window_set_opacity', { value });
  }
  async setClickThrough(on: boolean): Promise<void> {
    await this.channel.invoke('window_set_click_through', { value: on });
  }
  async setAlwaysOnTop(on: boolean): Promise<void> {
    await this.channel.invoke('window_set_always_on_top', { value: on });
  }
  async showTray(spec: TraySpec): Promise<boolean> {
    return (await this.channel.invoke('window_show_tray', { spec })) === true;
  }
  async hideTray(): Promise<void> {
    await this.channel.invoke('window_hide_tray');
  }
  async registerHotkey(combo: string): Promise<boolean> {
    return (await this.channel.invoke('window_register_hotkey', { combo })) === true;
  }
  async unregisterHotkey(combo: string): Promise<void> {
    await this.channel.invoke('window_unregister_hotkey', { combo });
  }
  async savedWindowSize(): Promise<WindowSize | null> {
    return readSize(await this.channel.invoke('window_saved_size'));
  }
  async setWindowSize(size: WindowSize): Promise<void> {
    await this.channel.invoke('window_set_size', { width: size.width, height: size.height });
  }
  async centerWindow(): Promise<void> {
    await this.channel.invoke('window_center');
  }
  async showWindow(): Promise<void> {
    await this.channel.invoke('window_show');
  }
  async currentContentSize(): Promise<WindowSize> {
    const size = readSize(await this.channel.invoke('window_current_size'));
    if (!size) throw new Error('The host answered no window size');
    return size;
  }
  async isFullscreen(): Promise<boolean> {
    return (await this.channel.invoke('window_is_fullscreen')) === true;
  }
  async saveWindowSize(size: WindowSize): Promise<void> {
    await this.channel.invoke('window_save_size', { size: { width: size.width, height: size.height } });
  }
  async destroyWindow(): Promise<void> {
    await this.channel.currentWindow().destroy();
  }
  onCloseRequested(callback: () => void): Promise<Unlisten> {
    return this.channel.currentWindow().onCloseRequested((event) => {
      // Always held: the shell decides, and destroys the window itself.
      event.preventDefault();
      callback();
    });
  }
  onTrayExitClickThrough(callback: () => void): Promise<Unlisten> {
    return this.channel.listen('click-through-tray-exit', () => callback());
  }
  onTrayQuit(callback: () => void): Promise<Unlisten> {
    return this.channel.listen('click-through-tray-quit', () => callback());
  }
  onHotkey(callback: () => void): Promise<Unlisten> {
    return this.channel.listen('click-through-hotkey', () => callback());
  }
}

/** What the browser variant uses of the page's window. */
export interface BrowserWindowLike {
  readonly innerWidth: number;
  readonly innerHeight: number;
  readonly closed: boolean;
  close(): void;
}

/** A page in a plain browser: no tray, no hotkey, the size in local storage. */
export class BrowserWindowBridge implements WindowBridge {
  readonly kind = BROWSER_BRIDGE_KIND;

  constructor(
    private readonly options: {
      storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
      win?: BrowserWindowLike;
      doc?: Pick<Document, 'fullscreenElement'>;
    } = {},
  ) {}

  private storage(): Pick<Storage, 'getItem' | 'setItem'> | null {
    if (this.options.storage !== undefined) return this.options.storage;
    try {
      return globalThis.localStorage ?? null;
    } catch {
      return null;
    }
  }

  private win(): BrowserWindowLike {
    return this.options.win ?? (globalThis as unknown as BrowserWindowLike);
  }

  async setOpacity(): Promise<void> {}
  async setClickThrough(): Promise<void> {}
  async setAlwaysOnTop(): Promise<void> {}
  async showTray(): Promise<boolean> {
    return false;
  }
  async hideTray(): Promise<void> {}
  async registerHotkey(): Promise<boolean> {
    return false;
  }
  async unregisterHotkey(): Promise<void> {}
  async savedWindowSize(): Promise<WindowSize | null> {
    let text: string | null = null;
    try {
      text = this.storage()?.getItem(BROWSER_SIZE_KEY) ?? null;
    } catch {
      return null;
    }
    if (text === null) return null;
    try {
      return readSize(JSON.parse(text));
    } catch {
      return null;
    }
  }
  async setWindowSize(): Promise<void> {}
  async centerWindow(): Promise<void> {}
  async showWindow(): Promise<void> {}
  async currentContentSize(): Promise<WindowSize> {
    return { width: this.win().innerWidth, height: this.win().innerHeight };
  }
  async isFullscreen(): Promise<boolean> {
    const doc = this.options.doc ?? (globalThis as { document?: Pick<Document, 'fullscreenElement'> }).document;
    return (doc?.fullscreenElement ?? null) !== null;
  }
  async saveWindowSize(size: WindowSize): Promise<void> {
    try {
      this.storage()?.setItem(BROWSER_SIZE_KEY, JSON.stringify({ width: size.width, height: size.height }));
    } catch {
      // A full or refused storage keeps the last size.
    }
  }
  async destroyWindow(): Promise<void> {
    const win = this.win();
    win.close();
    // Browsers close only windows that script opened.
    if (!win.closed) throw new Error('The browser did not close this window');
  }
  async onCloseRequested(): Promise<Unlisten> {
    return () => undefined;
  }
  async onTrayExitClickThrough(): Promise<Unlisten> {
    return () => undefined;
  }
  async onTrayQuit(): Promise<Unlisten> {
    return () => undefined;
  }
  async onHotkey(): Promise<Unlisten> {
    return () => undefined;
  }
}

declare global {
  interface Window {
    __kolvexNativeBridge?: WindowBridge;
  }
}

/** The injected bridge, else the host's when its channel exists, else the browser's. */
export function createWindowBridge(): WindowBridge {
  const injected = (globalThis as { __kolvexNativeBridge?: WindowBridge }).__kolvexNativeBridge;
  if (injected) return injected;
  const channel = hasHostChannel() ? getHostChannel() : null;
  return channel ? new HostWindowBridge(channel) : new BrowserWindowBridge();
}

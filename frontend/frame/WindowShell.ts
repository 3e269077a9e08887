// The board window's own state that only the host can put into effect:
// opacity, always on top, click-through mode with its tray icon and exit
// hotkey, the window size at start and close, and the close itself. Every
// host failure is ignored; the fields record what was asked for, and
// `trayVisible`/`hotkeyRegistered` what the host accepted.
import { displayCombo, hostHotkeyCombo } from '../commands/keyCombos.ts';
import { clampOpacity } from '../commands/SettingsStore.ts';
import { failureMessage } from '../model/failureMessage.ts';
import type { Unlisten } from '../platform/hostChannel.ts';
import {
  clickThroughTraySpec,
  DEFAULT_WINDOW_SIZE,
  restoredWindowSize,
  savableWindowSize,
  type TraySpec,
  type WindowBridge,
  type WindowSize,
} from '../platform/WindowBridge.ts';

export const CLICK_THROUGH_TOAST = {
  off: 'Click-through off',
  onTrayOnly: 'Click-through on — use the tray to exit',
  hotkeyTaken: 'Click-through is unavailable — the exit hotkey is taken',
  trayUnavailable: 'Click-through is unavailable — the tray icon is unavailable',
  closeFailed: 'Could not close the window: ',
} as const;

/** "Click-through on — Ctrl+Alt+I to exit". */
export function clickThroughOnToast(display: string): string {
  return `Click-through on — ${display} to exit`;
}

/** A bound combination the host refused while the tray shows. */
export function clickThroughTakenToast(display: string): string {
  return `Click-through on — ${display} is taken; use the tray to exit`;
}

/** What the shell reads of the settings and key bindings. */
export interface ShellSettings {
  readonly windowOpacity: number;
  readonly alwaysOnTop: boolean;
}
export interface ShellShortcuts {
  effectiveCombo(id: string): string | null;
}

export interface WindowShellOptions {
  bridge: WindowBridge;
  settings: ShellSettings;
  shortcuts: ShellShortcuts;
  /** Shows an info toast. */
  toast(text: string): void;
  setChromeHidden(on: boolean): void;
  restoreFocus(): void;
  /** The close decision; may close the window through `closeWindow`. */
  confirmClose(): Promise<boolean>;
  /** Resolves once what the page drew so far is on its way to the screen; the window shows after it. */
  painted?(): Promise<void>;
}

export interface WindowShellState {
  clickThrough: boolean;
  opacity: number;
  alwaysOnTop: boolean;
  trayVisible: boolean;
  hotkeyCombo: string | null;
  hotkeyRegistered: boolean;
  chromeHidden: boolean;
  traySpec: TraySpec | null;
}

/**
 * The exit hotkey in the host's form, or null when none is bound. A form
 * without Ctrl or Alt counts as none: the host refuses to grab a key that
 * every other program would then lose.
 */
export function exitHotkeyCombo(binding: string | null): string | null {
  const host = hostHotkeyCombo(binding);
  if (host === null) return null;
  const parts = host.split('+');
  return parts.includes('ctrl') || parts.includes('alt') ? host : null;
}

export class WindowShell {
  #clickThrough = false;
  #chromeHidden = false;
  #opacity: number;
  #alwaysOnTop: boolean;
  #trayVisible = false;
  #traySpec: TraySpec | null = null;
  #hotkeyCombo: string | null = null;
  #hotkeyRegistered = false;
  #started = false;
  #closing = false;
  #closePending = false;
  #unlisteners: Unlisten[] = [];
  // Bumped by every enter and leave: a step of an older one that resumes
  // after a wait stops and undoes what the host just accepted for it.
  #generation = 0;
  // The host steps of enters, leaves and rebinds run one after another, so
  // a leave's last step never lands after the next enter's first.
  #hostWork: Promise<unknown> = Promise.resolve();

  constructor(private readonly options: WindowShellOptions) {
    this.#opacity = clampOpacity(options.settings.windowOpacity);
    this.#alwaysOnTop = options.settings.alwaysOnTop;
  }

  get bridge(): WindowBridge {
    return this.options.bridge;
  }

  isClickThrough(): boolean {
    return this.#clickThrough;
  }

  state(): WindowShellState {
    return {
      clickThrough: this.#clickThrough,
      opacity: this.#opacity,
      alwaysOnTop: this.#alwaysOnTop,
      trayVisible: this.#trayVisible,
      hotkeyCombo: this.#hotkeyCombo,
      hotkeyRegistered: this.#hotkeyRegistered,
      chromeHidden: this.#chromeHidden,
      traySpec: this.#traySpec,
    };
  }

  /** Subscribes to the host's events, restores the size and shows the window; once. */
  async start(): Promise<void> {
    if (this.#started) return;
    this.#started = true;
    const bridge = this.options.bridge;
    const subscribe = async (subscription: () => Promise<Unlisten>) => {
      try {
        this.#unlisteners.push(await subscription());
      } catch {
        // A subscription that fails leaves that road closed.
      }
    };
    // Asked all at once, in this order: each answer is a round trip to the
    // host, and the window shows only after the last of them.
    const subscribed = Promise.all([
      subscribe(() => bridge.onCloseRequested(() => void this.requestClose())),
      subscribe(() => bridge.onTrayExitClickThrough(() => void this.exitClickThrough())),
      subscribe(() => bridge.onTrayQuit(() => void this.requestClose())),
      subscribe(() => bridge.onHotkey(() => void this.toggleClickThrough())),
    ]);
    const saved = bridge
      .savedWindowSize()
      .then((found) => restoredWindowSize(found))
      // The default size.
      .catch((): WindowSize => ({ ...DEFAULT_WINDOW_SIZE }));
    // A window never starts transparent to the mouse.
    const clickThroughOff = bridge.setClickThrough(false).catch(() => undefined);
    try {
      // The size and the centring go out together as soon as the saved size
      // is known: the host answers in order, so the window is centred at its
      // restored size one round trip sooner (the answers wait for the page
      // while it builds its parts).
      const placed = saved.then((size) => Promise.all([bridge.setWindowSize(size), bridge.centerWindow()]));
      await Promise.all([subscribed, clickThroughOff, placed]);
      await this.options.painted?.();
      await bridge.showWindow();
    } catch {
      // The host shows the window by itself a little later.
    }
  }

  applySettings(settings: { windowOpacity: number; alwaysOnTop: boolean }): void {
    this.#opacity = clampOpacity(settings.windowOpacity);
    this.#alwaysOnTop = settings.alwaysOnTop;
    this.options.bridge.setOpacity(this.#opacity).catch(() => undefined);
    this.options.bridge.setAlwaysOnTop(this.#alwaysOnTop).catch(() => undefined);
    this.refreshHotkey();
  }

  /** Registers the exit hotkey again when its binding changed while click-through is on. */
  refreshHotkey(): void {
    if (!this.#clickThrough) return;
    const combo = exitHotkeyCombo(this.options.shortcuts.effectiveCombo('clickThrough'));
    if (combo === this.#hotkeyCombo) return;
    const generation = this.#generation;
    void this.#serial(() => this.#rebindHotkey(combo, generation));
  }

  async toggleClickThrough(): Promise<void> {
    if (this.#clickThrough) await this.exitClickThrough();
    else await this.enterClickThrough();
  }

  async enterClickThrough(): Promise<void> {
    if (this.#clickThrough) return;
    const generation = ++this.#generation;
    this.#clickThrough = true;
    this.#chromeHidden = true;
    this.options.setChromeHidden(true);
    (globalThis.document?.activeElement as HTMLElement | null)?.blur?.();
    await this.#serial(() => this.#enterOnHost(generation));
  }

  async #enterOnHost(generation: number): Promise<void> {
    const isStale = () => generation !== this.#generation;
    if (isStale()) return;
    const bridge = this.options.bridge;
    await bridge.setClickThrough(true).catch(() => undefined);
    if (isStale()) return;
    await this.#reapplyNativeState();
    if (isStale()) return;

    this.#traySpec = clickThroughTraySpec;
    const shown = await bridge.showTray(clickThroughTraySpec).catch(() => false);
    if (isStale()) {
      if (shown) await bridge.hideTray().catch(() => undefined);
      return;
    }
    this.#trayVisible = shown;

    const binding = this.options.shortcuts.effectiveCombo('clickThrough');
    const combo = exitHotkeyCombo(binding);
    await this.#rebindHotkey(combo, generation);
    if (isStale()) return;

    if (!this.#trayVisible && !this.#hotkeyRegistered) {
      this.#beginLeave(combo !== null ? CLICK_THROUGH_TOAST.hotkeyTaken : CLICK_THROUGH_TOAST.trayUnavailable);
      await this.#leaveOnHost(null);
      return;
    }
    if (combo !== null && this.#hotkeyRegistered) this.options.toast(clickThroughOnToast(displayCombo(binding)));
    else if (combo !== null) this.options.toast(clickThroughTakenToast(displayCombo(binding)));
    else this.options.toast(CLICK_THROUGH_TOAST.onTrayOnly);
  }

  async exitClickThrough(): Promise<void> {
    if (this.#clickThrough) await this.#leaveClickThrough(CLICK_THROUGH_TOAST.off);
  }

  /**
   * The one close road (close button, window manager, Exit, Ctrl+Q, the
   * tray's Quit): leaves click-through, then asks the close decision, which
   * closes through `closeWindow`. A request while another is pending joins
   * the same decision; true when the window went.
   */
  async requestClose(): Promise<boolean> {
    if (this.#closing) return false;
    if (this.#closePending) return this.#confirm();
    this.#closePending = true;
    try {
      if (this.#clickThrough) await this.exitClickThrough();
      return await this.#confirm();
    } finally {
      this.#closePending = false;
    }
  }

  /** Saves the size and destroys the window; the close decision's last step. */
  async closeWindow(): Promise<boolean> {
    if (this.#closing) return false;
    this.#closing = true;
    await this.saveWindowSize();
    try {
      await this.options.bridge.destroyWindow();
    } catch (failure) {
      this.#closing = false;
      this.options.toast(CLICK_THROUGH_TOAST.closeFailed + failureMessage(failure));
      return false;
    }
    this.dispose();
    return true;
  }

  async saveWindowSize(): Promise<void> {
    const bridge = this.options.bridge;
    const isFullscreen = await bridge.isFullscreen().catch(() => false);
    if (isFullscreen) return;
    let current: WindowSize;
    try {
      current = await bridge.currentContentSize();
    } catch {
      return;
    }
    const size = savableWindowSize(current);
    if (size) await bridge.saveWindowSize(size).catch(() => undefined);
  }

  dispose(): void {
    const unlisteners = this.#unlisteners;
    this.#unlisteners = [];
    for (const unlisten of unlisteners) unlisten();
  }

  async #confirm(): Promise<boolean> {
    try {
      return await this.options.confirmClose();
    } catch {
      return false;
    }
  }

  async #reapplyNativeState(): Promise<void> {
    await this.options.bridge.setOpacity(this.#opacity).catch(() => undefined);
    await this.options.bridge.setAlwaysOnTop(this.#alwaysOnTop).catch(() => undefined);
  }

  async #rebindHotkey(combo: string | null, generation: number): Promise<void> {
    // A leave since this rebind was asked for already released everything.
    if (generation !== this.#generation || !this.#clickThrough) return;
    const bridge = this.options.bridge;
    const previous = this.#hotkeyRegistered ? this.#hotkeyCombo : null;
    this.#hotkeyCombo = combo;
    this.#hotkeyRegistered = false;
    if (previous !== null) await bridge.unregisterHotkey(previous).catch(() => undefined);
    const isCurrent = () => generation === this.#generation && this.#hotkeyCombo === combo;
    if (combo === null || !isCurrent()) return;
    const registered = await bridge.registerHotkey(combo).catch(() => false);
    if (!isCurrent()) {
      // A leave or a newer binding came meanwhile; what it holds stays.
      const isStillWanted = this.#hotkeyRegistered && this.#hotkeyCombo === combo;
      if (registered && !isStillWanted) await bridge.unregisterHotkey(combo).catch(() => undefined);
      return;
    }
    this.#hotkeyRegistered = registered;
  }

  async #leaveClickThrough(message: string | null): Promise<void> {
    const registered = this.#beginLeave(message);
    await this.#serial(() => this.#leaveOnHost(registered));
  }

  // The page's side of leaving; answers the registered combination to release.
  #beginLeave(message: string | null): string | null {
    ++this.#generation;
    this.#clickThrough = false;
    this.#chromeHidden = false;
    this.options.setChromeHidden(false);
    this.options.restoreFocus();
    if (message !== null) this.options.toast(message);
    const registered = this.#hotkeyRegistered ? this.#hotkeyCombo : null;
    this.#hotkeyCombo = null;
    this.#hotkeyRegistered = false;
    this.#trayVisible = false;
    this.#traySpec = null;
    return registered;
  }

  async #leaveOnHost(registered: string | null): Promise<void> {
    const bridge = this.options.bridge;
    await bridge.setClickThrough(false).catch(() => undefined);
    await this.#reapplyNativeState();
    if (registered !== null) await bridge.unregisterHotkey(registered).catch(() => undefined);
    await bridge.hideTray().catch(() => undefined);
  }

  #serial(task: () => Promise<void>): Promise<void> {
    const run = this.#hostWork.then(task, task);
    this.#hostWork = run.catch(() => undefined);
    return run;
  }
}

/** Forwards the host's resize-gesture events of this window to the board view. */
export async function listenResizeGesture(
  view: { setResizeGesture(active: boolean): void },
  listen: ((event: string, handler: () => void) => Promise<Unlisten>) | null,
): Promise<void> {
  if (!listen) return;
  try {
    await listen('resize-gesture-start', () => view.setResizeGesture(true));
    await listen('resize-gesture-end', () => view.setResizeGesture(false));
  } catch {
    // Outside the host there are no such events.
  }
}

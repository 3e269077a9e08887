import type {
  CloseRequestedEvent,
  CurrentHostWindow,
  HostChannel,
  HostEvent,
  HostWindow,
  Unlisten,
  WindowCreation,
  WindowOptions,
} from './hostChannel.ts';
import { createCloseRequestedEvent } from './hostChannel.ts';

/** One window as the fake host keeps it. */
export interface FakeWindowState {
  label: string;
  options: WindowOptions;
  isVisible: boolean;
  isFocused: boolean;
  isFullscreen: boolean;
  isMaximized: boolean;
  isMinimized: boolean;
  isDestroyed: boolean;
}

type CommandHandler = (args: Record<string, unknown>) => unknown;

/**
 * An in-memory host for tests (Vitest in Node, or page code driven in
 * Chromium): programmable commands, windows, events and close requests,
 * recording every call. The page under test is the window `currentLabel`.
 */
export class FakeHostChannel implements HostChannel {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly emitted: { target: string | null; event: string; payload: unknown }[] = [];
  readonly uploads = new Map<string, Uint8Array>();
  readonly windows = new Map<string, FakeWindowState>();
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Map<number, { event: string; handler: (event: HostEvent) => void }>();
  private readonly closeHandlers = new Set<(event: CloseRequestedEvent) => void | Promise<void>>();
  private nextId = 1;
  private creationFailure: string | null = null;

  constructor(readonly currentLabel = 'main') {
    this.windows.set(currentLabel, FakeHostChannel.windowState(currentLabel, { visible: false }));
  }

  /** Sets a command's body; it answers a value, an ArrayBuffer, or throws its message. */
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** The next createWindow fails with this message. */
  failNextWindowCreation(message: string): void {
    this.creationFailure = message;
  }

  /** Delivers an event from the host (or another window) to this page. */
  sendHostEvent(event: string, payload: unknown = null, source = ''): void {
    for (const listener of Array.from(this.listeners.values())) {
      if (listener.event === event) listener.handler({ event, payload, source });
    }
  }

  /** A close request of this window, as the title-bar button or the system sends it; true when destroyed. */
  async requestClose(): Promise<boolean> {
    const event = createCloseRequestedEvent();
    for (const handler of Array.from(this.closeHandlers)) await handler(event);
    if (event.isDefaultPrevented) return false;
    this.state(this.currentLabel).isDestroyed = true;
    return true;
  }

  get closeInterceptCount(): number {
    return this.closeHandlers.size;
  }

  async invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    try {
      return await handler(args);
    } catch (failure) {
      throw failure instanceof Error ? failure.message : String(failure);
    }
  }

  /** Pieces appended to each file write, by its token. */
  readonly writes = new Map<string, Uint8Array[]>();

  async appendToWrite(write: string, bytes: Uint8Array): Promise<void> {
    this.writes.set(write, [...(this.writes.get(write) ?? []), bytes.slice()]);
  }

  async uploadBytes(bytes: ArrayBuffer | Uint8Array): Promise<string> {
    const token = `upload-${this.nextId++}`;
    this.uploads.set(token, (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)).slice());
    return token;
  }

  /** Framework operations (dialog.*, fs.*) answer from the same handlers as commands. */
  async callFramework(operation: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.invoke(operation, args);
  }

  currentWindow(): CurrentHostWindow {
    return {
      ...this.handleFor(this.currentLabel),
      onCloseRequested: async (handler) => {
        this.closeHandlers.add(handler);
        return () => void this.closeHandlers.delete(handler);
      },
      setInnerSize: async (width, height) => void (await this.invoke('window.setInnerSize', { width, height })),
    };
  }

  async getWindow(label: string): Promise<HostWindow | null> {
    const state = this.windows.get(label);
    return state && !state.isDestroyed ? this.handleFor(label) : null;
  }

  async listWindows(): Promise<HostWindow[]> {
    return [...this.windows.values()].filter((w) => !w.isDestroyed).map((w) => this.handleFor(w.label));
  }

  createWindow(label: string, options: WindowOptions): WindowCreation {
    const failure = this.creationFailure;
    this.creationFailure = null;
    const created = (async () => {
      if (failure !== null) throw failure;
      const existing = this.windows.get(label);
      if (existing && !existing.isDestroyed) throw `a window with the label ${label} already exists`;
      this.windows.set(label, FakeHostChannel.windowState(label, options));
    })();
    return { window: this.handleFor(label), created };
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    this.emitted.push({ target: null, event, payload });
    this.sendHostEvent(event, payload, this.currentLabel);
  }

  async emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
    this.emitted.push({ target, event, payload });
    if (target === this.currentLabel) this.sendHostEvent(event, payload, this.currentLabel);
  }

  async listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
    const id = this.nextId++;
    this.listeners.set(id, { event, handler: handler as (event: HostEvent) => void });
    return () => void this.listeners.delete(id);
  }

  /** The state of a window; throws for an unknown label. */
  state(label: string): FakeWindowState {
    const state = this.windows.get(label);
    if (!state) throw new Error(`no fake window ${label}`);
    return state;
  }

  private handleFor(label: string): HostWindow {
    const live = () => {
      const state = this.windows.get(label);
      if (!state || state.isDestroyed) throw `window not found: ${label}`;
      return state;
    };
    return {
      label: async () => label,
      show: async () => void (live().isVisible = true),
      setFocus: async () => void (live().isFocused = true),
      close: async () => {
        live();
        if (label === this.currentLabel) await this.requestClose();
        else this.state(label).isDestroyed = true;
      },
      destroy: async () => void (live().isDestroyed = true),
      isFullscreen: async () => live().isFullscreen,
      setFullscreen: async (on) => void (live().isFullscreen = on),
      isMaximized: async () => live().isMaximized,
      isVisible: async () => live().isVisible,
      minimize: async () => void (live().isMinimized = true),
      toggleMaximize: async () => {
        const state = live();
        state.isMaximized = !state.isMaximized;
      },
      startDragging: async () => void live(),
    };
  }

  private static windowState(label: string, options: WindowOptions): FakeWindowState {
    return {
      label,
      options,
      isVisible: options.visible ?? true,
      isFocused: false,
      isFullscreen: false,
      isMaximized: false,
      isMinimized: false,
      isDestroyed: false,
    };
  }
}

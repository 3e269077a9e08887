// The page's only door to the desktop host. The host's start-up script
// defines two globals before any page script runs: the boolean host flag and
// the raw channel object. Everything else in the page goes through the typed
// `HostChannel` below (or its fake in tests), never through the globals.

/**
 * Files the host handed to this page's own process ("fs.sendFile" to read,
 * "fs.shareWrite" to append to), used by their tokens; the bytes never
 * cross the host.
 */
export interface DirectFiles {
  /**
   * The file's bytes from `offset`, at most one piece; empty at its end.
   * The view is over one array every read refills: copy it before the next
   * read. A string is the system's message when the read failed.
   */
  read(token: string, offset: number): Uint8Array | string;
  /** Appends to a shared write; null, or the system's message when it failed. */
  write(token: string, bytes: Uint8Array): string | null;
  /** Lets go of a file read or written. */
  close(token: string): void;
}

/** The raw channel the host injects (`__kolvexHostChannel`). @internal */
export interface RawHostChannel {
  /** Answers the host's envelope text: {"ok"} | {"bytes"} | {"error"}. */
  call(kind: 'command' | 'framework', name: string, args: Record<string, unknown>): Promise<string>;
  listen(event: string, callback: (message: HostEvent) => void): number;
  unlisten(id: number): void;
  /** Absent where the page's process cannot take files directly. */
  files?: DirectFiles;
}

/** One event as the page receives it. */
export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
  /** The label of the window that sent it ("" or "test" for the host itself). */
  source: string;
}

export type Unlisten = () => void;

/** How a window is made (all optional; the address must be app-relative). */
export interface WindowOptions {
  url?: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  minimizable?: boolean;
  maximizable?: boolean;
  closable?: boolean;
  decorations?: boolean;
  center?: boolean;
  focus?: boolean;
  visible?: boolean;
  skipTaskbar?: boolean;
  theme?: 'dark' | 'light';
  backgroundColor?: string;
  /** The owner window's label. */
  parent?: string;
}

/** A close request of the current window; the window is destroyed unless a handler prevents it. */
export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly isDefaultPrevented: boolean;
}

/** A fresh close request that no handler has prevented yet. */
export function createCloseRequestedEvent(): CloseRequestedEvent {
  let isPrevented = false;
  return {
    preventDefault: () => {
      isPrevented = true;
    },
    get isDefaultPrevented() {
      return isPrevented;
    },
  };
}

/** One window of the program, by label (or the calling window). */
export interface HostWindow {
  label(): Promise<string>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  /** A close request: the window's own close handling runs. */
  close(): Promise<void>;
  destroy(): Promise<void>;
  isFullscreen(): Promise<boolean>;
  setFullscreen(on: boolean): Promise<void>;
  isMaximized(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  /** Moves the window with the mouse button that is held now. */
  startDragging(): Promise<void>;
}

/** The calling window: a window that can also intercept its close requests. */
export interface CurrentHostWindow extends HostWindow {
  /** Runs the handler on each close request; the close goes on unless it prevents it. */
  onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<Unlisten>;
  /** Sets the size of the window's page area in logical pixels (no 320 x 240 floor, unlike `window_set_size`). */
  setInnerSize(width: number, height: number): Promise<void>;
}

/** A window being made: settles when the host reports it created or failed. */
export interface WindowCreation {
  window: HostWindow;
  /** Resolves once created; rejects with the failure's message (a string). */
  created: Promise<void>;
}

/** The page's view of the host: commands, windows and events. */
export interface HostChannel {
  /**
   * Calls a host command with named arguments. Resolves the JSON answer, or an
   * ArrayBuffer for raw bytes; rejects with the host's message, a plain string.
   */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Parks raw bytes in the host for a later command; resolves their token. */
  uploadBytes(bytes: ArrayBuffer | Uint8Array): Promise<string>;
  /** Appends bytes to a file the host is writing in pieces (its "fs.beginWrite" token); rejects with the host's message. */
  appendToWrite(write: string, bytes: Uint8Array): Promise<void>;
  /** Calls one of the framework's operations (dialog.*, fs.*); rejects with the host's message. */
  callFramework(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Absent where the page's process cannot take files directly. */
  directFiles?: DirectFiles;
  currentWindow(): CurrentHostWindow;
  /** The window with that label, or null when none is open. */
  getWindow(label: string): Promise<HostWindow | null>;
  listWindows(): Promise<HostWindow[]>;
  createWindow(label: string, options: WindowOptions): WindowCreation;
  /** Sends an event to every window (the sender included). */
  emit(event: string, payload?: unknown): Promise<void>;
  /** Sends an event to the window with that label only. */
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  /** Listens for an event sent to this window (or to every window). */
  listen<T = unknown>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten>;
}

/** The attribute of the element the title-bar buttons go into. */
export const WINDOW_CONTROLS_ATTRIBUTE = 'data-window-controls';
/** Elements with this attribute move the window when dragged. */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';
/** The style variable holding the width of the host's window buttons. */
export const CONTROLS_WIDTH_VARIABLE = '--window-controls-width';
/** The event that carries a close request to the page. @internal */
export const CLOSE_REQUESTED_EVENT = 'framework:close-requested';

type HostGlobals = {
  __kolvexIsHost?: unknown;
  __kolvexHostChannel?: unknown;
};

function hostGlobals(): HostGlobals {
  return globalThis as HostGlobals;
}

// A channel tests put in the host's place (see installHostChannelForTests).
let installed: { channel: HostChannel; isHostFlagSet: boolean } | null = null;

/** Whether the host's boolean flag is set (the file service's host test). */
export function isHostFlagSet(): boolean {
  if (installed) return installed.isHostFlagSet;
  try {
    return hostGlobals().__kolvexIsHost === true;
  } catch {
    return false;
  }
}

/** Whether the host's channel object is present (the page runs in the host). */
export function hasHostChannel(): boolean {
  if (installed) return true;
  const raw = hostGlobals().__kolvexHostChannel;
  return typeof raw === 'object' && raw !== null;
}

/**
 * Makes getHostChannel answer a stand-in (a FakeHostChannel) and the host
 * tests answer as inside the host; null undoes it. Tests only. @internal
 */
export function installHostChannelForTests(channel: HostChannel | null, options: { isHostFlagSet?: boolean } = {}): void {
  installed = channel ? { channel, isHostFlagSet: options.isHostFlagSet ?? true } : null;
}

let shared: HostChannel | null = null;

/** The channel to the host, or null when the page runs in a plain browser. */
export function getHostChannel(): HostChannel | null {
  if (installed) return installed.channel;
  if (shared) return shared;
  if (!hasHostChannel()) return null;
  shared = createHostChannel(hostGlobals().__kolvexHostChannel as RawHostChannel, (input, init) => fetch(input, init));
  return shared;
}

/** What one host reply says. @internal */
export type HostEnvelope =
  | { kind: 'ok'; value: unknown }
  | { kind: 'bytes'; token: string }
  | { kind: 'error'; message: string };

/** Reads the host's reply text; anything unexpected is an error envelope. @internal */
export function parseHostEnvelope(text: unknown): HostEnvelope {
  let reply: unknown;
  try {
    reply = typeof text === 'string' ? JSON.parse(text) : undefined;
  } catch {
    reply = undefined;
  }
  if (typeof reply !== 'object' || reply === null) return { kind: 'error', message: 'malformed host reply' };
  const record = reply as Record<string, unknown>;
  if ('error' in record) return { kind: 'error', message: String(record.error) };
  if (typeof record.bytes === 'string') return { kind: 'bytes', token: record.bytes };
  if ('ok' in record) return { kind: 'ok', value: record.ok };
  return { kind: 'error', message: 'malformed host reply' };
}

function messageOf(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/** Wraps the raw channel. Exported for tests, which hand it a fake raw channel. @internal */
export function createHostChannel(raw: RawHostChannel, fetchImpl: FetchLike): HostChannel {
  async function call(kind: 'command' | 'framework', name: string, args: Record<string, unknown> = {}): Promise<unknown> {
    let text: string;
    try {
      text = await raw.call(kind, name, args);
    } catch (failure) {
      throw messageOf(failure);
    }
    const envelope = parseHostEnvelope(text);
    switch (envelope.kind) {
      case 'ok':
        return envelope.value;
      case 'error':
        throw envelope.message;
      case 'bytes': {
        let response: Response;
        try {
          response = await fetchImpl(`/__host/bytes/${encodeURIComponent(envelope.token)}`);
        } catch (failure) {
          throw messageOf(failure);
        }
        if (!response.ok) throw `the host's answer could not be read (${response.status})`;
        return response.arrayBuffer();
      }
      default:
        return assertNever(envelope);
    }
  }

  const op = (name: string, args: Record<string, unknown> = {}) => call('framework', name, args);

  function listen<T>(event: string, handler: (event: HostEvent<T>) => void): Promise<Unlisten> {
    const id = raw.listen(event, (message) => handler(message as HostEvent<T>));
    let isListening = true;
    return Promise.resolve(() => {
      if (!isListening) return;
      isListening = false;
      raw.unlisten(id);
    });
  }

  function windowHandle(label: string | null): HostWindow {
    const target = label === null ? {} : { label };
    return {
      label: async () => (label === null ? String(await op('window.label')) : label),
      show: async () => void (await op('window.show', target)),
      setFocus: async () => void (await op('window.focus', target)),
      close: async () => void (await op('window.close', target)),
      destroy: async () => void (await op('window.destroy', target)),
      isFullscreen: async () => (await op('window.isFullscreen', target)) === true,
      setFullscreen: async (on) => void (await op('window.setFullscreen', { ...target, value: on })),
      isMaximized: async () => (await op('window.isMaximized', target)) === true,
      isVisible: async () => (await op('window.isVisible', target)) === true,
      minimize: async () => void (await op('window.minimize', target)),
      toggleMaximize: async () => void (await op('window.toggleMaximize', target)),
      startDragging: async () => void (await op('window.startDragging', target)),
    };
  }

  // Close handlers of the calling window; the host holds its close while
  // at least one is registered.
  const closeHandlers = new Set<(event: CloseRequestedEvent) => void | Promise<void>>();
  let closeListener: number | null = null;

  async function onCloseRequest(): Promise<void> {
    const event = createCloseRequestedEvent();
    for (const handler of Array.from(closeHandlers)) {
      try {
        await handler(event);
      } catch (failure) {
        console.error(failure);
      }
    }
    if (!event.isDefaultPrevented) await op('window.destroy').catch(() => undefined);
  }

  const current: CurrentHostWindow = {
    ...windowHandle(null),
    setInnerSize: async (width, height) => void (await op('window.setInnerSize', { width, height })),
    async onCloseRequested(handler) {
      closeHandlers.add(handler);
      if (closeListener === null) {
        closeListener = raw.listen(CLOSE_REQUESTED_EVENT, () => void onCloseRequest());
        try {
          await op('window.setCloseIntercept', { value: true });
        } catch (failure) {
          closeHandlers.delete(handler);
          throw failure;
        }
      }
      return () => {
        if (!closeHandlers.delete(handler) || closeHandlers.size > 0 || closeListener === null) return;
        raw.unlisten(closeListener);
        closeListener = null;
        void op('window.setCloseIntercept', { value: false }).catch(() => undefined);
      };
    },
  };

  return {
    invoke: (command, args) => call('command', command, args ?? {}),
    async uploadBytes(bytes) {
      const response = await fetchImpl('/__host/upload', { method: 'POST', body: bytes as BodyInit });
      if (!response.ok) throw `the bytes could not be handed to the host (${response.status})`;
      const answer: unknown = await response.json();
      const token = (answer as { token?: unknown } | null)?.token;
      if (typeof token !== 'string') throw 'the host gave no token for the bytes';
      return token;
    },
    async appendToWrite(write, bytes) {
      let response: Response;
      try {
        response = await fetchImpl(`/__host/write/${encodeURIComponent(write)}`, { method: 'POST', body: bytes as BodyInit });
      } catch (failure) {
        throw messageOf(failure);
      }
      // The host's refusal is its plain message.
      if (!response.ok) throw (await response.text().catch(() => '')) || `the bytes could not be written (${response.status})`;
    },
    callFramework: (operation, args) => op(operation, args ?? {}),
    ...(raw.files ? { directFiles: raw.files } : {}),
    currentWindow: () => current,
    async getWindow(label) {
      return (await op('window.exists', { label })) === true ? windowHandle(label) : null;
    },
    async listWindows() {
      const labels = await op('window.list');
      return Array.isArray(labels) ? labels.map((label) => windowHandle(String(label))) : [];
    },
    createWindow(label, options) {
      return { window: windowHandle(label), created: op('window.create', { label, options }).then(() => undefined) };
    },
    emit: async (event, payload = null) => void (await op('event.emit', { event, payload })),
    emitTo: async (target, event, payload = null) => void (await op('event.emitTo', { target, event, payload })),
    listen,
  };
}

function assertNever(value: never): never {
  throw new Error(`unexpected host envelope: ${JSON.stringify(value)}`);
}

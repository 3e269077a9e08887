// The panel windows (About, Settings, Keyboard Shortcuts) in their own host
// windows, and the two events by which windows tell each other that settings
// or key bindings changed. Everything here does nothing outside the host.

import { SETTING_KEYS } from '../commands/SettingsStore.ts';
import { GESTURES_KEY, SHORTCUTS_KEY } from '../commands/ShortcutStore.ts';
import { PANELS, type PanelName } from '../commands/panels.ts';
import { getHostChannel, hasHostChannel, type HostChannel, type Unlisten, type WindowOptions } from '../platform/hostChannel.ts';

export const SETTINGS_CHANGED_EVENT = 'kolvex:settings-changed';
export const SHORTCUTS_CHANGED_EVENT = 'kolvex:shortcuts-changed';

/** How long an open waits for the host to report the window made. */
export const PANEL_CREATION_TIMEOUT_MS = 4000;

/** The background of panel windows and documents. */
export const PANEL_BACKGROUND = '#27272b';

/** "panel-" + the owner label made label-safe + "-": what every label of that owner's panels begins with. */
export function panelOwnerPrefix(owner: string): string {
  return `panel-${owner.replace(/[^A-Za-z0-9_-]/g, '_')}-`;
}

/** The window label of an owner's panel ("panel-main-settings"). */
export function panelLabel(owner: string, name: PanelName): string {
  return panelOwnerPrefix(owner) + name;
}

/** Whether the page runs inside the host (its channel object is present). */
export function inHost(): boolean {
  return hasHostChannel();
}

/** The "owner" query value of this document, or null. */
export function ownerFromQuery(search: string = location.search): string | null {
  return new URLSearchParams(search).get('owner');
}

function channel(): HostChannel {
  const found = getHostChannel();
  if (!found) throw new Error('Kolvex is not running in its desktop host');
  return found;
}

/** The label of the calling window; fails outside the host. */
export async function currentWindowLabel(): Promise<string> {
  return channel().currentWindow().label();
}

/** Asks the calling window to close through its own close handling; failures are ignored. */
export async function closeCurrentWindow(): Promise<void> {
  if (!inHost()) return;
  try {
    await channel().currentWindow().close();
  } catch {
    // A window that cannot be asked has nothing left to do here.
  }
}

/** The window options of a panel owned by `owner`, opened at `path` (this document's path). @internal */
export function panelWindowOptions(name: PanelName, owner: string, path: string): WindowOptions {
  const spec = PANELS[name];
  const query = new URLSearchParams([
    ['panel', name],
    ['owner', owner],
  ]);
  const options: WindowOptions = {
    url: `${path}?${query.toString()}`,
    title: spec.title,
    width: spec.width,
    height: spec.height,
  };
  if (spec.minSize) {
    options.minWidth = spec.minSize.width;
    options.minHeight = spec.minSize.height;
  }
  return {
    ...options,
    resizable: spec.isResizable,
    minimizable: false,
    maximizable: false,
    closable: true,
    decorations: true,
    center: true,
    focus: true,
    visible: true,
    skipTaskbar: true,
    theme: 'dark',
    backgroundColor: PANEL_BACKGROUND,
    parent: owner,
  };
}

// Opens still running, by panel label: a second request shares the first's answer.
const pendingOpens = new Map<string, Promise<boolean>>();

/**
 * Opens the named panel owned by `owner` (default: the calling window), or
 * shows and focuses it when open. False outside the host or on failure, and
 * the caller then shows the dialog in its own window.
 */
export async function openPanelWindow(name: PanelName, owner?: string): Promise<boolean> {
  if (!inHost()) return false;
  let ownerLabel: string;
  try {
    ownerLabel = owner ?? (await currentWindowLabel());
  } catch {
    return false;
  }
  const label = panelLabel(ownerLabel, name);
  const pending = pendingOpens.get(label);
  if (pending) return pending;
  const operation = openOrShow(name, ownerLabel, label).finally(() => pendingOpens.delete(label));
  pendingOpens.set(label, operation);
  return operation;
}

async function openOrShow(name: PanelName, owner: string, label: string): Promise<boolean> {
  try {
    const host = channel();
    const existing = await host.getWindow(label);
    if (existing) {
      await existing.show();
      await existing.setFocus();
      return true;
    }
    const creation = host.createWindow(label, panelWindowOptions(name, owner, location.pathname));
    return await firstReport(creation.created);
  } catch {
    return false;
  }
}

// True once the host reports the window made, false when it reports a
// failure, and true when it has said nothing after the time-out: a window the
// host never reports is presumed open rather than shown twice.
function firstReport(created: Promise<void>): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    const timer = setTimeout(() => resolve(true), PANEL_CREATION_TIMEOUT_MS);
    created.then(
      () => {
        clearTimeout(timer);
        resolve(true);
      },
      () => {
        clearTimeout(timer);
        resolve(false);
      },
    );
  });
}

/** Asks every open panel of `owner` (default: the calling window) to close, all at once; failures are ignored. */
export async function closeOwnedPanels(owner?: string): Promise<void> {
  if (!inHost()) return;
  try {
    const host = channel();
    const prefix = panelOwnerPrefix(owner ?? (await currentWindowLabel()));
    const windows = await host.listWindows();
    const labels = await Promise.all(windows.map((w) => w.label()));
    await Promise.allSettled(windows.filter((_, i) => labels[i].startsWith(prefix)).map((w) => w.close()));
  } catch {
    // Panels that cannot be listed are left to their own close buttons.
  }
}

function broadcast(event: string): void {
  if (!inHost()) return;
  try {
    channel()
      .emit(event)
      .catch(() => undefined);
  } catch {
    // A lost notice only delays the other windows' reload until their next focus.
  }
}

/** Tells every window (this one included) that the settings changed. */
export function notifySettingsChanged(): void {
  broadcast(SETTINGS_CHANGED_EVENT);
}

/** Tells every window (this one included) that the key bindings changed. */
export function notifyShortcutsChanged(): void {
  broadcast(SHORTCUTS_CHANGED_EVENT);
}

export interface PanelChangeHandlers {
  settings(): void;
  shortcuts(): void;
}

const SETTINGS_STORAGE_KEYS: ReadonlySet<string> = new Set(Object.values(SETTING_KEYS));
const SHORTCUTS_STORAGE_KEYS: ReadonlySet<string> = new Set([SHORTCUTS_KEY, GESTURES_KEY]);

/** The handlers that another window's change of this local-storage key calls (null: the storage was cleared). @internal */
export function panelChangesOfStorageKey(key: string | null): (keyof PanelChangeHandlers)[] {
  if (key === null) return ['settings', 'shortcuts'];
  if (SETTINGS_STORAGE_KEYS.has(key)) return ['settings'];
  if (SHORTCUTS_STORAGE_KEYS.has(key)) return ['shortcuts'];
  return [];
}

/**
 * Calls the handlers on the two change events from any window; answers one
 * operation that stops both. Each window's page runs in its own web process,
 * and another window's storage writes may arrive after its broadcast, so the
 * handlers also run when such a write arrives (the storage event).
 */
export async function listenPanelChanges(handlers: PanelChangeHandlers): Promise<Unlisten> {
  const nothing: Unlisten = () => undefined;
  if (!inHost()) return nothing;
  const stops: Unlisten[] = [];
  try {
    const host = channel();
    stops.push(await host.listen(SETTINGS_CHANGED_EVENT, () => handlers.settings()));
    stops.push(await host.listen(SHORTCUTS_CHANGED_EVENT, () => handlers.shortcuts()));
  } catch {
    for (const stop of stops) stop();
    return nothing;
  }
  const onStorage = (event: Event) => {
    for (const name of panelChangesOfStorageKey((event as StorageEvent).key)) handlers[name]();
  };
  window.addEventListener('storage', onStorage);
  stops.push(() => window.removeEventListener('storage', onStorage));
  return () => {
    for (const stop of stops) stop();
  };
}

import {
  pageStorage,
  reportProblem,
  reportToConsole,
  setAsideUnreadable,
  type KeyValueStorage,
  type ProblemReporter,
} from './pageStorage.ts';

// The user's settings, each under its own local-storage key as JSON text.
// A value that is missing, unparseable or of the wrong type reads as its
// default, one value at a time; writes go through at once and a refused
// write leaves the value changed in memory.

export type MenuBarMode = 'auto' | 'compact';
export type FlipPivot = 'cursor' | 'center';

/** The seven settings. */
export interface SettingsSnapshot {
  alwaysOnTop: boolean;
  windowOpacity: number;
  keepAspectRatio: boolean;
  showTooltips: boolean;
  menuBarMode: MenuBarMode;
  flipPivot: FlipPivot;
  focusFlipPivot: FlipPivot;
}

type SettingName = keyof SettingsSnapshot;

export const DEFAULT_SETTINGS: Readonly<SettingsSnapshot> = {
  alwaysOnTop: false,
  windowOpacity: 1,
  keepAspectRatio: false,
  showTooltips: true,
  menuBarMode: 'auto',
  flipPivot: 'cursor',
  focusFlipPivot: 'center',
};

/** The local-storage key of each setting; the focus viewer's pivot keeps its older name. */
export const SETTING_KEYS: { readonly [K in SettingName]: string } = {
  alwaysOnTop: 'alwaysOnTop',
  windowOpacity: 'windowOpacity',
  keepAspectRatio: 'keepAspectRatio',
  showTooltips: 'showTooltips',
  menuBarMode: 'menuBarMode',
  flipPivot: 'flipPivot',
  focusFlipPivot: 'subFlipPivot',
};

const SETTING_NAMES = Object.keys(SETTING_KEYS) as SettingName[];

export const UNREADABLE_SETTINGS_MESSAGE = 'Saved settings could not be read; the defaults are in use.';

/** An opacity limited to 0.2 … 1 in steps of 0.01; 1 for anything but a finite number. */
export function clampOpacity(value: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return Math.round(Math.min(1, Math.max(0.2, value)) * 100) / 100;
}

function asBoolean(value: unknown): boolean | undefined {
  return typeof value === 'boolean' ? value : undefined;
}

function asPivot(value: unknown): FlipPivot | undefined {
  return value === 'cursor' || value === 'center' ? value : undefined;
}

// Each setting's stored JSON value narrowed to its type; undefined when it
// is of the wrong type.
const NARROW: { readonly [K in SettingName]: (value: unknown) => SettingsSnapshot[K] | undefined } = {
  alwaysOnTop: asBoolean,
  windowOpacity: (value) => (typeof value === 'number' ? clampOpacity(value) : undefined),
  keepAspectRatio: asBoolean,
  showTooltips: asBoolean,
  menuBarMode: (value) => (value === 'auto' || value === 'compact' ? value : undefined),
  flipPivot: asPivot,
  focusFlipPivot: asPivot,
};

export interface SettingsStoreOptions {
  /** The page's local storage when not given. */
  readonly storage?: KeyValueStorage;
  /** Told once when stored settings cannot be read; the console when not given. */
  readonly onProblem?: ProblemReporter;
}

/** The user's settings over the page's local storage. */
export class SettingsStore {
  readonly storage: KeyValueStorage;
  #current: SettingsSnapshot;
  readonly #onProblem: ProblemReporter;
  #hasReported = false;

  constructor(options: SettingsStoreOptions = {}) {
    this.#onProblem = options.onProblem ?? reportToConsole;
    this.storage = options.storage ?? pageStorage(this.#onProblem);
    this.#current = this.read();
  }

  /** The settings freshly read from storage. */
  read(): SettingsSnapshot {
    const snapshot = { ...DEFAULT_SETTINGS };
    for (const name of SETTING_NAMES) this.#readInto(snapshot, name);
    return snapshot;
  }

  /** A copy of the current settings. */
  snapshot(): SettingsSnapshot {
    return { ...this.#current };
  }

  /** Reads the current settings again from storage. */
  reload(): void {
    this.#current = this.read();
  }

  get alwaysOnTop(): boolean {
    return this.#current.alwaysOnTop;
  }

  get windowOpacity(): number {
    return this.#current.windowOpacity;
  }

  get keepAspectRatio(): boolean {
    return this.#current.keepAspectRatio;
  }

  get showTooltips(): boolean {
    return this.#current.showTooltips;
  }

  get menuBarMode(): MenuBarMode {
    return this.#current.menuBarMode;
  }

  get flipPivot(): FlipPivot {
    return this.#current.flipPivot;
  }

  get focusFlipPivot(): FlipPivot {
    return this.#current.focusFlipPivot;
  }

  setAlwaysOnTop(value: boolean): void {
    this.#set('alwaysOnTop', value);
  }

  /** Stores the opacity clamped to 0.2 … 1 in steps of 0.01. */
  setWindowOpacity(value: number): void {
    this.#set('windowOpacity', clampOpacity(value));
  }

  setKeepAspectRatio(value: boolean): void {
    this.#set('keepAspectRatio', value);
  }

  setShowTooltips(value: boolean): void {
    this.#set('showTooltips', value);
  }

  setMenuBarMode(value: MenuBarMode): void {
    this.#set('menuBarMode', value);
  }

  setFlipPivot(value: FlipPivot): void {
    this.#set('flipPivot', value);
  }

  setFocusFlipPivot(value: FlipPivot): void {
    this.#set('focusFlipPivot', value);
  }

  /** Every setting back to its default; the keys are removed until a setter writes again. */
  resetToDefaults(): void {
    this.#current = { ...DEFAULT_SETTINGS };
    for (const name of SETTING_NAMES) {
      try {
        this.storage.removeItem(SETTING_KEYS[name]);
      } catch {
        // Each removal stands alone; the defaults are in use either way.
      }
    }
  }

  #set<K extends SettingName>(name: K, value: SettingsSnapshot[K]): void {
    this.#current = { ...this.#current, [name]: value };
    try {
      this.storage.setItem(SETTING_KEYS[name], JSON.stringify(value));
    } catch {
      // A refused write keeps the value for this window only.
    }
  }

  #readInto<K extends SettingName>(snapshot: SettingsSnapshot, name: K): void {
    const key = SETTING_KEYS[name];
    let text: string | null;
    try {
      text = this.storage.getItem(key);
    } catch {
      return;
    }
    if (text === null) return;
    let value: SettingsSnapshot[K] | undefined;
    try {
      value = NARROW[name](JSON.parse(text));
    } catch {
      value = undefined;
    }
    if (value !== undefined) {
      snapshot[name] = value;
      return;
    }
    if (setAsideUnreadable(this.storage, key, text)) this.#reportOnce();
  }

  #reportOnce(): void {
    if (this.#hasReported) return;
    this.#hasReported = true;
    reportProblem(this.#onProblem, UNREADABLE_SETTINGS_MESSAGE);
  }
}

// The options of a board export, their rules and the remembered format.

export type ExportFormat = 'png' | 'jpeg';
export type ExportScope = 'entireBoard' | 'currentView';
export type ExportBackground = 'board' | 'transparent' | 'white' | 'black';

export interface ExportOptions {
  format: ExportFormat;
  scope: ExportScope;
  /** Output pixels per CSS pixel of the chosen area: 1 to 4. */
  scale: number;
  background: ExportBackground;
  selectionOnly: boolean;
}

/** The local-storage key of the remembered format: "0" PNG, "1" JPEG. */
export const EXPORT_FORMAT_KEY = 'exportFormat';

export const FORMAT_LABELS: Readonly<Record<ExportFormat, string>> = { png: 'PNG', jpeg: 'JPEG' };
export const SCOPE_LABELS: Readonly<Record<ExportScope, string>> = { entireBoard: 'Entire Board', currentView: 'Current View' };
export const BACKGROUND_LABELS: Readonly<Record<ExportBackground, string>> = {
  board: 'Board Background',
  transparent: 'Transparent',
  white: 'White',
  black: 'Black',
};
export const FORMAT_EXTENSIONS: Readonly<Record<ExportFormat, string>> = { png: 'png', jpeg: 'jpg' };

/** The storage the remembered format lives in; reads and writes may throw. */
export interface FormatStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The remembered format: PNG only when exactly "0" is stored, JPEG in every other case. */
export function readExportFormat(storage: FormatStorage | null): ExportFormat {
  try {
    return storage?.getItem(EXPORT_FORMAT_KEY) === '0' ? 'png' : 'jpeg';
  } catch {
    return 'jpeg';
  }
}

/** Remembers the format; a storage failure is ignored, as the choice only saves a click next time. */
export function writeExportFormat(storage: FormatStorage | null, format: ExportFormat): void {
  try {
    storage?.setItem(EXPORT_FORMAT_KEY, format === 'png' ? '0' : '1');
  } catch {
    // Nothing to do: the next panel opens with JPEG.
  }
}

/** The default options with the remembered format. */
export function defaultExportOptions(storage: FormatStorage | null): ExportOptions {
  return { format: readExportFormat(storage), scope: 'entireBoard', scale: 1, background: 'board', selectionOnly: false };
}

/** The nearest whole scale (halves upwards) in 1..4; what is no number counts as 1. */
export function normalizeExportScale(scale: number): number {
  if (!Number.isFinite(scale)) return 1;
  return Math.min(4, Math.max(1, Math.floor(scale + 0.5)));
}

/** The options after choosing a format: JPEG has no transparency, so a transparent background becomes the board's. */
export function withExportFormat(options: ExportOptions, format: ExportFormat): ExportOptions {
  const background = format === 'jpeg' && options.background === 'transparent' ? 'board' : options.background;
  return { ...options, format, background };
}

/** The options after choosing a background: transparency needs PNG. */
export function withExportBackground(options: ExportOptions, background: ExportBackground): ExportOptions {
  const format = background === 'transparent' ? 'png' : options.format;
  return { ...options, background, format };
}

/** The panel's hint for these options. */
export function exportNote(options: ExportOptions): string {
  if (options.background === 'transparent') return 'Transparent backgrounds are always written as PNG.';
  if (options.format === 'jpeg') return 'JPEG is the default for opaque boards.';
  return '';
}

// Naming, extending and classifying paths. A path is plain text: a file
// system path in the host (with "/" or "\" separators), a pseudo-address in
// a plain browser.

/** The picture extensions the page opens, in the order the dialogs list them. */
export const SUPPORTED_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'tif', 'tiff', 'svg'] as const;

/** The board file's extension. */
export const BOARD_EXTENSION = 'kolvex';

export type OpenKind = 'scene' | 'images';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The open dialog's filters: boards and pictures for "scene", pictures otherwise. */
export function fileDialogFilters(kind: OpenKind): DialogFilter[] {
  const images = [...SUPPORTED_IMAGE_EXTENSIONS];
  if (kind === 'scene') {
    return [
      { name: 'Kolvex boards and images', extensions: [...images, BOARD_EXTENSION] },
      { name: 'Kolvex board', extensions: [BOARD_EXTENSION] },
      { name: 'Images', extensions: images },
    ];
  }
  return [{ name: 'Images', extensions: images }];
}

/** The last part of a path after "/" or "\"; the whole path when that part is empty. */
export function pathBaseName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? '';
  return last === '' ? path : last;
}

/** The base name without its last extension; a leading dot is no extension (".hidden"). */
export function pathStem(path: string): string {
  const base = pathBaseName(path);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}

/** The folder joined with a name, by "\" when the folder holds one, else "/". */
export function joinPath(folder: string, name: string): string {
  if (folder.endsWith('/') || folder.endsWith('\\')) return folder + name;
  return folder + (folder.includes('\\') ? '\\' : '/') + name;
}

/** Whether the path ends with "." and the extension, in any letter case. */
export function hasExtension(path: string, extension: string): boolean {
  return path.toLowerCase().endsWith(`.${extension.toLowerCase()}`);
}

/** The path with "." and the extension added unless it has it already. */
export function withExtension(path: string, extension: string): string {
  return hasExtension(path, extension) ? path : `${path}.${extension}`;
}

/** Whether a name ends in .heic or .heif, in any letter case. */
export function isHeicPath(name: string): boolean {
  return /\.hei[cf]$/i.test(name);
}

/** Whether a name's extension is a picture's (HEIC and HEIF included, so the import can refuse them in its own words). */
export function isSupportedImagePath(name: string): boolean {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  const extension = name.slice(dot + 1).toLowerCase();
  return (SUPPORTED_IMAGE_EXTENSIONS as readonly string[]).includes(extension) || isHeicPath(name);
}

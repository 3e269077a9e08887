import { describe, expect, it } from 'vitest';
import {
  fileDialogFilters,
  hasExtension,
  isHeicPath,
  isSupportedImagePath,
  joinPath,
  pathBaseName,
  pathStem,
  withExtension,
} from './filePaths.ts';

const NINE = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'tif', 'tiff', 'svg'];

describe('fileDialogFilters', () => {
  it('lists boards and pictures for "scene", pictures alone otherwise', () => {
    expect(fileDialogFilters('scene')).toEqual([
      { name: 'Kolvex boards and images', extensions: [...NINE, 'kolvex'] },
      { name: 'Kolvex board', extensions: ['kolvex'] },
      { name: 'Images', extensions: NINE },
    ]);
    expect(fileDialogFilters('images')).toEqual([{ name: 'Images', extensions: NINE }]);
  });
});

describe('path helpers', () => {
  it.each([
    // Both separators count.
    ['C:\\boards\\b.kolvex', 'b.kolvex', 'b'],
    ['/home/u/a.b.c', 'a.b.c', 'a.b'],
    ['mixed/dir\\x.png', 'x.png', 'x'],
    // A leading dot is no extension.
    ['/home/u/.hidden', '.hidden', '.hidden'],
    // An empty last part gives the whole path.
    ['/home/u/', '/home/u/', '/home/u/'],
    ['browser-download://3/b.kolvex', 'b.kolvex', 'b'],
  ])('%s: base name %s, stem %s', (path, base, stem) => {
    expect(pathBaseName(path)).toBe(base);
    expect(pathStem(path)).toBe(stem);
  });

  it.each([
    ['C:\\pics', 'a.png', 'C:\\pics\\a.png'],
    ['C:\\pics\\', 'a.png', 'C:\\pics\\a.png'],
    ['/home/u/', 'a.png', '/home/u/a.png'],
    ['/home/u', 'a.png', '/home/u/a.png'],
  ])('joinPath(%s, %s) is %s', (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });

  it.each([
    // The extension test ignores letter case.
    ['C:\\boards\\b.KOLVEX', 'kolvex', true, 'C:\\boards\\b.KOLVEX'],
    ['C:\\boards\\b', 'kolvex', false, 'C:\\boards\\b.kolvex'],
    ['/x/bkolvex', 'kolvex', false, '/x/bkolvex.kolvex'],
    ['/x/a.jpeg', 'jpg', false, '/x/a.jpeg.jpg'],
  ])('%s with extension %s: has it %s, becomes %s', (path, extension, has, extended) => {
    expect(hasExtension(path, extension)).toBe(has);
    expect(withExtension(path, extension)).toBe(extended);
  });

  it.each([
    // Pictures, in any letter case, and HEIC/HEIF so the import can refuse them.
    ['photo.HEIC', true, true],
    ['x.heif', true, true],
    ['x.TIFF', true, false],
    ['a.b.svg', true, false],
    // A name needs a dot and a picture extension at its end.
    ['png', false, false],
    ['a.png.txt', false, false],
    ['heic', false, false],
    ['notes.txt', false, false],
    ['a.', false, false],
  ])('%s: picture %s, HEIC %s', (name, isPicture, isHeic) => {
    expect(isSupportedImagePath(name)).toBe(isPicture);
    expect(isHeicPath(name)).toBe(isHeic);
  });
});

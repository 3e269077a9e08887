import { describe, expect, it } from 'vitest';
import {
  defaultExportOptions,
  exportNote,
  normalizeExportScale,
  readExportFormat,
  withExportBackground,
  withExportFormat,
  writeExportFormat,
  type FormatStorage,
} from './exportOptions.ts';

function storageWith(value: string | null): FormatStorage & { values: Map<string, string> } {
  const values = new Map<string, string>();
  if (value !== null) values.set('exportFormat', value);
  return { values, getItem: (key) => values.get(key) ?? null, setItem: (key, v) => void values.set(key, v) };
}

const throwing: FormatStorage = {
  getItem: () => {
    throw new Error('storage off');
  },
  setItem: () => {
    throw new Error('storage off');
  },
};

describe('remembered export format', () => {
  it.each([
    ['0', 'png'],
    ['1', 'jpeg'],
    [' 0', 'jpeg'],
    ['png', 'jpeg'],
    [null, 'jpeg'],
  ])('stored %s reads as %s', (stored, format) => {
    expect(readExportFormat(storageWith(stored))).toBe(format);
    expect(defaultExportOptions(storageWith(stored))).toEqual({
      format,
      scope: 'entireBoard',
      scale: 1,
      background: 'board',
      selectionOnly: false,
    });
  });

  it('reads JPEG and ignores writes when storage fails', () => {
    expect(readExportFormat(throwing)).toBe('jpeg');
    expect(() => writeExportFormat(throwing, 'png')).not.toThrow();
  });

  it('writes "0" for PNG and "1" for JPEG', () => {
    const storage = storageWith(null);
    writeExportFormat(storage, 'png');
    expect(storage.values.get('exportFormat')).toBe('0');
    writeExportFormat(storage, 'jpeg');
    expect(storage.values.get('exportFormat')).toBe('1');
  });
});

describe('export option rules', () => {
  it('forces PNG for a transparent background and the board background back for JPEG', () => {
    const jpeg = defaultExportOptions(null);
    const transparent = withExportBackground(jpeg, 'transparent');
    expect(transparent).toMatchObject({ format: 'png', background: 'transparent' });
    expect(exportNote(transparent)).toBe('Transparent backgrounds are always written as PNG.');
    const back = withExportFormat(transparent, 'jpeg');
    expect(back).toMatchObject({ format: 'jpeg', background: 'board' });
    expect(exportNote(back)).toBe('JPEG is the default for opaque boards.');
    expect(exportNote(withExportFormat(back, 'png'))).toBe('');
  });

  it('keeps other backgrounds and formats as chosen', () => {
    const png = withExportFormat(defaultExportOptions(null), 'png');
    expect(withExportBackground(png, 'white')).toMatchObject({ format: 'png', background: 'white' });
    expect(withExportFormat(withExportBackground(png, 'black'), 'jpeg')).toMatchObject({ format: 'jpeg', background: 'black' });
  });

  it.each([
    [2.5, 3],
    [1.49, 1],
    [0, 1],
    [7, 4],
    [Number.NaN, 1],
  ])('scale %s becomes %s', (scale, normal) => {
    expect(normalizeExportScale(scale)).toBe(normal);
  });
});

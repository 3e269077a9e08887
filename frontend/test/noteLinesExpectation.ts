// The check both engines' note line tests share.
import { expect } from 'vitest';
import type { NoteLinesRow } from './noteLinesProbe.ts';

/** Every zoom wraps the sentence into several lines, the same in editor and card, with kerning off. */
export function expectSameNoteLines(rows: readonly NoteLinesRow[]): void {
  expect(rows.map((row) => row.zoom)).toEqual([1, 4, 8, 16, 64]);
  for (const row of rows) expect(row.editorLines, `zoom ${row.zoom}`).toBeGreaterThanOrEqual(3);
  expect(rows.map((row) => [row.zoom, row.cardLines, row.kerning])).toEqual(rows.map((row) => [row.zoom, row.editorLines, 'none']));
}

import { describe, expect, it } from 'vitest';
import {
  compareNoteMetrics,
  CSV_HEADER,
  formatMetric,
  noteMetricKeys,
  noteMetricsRow,
  readNoteMetricsCsv,
  writeNoteMetricsCsv,
  type FontLine,
  type NoteMetricsRow,
} from './noteMetricsCsv.ts';

// Rows as the note layout gives them: 1.2 f per line, margin 8 s, one line per text
// but the empty one, so the numbers are the page's without a browser.
function rows(lineHeight = (f: number) => 1.2 * f, margin = (s: number) => 8 * s): NoteMetricsRow[] {
  return noteMetricKeys().map(({ label, fontSize, width }) => {
    const scale = fontSize / 16;
    const lines = label === 'empty' ? 0 : label === 'two-lines' ? 2 : 1;
    return noteMetricsRow(label, fontSize, width, { scale, margin: margin(scale), height: lines * lineHeight(fontSize) + 2 * margin(scale) });
  });
}

const FONT: FontLine = { font: 'DejaVu Sans', openSans: false };

describe('note-metrics.csv', () => {
  const text = writeNoteMetricsCsv(FONT, rows());
  const lines = text.split('\r\n');

  it('writes CR LF lines: the font line, the header, then 75 rows in the order texts × sizes × widths', () => {
    expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
    expect(lines[0]).toBe('font=DejaVu Sans  openSans=false');
    expect(lines[1]).toBe(CSV_HEADER);
    expect(lines.slice(2, -1)).toHaveLength(75);
    expect(lines[2]).toBe('empty,12,100,0.75,6.0,88.0,12.0,30.0,24.0');
    expect(lines[3].split(',').slice(0, 3)).toEqual(['empty', '12', '240']);
    expect(lines[5].split(',').slice(0, 3)).toEqual(['empty', '16', '100']);
    expect(lines[17].split(',').slice(0, 3)).toEqual(['single', '12', '100']);
    expect(lines[76]).toBe('paragraph,64,400,4.0,32.0,336.0,140.8,160.0,128.0');
    expect(readNoteMetricsCsv(text)).toEqual({ fontLine: FONT, rows: rows() });
  });

  it.each([
    // value, written
    [0.75, '0.75'],
    [6, '6.0'],
    [88, '88.0'],
    [19.2, '19.2'],
    [1.5, '1.5'],
  ])('writes %d as %s', (value, written) => {
    expect(formatMetric(value)).toBe(written);
  });

  it('refuses a value that needs three decimals', () => {
    expect(() => formatMetric(0.125)).toThrow('more than two decimals');
  });

  it.each([
    ['bare line feeds', text.replace(/\r\n/g, '\n'), 'CR LF'],
    ['a wrong header', text.replace(CSV_HEADER, CSV_HEADER.replace('height', 'Height')), 'is not the header'],
    ['a font line without the two spaces', text.replace('  openSans', ' openSans'), 'line 1'],
    ['a font line with a yes', text.replace('openSans=false', 'openSans=yes'), 'line 1'],
    ['a row missing', text.replace(/\r\nparagraph,64,400[^\r]*/, ''), '74 rows'],
    ['rows swapped', text.replace('empty,12,100', 'emptyX').replace('empty,12,240', 'empty,12,100').replace('emptyX', 'empty,12,240'), 'out of order'],
    ['two decimals where one does', text.replace('empty,12,100,0.75,6.0', 'empty,12,100,0.75,6.00'), 'one decimal'],
    ['no decimal', text.replace('empty,12,100,0.75,6.0', 'empty,12,100,0.75,6'), 'one decimal'],
  ])('refuses %s', (_name, broken, message) => {
    expect(() => readNoteMetricsCsv(broken)).toThrow(message);
  });
});

describe('compareNoteMetrics', () => {
  const file = readNoteMetricsCsv(writeNoteMetricsCsv(FONT, rows()));

  it('finds nothing when the rows and the font agree', () => {
    expect(compareNoteMetrics(file, FONT, rows())).toEqual([]);
  });

  it.each([
    ['a line height of 1.25 f', rows((f) => 1.25 * f), 'height'],
    ['a margin of 9 s', rows(undefined, (s) => 9 * s), 'margin'],
  ])('fails rows measured with %s', (_name, mutated, column) => {
    const problems = compareNoteMetrics(file, FONT, mutated);
    expect(problems.length).toBeGreaterThan(0);
    expect(problems.some((p) => p.includes(`: ${column} `))).toBe(true);
  });

  it('refuses a file measured with another font, naming both', () => {
    expect(compareNoteMetrics(file, { font: 'Liberation Sans', openSans: false }, rows())).toEqual([
      'the file was measured with the font "DejaVu Sans", this machine resolves the note font to "Liberation Sans"',
    ]);
  });

  it('refuses a machine with Open Sans installed', () => {
    expect(compareNoteMetrics(file, { font: 'Open Sans', openSans: true }, rows())).toEqual([
      'Open Sans is installed (on this machine); the file holds the metrics without it',
      'the file was measured with the font "DejaVu Sans", this machine resolves the note font to "Open Sans"',
    ]);
  });
});

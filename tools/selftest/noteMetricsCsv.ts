// note-metrics.csv: the note layout of five texts at five font sizes and
// three widths, written by the blessing and read by the harness of each
// engine. Lines end in CR LF; the first records the measuring machine's font,
// the second is the header, then 75 rows in the order texts × sizes × widths.

/**
 * The sample texts by label. Picked from short words until no wrapping
 * decision of any row is a near tie in Chromium (the blessing refuses one):
 * "wrap" wraps at width 240 at 16 px, "paragraph" has several sentences.
 */
export const NOTE_METRIC_TEXTS = [
  { label: 'empty', text: '' },
  { label: 'single', text: 'Sea dusk' },
  { label: 'two-lines', text: 'Fog form\nform door' },
  { label: 'wrap', text: 'Stone hand roof ear fold roof' },
  { label: 'paragraph', text: 'Fog nose. Dawn cool. Jaw leg.' },
] as const;

export const NOTE_METRIC_FONT_SIZES = [12, 16, 24, 32, 64] as const;
export const NOTE_METRIC_WIDTHS = [100, 240, 400] as const;

export const CSV_HEADER = 'text,fontSize,width,scale,margin,available,height,minWidth,minHeight';
const NUMBER_COLUMNS = ['scale', 'margin', 'available', 'height', 'minWidth', 'minHeight'] as const;

/** Where the CSV was measured: the family the note font resolved to, and whether Open Sans was installed. */
export interface FontLine {
  font: string;
  openSans: boolean;
}

export interface NoteMetricsRow {
  text: string;
  fontSize: number;
  width: number;
  scale: number;
  margin: number;
  available: number;
  height: number;
  minWidth: number;
  minHeight: number;
}

/** The 75 (label, font size, width) keys in file order. */
export function noteMetricKeys(): { label: string; text: string; fontSize: number; width: number }[] {
  return NOTE_METRIC_TEXTS.flatMap(({ label, text }) =>
    NOTE_METRIC_FONT_SIZES.flatMap((fontSize) => NOTE_METRIC_WIDTHS.map((width) => ({ label, text, fontSize, width }))),
  );
}

/** A row from a note's measured height and metrics, the rest derived as the file defines them. */
export function noteMetricsRow(label: string, fontSize: number, width: number, measured: { height: number; scale: number; margin: number }): NoteMetricsRow {
  return {
    text: label,
    fontSize,
    width,
    scale: measured.scale,
    margin: measured.margin,
    available: width - 2 * measured.margin,
    height: measured.height,
    minWidth: 40 * measured.scale,
    minHeight: 32 * measured.scale,
  };
}

/**
 * A number with one decimal, or two where the value needs them (a scale of
 * 0.75). A value needing more cannot be written faithfully and throws.
 */
export function formatMetric(value: number): string {
  for (const decimals of [1, 2]) {
    const text = value.toFixed(decimals);
    if (Math.abs(Number(text) - value) < 1e-6) return text;
  }
  throw new Error(`note metric ${value} needs more than two decimals`);
}

const METRIC_RE = /^-?\d+\.(\d|\d[1-9])$/;

/** Reads a number written by formatMetric; any other form is refused. */
export function parseMetric(text: string, where: string): number {
  if (!METRIC_RE.test(text)) throw new Error(`${where}: "${text}" is not a number with one decimal, or two where needed`);
  return Number(text);
}

export function formatFontLine(line: FontLine): string {
  return `font=${line.font}  openSans=${line.openSans}`;
}

/** Writes the whole file. */
export function writeNoteMetricsCsv(fontLine: FontLine, rows: readonly NoteMetricsRow[]): string {
  const keys = noteMetricKeys();
  if (rows.length !== keys.length) throw new Error(`note metrics: ${rows.length} rows, expected ${keys.length}`);
  const lines = [formatFontLine(fontLine), CSV_HEADER];
  rows.forEach((row, i) => {
    const key = keys[i];
    if (row.text !== key.label || row.fontSize !== key.fontSize || row.width !== key.width) {
      throw new Error(`note metrics row ${i + 1} is ${row.text},${row.fontSize},${row.width}; expected ${key.label},${key.fontSize},${key.width}`);
    }
    lines.push([row.text, String(row.fontSize), String(row.width), ...NUMBER_COLUMNS.map((c) => formatMetric(row[c]))].join(','));
  });
  return `${lines.join('\r\n')}\r\n`;
}

/** Reads the file, refusing any line out of form or order. */
export function readNoteMetricsCsv(text: string): { fontLine: FontLine; rows: NoteMetricsRow[] } {
  if (!text.endsWith('\r\n')) throw new Error('note-metrics.csv: the last line does not end in CR LF');
  const lines = text.slice(0, -2).split('\r\n');
  const bare = lines.findIndex((l) => l.includes('\n') || l.includes('\r'));
  if (bare >= 0) throw new Error(`note-metrics.csv line ${bare + 1}: a line ending other than CR LF`);
  const font = /^font=(.+)  openSans=(true|false)$/.exec(lines[0]);
  if (!font) throw new Error(`note-metrics.csv line 1: "${lines[0]}" is not "font=<family>  openSans=<true|false>"`);
  if (lines[1] !== CSV_HEADER) throw new Error(`note-metrics.csv line 2: "${lines[1] ?? ''}" is not the header "${CSV_HEADER}"`);
  const keys = noteMetricKeys();
  const body = lines.slice(2);
  if (body.length !== keys.length) throw new Error(`note-metrics.csv: ${body.length} rows, expected ${keys.length}`);
  const rows = body.map((line, i) => {
    const where = `note-metrics.csv line ${i + 3}`;
    const cells = line.split(',');
    if (cells.length !== 9) throw new Error(`${where}: ${cells.length} columns, expected 9`);
    const key = keys[i];
    if (cells[0] !== key.label || cells[1] !== String(key.fontSize) || cells[2] !== String(key.width)) {
      throw new Error(`${where}: ${cells.slice(0, 3).join(',')} out of order; expected ${key.label},${key.fontSize},${key.width}`);
    }
    const n = NUMBER_COLUMNS.map((c, j) => parseMetric(cells[3 + j], `${where} ${c}`));
    return { text: key.label, fontSize: key.fontSize, width: key.width, scale: n[0], margin: n[1], available: n[2], height: n[3], minWidth: n[4], minHeight: n[5] };
  });
  return { fontLine: { font: font[1], openSans: font[2] === 'true' }, rows };
}

// A cell as the file writes it; a value the file could not hold shows in full.
function cellText(value: string | number): string {
  if (typeof value === 'string' || Number.isInteger(value)) return String(value);
  try {
    return formatMetric(value);
  } catch {
    return String(value);
  }
}

/**
 * The differences between an engine's rows and the file's, one text per
 * differing cell (as written), plus a refused font line: a file measured
 * with another font, or anywhere Open Sans is installed, cannot be compared.
 */
export function compareNoteMetrics(expected: { fontLine: FontLine; rows: readonly NoteMetricsRow[] }, machine: FontLine, actual: readonly NoteMetricsRow[]): string[] {
  const problems: string[] = [];
  if (expected.fontLine.openSans || machine.openSans) {
    problems.push(`Open Sans is installed (${expected.fontLine.openSans ? 'where the file was measured' : 'on this machine'}); the file holds the metrics without it`);
  }
  if (expected.fontLine.font !== machine.font) {
    problems.push(`the file was measured with the font "${expected.fontLine.font}", this machine resolves the note font to "${machine.font}"`);
  }
  if (actual.length !== expected.rows.length) problems.push(`${actual.length} rows measured, ${expected.rows.length} in the file`);
  expected.rows.forEach((row, i) => {
    const got = actual[i];
    if (!got) return;
    for (const column of ['text', 'fontSize', 'width', ...NUMBER_COLUMNS] as const) {
      const e = cellText(row[column]);
      const a = cellText(got[column]);
      if (e !== a) problems.push(`${row.text},${row.fontSize},${row.width}: ${column} ${a}, expected ${e}`);
    }
  });
  return problems;
}

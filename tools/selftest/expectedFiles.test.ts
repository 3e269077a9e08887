import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { EXPECTED_BOARDS, EXPECTED_DIR, WEBKIT_REFERENCE_DIR } from './boardCaptures.ts';
import { NOTE_METRIC_TEXTS, readNoteMetricsCsv } from './noteMetricsCsv.ts';
import { decodePng, pngColourType } from './rgbaPng.ts';

// The committed references are what the blessing writes: opaque RGBA
// captures of the 900 × 600 window, and a note-metrics file in form.
describe('committed references', () => {
  it.each(EXPECTED_BOARDS.flatMap((board) => [[join(EXPECTED_DIR, `${board}.png`)], [join(WEBKIT_REFERENCE_DIR, `${board}.png`)]]))('%s is an opaque 900 × 600 RGBA PNG', (path) => {
    const bytes = readFileSync(path);
    expect(pngColourType(bytes)).toBe(6);
    const picture = decodePng(bytes);
    expect([picture.width, picture.height]).toEqual([900, 600]);
    expect(picture.data.filter((_, i) => i % 4 === 3 && picture.data[i] !== 255)).toHaveLength(0);
  });

  it('note-metrics.csv reads, and its wrap text wraps at width 240 at 16 px', () => {
    const { fontLine, rows } = readNoteMetricsCsv(readFileSync(join(EXPECTED_DIR, 'note-metrics.csv'), 'utf8'));
    expect(fontLine.openSans).toBe(false);
    const row = (label: string) => rows.find((r) => r.text === label && r.fontSize === 16 && r.width === 240)!;
    // One line is 19.2 high between two margins of 8.
    expect(row('single').height).toBe(35.2);
    expect(row('wrap').height).toBeGreaterThan(35.2);
    expect(NOTE_METRIC_TEXTS.find((t) => t.label === 'paragraph')!.text.split('. ').length).toBeGreaterThanOrEqual(3);
  });
});

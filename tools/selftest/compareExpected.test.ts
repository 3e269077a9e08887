import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { EXPECTED_DIR, type ExpectedBoard } from './boardCaptures.ts';
import { referencePath, runComparisons, type EngineDriver } from './compareExpected.ts';
import { readNoteMetricsCsv } from './noteMetricsCsv.ts';
import { decodePng, type RgbaPicture } from './rgbaPng.ts';

// The comparison step with a stand-in engine: every comparison that cannot
// be made fails with its reason, and a faithful engine passes them all.

const scratch = mkdtempSync(join(tmpdir(), 'kolvex-compare-test-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

const csv = readNoteMetricsCsv(readFileSync(join(EXPECTED_DIR, 'note-metrics.csv'), 'utf8'));
const reference = (board: ExpectedBoard) => decodePng(readFileSync(referencePath('chromium', board)));

function driver(overrides: Partial<EngineDriver> = {}): EngineDriver {
  return {
    engine: 'chromium',
    capture: async (board) => ({ picture: reference(board), textBoxes: [] }),
    noteMetrics: async () => csv.rows.map((r) => ({ height: r.height, scale: r.scale, margin: r.margin })),
    fontLine: () => csv.fontLine,
    fetchExpected: async (name) => ({ status: 200, bytes: readFileSync(join(EXPECTED_DIR, name)) }),
    ...overrides,
  };
}

function shifted(picture: RgbaPicture, levels: number): RgbaPicture {
  return { ...picture, data: picture.data.map((v, i) => (i % 4 === 3 ? v : Math.min(255, v + levels))) };
}

describe('runComparisons', () => {
  it('passes all ten comparisons for an engine that matches its references', async () => {
    const verdict = await runComparisons(driver(), scratch);
    expect([verdict.passed, verdict.failed]).toEqual([10, 0]);
    expect(verdict.lines).toContain('pass    rendering basic: 0 px off, limit 108 (against frontend/selftest/samples/expected/basic.png)');
  });

  it.each([
    [
      'a file not served',
      driver({ fetchExpected: async (name) => (name === 'notes.png' ? { status: 404, bytes: new Uint8Array() } : driver().fetchExpected(name)) }),
      'FAIL    served expected/notes.png: expected/notes.png: HTTP 404',
    ],
    [
      'a file served with other bytes',
      driver({ fetchExpected: async (name) => ({ status: 200, bytes: name === 'empty.png' ? new Uint8Array(3) : readFileSync(join(EXPECTED_DIR, name)) }) }),
      'FAIL    served expected/empty.png: 3 bytes served differ from the committed 15466',
    ],
    [
      'no board window',
      driver({ capture: async () => Promise.reject(new Error('the board window did not start: the host exited (1)')) }),
      'FAIL    rendering basic: no capture: the board window did not start: the host exited (1)',
    ],
    [
      'a capture of another size',
      driver({ capture: async () => ({ picture: { width: 800, height: 600, data: new Uint8Array(800 * 600 * 4) }, textBoxes: [] }) }),
      'FAIL    rendering basic: the capture is 800×600, not 900×600',
    ],
    [
      'a CSV measured with another font',
      driver({ fontLine: () => ({ font: 'Liberation Sans', openSans: false }) }),
      'FAIL    note metrics: 1 differences: the file was measured with the font "DejaVu Sans", this machine resolves the note font to "Liberation Sans"',
    ],
    [
      'Open Sans installed here',
      driver({ fontLine: () => ({ font: 'DejaVu Sans', openSans: true }) }),
      'FAIL    note metrics: 1 differences: Open Sans is installed (on this machine); the file holds the metrics without it',
    ],
  ])('fails %s with its reason', async (_name, engine, line) => {
    const verdict = await runComparisons(engine, scratch);
    expect(verdict.lines).toContain(line);
    expect(verdict.failed).toBeGreaterThan(0);
    expect(verdict.passed + verdict.failed).toBe(10);
  });

  it('fails a recoloured capture and leaves it with a diff image', async () => {
    const diffDir = join(scratch, 'diff');
    const verdict = await runComparisons(driver({ capture: async (board) => ({ picture: board === 'notes' ? shifted(reference(board), 9) : reference(board), textBoxes: [] }) }), diffDir);
    expect(verdict.lines.find((l) => l.includes('rendering notes'))).toMatch(/^FAIL    rendering notes: \d{6} px off, limit 108/);
    expect(readdirSync(diffDir).sort()).toEqual(['chromium-notes.diff.png', 'chromium-notes.png']);
  });
});

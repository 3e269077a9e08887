import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { EXPECTED_BOARDS, EXPECTED_DIR, EXPECTED_FILES, WEBKIT_REFERENCE_DIR, WINDOW_SIZE, type BoardCapture, type ExpectedBoard } from './boardCaptures.ts';
import type { Engine } from './compareSelftest.ts';
import { compareNoteMetrics, noteMetricKeys, noteMetricsRow, readNoteMetricsCsv, type FontLine } from './noteMetricsCsv.ts';
import { countPixelDifferences, differenceImage, pixelLimit, RENDERING_LIMIT_SHARE } from './pixelDifference.ts';
import { decodePng, encodeRgbaPng } from './rgbaPng.ts';

// The comparison after the checks, in the engine that ran them: each board
// against that engine's own reference, the note metrics against the CSV, and
// the page's served expected files against the committed ones. A comparison
// that cannot be made fails with its reason; nothing is skipped.

const ROOT = resolve(import.meta.dirname, '../..');
export const DIFF_DIR = resolve(ROOT, 'build/selftest-diff');

/** What an engine offers the comparison. */
export interface EngineDriver {
  engine: Engine;
  /** Opens the board in a board window and captures it; throws why it could not. */
  capture(board: ExpectedBoard): Promise<BoardCapture>;
  /** `__kolvex.noteMetrics` of each case, in order, from a running board window. */
  noteMetrics(cases: readonly { text: string; fontSize: number; width: number }[]): Promise<{ height: number; scale: number; margin: number }[]>;
  /** The machine's note font line. */
  fontLine(): FontLine;
  /** A file fetched from the running page's own origin ("expected/" + name): its status and body. */
  fetchExpected(name: string): Promise<{ status: number; bytes: Uint8Array }>;
}

export interface ComparisonVerdict {
  lines: string[];
  passed: number;
  failed: number;
}

/** Where an engine's reference picture of a board is kept. */
export function referencePath(engine: Engine, board: ExpectedBoard): string {
  return engine === 'chromium' ? join(EXPECTED_DIR, `${board}.png`) : join(WEBKIT_REFERENCE_DIR, `${board}.png`);
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** One board's capture against the engine's reference; answers the report line and whether it passed. */
export function judgeRendering(engine: Engine, board: ExpectedBoard, capture: BoardCapture | Error, diffDir = DIFF_DIR): { line: string; ok: boolean } {
  const label = `rendering ${board}`;
  const limit = pixelLimit(WINDOW_SIZE.width, WINDOW_SIZE.height, RENDERING_LIMIT_SHARE);
  const fail = (why: string) => ({ line: `FAIL    ${label}: ${why}`, ok: false });
  if (capture instanceof Error) return fail(`no capture: ${capture.message}`);
  const { picture } = capture;
  if (picture.width !== WINDOW_SIZE.width || picture.height !== WINDOW_SIZE.height) {
    return fail(`the capture is ${picture.width}×${picture.height}, not ${WINDOW_SIZE.width}×${WINDOW_SIZE.height}`);
  }
  const path = referencePath(engine, board);
  if (!existsSync(path)) return fail(`no reference at ${relative(ROOT, path)}`);
  let counted: number;
  let marks: Uint8Array;
  let reference;
  try {
    reference = decodePng(readFileSync(path));
    ({ differing: counted, marks } = countPixelDifferences(picture, reference));
  } catch (error) {
    return fail(`cannot compare with ${relative(ROOT, path)}: ${message(error)}`);
  }
  const summary = `${counted} px off, limit ${limit} (against ${relative(ROOT, path)})`;
  if (counted <= limit) return { line: `pass    ${label}: ${summary}`, ok: true };
  mkdirSync(diffDir, { recursive: true });
  const shot = join(diffDir, `${engine}-${board}.png`);
  const diff = join(diffDir, `${engine}-${board}.diff.png`);
  writeFileSync(shot, encodeRgbaPng(picture));
  writeFileSync(diff, encodeRgbaPng(differenceImage(reference, marks)));
  return fail(`${summary}; see ${relative(ROOT, shot)} and ${relative(ROOT, diff)}`);
}

/** Runs every comparison in the engine of the driver. */
export async function runComparisons(driver: EngineDriver, diffDir = DIFF_DIR): Promise<ComparisonVerdict> {
  const verdict: ComparisonVerdict = { lines: [], passed: 0, failed: 0 };
  const record = ({ line, ok }: { line: string; ok: boolean }) => {
    verdict.lines.push(line);
    if (ok) verdict.passed++;
    else verdict.failed++;
  };

  for (const name of EXPECTED_FILES) {
    const label = `served expected/${name}`;
    const committed = join(EXPECTED_DIR, name);
    try {
      if (!existsSync(committed)) throw new Error(`no committed file at ${relative(ROOT, committed)}`);
      const { status, bytes } = await driver.fetchExpected(name);
      if (status < 200 || status > 299) throw new Error(`expected/${name}: HTTP ${status}`);
      const want = readFileSync(committed);
      if (!Buffer.from(bytes).equals(want)) throw new Error(`${bytes.length} bytes served differ from the committed ${want.length}`);
      record({ line: `pass    ${label}: equal to the committed file (${want.length} bytes)`, ok: true });
    } catch (error) {
      record({ line: `FAIL    ${label}: ${message(error)}`, ok: false });
    }
  }

  for (const board of EXPECTED_BOARDS) {
    const capture = await driver.capture(board).catch((error: unknown) => (error instanceof Error ? error : new Error(String(error))));
    record(judgeRendering(driver.engine, board, capture, diffDir));
  }

  const csvPath = join(EXPECTED_DIR, 'note-metrics.csv');
  try {
    if (!existsSync(csvPath)) throw new Error(`no file at ${relative(ROOT, csvPath)}`);
    const expected = readNoteMetricsCsv(readFileSync(csvPath, 'utf8'));
    const keys = noteMetricKeys();
    const measured = await driver.noteMetrics(keys);
    const rows = keys.map((k, i) => noteMetricsRow(k.label, k.fontSize, k.width, measured[i]));
    const problems = compareNoteMetrics(expected, driver.fontLine(), rows);
    if (problems.length > 0) throw new Error(`${problems.length} differences: ${problems.slice(0, 5).join('; ')}${problems.length > 5 ? '; …' : ''}`);
    record({ line: `pass    note metrics: ${rows.length} rows equal to expected/note-metrics.csv, font ${expected.fontLine.font}`, ok: true });
  } catch (error) {
    record({ line: `FAIL    note metrics: ${message(error)}`, ok: false });
  }
  return verdict;
}

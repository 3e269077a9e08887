import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Page } from 'playwright-core';
import { noteFont, NOTE_REFERENCE_FONT_PX } from '../../frontend/board/noteLayout.ts';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import {
  captureInChromium,
  captureInHost,
  EXPECTED_BOARDS,
  EXPECTED_DIR,
  HostBoardWindow,
  machineFontLine,
  WEBKIT_REFERENCE_DIR,
  WINDOW_SIZE,
  type BoardCapture,
  type ExpectedBoard,
} from './boardCaptures.ts';
import { nearTies, stringsToMeasure } from './nearTies.ts';
import { noteMetricKeys, noteMetricsRow, writeNoteMetricsCsv, type NoteMetricsRow } from './noteMetricsCsv.ts';
import { countPixelDifferences, CROSS_ENGINE_LIMIT_SHARE, pixelLimit } from './pixelDifference.ts';
import { encodeRgbaPng } from './rgbaPng.ts';
import { startXvfb, stopXvfb } from './runSelftestInHost.ts';
import { serveStatic } from './serveStatic.ts';

// Writes the expected renderings (Chromium, served with the page), the
// WebKitGTK references beside the harness and note-metrics.csv. Run through
// tools/bless-goldens.sh, never by a test. Everything is measured first and
// nothing is written when the two engines disagree beyond the cross-engine
// guard outside text, or when a note-metrics text has a near tie.

const NOTE_METRICS_QUERY = 'scene=empty.kolvex';
const METRICS_SCRIPT = (cases: unknown) =>
  `(${JSON.stringify(cases)}).map((c) => { const m = window.__kolvex.noteMetrics(c.text, c.fontSize, c.width); return { height: m.height, scale: m.scale, margin: m.margin }; })`;

/** Measures strings in the note font at the reference size, in Chromium. */
async function referenceWidths(page: Page, strings: readonly string[]): Promise<number[]> {
  return page.evaluate(
    ({ strings, font }) => {
      const context = document.createElement('canvas').getContext('2d')!;
      context.font = font;
      return strings.map((s) => context.measureText(s).width);
    },
    { strings: [...strings], font: noteFont(NOTE_REFERENCE_FONT_PX) },
  );
}

async function chromiumRows(page: Page): Promise<NoteMetricsRow[]> {
  const keys = noteMetricKeys();
  // Every wrapping decision must be clear of a near tie in Chromium.
  const known = new Map<string, number>();
  for (let round = 0; round < 100; round++) {
    const missing = stringsToMeasure(keys, known);
    if (missing.length === 0) break;
    (await referenceWidths(page, missing)).forEach((w, i) => known.set(missing[i], w));
  }
  const ties = keys.flatMap((k) => nearTies(k.text, k.fontSize, k.width, (s) => known.get(s)!).map((t) => `${k.label},${k.fontSize},${k.width}: ${t}`));
  if (ties.length > 0) throw new Error(`refused: note-metrics texts with near ties (choose other texts):\n  ${ties.join('\n  ')}`);
  const measured = (await page.evaluate(METRICS_SCRIPT(keys))) as { height: number; scale: number; margin: number }[];
  return keys.map((k, i) => noteMetricsRow(k.label, k.fontSize, k.width, measured[i]));
}

async function hostRows(hostBinary: string, display: string): Promise<NoteMetricsRow[]> {
  const window = await HostBoardWindow.open(hostBinary, display, NOTE_METRICS_QUERY);
  try {
    const keys = noteMetricKeys();
    const measured = (await window.control.eval(`return ${METRICS_SCRIPT(keys)}`)) as { height: number; scale: number; margin: number }[];
    return keys.map((k, i) => noteMetricsRow(k.label, k.fontSize, k.width, measured[i]));
  } finally {
    await window.close();
  }
}

/** Measures both engines and writes every expected file, or nothing. */
export async function blessExpected(distDir: string, hostBinary: string): Promise<void> {
  const fontLine = machineFontLine();
  if (fontLine.openSans) throw new Error('refused: Open Sans is installed here; the expected files are measured without it');
  const chromiumCaptures = new Map<ExpectedBoard, BoardCapture>();
  let rows: NoteMetricsRow[];
  const server = await serveStatic(resolve(distDir));
  const profile = mkdtempSync(join(tmpdir(), 'kolvex-bless-expected-'));
  const context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, deviceScaleFactor: 1 });
  try {
    for (const board of EXPECTED_BOARDS) chromiumCaptures.set(board, await captureInChromium(context, server.origin, board));
    const page = await context.newPage();
    await page.goto(`${server.origin}/index.html?${NOTE_METRICS_QUERY}`);
    await page.waitForFunction(() => document.documentElement.getAttribute('data-ready') === 'true');
    await page.evaluate(() => document.fonts.ready.then(() => true));
    rows = await chromiumRows(page);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    await server.close();
  }

  const webkitCaptures = new Map<ExpectedBoard, BoardCapture>();
  let webkitRows: NoteMetricsRow[];
  const { display, server: xvfb } = await startXvfb();
  try {
    for (const board of EXPECTED_BOARDS) webkitCaptures.set(board, await captureInHost(hostBinary, display, board));
    webkitRows = await hostRows(hostBinary, display);
  } finally {
    await stopXvfb(xvfb);
  }

  const problems: string[] = [];
  const guard = pixelLimit(WINDOW_SIZE.width, WINDOW_SIZE.height, CROSS_ENGINE_LIMIT_SHARE);
  for (const board of EXPECTED_BOARDS) {
    const a = chromiumCaptures.get(board)!;
    const b = webkitCaptures.get(board)!;
    for (const [engine, c] of [['chromium', a], ['webkitgtk', b]] as const) {
      if (c.picture.width !== WINDOW_SIZE.width || c.picture.height !== WINDOW_SIZE.height) problems.push(`${board}: the ${engine} capture is ${c.picture.width}×${c.picture.height}`);
    }
    if (problems.length > 0) continue;
    const { differing } = countPixelDifferences(a.picture, b.picture, [...a.textBoxes, ...b.textBoxes]);
    console.log(`${board}: the engines differ in ${differing} px outside text (guard ${guard})`);
    if (differing > guard) problems.push(`${board}: the engines differ in ${differing} px outside text, beyond the guard of ${guard}`);
  }
  rows.forEach((row, i) => {
    if (JSON.stringify(row) !== JSON.stringify(webkitRows[i])) problems.push(`note metrics ${row.text},${row.fontSize},${row.width}: Chromium ${JSON.stringify(row)}, WebKitGTK ${JSON.stringify(webkitRows[i])}`);
  });
  if (problems.length > 0) throw new Error(`refused, nothing written:\n  ${problems.join('\n  ')}`);

  mkdirSync(EXPECTED_DIR, { recursive: true });
  mkdirSync(WEBKIT_REFERENCE_DIR, { recursive: true });
  for (const board of EXPECTED_BOARDS) {
    writeFileSync(join(EXPECTED_DIR, `${board}.png`), encodeRgbaPng(chromiumCaptures.get(board)!.picture));
    writeFileSync(join(WEBKIT_REFERENCE_DIR, `${board}.png`), encodeRgbaPng(webkitCaptures.get(board)!.picture));
    console.log(`blessed ${board} (Chromium in expected/, WebKitGTK beside the harness)`);
  }
  writeFileSync(join(EXPECTED_DIR, 'note-metrics.csv'), writeNoteMetricsCsv(fontLine, rows));
  console.log(`blessed note-metrics.csv (${rows.length} rows, font ${fontLine.font})`);
}

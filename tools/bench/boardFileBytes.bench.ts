import { readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';

// Saving a board to file bytes and opening it from file bytes, with 200 MB
// of pictures (KOLVEX_BENCH_BOARD_MB=1024 for the gigabyte board): pictures
// of 4 MB of noise, so base64 has no easy patterns. Beside each road, its
// floor in the same engine: the pictures' base64 encoded (save) and decoded
// (open) alone, with the engine's own coder where it has one. MB/s counts
// picture bytes. Memory is the page process's peak resident size (the
// kernel's high-water mark, reset before each step) beyond the empty page
// and the board's own pictures.

const MB = 1024 * 1024;
const PICTURE_BYTES = 4 * MB;
const BOARD_MB = Number(process.env.KOLVEX_BENCH_BOARD_MB ?? 200);
const PICTURES = Math.round((BOARD_MB * MB) / PICTURE_BYTES);
const PAGE_MODULE = resolve(import.meta.dirname, 'boardFileBytesPage.ts');

/** Resident and peak resident memory of a process, in bytes. */
export function memoryOf(pid: number): { rss: number; peak: number } {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

/** Resets the process's peak resident size to its current size. */
export function resetPeak(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

export interface RoadFigures {
  engine: string;
  pictureBytes: number;
  fileBytes: number;
  saveMs: number;
  openMs: number;
  encodeFloorMs: number;
  decodeFloorMs: number;
  savePeakBeyond: number;
  openPeakBeyond: number;
  identical: boolean;
  coders: string;
  notes?: string;
}

export function reportRoads(f: RoadFigures): void {
  const mbs = (ms: number) => (f.pictureBytes / MB / (ms / 1000)).toFixed(0).padStart(5);
  const line = (label: string, ms: number) => `  ${label.padEnd(38)}${ms.toFixed(0).padStart(7)} ms ${mbs(ms)} MB/s`;
  const ratio = (ms: number, floor: number) => `${(ms / floor).toFixed(2)}x the floor`;
  const memory = (bytes: number) => `${(bytes / MB).toFixed(0)} MB = ${(bytes / f.fileBytes).toFixed(2)}x the file`;
  console.log(
    `[board file bytes, ${f.engine}] ${(f.pictureBytes / MB).toFixed(0)} MB of pictures, file ${(f.fileBytes / MB).toFixed(0)} MB, ${f.coders}:\n` +
      `${line('save to file bytes', f.saveMs)}  (${ratio(f.saveMs, f.encodeFloorMs)})\n` +
      `${line('floor: base64 encode alone', f.encodeFloorMs)}\n` +
      `${line('open from file bytes (read + load)', f.openMs)}  (${ratio(f.openMs, f.decodeFloorMs)})\n` +
      `${line('floor: base64 decode alone', f.decodeFloorMs)}\n` +
      `  peak memory beyond the pictures: save ${memory(f.savePeakBeyond)}, open ${memory(f.openPeakBeyond)}\n` +
      `  every picture read back byte-identical: ${f.identical ? 'yes' : 'NO'}` +
      (f.notes ? `\n  ${f.notes}` : ''),
  );
}

describe(`board file bytes with ${BOARD_MB} MB of pictures`, () => {
  it('prints save and open speed and peak memory in Chromium', async () => {
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: [...CHROMIUM_ARGS, '--js-flags=--expose-gc'], headless: true });
    try {
      const page = await browser.newPage();
      await page.goto(`${inject('pageOrigin')}/test/harness.html`);
      await page.evaluate(async (path) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<unknown>;
        (globalThis as Record<string, unknown>).bench = await load(path);
      }, `/@fs${PAGE_MODULE}`);
      type Bench = typeof import('./boardFileBytesPage.ts');
      const call = <K extends keyof Bench>(name: K, ...args: Parameters<Bench[K]>) =>
        page.evaluate(
          ({ name, args }) => {
            const g = globalThis as unknown as { bench: Record<string, (...a: unknown[]) => unknown>; gc?: () => void };
            const result = g.bench[name](...args);
            g.gc?.();
            return result;
          },
          { name, args: args as unknown[] },
        ) as Promise<ReturnType<Bench[K]>>;

      // The page's renderer: the one that grows when the board is built.
      const cdp = await browser.newBrowserCDPSession();
      const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number }[] };
      const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
      const before = new Map(renderers.map((pid) => [pid, memoryOf(pid).rss]));
      const pictureBytes = await call('buildBoard', PICTURES, PICTURE_BYTES);
      const pid = renderers.reduce((a, b) => (memoryOf(b).rss - before.get(b)! > memoryOf(a).rss - before.get(a)! ? b : a));
      const emptyPage = before.get(pid)!;
      const coders = await call('platform');

      const encodeFloorMs = await call('encodeFloor');
      const decodeFloorMs = await call('decodeFloor');
      resetPeak(pid);
      const { ms: saveMs, fileBytes } = await call('save');
      const savePeakBeyond = memoryOf(pid).peak - emptyPage - pictureBytes;
      await call('keepFileOnly');
      resetPeak(pid);
      const openMs = await call('open');
      const openPeakBeyond = memoryOf(pid).peak - emptyPage - pictureBytes;
      const identical = await call('verify');
      reportRoads({
        engine: 'Chromium',
        pictureBytes,
        fileBytes,
        saveMs,
        openMs,
        encodeFloorMs,
        decodeFloorMs,
        savePeakBeyond,
        openPeakBeyond,
        identical,
        coders: `native toBase64 ${coders.toBase64 ? 'yes' : 'no'}, fromBase64 ${coders.fromBase64 ? 'yes' : 'no'}`,
        notes: 'open memory includes the file bytes the page holds while reading',
      });
      expect(identical).toBe(true);
    } finally {
      await browser.close();
    }
  });
});

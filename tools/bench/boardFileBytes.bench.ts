import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { startXvfb, stopXvfb } from '../selftest/runSelftestInHost.ts';
import { memoryOf, pageBundle, resetPeak, withHost } from './hostBench.ts';

// Saving a board to file bytes and opening it from file bytes, with 200 MB
// of pictures (KOLVEX_BENCH_BOARD_MB=1024 for the gigabyte board): pictures
// of 4 MB of noise, so base64 has no easy patterns. Beside each road, its
// floor in the same engine: the pictures' base64 encoded (save) and decoded
// (open) alone, with the engine's own coder where it has one. MB/s counts
// picture bytes. Memory is the page process's peak resident size (the
// kernel's high-water mark, reset before each step) beyond the empty page
// and the board's own pictures. In the host (its test build, under Xvfb)
// the save includes the host's file write and the open the host's file
// read, and the open runs in a fresh host, so nothing of the save is left
// in the page's memory.

const MB = 1024 * 1024;
const PICTURE_BYTES = 4 * MB;
const BOARD_MB = Number(process.env.KOLVEX_BENCH_BOARD_MB ?? 200);
const PICTURES = Math.round((BOARD_MB * MB) / PICTURE_BYTES);
const PAGE_MODULE = resolve(import.meta.dirname, 'boardFileBytesPage.ts');
const HOST_BINARY = resolve(process.env.HOST_TEST_BUILD ?? 'build/host-test', 'kolvex');
// A gigabyte board on a busy machine takes many minutes per engine.
const TEST_TIMEOUT_MS = Math.max(10, BOARD_MB / 10) * 60_000;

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
  }, TEST_TIMEOUT_MS);

  it.skipIf(!existsSync(HOST_BINARY))("prints save and open speed and peak memory in the host's WebKitGTK", async () => {
    const bundle = await pageBundle(PAGE_MODULE);
    const folder = mkdtempSync(join(tmpdir(), 'kolvex-bench-'));
    const path = join(folder, 'board.kolvex');
    writeFileSync(path, '');
    const { display, server } = await startXvfb();
    try {
      const timeoutMs = TEST_TIMEOUT_MS;
      const saved = await withHost(HOST_BINARY, display, bundle, async (control, pid, emptyPage) => {
        await control.eval(`await KolvexBench.grant(${JSON.stringify(path)}); return true`, timeoutMs);
        const pictureBytes = (await control.eval(`return KolvexBench.buildBoard(${PICTURES}, ${PICTURE_BYTES})`, timeoutMs)) as number;
        const coders = (await control.eval('return KolvexBench.platform()')) as { toBase64: boolean; fromBase64: boolean };
        const encodeFloorMs = (await control.eval('return KolvexBench.encodeFloor()', timeoutMs)) as number;
        const decodeFloorMs = (await control.eval('return KolvexBench.decodeFloor()', timeoutMs)) as number;
        resetPeak(pid);
        const save = (await control.eval(`return await KolvexBench.saveToHost(${JSON.stringify(path)})`, timeoutMs)) as {
          ms: number;
          writeMs: number;
          fileBytes: number;
        };
        const savePeakBeyond = memoryOf(pid).peak - emptyPage - pictureBytes;
        return { pictureBytes, coders, encodeFloorMs, decodeFloorMs, save, savePeakBeyond };
      });
      const opened = await withHost(HOST_BINARY, display, bundle, async (control, pid, emptyPage) => {
        await control.eval(`await KolvexBench.grant(${JSON.stringify(path)}); return true`, timeoutMs);
        resetPeak(pid);
        const open = (await control.eval(`return await KolvexBench.openFromHost(${JSON.stringify(path)}, ${PICTURES}, ${PICTURE_BYTES})`, timeoutMs)) as {
          ms: number;
          readMs: number;
        };
        const openPeakBeyond = memoryOf(pid).peak - emptyPage - saved.pictureBytes;
        const identical = (await control.eval('return KolvexBench.verify()', timeoutMs)) as boolean;
        return { open, openPeakBeyond, identical };
      });
      reportRoads({
        engine: "WebKitGTK in the host, with the host's file write and read",
        pictureBytes: saved.pictureBytes,
        fileBytes: saved.save.fileBytes,
        saveMs: saved.save.ms,
        openMs: opened.open.ms,
        encodeFloorMs: saved.encodeFloorMs,
        decodeFloorMs: saved.decodeFloorMs,
        savePeakBeyond: saved.savePeakBeyond,
        openPeakBeyond: opened.openPeakBeyond,
        identical: opened.identical,
        coders: `native toBase64 ${saved.coders.toBase64 ? 'yes' : 'no'}, fromBase64 ${saved.coders.fromBase64 ? 'yes' : 'no'}`,
        notes:
          `of which the host's write ${saved.save.writeMs.toFixed(0)} ms and read ${opened.open.readMs.toFixed(0)} ms; ` +
          'open memory includes the file bytes the page holds while reading',
      });
      expect(opened.identical).toBe(true);
    } finally {
      await stopXvfb(server);
      rmSync(folder, { recursive: true, force: true });
    }
  }, TEST_TIMEOUT_MS);
});

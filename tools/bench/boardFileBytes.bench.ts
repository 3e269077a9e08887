import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { HostControl, startXvfb, stopHost, stopXvfb } from '../selftest/runSelftestInHost.ts';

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
  }, TEST_TIMEOUT_MS);

  it.skipIf(!existsSync(HOST_BINARY))("prints save and open speed and peak memory in the host's WebKitGTK", async () => {
    const bundle = await pageBundle();
    const folder = mkdtempSync(join(tmpdir(), 'kolvex-bench-'));
    const path = join(folder, 'board.kolvex');
    writeFileSync(path, '');
    const { display, server } = await startXvfb();
    try {
      const timeoutMs = TEST_TIMEOUT_MS;
      const saved = await withHost(display, bundle, async (control, pid, emptyPage) => {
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
      const opened = await withHost(display, bundle, async (control, pid, emptyPage) => {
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

/** The page side bundled into one script that defines KolvexBench. */
async function pageBundle(): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry: PAGE_MODULE, formats: ['iife'], name: 'KolvexBench', fileName: 'bench' } },
  });
  const result = Array.isArray(output) ? output[0] : output;
  if (!('output' in result)) throw new Error('the bench page did not bundle');
  return `${result.output[0].code}\nwindow.KolvexBench = KolvexBench;\nreturn true;`;
}

/** The host's web process: the child of the host named WebKitWebProcess. */
function webProcessOf(hostPid: number): number | null {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === hostPid && stat.includes('(WebKitWebProces')) return Number(entry);
    } catch {
      // The process ended meanwhile.
    }
  }
  return null;
}

/** Runs `work` in one run of the host showing the quiet probe page, with the bench script loaded. */
async function withHost<T>(display: string, bundle: string, work: (control: HostControl, webPid: number, emptyPage: number) => Promise<T>): Promise<T> {
  let host: ChildProcess | null = null;
  let control: HostControl | null = null;
  try {
    host = spawn(HOST_BINARY, [], {
      env: { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', KOLVEX_TEST_CONTROL: 'stdio', KOLVEX_TEST_PAGE: '__test/probe.html' },
      stdio: ['pipe', 'pipe', 'inherit'],
      detached: true,
    });
    control = new HostControl(host);
    const deadline = Date.now() + 30_000;
    while ((await control.eval('return typeof window.__kolvexHostChannel').catch(() => null)) !== 'object') {
      if (Date.now() > deadline) throw new Error('the host page did not start');
      await new Promise((r) => setTimeout(r, 200));
    }
    await control.eval(bundle, 60_000);
    const pid = webProcessOf(host.pid!);
    if (pid === null) throw new Error("the host's web process was not found");
    return await work(control, pid, memoryOf(pid).rss);
  } finally {
    if (host) await stopHost(host, control);
  }
}

import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { describe, expect, inject, it } from 'vitest';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../../frontend/test/browser.ts';
import { startXvfb, stopXvfb, type HostControl } from '../selftest/runSelftestInHost.ts';
import type { RoadTimes } from './bigBoardPage.ts';
import { buildGif } from '../fixtures/animatedSamples.ts';
import { memoryOf, pageBundle, resetPeak, withHost } from './hostBench.ts';

// Opening and saving a big board without freezing the window: about 200 MB
// of pictures that really decode (photo-sized JPEGs, some PNGs, one GIF;
// KOLVEX_BENCH_BIG_BOARD_MB sets the size), opened the way the open flow
// does it (read, the file's bytes parsed in a worker, a thumbnail of every
// picture with the page's turns between, the progress toast) and saved the
// way the save flow does it (written in slices, then the file write). In
// Chromium the file lives in memory; in the host (its test build under
// Xvfb) it goes through the host's file read and write, and the host's own
// main loop is watched too. Beside each road, in the same run and engine,
// its floor: the same work back to back on the page thread (open: UTF-8
// decode, parse and every thumbnail decode; save: serialise and encode in
// one go, then the same write). Stall = the longest gap of a heartbeat of
// messages the page sends itself. Memory = the page process's peak
// resident size during the open beyond its size before (the page also
// holds the file's bytes the benchmark keeps to compare with).

const MB = 1024 * 1024;
const BOARD_MB = Number(process.env.KOLVEX_BENCH_BIG_BOARD_MB ?? 200);
const BOARD = { megabytes: BOARD_MB, width: 4032, height: 3024, pngs: 4, distinct: 6, gif: Buffer.from(animation()).toString('base64') };
const PAGE_MODULE = resolve(import.meta.dirname, 'bigBoardPage.ts');
const HOST_BINARY = resolve(process.env.HOST_TEST_BUILD ?? 'build/host-test', 'kolvex');
const TIMEOUT_MS = 30 * 60_000;

/** A small animation: a square moving over ten frames. */
function animation(): Uint8Array {
  const width = 320;
  const height = 240;
  const frames = Array.from({ length: 10 }, (_, f) => {
    const indices = new Uint8Array(width * height);
    for (let y = 100; y < 140; y++) indices.fill(1, y * width + f * 28, y * width + f * 28 + 40);
    return { width, height, indices, delayCs: 10 };
  });
  return buildGif({ width, height, palette: [[20, 20, 20], [240, 180, 40]], frames, loopCount: 0 });
}

type Page = typeof import('./bigBoardPage.ts');
type Call = <K extends keyof Page>(name: K, ...args: Parameters<Page[K]>) => Promise<Awaited<ReturnType<Page[K]>>>;

interface Figures {
  engine: string;
  board: Awaited<ReturnType<Page['buildBoard']>>;
  open: Awaited<ReturnType<Page['openBoard']>>;
  openFloor: RoadTimes;
  save: Awaited<ReturnType<Page['saveBoard']>>;
  saveFloor: RoadTimes;
  openPeakBeyond: number;
  identical: boolean;
  hostStalls?: { open: number; openFloor: number; save: number; saveFloor: number };
  /** The host's file read alone. */
  read?: { ms: number; stallMs: number };
}

function report(f: Figures): void {
  const ms = (n: number) => `${n.toFixed(0).padStart(6)} ms`;
  const line = (label: string, r: RoadTimes, host?: number) =>
    `  ${label.padEnd(44)}${ms(r.ms)}  stall ${ms(r.stallMs)}` + (r.fileMs ? `  (file ${r.fileMs.toFixed(0)} ms)` : '') + (host !== undefined ? `  host main loop stall ${ms(host)}` : '') + `\n      worst stalls: ${r.worst.join('; ') || 'none over 30 ms'}`;
  const ratio = (a: RoadTimes, floor: RoadTimes) => `${(a.ms / floor.ms).toFixed(2)}x the floor`;
  console.log(
    `[big board, ${f.engine}] ${f.board.jpegs} JPEGs of ${BOARD.width} x ${BOARD.height}, ${f.board.pngs} PNGs, 1 GIF: ` +
      `${(f.board.pictureBytes / MB).toFixed(0)} MB of pictures, file ${(f.board.fileBytes / MB).toFixed(0)} MB\n` +
      `${line('Open, to thumbnails ready (incl. the read)', f.open, f.hostStalls?.open)}  ${ratio(f.open, f.openFloor)}\n` +
      `${line('floor: decode + parse + thumbnails', f.openFloor, f.hostStalls?.openFloor)}\n` +
      (f.read === undefined
        ? ''
        : `  the host's file read alone: ${f.read.ms.toFixed(0)} ms, page stall ${f.read.stallMs.toFixed(0)} ms; the Open without it: ${((f.open.ms - f.read.ms) / f.openFloor.ms).toFixed(2)}x the floor\n`) +
      `${line('Save (incl. the write)', f.save, f.hostStalls?.save)}  ${ratio(f.save, f.saveFloor)}\n` +
      `${line('floor: serialise + encode, then write', f.saveFloor, f.hostStalls?.saveFloor)}\n` +
      `  thumbnails ${f.open.thumbnails}, undecodable ${f.open.errors}; every picture byte-identical: ${f.identical ? 'yes' : 'NO'}\n` +
      `  peak memory of the page's process during the open, beyond before: ${(f.openPeakBeyond / MB).toFixed(0)} MB = ${(f.openPeakBeyond / f.board.fileBytes).toFixed(2)}x the file\n` +
      `  progress toasts seen (open): ${f.open.toasts.length} (first "${f.open.toasts[0] ?? ''}", last before the final "${f.open.toasts.at(-2) ?? ''}")\n` +
      `  progress toasts seen (save): ${f.save.toasts.join(' | ')}`,
  );
}

/** Runs both roads and their floors through `call`; `watch` brackets each with the host's main loop stall. */
async function runRoads(
  engine: string,
  call: Call,
  path: string | null,
  peak: { reset(): void; beyond(): number },
  watch: (road: () => Promise<void>) => Promise<number | undefined> = async (road) => (await road(), undefined),
): Promise<Figures> {
  const board = await call('buildBoard', BOARD);
  if (path !== null) await call('writeFileToHost', path);
  await call('keepFileOnly');
  let openFloor!: RoadTimes;
  let open!: Figures['open'];
  let saveFloor!: RoadTimes;
  let save!: Figures['save'];
  const stallOpenFloor = await watch(async () => void (openFloor = await call('openFloor')));
  peak.reset();
  const stallOpen = await watch(async () => void (open = await call('openBoard', path)));
  const openPeakBeyond = peak.beyond();
  const identical = await call('verify');
  const read = path === null ? undefined : await call('readAlone', path);
  const stallSaveFloor = await watch(async () => void (saveFloor = await call('saveFloor', path)));
  const stallSave = await watch(async () => void (save = await call('saveBoard', path)));
  const hostStalls = stallOpen === undefined ? undefined : { open: stallOpen, openFloor: stallOpenFloor!, save: stallSave!, saveFloor: stallSaveFloor! };
  return { engine, board, open, openFloor, save, saveFloor, openPeakBeyond, identical, hostStalls, read };
}

describe(`a big board of about ${BOARD_MB} MB opened and saved`, () => {
  it('prints open and save times and stalls in Chromium', async () => {
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: [...CHROMIUM_ARGS], headless: true });
    try {
      const page = await browser.newPage();
      await page.goto(`${inject('pageOrigin')}/index.html`);
      await page.waitForFunction(() => document.documentElement.hasAttribute('data-ready'));
      await page.evaluate(async (path) => {
        const load = new Function('p', 'return import(p)') as (p: string) => Promise<unknown>;
        (globalThis as Record<string, unknown>).bench = await load(path);
      }, `/@fs${PAGE_MODULE}`);
      const call: Call = (name, ...args) =>
        page.evaluate(({ name, args }) => (globalThis as unknown as { bench: Record<string, (...a: unknown[]) => unknown> }).bench[name](...args), {
          name,
          args: args as unknown[],
        }) as never;
      const cdp = await browser.newBrowserCDPSession();
      const { processInfo } = (await cdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number }[] };
      const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
      // The renderer that grows with the board is the page's.
      let pid = 0;
      let before = 0;
      const figures = await runRoads('Chromium, in-memory file', call, null, {
        reset() {
          pid = renderers.reduce((a, b) => (memoryOf(b).rss > memoryOf(a).rss ? b : a));
          before = memoryOf(pid).rss;
          resetPeak(pid);
        },
        beyond: () => memoryOf(pid).peak - before,
      });
      report(figures);
      expect(figures.identical).toBe(true);
      expect(figures.open.thumbnails).toBe(figures.board.jpegs + figures.board.pngs + 1);
    } finally {
      await browser.close();
    }
  }, TIMEOUT_MS);

  it.skipIf(!existsSync(HOST_BINARY))("prints open and save times and stalls in the host's WebKitGTK, with its file read and write", async () => {
    const bundle = await pageBundle(PAGE_MODULE);
    const folder = mkdtempSync(join(tmpdir(), 'kolvex-big-board-'));
    const path = join(folder, 'trip.kolvex');
    writeFileSync(path, '');
    const { display, server } = await startXvfb();
    try {
      const figures = await withHost(HOST_BINARY, display, bundle, async (control: HostControl, webPid: number) => {
        const call: Call = async (name, ...args) =>
          (await control.eval(`return await KolvexBench[${JSON.stringify(name)}](...${JSON.stringify(args)})`, TIMEOUT_MS)) as never;
        await call('grant', path);
        const mainLoop = async () => ((await control.send('heartbeat')) as { largestGapMs: number }).largestGapMs;
        await mainLoop();
        let before = 0;
        return runRoads(
          "WebKitGTK in the host, its file read and write",
          call,
          path,
          {
            reset() {
              before = memoryOf(webPid).rss;
              resetPeak(webPid);
            },
            beyond: () => memoryOf(webPid).peak - before,
          },
          async (road) => {
            await mainLoop();
            await road();
            return mainLoop();
          },
        );
      }, null);
      report(figures);
      expect(figures.identical).toBe(true);
    } finally {
      await stopXvfb(server);
      rmSync(folder, { recursive: true, force: true });
    }
  }, TIMEOUT_MS);
});

import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from 'vite';
import { HostControl, stopHost } from '../selftest/runSelftestInHost.ts';

// What the benchmarks that run in the host's test build share: the page
// side bundled for the host's test control, one run of the host showing
// the quiet probe page, and the web process's memory.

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

/** The page side bundled into one script that defines KolvexBench. */
export async function pageBundle(module: string): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: 'silent',
    build: { write: false, minify: false, lib: { entry: module, formats: ['iife'], name: 'KolvexBench', fileName: 'bench' } },
  });
  const result = Array.isArray(output) ? output[0] : output;
  if (!('output' in result)) throw new Error('the bench page did not bundle');
  return `${result.output[0].code}\nwindow.KolvexBench = KolvexBench;\nreturn true;`;
}

/** The host's web process: the child of the host named WebKitWebProcess. */
export function webProcessOf(hostPid: number): number | null {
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

/** Runs `work` in one run of the host showing the quiet probe page (or, with `page` null, the board window), with the bench script loaded. */
export async function withHost<T>(
  binary: string,
  display: string,
  bundle: string,
  work: (control: HostControl, webPid: number, emptyPage: number) => Promise<T>,
  page: string | null = '__test/probe.html',
): Promise<T> {
  let host: ChildProcess | null = null;
  let control: HostControl | null = null;
  // A data folder of its own: another run's settings and page storage stay out.
  const dataHome = mkdtempSync(join(tmpdir(), 'kolvex-bench-host-'));
  try {
    host = spawn(binary, [], {
      env: { ...process.env, XDG_DATA_HOME: dataHome, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', KOLVEX_TEST_CONTROL: 'stdio', ...(page === null ? {} : { KOLVEX_TEST_PAGE: page }) },
      stdio: ['pipe', 'pipe', 'inherit'],
      detached: true,
    });
    control = new HostControl(host);
    const deadline = Date.now() + 30_000;
    const started = page === null ? "return typeof window.__kolvexHostChannel === 'object' && window.__kolvexReady === true" : "return typeof window.__kolvexHostChannel === 'object'";
    while ((await control.eval(started).catch(() => null)) !== true) {
      if (Date.now() > deadline) throw new Error('the host page did not start');
      await new Promise((r) => setTimeout(r, 200));
    }
    await control.eval(bundle, 60_000);
    const pid = webProcessOf(host.pid!);
    if (pid === null) throw new Error("the host's web process was not found");
    return await work(control, pid, memoryOf(pid).rss);
  } finally {
    if (host) await stopHost(host, control);
    rmSync(dataHome, { recursive: true, force: true });
  }
}

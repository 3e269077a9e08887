import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { captureInHost, HostBoardWindow, machineFontLine, type ExpectedBoard, type SceneChange } from './boardCaptures.ts';
import { runComparisons, type EngineDriver } from './compareExpected.ts';
import { relabelConsoleLine } from './compareSelftest.ts';
import { decodeFetched, FETCH_SCRIPT, PUBLISH_WAIT_MS, readExpectations, readPublished, report, reportNoResults, SIGNS_SCRIPT } from './runSelftest.ts';
import type { PublishedSigns } from './verdictAgreement.ts';

// The self-test inside the desktop host's engine (WebKitGTK). The host's test
// build opens "main" with the start query from KOLVEX_TEST_QUERY and, with
// KOLVEX_TEST_CONTROL=stdio, answers one JSON request per stdin line with an
// "@kolvex-test {json}" line on stdout; "eval" runs a script in the page. The
// host runs on its own Xvfb display and D-Bus session, with a data folder of
// its own, so no stored setting or page storage of another run reaches it.

const PREFIX = '@kolvex-test ';
const POLL_MS = 500;

/** Starts Xvfb on a free display; answers the display name and the server process. */
export async function startXvfb(): Promise<{ display: string; server: ChildProcess }> {
  // -displayfd 3: Xvfb picks a free display and writes its number there.
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not report a display within 10 s')), 10_000);
    (server.stdio[3] as NodeJS.ReadableStream).on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    server.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}`));
    });
  });
  return { display, server };
}

/** A line-based request channel to the host's test control. */
export class HostControl {
  private nextId = 1;
  private readonly waiting = new Map<number, (answer: { ok?: unknown; error?: string }) => void>();

  constructor(private readonly host: ChildProcess) {
    const lines = createInterface({ input: host.stdout! });
    lines.on('line', (line) => {
      if (!line.startsWith(PREFIX)) return;
      let message: { id?: unknown; ok?: unknown; error?: string };
      try {
        message = JSON.parse(line.slice(PREFIX.length));
      } catch {
        return;
      }
      if (typeof message.id === 'number') {
        this.waiting.get(message.id)?.(message);
        this.waiting.delete(message.id);
      }
    });
  }

  /** Runs the script as an async function body in "main"; answers its JSON result. */
  eval(script: string, timeoutMs = 10_000): Promise<unknown> {
    return this.send('eval', { script }, timeoutMs);
  }

  /** Sends another control request (see the host's test hooks) and answers its result. */
  send(op: string, fields: Record<string, unknown> = {}, timeoutMs = 10_000): Promise<unknown> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`the host did not answer ${op} ${id} within ${timeoutMs / 1000} s`));
      }, timeoutMs);
      this.waiting.set(id, (answer) => {
        clearTimeout(timer);
        if (answer.error !== undefined) reject(new Error(answer.error));
        else resolve(answer.ok);
      });
      this.host.stdin!.write(`${JSON.stringify({ ...fields, id, op })}\n`);
    });
  }

  /** Asks for "main" to close, as the window manager would; the host then exits. */
  close(): void {
    if (this.host.stdin?.writable) this.host.stdin.write(`${JSON.stringify({ id: 0, op: 'close', label: 'main' })}\n`);
  }
}

function exitOf(child: ChildProcess, limitMs: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/**
 * Removes a host's data folder. The engine's helper processes may still
 * be writing into it for a moment after the host exits, so a folder that
 * filled again while it was being removed is tried again.
 */
export function removeHostDataHome(dataHome: string): void {
  rmSync(dataHome, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

export function stopXvfb(server: ChildProcess): Promise<boolean> {
  server.kill('SIGTERM');
  return exitOf(server, 5_000);
}

// The host runs in a process group of its own, with the session bus that
// dbus-run-session starts for it: ending that group by its id leaves no
// daemon behind holding our output open.
export async function stopHost(host: ChildProcess, control: HostControl | null): Promise<void> {
  if (control) control.close();
  if (await exitOf(host, 5_000)) return;
  for (const signal of ['SIGTERM', 'SIGKILL'] as const) {
    try {
      process.kill(-host.pid!, signal);
    } catch {
      return;
    }
    if (await exitOf(host, 5_000)) return;
  }
}

/** Runs the self-test in the host's test build at hostBinary and judges it. */
export async function runSelftestInHost(hostBinary: string): Promise<boolean> {
  const { display, server } = await startXvfb();
  const dataHome = mkdtempSync(join(tmpdir(), 'kolvex-selftest-host-'));
  let host: ChildProcess | null = null;
  let control: HostControl | null = null;
  try {
    host = spawn('dbus-run-session', ['--', hostBinary], {
      env: {
        ...process.env,
        DISPLAY: display,
        XDG_DATA_HOME: dataHome,
        GDK_BACKEND: 'x11',
        // No accessibility bus: it would outlive the host.
        NO_AT_BRIDGE: '1',
        KOLVEX_TEST_QUERY: 'selftest=1',
        KOLVEX_TEST_CONTROL: 'stdio',
      },
      stdio: ['pipe', 'pipe', 'pipe'],
      detached: true,
    });
    // The page logs each result as it goes; a check the expectations mark
    // pending is said so there too, not as a failure.
    const expectations = readExpectations();
    createInterface({ input: host.stderr! }).on('line', (line) => process.stderr.write(`${relabelConsoleLine(line, expectations, 'webkitgtk')}\n`));
    const exited = new Promise<string>((resolve) => host!.once('exit', (code, signal) => resolve(`the host exited (${signal ?? code})`)));
    control = new HostControl(host);
    const deadline = Date.now() + PUBLISH_WAIT_MS;
    let state: unknown = null;
    while (state === null) {
      if (Date.now() > deadline) {
        return reportNoResults(`the host page published no results within ${PUBLISH_WAIT_MS / 1000} s`);
      }
      const probe = control.eval("return document.documentElement.getAttribute('data-selftest')").catch(() => null);
      const outcome = await Promise.race([probe, exited]);
      if (typeof outcome === 'string' && outcome.startsWith('the host exited')) {
        return reportNoResults(`${outcome} before the page published its results`);
      }
      state = outcome;
      if (state === null) await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
    // As text made in the page: the control channel's own JSON would not keep the record's key order.
    const published = readPublished(JSON.parse((await control.eval('return JSON.stringify(window.__kolvexTestResults ?? null)')) as string));
    const signs = (await control.eval(`return ${SIGNS_SCRIPT}`)) as PublishedSigns;
    // The expected files as this page's origin serves them, fetched before
    // the self-test's window goes: no other window may cover a capture.
    const fetched = new Map<string, { status: number; bytes: Uint8Array } | Error>();
    for (const name of ['basic.png', 'empty.png', 'note-metrics.csv', 'notes.png', 'transforms.png']) {
      fetched.set(name, await control.eval(`return await ${FETCH_SCRIPT(name)}`, 30_000).then(decodeFetched, (error: unknown) => (error instanceof Error ? error : new Error(String(error)))));
    }
    await stopHost(host, control);
    host = null;
    const comparisons = await runComparisons(hostDriver(hostBinary, display, fetched));
    return report(published, 'webkitgtk', signs, comparisons);
  } finally {
    if (host) await stopHost(host, control);
    await stopXvfb(server);
    removeHostDataHome(dataHome);
  }
}

/** The comparisons' view of the host: each board in a fresh host on the display. */
export function hostDriver(
  hostBinary: string,
  display: string,
  fetched: ReadonlyMap<string, { status: number; bytes: Uint8Array } | Error>,
  changes: Partial<Record<ExpectedBoard, SceneChange>> = {},
): EngineDriver {
  return {
    engine: 'webkitgtk',
    capture: (board) => captureInHost(hostBinary, display, board, changes[board]),
    fontLine: machineFontLine,
    async noteMetrics(cases) {
      const window = await HostBoardWindow.open(hostBinary, display, 'scene=empty.kolvex');
      try {
        const script = `await document.fonts.ready; return (${JSON.stringify(cases)}).map((c) => { const m = window.__kolvex.noteMetrics(c.text, c.fontSize, c.width); return { height: m.height, scale: m.scale, margin: m.margin }; })`;
        return (await window.control.eval(script, 30_000)) as { height: number; scale: number; margin: number }[];
      } finally {
        await window.close();
      }
    },
    async fetchExpected(name) {
      const answer = fetched.get(name);
      if (!answer) throw new Error(`expected/${name} was not fetched`);
      if (answer instanceof Error) throw new Error(`expected/${name} could not be fetched: ${answer.message}`);
      return answer;
    },
  };
}

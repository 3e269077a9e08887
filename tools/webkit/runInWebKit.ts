import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Runs a self-contained page function in WebKitGTK, the desktop host's
// engine, through tools/webkit/evaluateInWebKit.py under its own Xvfb, on
// the same harness page the Chromium benchmarks use.

const RUNNER = new URL('./evaluateInWebKit.py', import.meta.url).pathname;

/** True when WebKitGTK and Xvfb are there to run in. */
export const HAS_WEBKIT =
  spawnSync('/usr/bin/python3', ['-c', "import gi; gi.require_version('WebKit2', '4.1')"]).status === 0 &&
  spawnSync('sh', ['-c', 'command -v Xvfb']).status === 0;

/**
 * Calls fn(arg) in a WebKitGTK page at url and answers its JSON result.
 * onStart gets the runner's process id, so callers can watch its memory.
 */
export async function runInWebKit<A, R>(
  url: string,
  fn: (arg: A) => Promise<R>,
  arg: A,
  options: { timeoutS?: number; onStart?: (pid: number) => void } = {},
): Promise<R> {
  const dir = mkdtempSync(join(tmpdir(), 'kolvex-webkit-bench-'));
  try {
    const script = join(dir, 'bench.js');
    writeFileSync(script, `return JSON.stringify(await (${fn.toString()})(${JSON.stringify(arg)}));\n`);
    const timeoutS = options.timeoutS ?? 600;
    const child = spawn('/usr/bin/python3', [RUNNER, url, script], {
      env: { ...process.env, KOLVEX_WEBKIT_TIMEOUT_S: String(timeoutS), NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    options.onStart?.(child.pid!);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk: Buffer) => (stdout += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const code = await new Promise<number | null>((resolve) => child.once('exit', resolve));
    // KOLVEX_WEBKIT_STDERR=file keeps what the engine wrote (its JSC_*
    // diagnostics: collections, compiles) for a look after the run.
    if (process.env.KOLVEX_WEBKIT_STDERR) writeFileSync(process.env.KOLVEX_WEBKIT_STDERR, stderr);
    if (code !== 0) throw new Error(`WebKitGTK run failed (${code}): ${stderr.trim().slice(-2000)}`);
    return JSON.parse(stdout) as R;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

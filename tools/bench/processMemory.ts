import { readdirSync, readFileSync } from 'node:fs';

// Resident memory of the engines' processes, read from /proc, for the
// benchmarks that print memory figures.

/** Bytes. */
export const MIB = 1024 * 1024;

interface ProcessInfo {
  pid: number;
  ppid: number;
  command: string;
}

function processes(): ProcessInfo[] {
  const out: ProcessInfo[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' ');
      out.push({ pid: Number(name), ppid, command });
    } catch {
      // The process ended while we looked.
    }
  }
  return out;
}

/** The processes below rootPid (not rootPid itself). */
export function descendants(rootPid: number): ProcessInfo[] {
  const all = processes();
  const children = new Map<number, ProcessInfo[]>();
  for (const p of all) children.set(p.ppid, [...(children.get(p.ppid) ?? []), p]);
  const out: ProcessInfo[] = [];
  const stack = [...(children.get(rootPid) ?? [])];
  while (stack.length) {
    const p = stack.pop()!;
    out.push(p);
    stack.push(...(children.get(p.pid) ?? []));
  }
  return out;
}

/** Resident bytes of one process, 0 when it is gone. */
export function rss(pid: number): number {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) * 1024;
  } catch {
    return 0;
  }
}

/** Resident memory of a process and everything below it, in bytes. */
export function treeRss(rootPid: number): number {
  return [rootPid, ...descendants(rootPid).map((p) => p.pid)].reduce((sum, pid) => sum + rss(pid), 0);
}

/** The Chromium started for this run's page: the newest browser process with a kolvex profile. */
export function browserPid(): number {
  let found = 0;
  for (const p of processes()) {
    if (p.command.includes('kolvex-chromium-') && !p.command.includes('--type=')) found = Math.max(found, p.pid);
  }
  return found;
}

/** The web (renderer) processes below a root: Chromium's renderers, WebKit's web processes. */
export function webProcesses(rootPid: number): number[] {
  return descendants(rootPid)
    .filter((p) => p.command.includes('--type=renderer') || p.command.includes('WebKitWebProcess'))
    .map((p) => p.pid);
}

/** Samples the largest web process below a root every intervalMs, with the time of each sample. */
export class RssSampler {
  readonly samples: { atMs: number; bytes: number }[] = [];
  private readonly timer: ReturnType<typeof setInterval>;

  constructor(rootPid: () => number, intervalMs = 50) {
    this.timer = setInterval(() => {
      const root = rootPid();
      if (!root) return;
      const bytes = Math.max(0, ...webProcesses(root).map(rss));
      if (bytes > 0) this.samples.push({ atMs: Date.now(), bytes });
    }, intervalMs);
  }

  stop(): void {
    clearInterval(this.timer);
  }

  /** The largest sample between two times (epoch ms). */
  peak(fromMs = 0, toMs = Infinity): number {
    return Math.max(0, ...this.samples.filter((s) => s.atMs >= fromMs && s.atMs <= toMs).map((s) => s.bytes));
  }

  /** The last sample before a time (epoch ms). */
  at(timeMs: number): number {
    let last = 0;
    for (const s of this.samples) if (s.atMs <= timeMs) last = s.bytes;
    return last;
  }
}

#!/usr/bin/python3
"""Records the page thread of a WebKitGTK bench's web process with perf and
says when the engine's own memory checks ran on it.

Usage: webkit_page_thread_perf.py OUT -- COMMAND...
Runs COMMAND (a bench that opens one WebKitGTK web process, such as the
Export Board bench), records that process's main thread with
`perf record -g --clockid realtime` into OUT.perf while it runs, and then
prints each stretch in which the thread read /proc/self/smaps (the web
process's periodic memory check, every 30 s by default) and how many
samples of it went to madvise and malloc_trim (its release of memory). The
times are seconds since the epoch, to set beside the bench's "the export
started at" and its gaps. COMMAND's output goes to OUT.txt.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
from e2e_support import web_processes  # noqa: E402


def memory_checks(perf_file):
    out = subprocess.run(["perf", "script", "-i", perf_file, "-F", "time,ip,sym"], capture_output=True, text=True).stdout
    stretches = []
    for sample in out.split("\n\n"):
        sample = sample.strip()
        if not sample:
            continue
        head, _, body = sample.partition("\n")
        try:
            at = float(head.strip().rstrip(":"))
        except ValueError:
            continue
        kinds = [k for k in ("show_smap", "madvise", "malloc_trim") if k in body]
        if not kinds:
            continue
        if stretches and at - stretches[-1]["to"] < 1.0:
            last = stretches[-1]
        else:
            last = {"from": at, "to": at, "show_smap": 0, "madvise": 0, "malloc_trim": 0}
            stretches.append(last)
        last["to"] = at
        for k in kinds:
            last[k] += 1
    return [s for s in stretches if s["show_smap"] > 0]


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    out, command = sys.argv[1], sys.argv[3:]
    with open(out + ".txt", "w") as log:
        bench = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        web = None
        while web is None and bench.poll() is None:
            web = next(iter(web_processes(bench.pid)), None)
            time.sleep(0.2)
        perf = subprocess.Popen(["perf", "record", "-F", "997", "-g", "--clockid", "realtime", "-t", str(web), "-o", out + ".perf"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) if web else None
        bench.wait()
        if perf:
            perf.send_signal(2)
            perf.wait()
    if not web:
        sys.exit("no WebKitGTK web process came up")
    for s in memory_checks(out + ".perf"):
        print(f"memory check from {s['from']:.3f} to {s['to']:.3f} s: samples reading smaps {s['show_smap']}, "
              f"in madvise {s['madvise']}, in malloc_trim {s['malloc_trim']} (about 1 ms each)")
    sys.exit(bench.returncode)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Where a board window's start goes inside its web process, in the host.

Usage: host_page_start.py <test build's kolvex> [runs]
Starts the test build on its real page under a private X display with
openbox, again and again from a fresh data folder, and reads the page's own
performance timeline once it is ready: when the page's document arrived
and the marks the start leaves (frontend/frame/startMarks.ts; WebKitGTK
keeps no resource timings for our scheme). Prints per run, in ms after the
page's time origin (the web process begins the navigation):
- document: the page's document has arrived;
- board import: the entry script has run and asks for the board chunk;
- chunk: from there to the start of the build (the chunk's fetch through
  the host, and the engine parsing, linking and running its top level);
- build: from the start of the build until every part is built;
- frames: from the build to the second animation frame after it (the built
  window drawn; the host shows the window with the next frame);
- ready: the automation interface published;
then the median of each. A build without the marks prints "-" for them.
The machine's load is printed beside each run.

Then, in one more start, the board chunk's size and how long its fetch
through the host's scheme takes in the ready page (median of 5): the
engine hands a custom scheme's response over in 8 KB pieces, so the
chunk's transfer is a large part of the chunk span.

The host's own part before the page (process start, the web process's
start) is in host_quick_start.py, which times the release program."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
from e2e_support import Display, TestControl, stop_process, wait_for  # noqa: E402

TIMELINE = '''
const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
const page = performance.getEntriesByType('navigation')[0];
return {
  document: page ? page.responseEnd : null,
  boardImport: at('kolvex:board-import'),
  start: at('kolvex:start'),
  built: at('kolvex:built'),
  drawn: at('kolvex:drawn'),
  ready: at('kolvex:ready'),
};
'''


# The board chunk is named in the entry script's import of it.
CHUNK_FETCH = '''
const entry = document.querySelector('script[type="module"]').src;
const name = (await (await fetch(entry)).text()).match(/board-[\\w-]+\\.js/)?.[0];
if (!name) return null;
const times = [];
let bytes = 0;
for (let i = 0; i < 5; i++) {
  const started = performance.now();
  bytes = (await (await fetch(new URL(name, entry))).arrayBuffer()).byteLength;
  times.push(performance.now() - started);
}
times.sort((a, b) => a - b);
return { kb: bytes / 1024, ms: times[2] };
'''


class Host(TestControl):
    def __init__(self, host, display, data_home):
        self.process = subprocess.Popen([host], env=dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio'),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.next_id = 1

    def eval(self, script, timeout=30):
        return self.receive(self.send({'op': 'eval', 'script': script}), timeout=timeout).get('ok')


def load_average():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def span(times, start, end):
    if times.get(start) is None or times.get(end) is None:
        return None
    return times[end] - times[start]


def one_start(display, host_path):
    data_home = tempfile.mkdtemp(prefix='kolvex-page-start-')
    host = Host(host_path, display, data_home)
    try:
        ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true'", timeout=5),
                         timeout=60, step=0.1)
        if not ready:
            return None
        # The second frame mark comes just after the ready mark's task.
        wait_for(lambda: host.eval("return performance.getEntriesByName('kolvex:drawn').length > 0 || "
                                   "performance.getEntriesByName('kolvex:ready').length === 0"), timeout=5, step=0.05)
        return host.eval(TIMELINE)
    finally:
        stop_process(host.process)
        shutil.rmtree(data_home, ignore_errors=True)


def chunk_fetch(display, host_path):
    """The board chunk's size and median fetch time in a ready page, or None."""
    data_home = tempfile.mkdtemp(prefix='kolvex-page-start-')
    host = Host(host_path, display, data_home)
    try:
        if not wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true'", timeout=5),
                        timeout=60, step=0.1):
            return None
        return host.eval(CHUNK_FETCH, timeout=60)
    finally:
        stop_process(host.process)
        shutil.rmtree(data_home, ignore_errors=True)


COLUMNS = [
    ('document', lambda t: t.get('document')),
    ('board import', lambda t: t.get('boardImport')),
    ('chunk', lambda t: span(t, 'boardImport', 'start')),
    ('build', lambda t: span(t, 'start', 'built')),
    ('frames', lambda t: span(t, 'built', 'drawn')),
    ('ready', lambda t: t.get('ready')),
]


def text(value):
    return f'{value:.0f}' if value is not None else '-'


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if not os.environ.get('DBUS_SESSION_BUS_ADDRESS'):
        os.execvp('dbus-run-session', ['dbus-run-session', '--', sys.executable] + sys.argv)
    host = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    display = Display()
    rows = []
    try:
        # One start nobody counts: the files reach the disk cache.
        one_start(display, host)
        print('page start in the host (ms after the page\'s time origin; chunk, build and frames are spans): '
              + ', '.join(name for name, _ in COLUMNS), flush=True)
        for run in range(runs):
            times = one_start(display, host)
            if times is None:
                print(f'page start, run {run + 1}: not ready within 60 s (load {load_average()})', flush=True)
                continue
            row = [pick(times) for _, pick in COLUMNS]
            rows.append(row)
            print(f'page start, run {run + 1}: ' + ', '.join(f'{name} {text(value)}' for (name, _), value in zip(COLUMNS, row))
                  + f' (load {load_average()})', flush=True)
        if rows:
            medians = [statistics.median(values) if None not in values else None
                       for values in zip(*rows)]
            print(f'page start, median of {len(rows)}: '
                  + ', '.join(f'{name} {text(value)}' for (name, _), value in zip(COLUMNS, medians))
                  + f' (load {load_average()})', flush=True)
        fetched = chunk_fetch(display, host)
        if fetched:
            print(f'board chunk: {fetched["kb"]:.0f} KB, fetched through the host\'s scheme in the ready page in '
                  f'{fetched["ms"]:.0f} ms (median of 5; load {load_average()})', flush=True)
    finally:
        display.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end check of the web process's memory over repeated opens of a big
board, on the real host under Xvfb: the page makes one photo-like JPEG, the
suite writes a board file of copies of it, and the window opens it through
its open flow (__kolvex.openPath: the file handed to the page's process, read
in pieces by the board reader's worker, thumbnails decoded) and closes it by
opening an empty board, three times. The resident memory of the
WebKitWebProcess below the host, read from /proc, must end the third cycle
within 50 MiB of the first. Prints, per cycle, the web process before the
open, its peak during it beside the file's size, after the close, and the
page's longest stall while the file was read (before the board shows) and
during the whole open.

Usage: open_cycles_e2e.py <path to the test build's kolvex>
Environment: KOLVEX_E2E_OPEN_PHOTOS (default 24) photos of
KOLVEX_E2E_OPEN_SIZE (default 4000x3000) pixels; `make bench` runs it with the
board of the memory figures (64 photos of 6000 x 4500, 275 MiB)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import e2e_support
from e2e_support import Display, TestControl, check, run_tests, wait_for

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
PHOTOS = int(os.environ.get('KOLVEX_E2E_OPEN_PHOTOS', '24'))
WIDTH, HEIGHT = (int(n) for n in os.environ.get('KOLVEX_E2E_OPEN_SIZE', '4000x3000').split('x'))
CYCLES = 3
MIB = 1024 * 1024
# How far the web process may end above where the first cycle ended.
GROWTH_BOUND = 50 * MIB

# One photo-like JPEG (grain under coloured discs, so it weighs what a photo
# of its size weighs) added to the board, answered as the board's record.
MAKE_PHOTO = r'''
const [width, height] = %s;
const tile = document.createElement('canvas');
tile.width = tile.height = 509;
const t = tile.getContext('2d');
const grain = t.createImageData(509, 509);
let seed = 12345;
for (let p = 0; p < grain.data.length; p += 4) {
  seed = (seed * 1103515245 + 12345) >>> 0;
  const v = 96 + ((seed >>> 24) & 63);
  grain.data[p] = v; grain.data[p + 1] = (v * 7) & 255; grain.data[p + 2] = 255 - v; grain.data[p + 3] = 255;
}
t.putImageData(grain, 0, 0);
const c = document.createElement('canvas');
c.width = width; c.height = height;
const g = c.getContext('2d');
g.fillStyle = g.createPattern(tile, 'repeat');
g.fillRect(0, 0, width, height);
for (let i = 0; i < 200; i++) {
  g.fillStyle = `hsla(${(i * 7) %% 360}, 80%%, ${30 + (i %% 50)}%%, 0.5)`;
  g.beginPath();
  g.arc((((i * 7919) %% 1000) / 1000) * width, (((i * 104729) %% 1000) / 1000) * height, (width / 40) * (1 + (i %% 5)), 0, Math.PI * 2);
  g.fill();
}
const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', 0.92));
c.width = c.height = 0;
await __kolvex.session.addImageBytes(new Uint8Array(await blob.arrayBuffer()), 'photo.jpg');
const text = __kolvex.saveText();
await __kolvex.loadSceneText(JSON.stringify({ ...JSON.parse(text), items: [] }));
return text;
'''

# Times the gaps between the page's timer turns (its stalls) while an open
# runs, and when the opened board replaced the old one.
OPEN = r'''
const path = %s;
const before = __kolvex.scene;
let last = performance.now(), longest = 0, longestRead = 0, shownAt = 0, running = true;
const tick = () => {
  const now = performance.now();
  const gap = now - last;
  last = now;
  longest = Math.max(longest, gap);
  if (!shownAt) {
    longestRead = Math.max(longestRead, gap);
    if (__kolvex.scene !== before) shownAt = now;
  }
  if (running) setTimeout(tick, 0);
};
setTimeout(tick, 0);
const t0 = performance.now();
const opened = await __kolvex.openPath(path);
const ms = performance.now() - t0;
running = false;
const stats = __kolvex.session.bitmaps.stats();
return { opened, ms, shownMs: shownAt ? shownAt - t0 : null, shownEpoch: shownAt ? (performance.timeOrigin + shownAt) / 1000 : null, longest, longestRead,
         items: __kolvex.scene.items.length, thumbnails: stats.thumbnails };
'''


def web_process(root):
    """The largest WebKitWebProcess below the host (the board window's)."""
    return max(e2e_support.web_processes(root), key=rss, default=None)


rss = e2e_support.resident_bytes


class Peak(threading.Thread):
    """The process's resident size, sampled every 50 ms while it runs."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.running = pid, [(time.time(), rss(pid))], True
        self.start()

    def run(self):
        while self.running:
            self.samples.append((time.time(), rss(self.pid)))
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.join()

    def peak(self, until=None):
        """The largest size sampled (until the epoch second `until`)."""
        return max(size for at, size in self.samples if until is None or at <= until)


class Host(TestControl):
    """The test build on its real page, with an empty board."""

    def __init__(self, display, data_home):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio', KOLVEX_TEST_REVEAL_MS='0')
        self.process = subprocess.Popen([HOST], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.environ.get('KOLVEX_E2E_STDERR', os.devnull), 'w'), text=True)
        self.next_id = 1

    def run(self, script, timeout=60):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout)
        if 'ok' not in answer:
            raise RuntimeError(f'page script failed: {answer.get("error")}')
        return answer['ok']

    def ready(self):
        try:
            return self.run('return window.__kolvexReady === true', 15) is True
        except RuntimeError:
            return False

    def grant(self, path):
        return self.run('return JSON.parse(await window.__kolvexHostChannel.call("framework", "test.grantPath", %s))'
                        % json.dumps({'path': path, 'kind': 'file'}))


def settled_rss(pid, timeout=20.0):
    """The resident size once it stops falling (the collector has run), or after the limit."""
    end = time.monotonic() + timeout
    last = rss(pid)
    while time.monotonic() < end:
        time.sleep(1.0)
        now = rss(pid)
        if abs(now - last) < 2 * MIB:
            return now
        last = now
    return last


def write_boards(folder, record_text):
    """The big board of copies of the photo, and an empty board."""
    record = json.loads(record_text)
    photo = record['items'][0]
    items = [dict(photo, name=f'photo-{i}.jpg', cx=(i % 8) * 620, cy=(i // 8) * 470) for i in range(PHOTOS)]
    board = os.path.join(folder, 'photos.kolvex')
    empty = os.path.join(folder, 'empty.kolvex')
    with open(board, 'w') as file:
        json.dump(dict(record, items=items, camera={'cx': 2170, 'cy': 1645, 'zoom': 0.1}), file, separators=(',', ':'))
    with open(empty, 'w') as file:
        json.dump(dict(record, items=[]), file, separators=(',', ':'))
    return board, empty


def test_open_close_cycles(display):
    data_home = tempfile.mkdtemp(prefix='kolvex-open-cycles-')
    host = Host(display, data_home)
    try:
        check('the board page starts', wait_for(host.ready, timeout=60, step=0.2))
        board, empty = write_boards(data_home, host.run(MAKE_PHOTO % json.dumps([WIDTH, HEIGHT]), 300))
        file_bytes = os.path.getsize(board)
        for path in (board, empty):
            host.grant(path)
        pid = web_process(host.process.pid)
        check('the web process is found below the host', pid is not None)
        load = lambda: ', '.join(f'{n:.1f}' for n in os.getloadavg())
        print(f'     board of {PHOTOS} photos of {WIDTH} x {HEIGHT}: {file_bytes / MIB:.0f} MiB; '
              f'web process {settled_rss(pid) / MIB:.0f} MiB before the first open (load {load()})', flush=True)
        after = []
        for cycle in range(1, CYCLES + 1):
            before = rss(pid)
            peak = Peak(pid)
            opened = host.run(OPEN % json.dumps(board), 900)
            peak.stop()
            top = peak.peak()
            read_top = peak.peak(opened['shownEpoch']) if opened['shownEpoch'] else top
            closed = host.run(OPEN % json.dumps(empty), 120)
            after.append(settled_rss(pid))
            check(f'cycle {cycle}: the board opens with every thumbnail, and the empty board replaces it',
                  opened['opened'] == {'ok': True, 'error': None} and opened['items'] == PHOTOS
                  and opened['thumbnails'] == PHOTOS and closed['opened'] == {'ok': True, 'error': None}
                  and closed['items'] == 0, [opened, closed])
            shown = f'{opened["shownMs"]:.0f} ms' if opened['shownMs'] is not None else 'never seen'
            print(f'     cycle {cycle}: open {opened["ms"] / 1000:.1f} s (board shown {shown}); web process '
                  f'{before / MIB:.0f} MiB before, peak {top / MIB:.0f} MiB (+{(top - before) / MIB:.0f} MiB, '
                  f'{(top - before) / file_bytes:.2f}x the file; until the board shows +{(read_top - before) / MIB:.0f} MiB, '
                  f'{(read_top - before) / file_bytes:.2f}x), {after[-1] / MIB:.0f} MiB after the close; '
                  f'longest stall {opened["longestRead"]:.0f} ms while read, {opened["longest"]:.0f} ms in all '
                  f'(load {load()})', flush=True)
        # Memory a collector has yet to give back may still be on its way down.
        final = wait_for(lambda: (lambda now: now if now - after[0] <= GROWTH_BOUND else None)(rss(pid)), timeout=20,
                         step=0.5) or rss(pid)
        print(f'     after three cycles: {final / MIB:.0f} MiB, {(final - after[0]) / MIB:+.0f} MiB against the first '
              f'close ({after[0] / MIB:.0f} MiB)', flush=True)
        check('three open and close cycles end within 50 MiB of the first', final - after[0] <= GROWTH_BOUND,
              [round(a / MIB) for a in after] + [round(final / MIB)])
    finally:
        host.end()
        shutil.rmtree(data_home, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(run_tests([test_open_close_cycles], Display()))

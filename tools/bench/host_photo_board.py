#!/usr/bin/env python3
"""Memory of the desktop host's web process while a board of photos opens.

Usage: host_photo_board.py <path to the test build's kolvex> [runs]
Starts the host on its real page under a private X display and, through its
test control channel and the page's automation interface (__kolvex), makes
a board of photo-like JPEGs in the page, then opens it with
__kolvex.loadSceneText while the largest WebKitWebProcess below the host is
sampled every 50 ms from /proc. Prints, per board and run: the web process
before the open (the board text already in the page), its peak during the
open and 3 s after it, beside the board file's size, and the picture
budget the window took from the machine's memory."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
import e2e_support  # noqa: E402
from e2e_support import Display, TestControl, wait_for  # noqa: E402

MIB = 1024 * 1024
BOARDS = [
    # (label, photos, width, height, JPEG quality); the same boards as
    # memory.bench.ts opens in Chromium.
    ('64 photos of 6000 x 4500', 64, 6000, 4500, 0.92),
    ('1,000 photos of 1600 x 1200', 1000, 1600, 1200, 0.8),
]

# Makes one photo-like JPEG (grain under coloured discs, so it weighs what a
# photograph of that size weighs), a board of copies of it as board text,
# and leaves the page on an empty board with the text kept for the open.
PREPARE = r'''
const [photos, width, height, quality] = ARGS;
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
  g.fillStyle = `hsla(${(i * 7) % 360}, 80%, ${30 + (i % 50)}%, 0.5)`;
  g.beginPath();
  g.arc((((i * 7919) % 1000) / 1000) * width, (((i * 104729) % 1000) / 1000) * height, (width / 40) * (1 + (i % 5)), 0, Math.PI * 2);
  g.fill();
}
const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', quality));
c.width = c.height = 0;
const bytes = new Uint8Array(await blob.arrayBuffer());
await __kolvex.session.addImageBytes(bytes, 'photo.jpg');
const record = JSON.parse(__kolvex.saveText());
const one = record.items[0];
const items = [];
for (let i = 0; i < photos; i++) items.push({ ...one, name: `photo-${i}.jpg`, cx: (i % 32) * 700, cy: Math.floor(i / 32) * 600 });
await __kolvex.loadSceneText(JSON.stringify({ ...record, items: [] }));
window.__benchText = JSON.stringify({ ...record, items });
return { photoBytes: bytes.length, fileBytes: window.__benchText.length, machineGiB: window.__kolvexMachineMemoryGiB ?? null };
'''

OPEN = r'''
const t0 = performance.now();
const result = await __kolvex.loadSceneText(window.__benchText);
window.__benchText = null;
const ms = performance.now() - t0;
const stats = __kolvex.session.bitmaps.stats();
return { ms, items: result.scene.items.length, errors: result.errors.length, thumbnails: stats.thumbnails,
         thumbnailPixels: stats.thumbnailPixels, budget: __kolvex.session.memory.maxBytes, used: __kolvex.session.memory.usedBytes };
'''


web_processes = e2e_support.web_processes
rss = e2e_support.resident_bytes


class Sampler(threading.Thread):
    """The largest web process below the host, every 50 ms."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root, self.samples, self.running = root, [], True
        self.start()

    def run(self):
        pids, last_scan = [], 0.0
        while self.running:
            now = time.monotonic()
            if now - last_scan > 1.0:
                pids, last_scan = web_processes(self.root), now
            self.samples.append((now, max([rss(p) for p in pids] or [0])))
            time.sleep(0.05)

    def at(self, moment):
        before = [b for t, b in self.samples if t <= moment]
        return before[-1] if before else 0

    def peak(self, start, end):
        return max([b for t, b in self.samples if start <= t <= end] or [0])


class Host(TestControl):
    def __init__(self, host, display, data_home):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio', KOLVEX_TEST_REVEAL_MS='100')
        self.process = subprocess.Popen([host], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.next_id = 1

    def eval(self, script, timeout):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout=timeout)
        if 'ok' not in answer:
            raise RuntimeError(f'page script failed: {answer.get("error")}')
        return answer['ok']


def run_board(host_path, display, label, photos, width, height, quality):
    data_home = tempfile.mkdtemp(prefix='kolvex-bench-')
    host = Host(host_path, display, data_home)
    sampler = Sampler(host.process.pid)
    try:
        ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true' "
                                           "&& typeof window.__kolvex === 'object'", 15) is True, timeout=30, step=0.2)
        if not ready:
            raise RuntimeError('the page did not start')
        made = host.eval(f'const ARGS = {json.dumps([photos, width, height, quality])};\n' + PREPARE, 600)
        time.sleep(3)
        start = time.monotonic()
        opened = host.eval(OPEN, 1800)
        end = time.monotonic()
        time.sleep(3)
        settled = time.monotonic()
        before, peak, after = sampler.at(start), sampler.peak(start, settled), sampler.at(settled)
        file_bytes = made['fileBytes']
        print(f'{label}: {file_bytes / MIB:.0f} MiB file ({made["photoBytes"] / MIB:.2f} MiB a photo), '
              f'{opened["thumbnails"]} thumbnails, {opened["errors"]} errors, open {end - start:.1f} s; '
              f'machine {made["machineGiB"]} GiB, window budget {opened["budget"] / MIB:.0f} MiB ({opened["used"] / MIB:.0f} used)\n'
              f'  web process {before / MIB:.0f} MiB before (board text in the page), peak {peak / MIB:.0f} MiB '
              f'(+{(peak - before) / MIB:.0f} MiB, {(peak - before) / file_bytes:.2f}x the file; {peak / file_bytes:.2f}x in all), '
              f'3 s after {after / MIB:.0f} MiB (+{(after - before) / MIB:.0f} MiB, {(after - before) / file_bytes:.2f}x)',
              flush=True)
        return peak
    finally:
        sampler.running = False
        host.end()
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    host_path = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    only = os.environ.get('KOLVEX_BENCH_BOARDS')
    display = Display()
    try:
        for run in range(1, runs + 1):
            for index, (label, photos, width, height, quality) in enumerate(BOARDS):
                if only and str(index) not in only.split(','):
                    continue
                print(f'--- run {run}', flush=True)
                run_board(host_path, display, label, photos, width, height, quality)
    finally:
        display.close()


if __name__ == '__main__':
    main()

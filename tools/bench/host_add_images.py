#!/usr/bin/env python3
"""Add Images of photos in the desktop host's web process (test build).

Usage: host_add_images.py <path to the test build's kolvex> [runs] [photos]
Starts the host on its real page under a private X display, writes photos
of 6000 x 4500 (12 unless told; JPEGs made here, each of a hue of its own),
grants them to the page as the Add Images dialog would, and adds them
through the page's automation interface (__kolvex.importPathsAt), the
flow Add Images takes after its dialog. Prints, per run, the time to the
first photo placed on the board and to all of them, and the page's
longest stall: the longest gap between two animation frames while they
come in (WebKitGTK has no long-task entries). Each figure is printed with
the machine's load average; openFill.bench.ts prints the same in
Chromium."""

import json
import os
import shutil
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
from e2e_support import Display, wait_for  # noqa: E402
from host_photo_board import Host  # noqa: E402
from photos import make_photo  # noqa: E402

SIZE = (6000, 4500)

ADD = r'''
const paths = ARGS;
let last = performance.now();
let longest = 0;
let watching = true;
const tick = () => {
  const now = performance.now();
  longest = Math.max(longest, now - last);
  last = now;
  if (watching) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
const before = __kolvex.scene.items.length;
let firstMs = 0;
const t0 = performance.now();
const adding = __kolvex.importPathsAt(paths);
while (!firstMs) {
  await new Promise((r) => requestAnimationFrame(r));
  if (__kolvex.scene.items.length > before) firstMs = performance.now() - t0;
}
const result = await adding;
const allMs = performance.now() - t0;
watching = false;
return { firstMs, allMs, stall: longest, placed: __kolvex.scene.items.length - before, result };
'''


def load():
    with open('/proc/loadavg') as f:
        return ', '.join(f.read().split()[:3])


def add_run(host_path, display, photos):
    data_home = tempfile.mkdtemp(prefix='kolvex-bench-')
    host = Host(host_path, display, data_home)
    try:
        ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true' "
                                           "&& typeof window.__kolvex === 'object'", 15) is True, timeout=30, step=0.2)
        if not ready:
            raise RuntimeError('the page did not start')
        for path in photos:
            host.eval('return JSON.parse(await window.__kolvexHostChannel.call("framework", "test.grantPath", %s))'
                      % json.dumps({'path': path, 'kind': 'file'}), 15)
        added = host.eval(f'const ARGS = {json.dumps(photos)};\n' + ADD, 600)
        if added['placed'] != len(photos):
            raise RuntimeError(f'{added["placed"]} of {len(photos)} photos placed: {added["result"]}')
        return added
    finally:
        host.end()
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        sys.exit(2)
    host_path = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    folder = tempfile.mkdtemp(prefix='kolvex-add-images-')
    display = Display()
    try:
        paths = [os.path.join(folder, f'photo-{i:02}.jpg') for i in range(count)]
        with ProcessPoolExecutor(max_workers=2) as pool:
            list(pool.map(make_photo, paths, range(count), [SIZE] * count, [count] * count))
        mib = sum(os.path.getsize(p) for p in paths) / count / 1024 / 1024
        for run in range(1, runs + 1):
            r = add_run(host_path, display, paths)
            print(f'[add, WebKitGTK] Add Images of {r["placed"]} photos of {SIZE[0]} x {SIZE[1]} ({mib:.1f} MiB each), run {run}: '
                  f'first placed {r["firstMs"]:.0f} ms, all {r["allMs"] / 1000:.1f} s, longest stall {r["stall"]:.0f} ms '
                  f'(load {load()})', flush=True)
    finally:
        display.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    main()

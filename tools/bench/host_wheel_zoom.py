#!/usr/bin/env python3
"""Wheel zoom on the stress board of 2,000 pictures in the desktop host.

Usage: host_wheel_zoom.py <path to the test build's kolvex> [rounds]
Starts the host on its real page with the stress board of the address
(stress=2000) under a private X display, then turns the wheel with X
buttons (xdotool: 4 zooms in, 5 out) over the board: notches in from zoom
0.22 through three zoom levels, then back out. The page records the time of
every animation frame; printed per pass: the zoom reached, frames per
second from the first notch until the view settles, the longest frame (the
largest gap between frames) and the frames over 50 ms, with the load."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
from e2e_support import Display, TestControl, wait_for  # noqa: E402

NOTCHES = int(os.environ.get('KOLVEX_BENCH_WHEEL_NOTCHES', '14'))
# A quick spin of a notched wheel sends a notch every 20-40 ms.
NOTCH_GAP_MS = 30
SETTLE_S = 0.8

WATCH = '''
window.wheelBench = {
  start() {
    const times = [];
    let running = true;
    const tick = () => { times.push(performance.now()); if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    this.stop = () => { running = false; return times; };
    fullDecodes.started = 0;
    fullDecodes.peak = fullDecodes.open.size;
  },
};
// Full-resolution decodes (the requests asking for a bitmap back) sent to
// the decode workers, and the most under way at once.
const fullDecodes = window.wheelBench.fullDecodes = { open: new Set(), started: 0, peak: 0 };
// Each worker numbers its own requests.
const lanes = new WeakMap();
let laneCount = 0;
const send = Worker.prototype.postMessage;
Worker.prototype.postMessage = function (message, ...rest) {
  if (!lanes.has(this)) {
    const lane = ++laneCount;
    lanes.set(this, lane);
    this.addEventListener('message', (event) => fullDecodes.open.delete(`${lane}:${event.data && event.data.id}`));
  }
  if (message && message.asBitmap) {
    fullDecodes.open.add(`${lanes.get(this)}:${message.id}`);
    fullDecodes.started++;
    fullDecodes.peak = Math.max(fullDecodes.peak, fullDecodes.open.size);
  }
  return send.call(this, message, ...rest);
};
return true;
'''


class Host(TestControl):
    def __init__(self, host, display, data_home):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio', KOLVEX_TEST_REVEAL_MS='100',
                   KOLVEX_TEST_QUERY='stress=2000')
        self.process = subprocess.Popen([host], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.next_id = 1

    def eval(self, script, timeout=30):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout=timeout)
        if 'ok' not in answer:
            raise RuntimeError(f'page script failed: {answer.get("error")}')
        return answer['ok']

    def xid(self):
        for window in self.receive(self.send({'op': 'windows'}), timeout=15).get('ok') or []:
            if window.get('label') == 'main' and window.get('xid'):
                return window['xid']
        return None


def figures(times, start, end):
    inside = [t for t in times if start <= t <= end]
    longest, over50, last = 0.0, 0, start
    for t in inside + [end]:
        gap = t - last
        longest = max(longest, gap)
        over50 += gap > 50
        last = t
    return len(inside) * 1000 / (end - start), longest, over50


def load():
    return ', '.join(f'{n:.1f}' for n in os.getloadavg())


def main():
    host_path = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    display = Display()
    data_home = tempfile.mkdtemp(prefix='kolvex-bench-')
    host = Host(host_path, display, data_home)
    try:
        ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true' "
                                           "&& window.__kolvexReady === true", 15) is True, timeout=300, step=0.5)
        if not ready:
            raise RuntimeError('the page did not start')
        items = host.eval('return __kolvex.sceneItemIDs().length')
        if items != 2000:
            raise RuntimeError(f'the stress board has {items} items')
        xid = wait_for(host.xid, timeout=15)
        display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        rect = host.eval("const r = document.querySelector('canvas').getBoundingClientRect(); "
                         "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), Math.round(r.width), Math.round(r.height)]")
        display.run('xdotool', 'mousemove', '--window', str(xid), str(rect[0]), str(rect[1]), timeout=10)
        host.eval(WATCH)
        # Lets the start's full-resolution pass end.
        time.sleep(1.5)
        passes = []
        for round_ in range(rounds):
            for label, button in (('in', '4'), ('out', '5')):
                host.eval('wheelBench.start(); return true')
                start = host.eval('return performance.now()')
                for _ in range(NOTCHES):
                    display.run('xdotool', 'click', button, timeout=10)
                    time.sleep(NOTCH_GAP_MS / 1000)
                time.sleep(SETTLE_S)
                end = host.eval('return performance.now()')
                times = host.eval('return wheelBench.stop()')
                zoom = host.eval('return __kolvex.boardCamera().zoom')
                decodes = host.eval('const d = wheelBench.fullDecodes; return [d.started, d.peak]')
                passes.append((f'{label} {round_ + 1}', zoom) + figures(times, start, end) + tuple(decodes))
        print(f'wheel zoom in the host (WebKitGTK), stress board of 2,000 pictures, board view {rect[2]} x {rect[3]}, '
              f'{NOTCHES} notches {NOTCH_GAP_MS} ms apart, then {SETTLE_S * 1000:.0f} ms (load {load()})')
        print('pass     zoom after   fps   longest frame   frames over 50 ms   full decodes started   most at once')
        for label, zoom, fps, longest, over50, started, peak in passes:
            print(f'{label:<8} {zoom:>10.3f} {fps:>5.1f} {longest:>12.0f} ms {over50:>10} {started:>22} {peak:>14}',
                  flush=True)
    finally:
        host.end()
        display.close()
        shutil.rmtree(data_home, ignore_errors=True)


if __name__ == '__main__':
    main()

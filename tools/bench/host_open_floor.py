#!/usr/bin/env python3
"""The open of a board of big photos in the host's WebKitGTK beside its floor.

Usage: host_open_floor.py <path to the test build's kolvex> [runs]
Starts the test build's board window under a private X display, makes one
photo-like JPEG in the page (as open_cycles_e2e.py does) and writes a board
of copies of it. Each run then times, back to back:
- the floor: the same thumbnails decoded bare, by the session's own
  thumbnail decoder, as many at a time as the session runs decodes, on
  workers warmed by one untimed decode each;
- the open through the open flow (__kolvex.openPath): until the board
  shows (its file read), the first thumbnail, the last thumbnail; and the
  page's longest stall (a 0 ms timer loop) while read and in all;
and the web process's peak beside the file during each (sampled from /proc
every 50 ms) and its memory in transparent huge pages after the open, then closes the board by opening an empty one.
Runs alternate which of the two comes first. Prints open ÷ floor from the
open's start and from the board shown (the
fill alone).

Environment: KOLVEX_BENCH_OPEN_PHOTOS (default 64) photos of
KOLVEX_BENCH_OPEN_SIZE (default 6000x4500) pixels. KOLVEX_BENCH_OPEN_THREADS=1
also prints the web process's threads' seconds on a core / waiting for
one (grouped by name, and the busiest) while the file is read and while
the rest is filled in. KOLVEX_BENCH_OPEN_PERF=<file> records the web
process with perf over each open into <file>.<run>.
KOLVEX_BENCH_OPEN_AHEAD=<n>[,<n>...]: the read-ahead decodes at once while
the file is read, for each run in turn (0: the session's own), and
KOLVEX_BENCH_OPEN_COPIERS=<n>[,<n>...] the file reader's picture copiers
(0-9; -1: its own), to sweep them in one process. Each open also prints the decodes done and begun
while the file was read, and the most at once."""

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
from open_cycles_e2e import MAKE_PHOTO  # noqa: E402

MIB = 1024 * 1024
PHOTOS = int(os.environ.get('KOLVEX_BENCH_OPEN_PHOTOS', '64'))
WIDTH, HEIGHT = (int(n) for n in os.environ.get('KOLVEX_BENCH_OPEN_SIZE', '6000x4500').split('x'))
# Read-ahead decodes at once for each run in turn (0: the session's own).
AHEADS = [int(n) for n in os.environ.get('KOLVEX_BENCH_OPEN_AHEAD', '0').split(',')]
# The file reader's picture copiers for each run in turn (-1: its own).
COPIERS = [int(n) for n in os.environ.get('KOLVEX_BENCH_OPEN_COPIERS', '-1').split(',')]

# The photo's bytes, kept in the page for the floor.
KEEP_PHOTO = r'''
const record = JSON.parse(%s);
const text = atob(record.items[0].imageData);
const bytes = new Uint8Array(text.length);
for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
window.__floorPhoto = bytes;
return { bytes: bytes.length, lanes: __kolvex.session.decodeLanes };
'''

# The floor: the open's thumbnails decoded bare by the decoder the session
# uses, as many at a time as the session runs, on workers that have each
# decoded one photo already (untimed): the open starts its workers while
# its file is read.
FLOOR = r'''
const photo = window.__floorPhoto;
const decoders = __kolvex.session.bitmaps.decoders;
const lanes = __kolvex.session.decodeLanes;
const decodeAll = async (count) => {
  let next = 0;
  await Promise.all(Array.from({ length: lanes }, async () => {
    while (next < count) {
      next++;
      const start = performance.now();
      const decoded = await decoders.thumbnail(photo.slice());
      took.push(performance.now() - start);
      decoded.close();
    }
  }));
};
let took = [];
await decodeAll(lanes);
took = [];
const t0 = performance.now();
await decodeAll(%d);
took.sort((a, b) => a - b);
return { ms: performance.now() - t0, decodeMs: took[took.length >> 1] };
'''

# The open through the open flow, with when the board showed, the first
# thumbnail came and the page's longest stalls.
OPEN = r'''
const path = %s;
const before = __kolvex.scene;
let last = performance.now(), longest = 0, longestRead = 0, shownAt = 0, firstAt = 0, running = true;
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
const stopFirst = __kolvex.session.bitmaps.addThumbnailBackListener(() => {
  if (!firstAt) firstAt = performance.now();
});
// Each decode's start and end through the session's decode pool, to tell
// how many ran while the file was read.
const scheduler = __kolvex.session.scheduler;
const run = scheduler.run;
const spans = [];
scheduler.run = function (bytes, priority, task) {
  return run.call(this, bytes, priority, () => {
    const span = { start: performance.now(), end: Infinity };
    spans.push(span);
    const settled = task();
    settled.then(() => (span.end = performance.now()), () => (span.end = -1));
    return settled;
  });
};
// And each decode from its request to a decode worker until its answer:
// the rest of a decode's time is the page's (its copy of the bytes, the
// thumbnail made of the pixels).
const posted = new Map();
const worked = [];
const heard = new WeakSet();
const post = Worker.prototype.postMessage;
Worker.prototype.postMessage = function (message, transfer) {
  if (message && typeof message.id === 'number' && typeof message.width === 'number') {
    if (!heard.has(this)) {
      heard.add(this);
      this.addEventListener('message', (event) => {
        const one = posted.get(this)?.get(event.data?.id);
        if (one && event.data.type !== 'ready') worked.push({ start: one, end: performance.now(), worker: this });
      });
    }
    if (!posted.has(this)) posted.set(this, new Map());
    posted.get(this).set(message.id, performance.now());
  }
  return post.call(this, message, transfer);
};
// KOLVEX_BENCH_OPEN_COPIERS: the file reader's picture copiers, asked
// through its name (a build that does not read it starts its own); and
// how many pictures went through them, from its answer.
const copiers = %s;
let copied = null;
const Reader = window.Worker;
window.Worker = class extends Reader {
  constructor(url, options) {
    const isReader = String(url).includes('sceneReader');
    super(url, isReader && copiers >= 0 ? { ...options, name: `picture copiers ${copiers}` } : options);
    if (isReader) this.addEventListener('message', (event) => {
      if (event.data?.type === 'scene') copied = event.data.copied ?? 0;
    });
  }
};
// KOLVEX_BENCH_OPEN_AHEAD: read-ahead decodes at once while the file is read.
const ahead = %s;
const session = __kolvex.session;
if (ahead > 0) {
  const prepare = session.prepareToOpen;
  session.prepareToOpen = function () {
    const readAhead = prepare.call(this);
    readAhead.options.maxRunning = ahead;
    return readAhead;
  };
}
const t0 = performance.now();
let opened;
try {
  opened = await __kolvex.openPath(path);
} finally {
  delete scheduler.run;
  delete session.prepareToOpen;
  window.Worker = Reader;
  Worker.prototype.postMessage = post;
}
const end = performance.now();
running = false;
stopFirst();
// Decodes begun by the read's end, done by it, and most at once before it
// (a decode given up at its turn ends at once and is left out).
const read = shownAt || end;
const ran = spans.filter((span) => span.end !== -1);
const median = (list) => {
  const sorted = list.map((span) => span.end - span.start).sort((a, b) => a - b);
  return sorted.length ? Math.round(sorted[sorted.length >> 1]) : null;
};
const after = ran.filter((span) => span.start >= read);
worked.sort((a, b) => a.start - b.start);
const workedAfter = worked.filter((span) => span.start >= read);
// The first decodes after the read on workers that decoded while it was
// read (their decoder compiled) and on the others.
const warm = new Set(worked.filter((span) => span.start < read).map((span) => span.worker));
const firstAfter = workedAfter.slice(0, __kolvex.session.decodeLanes);
const atOnce = ran.filter((span) => span.start < read).map((span) => span.start)
  .reduce((most, at) => Math.max(most, ran.filter((other) => other.start <= at && other.end > at).length), 0);
return { opened, ms: end - t0, shownMs: shownAt ? shownAt - t0 : null, firstMs: firstAt ? firstAt - t0 : null, longest, longestRead,
         items: __kolvex.scene.items.length, copied, thumbnails: __kolvex.session.bitmaps.stats().thumbnails,
         ahead: { begun: ran.filter((span) => span.start < read).length, done: ran.filter((span) => span.end <= read).length, atOnce },
         decodeMs: { read: median(ran.filter((span) => span.start < read)), firstAfter: median(after.slice(0, __kolvex.session.decodeLanes)),
                     rest: median(after.slice(__kolvex.session.decodeLanes)),
                     workerRead: median(worked.filter((span) => span.start < read)),
                     workerFirstAfter: median(workedAfter.slice(0, __kolvex.session.decodeLanes)),
                     workerRest: median(workedAfter.slice(__kolvex.session.decodeLanes)),
                     firstAfterWarm: firstAfter.filter((span) => warm.has(span.worker)).map((span) => Math.round(span.end - span.start)),
                     firstAfterCold: firstAfter.filter((span) => !warm.has(span.worker)).map((span) => Math.round(span.end - span.start)) } };
'''


class Sampler(threading.Thread):
    """The web process's resident size every 50 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.running = pid, [], True
        self.start()

    def run(self):
        while self.running:
            self.samples.append((time.monotonic(), e2e_support.resident_bytes(self.pid)))
            time.sleep(0.05)

    def peak(self, start, end):
        return max([b for t, b in self.samples if start <= t <= end] or [0])


class ThreadSampler(threading.Thread):
    """CPU ticks of each thread of a process every 50 ms, to tell the reader
    worker, the decode workers, the page and the collector apart."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.running = pid, [], True
        self.start()

    def threads(self):
        # Per thread: name, and seconds on a core and waiting for one
        # (schedstat); the rest of the time it slept.
        found = {}
        for tid in os.listdir(f'/proc/{self.pid}/task'):
            try:
                with open(f'/proc/{self.pid}/task/{tid}/stat') as f:
                    text = f.read()
                with open(f'/proc/{self.pid}/task/{tid}/schedstat') as f:
                    ran, waited = (int(n) / 1e9 for n in f.read().split()[:2])
            except (OSError, ValueError):
                continue
            found[tid] = (text[text.index('(') + 1:text.rindex(')')], ran, waited)
        return found

    def run(self):
        while self.running:
            self.samples.append((time.monotonic(), self.threads()))
            time.sleep(0.05)

    def report(self, start, end):
        """Seconds on a core / waiting for one, per thread name (summed) and
        for the busiest threads, between start and end."""
        inside = [s for t, s in self.samples if start <= t <= end]
        if len(inside) < 2:
            return 'too short to sample'
        # A thread that ended inside (the file's reader ends with the read)
        # counts up to the last sample that saw it.
        first, last = inside[0], {}
        for sample in inside:
            last.update(sample)
        by_name, by_thread = {}, []
        for tid, (name, ran, waited) in last.items():
            _, ran0, waited0 = first.get(tid, (name, 0.0, 0.0))
            used, queued = ran - ran0, waited - waited0
            if used <= 0:
                continue
            count, total, total_queued = by_name.get(name, (0, 0.0, 0.0))
            by_name[name] = (count + 1, total + used, total_queued + queued)
            by_thread.append((used, queued, name, tid))
        names = sorted(by_name.items(), key=lambda row: -row[1][1])
        busiest = sorted(by_thread, reverse=True)[:8]
        return (', '.join(f'{name} x{count} {total:.2f}/{queued:.2f} s' for name, (count, total, queued) in names[:6])
                + '; busiest: ' + ', '.join(f'{name} {tid} {used:.2f}/{queued:.2f} s' for used, queued, name, tid in busiest))


class Host(TestControl):
    def __init__(self, host, display, data_home):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio', KOLVEX_TEST_REVEAL_MS='0')
        self.process = subprocess.Popen([host], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.next_id = 1

    def eval(self, script, timeout=60):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout=timeout)
        if 'ok' not in answer:
            raise RuntimeError(f'page script failed: {answer.get("error")}')
        return answer['ok']

    def grant(self, path):
        return self.eval('return JSON.parse(await window.__kolvexHostChannel.call("framework", "test.grantPath", %s))'
                         % json.dumps({'path': path, 'kind': 'file'}))


def huge_pages_mib(pid):
    """The process's memory in transparent huge pages, in MiB."""
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('AnonHugePages:'):
                    return int(line.split()[1]) / 1024
    except (OSError, ValueError):
        pass
    return 0


def load():
    return ', '.join(f'{n:.1f}' for n in os.getloadavg())


def main():
    host_path = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    display = Display()
    data_home = tempfile.mkdtemp(prefix='kolvex-bench-open-floor-')
    host = Host(host_path, display, data_home)
    sampler = threads = None
    try:
        if not wait_for(lambda: host.eval('return window.__kolvexReady === true', 15) is True, timeout=60, step=0.2):
            raise RuntimeError('the page did not start')
        record_text = host.eval(MAKE_PHOTO % json.dumps([WIDTH, HEIGHT]), 300)
        record = json.loads(record_text)
        items = [dict(record['items'][0], name=f'photo-{i}.jpg', cx=(i % 8) * 620, cy=(i // 8) * 470) for i in range(PHOTOS)]
        board = os.path.join(data_home, 'photos.kolvex')
        empty = os.path.join(data_home, 'empty.kolvex')
        with open(board, 'w') as file:
            json.dump(dict(record, items=items, camera={'cx': 2170, 'cy': 1645, 'zoom': 0.1}), file, separators=(',', ':'))
        with open(empty, 'w') as file:
            json.dump(dict(record, items=[]), file, separators=(',', ':'))
        for path in (board, empty):
            host.grant(path)
        kept = host.eval(KEEP_PHOTO % json.dumps(record_text), 120)
        file_bytes = os.path.getsize(board)
        pid = max(e2e_support.web_processes(host.process.pid), key=e2e_support.resident_bytes, default=None)
        if pid is None:
            raise RuntimeError('the web process was not found')
        sampler = Sampler(pid)
        threads = ThreadSampler(pid) if os.environ.get('KOLVEX_BENCH_OPEN_THREADS') == '1' else None
        print(f'{PHOTOS} photos of {WIDTH} x {HEIGHT} ({kept["bytes"] / MIB:.1f} MiB a photo, {file_bytes / MIB:.0f} MiB board), '
              f'{kept["lanes"]} decode lanes', flush=True)
        for run in range(1, runs + 1):
            def floor_run():
                start = time.monotonic()
                floor = host.eval(FLOOR % PHOTOS, 900)
                end = time.monotonic()
                return floor, sampler.peak(start, start + 0.1), sampler.peak(start, end)

            def open_run():
                # perf's samples of the web process over the open, when asked.
                profile = os.environ.get('KOLVEX_BENCH_OPEN_PERF')
                perf = subprocess.Popen(['perf', 'record', '-F', '999', '-p', str(pid), '-o', f'{profile}.{run}'],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) if profile else None
                if perf:
                    time.sleep(0.5)
                start = time.monotonic()
                opened = host.eval(OPEN % (json.dumps(board), COPIERS[(run - 1) % len(COPIERS)], AHEADS[(run - 1) % len(AHEADS)]), 900)
                end = time.monotonic()
                if perf:
                    perf.send_signal(2)
                    perf.wait()
                before, peak = sampler.peak(start, start + 0.1), sampler.peak(start, end)
                huge = huge_pages_mib(pid)
                if threads:
                    shown = start + (opened['shownMs'] or 0) / 1000
                    print(f'  threads while read ({shown - start:.2f} s): {threads.report(start, shown)}', flush=True)
                    print(f'  threads while filled ({end - shown:.2f} s): {threads.report(shown, end)}', flush=True)
                return opened, before, peak, huge, host.eval(OPEN % (json.dumps(empty), -1, 0), 120)

            # The first run takes the floor first, the next the open first,
            # and so on: what one leaves in the process weighs on the other.
            if run % 2:
                floor, floor_before, floor_peak = floor_run()
                time.sleep(1)
                opened, open_before, open_peak, opened_huge, closed = open_run()
            else:
                opened, open_before, open_peak, opened_huge, closed = open_run()
                time.sleep(1)
                floor, floor_before, floor_peak = floor_run()
            if (opened['opened'] != {'ok': True, 'error': None} or opened['thumbnails'] != PHOTOS
                    or closed['opened'] != {'ok': True, 'error': None}):
                raise RuntimeError(f'the open did not end with every thumbnail: {opened} / {closed}')
            ms, shown, first = opened['ms'], opened['shownMs'] or 0, opened['firstMs'] or 0
            ahead, copiers = AHEADS[(run - 1) % len(AHEADS)], COPIERS[(run - 1) % len(COPIERS)]
            print(f'run {run} ({"floor first" if run % 2 else "open first"}{f", {ahead} read ahead" if ahead else ""}'
                  f'{f", {copiers} copiers asked" if copiers >= 0 else ""}): {opened["copied"]} pictures through the copiers; floor {floor["ms"] / 1000:.2f} s (web process +{(floor_peak - floor_before) / MIB:.0f} MiB); '
                  f'open: board shown {shown:.0f} ms, first thumbnail {first:.0f} ms ({first - shown:.0f} ms after the read), '
                  f'last {ms / 1000:.2f} s: {ms / floor["ms"]:.2f}x the floor from the start, '
                  f'{(ms - shown) / floor["ms"]:.2f}x from the board shown; decodes while read {opened["ahead"]["done"]} done, '
                  f'{opened["ahead"]["begun"]} begun, {opened["ahead"]["atOnce"]} at most at once; a decode (median) '
                  f'{opened["decodeMs"]["read"]} ms while read, {opened["decodeMs"]["firstAfter"]} ms for the first {kept["lanes"]} after, '
                  f'{opened["decodeMs"]["rest"]} ms for the rest, {floor["decodeMs"]:.0f} ms in the floor (of which in the worker, '
                  f'{opened["decodeMs"]["workerRead"]} / {opened["decodeMs"]["workerFirstAfter"]} / {opened["decodeMs"]["workerRest"]} ms; the first after on workers warm / cold from the read '
                  f'{opened["decodeMs"]["firstAfterWarm"]} / {opened["decodeMs"]["firstAfterCold"]} ms); longest stall {opened["longestRead"]:.0f} ms '
                  f'while read, {opened["longest"]:.0f} ms in all; web process +{(open_peak - open_before) / MIB:.0f} MiB '
                  f'({(open_peak - open_before) / file_bytes:.2f}x the file), {opened_huge:.0f} MiB in huge pages after it (load {load()})', flush=True)
            time.sleep(1)
    finally:
        if sampler:
            sampler.running = False
        if threads:
            threads.running = False
        host.end()
        display.close()
        shutil.rmtree(data_home, ignore_errors=True)


if __name__ == '__main__':
    main()

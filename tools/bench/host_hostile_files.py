#!/usr/bin/env python3
"""Hostile and heavy files in the desktop host's web process (test build).

Usage: host_hostile_files.py <path to the test build's kolvex> [pictures,...]
Starts the host on its real page under a private X display and, through
its test control channel and the page's automation interface (__kolvex):
  - opens boards of 2,000 and 10,000 tiny pictures (8 x 8 JPEGs; other
    counts as the second argument, e.g. 500,2000) and prints each open's
    time in all and per picture;
  - on an empty board, adds a 514 KB GIF with a 100 x 100 canvas whose
    three frames declare 20000 x 20000 interlaced pixels, filled by long
    LZW runs, and prints the time of adding it (its thumbnail) and of
    each frame step (decodeFrame of the frame cache, which WebKitGTK
    serves with our own GIF decoder).
Each figure is printed with the machine's load average.
The GIF is written here, by the same rule as tools/fixtures'
buildHugeFrameGif."""

import base64
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
from e2e_support import Display, wait_for  # noqa: E402
from host_photo_board import Host  # noqa: E402

TINY_PICTURES = (2_000, 10_000)


def load():
    with open('/proc/loadavg') as f:
        return ', '.join(f.read().split()[:3])


def lzw_long_runs(min_code_size, index, byte_count):
    """LZW data repeating one colour, each code naming the longest string so far."""
    out = bytearray()
    state = {'buffer': 0, 'count': 0, 'size': min_code_size + 1}

    def emit(code):
        state['buffer'] |= code << state['count']
        state['count'] += state['size']
        while state['count'] >= 8 and len(out) < byte_count:
            out.append(state['buffer'] & 0xFF)
            state['buffer'] >>= 8
            state['count'] -= 8

    clear = 1 << min_code_size
    next_code = clear + 2
    emit(clear)
    emit(index)
    while len(out) < byte_count - 2:
        if next_code < 4096:
            emit(next_code)
            next_code += 1
            if next_code > (1 << state['size']) - 1 and state['size'] < 12:
                state['size'] += 1
        else:
            emit(4095)
    emit(clear + 1)
    if state['count'] > 0 and len(out) < byte_count:
        out.append(state['buffer'] & 0xFF)
    return bytes(out)


def huge_frame_gif(width=100, height=100, frame_width=20000, frame_height=20000, frames=3, frame_bytes=171_000):
    u16 = lambda n: bytes([n & 0xFF, n >> 8])  # noqa: E731
    out = bytearray(b'GIF89a' + u16(width) + u16(height) + bytes([0x80 | 0x70 | 1, 0, 0]))
    out += bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    out += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    for i in range(frames):
        out += bytes([0x21, 0xF9, 4, 0, 10, 0, 0, 0])
        out += b'\x2c' + u16(0) + u16(0) + u16(frame_width) + u16(frame_height) + bytes([0x40, 2])
        data = lzw_long_runs(2, 1 + i % 3, frame_bytes)
        for at in range(0, len(data), 255):
            part = data[at:at + 255]
            out += bytes([len(part)]) + part
        out += b'\x00'
    out += b'\x3b'
    return bytes(out)


TINY_BOARD = r'''
__kolvex.resetSceneToEmpty();
const c = document.createElement('canvas');
c.width = c.height = 8;
const g = c.getContext('2d');
g.fillStyle = '#c04080';
g.fillRect(0, 0, 8, 8);
const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/jpeg', 0.8));
await __kolvex.session.addImageBytes(new Uint8Array(await blob.arrayBuffer()), 'tiny.jpg');
const record = JSON.parse(__kolvex.saveText());
const one = record.items[0];
const items = [];
for (let i = 0; i < COUNT; i++) items.push({ ...one, name: `tiny-${i}.jpg`, cx: (i % 100) * 20, cy: Math.floor(i / 100) * 20 });
await __kolvex.loadSceneText(JSON.stringify({ ...record, items: [] }));
const text = JSON.stringify({ ...record, items });
const t0 = performance.now();
const result = await __kolvex.loadSceneText(text);
return { ms: performance.now() - t0, items: result.scene.items.length, errors: result.errors.length };
'''

GIF_STEPS = r'''
const bytes = Uint8Array.from(atob(GIF), (c) => c.charCodeAt(0));
// An empty board: reopening the tiny pictures' board would time their open again.
__kolvex.resetSceneToEmpty();
let t = performance.now();
const item = await __kolvex.session.addImageBytes(bytes, 'huge-frames.gif');
const addMs = performance.now() - t;
const steps = [];
for (let i = 0; i < 6; i++) {
  t = performance.now();
  const frame = await __kolvex.session.frames.decodeFrame(item, i % 3, 4096);
  steps.push(performance.now() - t);
  if (!frame) throw new Error('frame ' + (i % 3) + ' did not decode');
}
return { fileBytes: bytes.length, addMs, steps };
'''


def main():
    host_path = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
    display = Display()
    data_home = tempfile.mkdtemp(prefix='kolvex-bench-')
    try:
        host = Host(host_path, display, data_home)
        try:
            ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true' "
                                               "&& typeof window.__kolvex === 'object'", 15) is True, timeout=60, step=0.2)
            if not ready:
                raise RuntimeError('the page did not start')
            counts = [int(n) for n in sys.argv[2].split(',')] if len(sys.argv) > 2 else TINY_PICTURES
            for count in counts:
                opened = host.eval(f'const COUNT = {count};\n' + TINY_BOARD, 1800)
                print(f'[hostile files, WebKitGTK] open of a board of {opened["items"]:,} tiny pictures: '
                      f'{opened["ms"] / 1000:.1f} s, {opened["ms"] / opened["items"]:.2f} ms a picture '
                      f'({opened["errors"]} errors; load {load()})', flush=True)
            gif = huge_frame_gif()
            started = time.monotonic()
            result = host.eval(f'const GIF = "{base64.b64encode(gif).decode()}";\n' + GIF_STEPS, 600)
            steps = ', '.join(f'{ms:.0f}' for ms in result['steps'])
            print(f'[hostile files, WebKitGTK] {result["fileBytes"] / 1000:.0f} KB GIF, 100 x 100 canvas, three '
                  f'20000 x 20000 interlaced frames: added in {result["addMs"]:.0f} ms; frame steps {steps} ms '
                  f'(all in {time.monotonic() - started:.1f} s; load {load()})', flush=True)
        finally:
            host.end()
    finally:
        display.close()
        shutil.rmtree(data_home, ignore_errors=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end checks of the board window's start in the real host under
Xvfb with openbox: the release binary as `make run` starts it, and the test
build driven through the page's automation interface (__kolvex), real X
input (xdotool) and other keyboard layouts (setxkbmap).

Usage: app_e2e.py <test build's kolvex> <release build's kolvex>
Every scenario starts the host from a fresh data folder (XDG_DATA_HOME)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, TestControl, check, failures

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
TEST_HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
RELEASE_HOST = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else 'build/host/kolvex'
BASIC_BOARD = os.path.join(ROOT, 'frontend', 'selftest', 'samples', 'scenes', 'basic.kolvex')
ROUND_TRIP = os.path.join(ROOT, 'tools', 'automation', 'roundTrip.js')
BOARD_RGB = (0x1C, 0x1C, 0x1F)
CENTRE_BLUE = (60, 110, 220)
UNREADABLE_SHORTCUTS = 'Saved keyboard shortcuts could not be read; the defaults are in use.'


def wait_for(probe, timeout=10.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


def near(rgb, expected, tolerance):
    return rgb is not None and all(abs(a - b) <= tolerance for a, b in zip(rgb, expected))


def window_pixels(display, xid, points, regions=()):
    """The colours of the window at its own points, its most common colour and
    the brightest pixel (sum of R, G and B) of each region [x, y, width,
    height], read from the X server."""
    script = '''
import json, sys
import gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
xid, points, regions = int(sys.argv[1]), json.loads(sys.argv[2]), json.loads(sys.argv[3])
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), xid)
width, height = window.get_width(), window.get_height()
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
def at(x, y):
    i = y * stride + x * channels
    return list(data[i:i + 3])
counts = {}
for y in range(0, height, 7):
    for x in range(0, width, 7):
        key = tuple(at(x, y))
        counts[key] = counts.get(key, 0) + 1
def brightest(x0, y0, w, h):
    return max(sum(at(x, y)) for y in range(max(0, y0), min(height, y0 + h)) for x in range(max(0, x0), min(width, x0 + w)))
print(json.dumps({'size': [width, height], 'most': list(max(counts, key=counts.get)),
                  'points': [at(x, y) for x, y in points],
                  'brightest': [brightest(*region) for region in regions]}))
'''
    result = display.run('/usr/bin/python3', '-c', script, str(xid), json.dumps(points), json.dumps(list(regions)),
                         timeout=30)
    try:
        return json.loads(result.stdout)
    except json.JSONDecodeError:
        return {'error': result.stderr[-400:]}


def visible_window_of(display, pid):
    found = e2e_support.on_screen_windows(display, '--pid', str(pid))
    return found[-1] if found else None


class TestHost(TestControl):
    """One run of the test build on its real page."""

    def __init__(self, display, data_home, query=None):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio')
        if query:
            env['KOLVEX_TEST_QUERY'] = query
        self.process = subprocess.Popen([TEST_HOST], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.next_id = 1

    def eval(self, script, timeout=30):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout=timeout)
        return answer.get('ok', {'eval error': answer.get('error')})

    def ready(self):
        return wait_for(lambda: self.eval("return window.__kolvexReady === true") is True, timeout=60)

    def xid(self):
        for window in self.receive(self.send({'op': 'windows'}), timeout=15).get('ok') or []:
            if window.get('label') == 'main' and window.get('xid') and window.get('visible'):
                return window['xid']
        return None

    def active_window(self, display, started):
        """Waits for the board and its window, activates it and answers its id;
        None after a failed check named `started` or for the window."""
        if not self.ready():
            check(started, False)
            return None
        xid = wait_for(self.xid, timeout=15)
        check('the board window is on the screen', xid is not None)
        if xid is not None:
            display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        return xid

    def snapshot_rgb(self, folder, x, y):
        path = os.path.join(folder, 'snapshot.png')
        answer = self.receive(self.send({'op': 'snapshot', 'path': path}), timeout=15)
        if 'ok' not in answer:
            return None
        from PIL import Image
        with Image.open(path) as image:
            return image.convert('RGB').getpixel((x, y))

    def close(self):
        self.send({'op': 'close', 'label': 'main'})
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        self.end()


def has_gpu_render_node():
    try:
        return any(name.startswith('renderD') for name in os.listdir('/dev/dri'))
    except OSError:
        return False


def fresh_data_home():
    return tempfile.mkdtemp(prefix='kolvex-app-e2e-')


def test_release_window(display):
    data_home = fresh_data_home()
    # Nothing may hover the window: the pointer starts at the screen's centre.
    display.run('xdotool', 'mousemove', '0', '0', timeout=10)
    process = subprocess.Popen([RELEASE_HOST], env=dict(display.env, XDG_DATA_HOME=data_home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        xid = e2e_support.wait_for(lambda: visible_window_of(display, process.pid), timeout=30, step=0.02)
        mapped_at = time.monotonic()
        check('the release window maps within 30 s', xid is not None)
        if xid is None:
            return
        # Untouched after the map: the X server's pixels come to show the
        # title-bar buttons' light glyphs and the page's first frame (the
        # empty board's hint in the middle), not one flat colour. The host
        # may reveal only after its cap on a loaded machine, so the window
        # is read until lit; the limit guards a hang, the time is printed.
        width, height = 900, 600
        regions = [[width - 114, 0, 114, 36], [width // 2 - 120, height // 2 - 14, 240, 28]]

        def lit_pixels():
            pixels = window_pixels(display, xid, [], regions)
            lit = pixels.get('brightest', [0, 0])
            done = pixels.get('size') == [width, height] and lit[0] >= 450 and lit[1] >= 200 and near(pixels.get('most'), BOARD_RGB, 3)
            return pixels if done else None

        first = e2e_support.wait_for(lit_pixels, timeout=30, step=0.1)
        print(f'     the window was lit {time.monotonic() - mapped_at:.2f} s after the map', flush=True)
        if first is None:
            first = window_pixels(display, xid, [], regions)
        lit = first.get('brightest', [0, 0])
        check('after the map the title-bar buttons are lit', first.get('size') == [width, height] and lit[0] >= 450,
              first)
        check("after the map the page's first frame is lit", lit[1] >= 200 and near(first.get('most'), BOARD_RGB, 3),
              first)
        shown = wait_for(lambda: (lambda p: p if near(p.get('most'), BOARD_RGB, 3) else None)(
            window_pixels(display, xid, [])), timeout=10)
        check('the release window shows the board colour', shown is not None, window_pixels(display, xid, []))
        # Without a GPU the page paints on the CPU and the host draws nothing
        # with GL: neither GDK's GL (Mesa's GLX driver, with LLVM) nor an EGL
        # display WebKit would start only to ask for a GPU is ever loaded;
        # each cost a few hundred ms of the start on a loaded machine. (The
        # web process needs its own EGL display.)
        if not has_gpu_render_node():
            with open(f'/proc/{process.pid}/maps') as maps:
                mapped = {line.split()[-1] for line in maps}
            glx = sorted(path for path in mapped if 'libGLX_mesa' in path)
            check('without a GPU the host loads no GLX driver', not glx, glx)
            egl = sorted(path for path in mapped if any(name in path for name in ('libEGL_mesa', 'swrast_dri', 'libLLVM')))
            check("without a GPU the host loads neither Mesa's EGL driver nor LLVM", not egl, egl)

        # A note made by hand: double click the blank board, type, Escape.
        # The pixels around the click change; Ctrl+Z puts them back.
        display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        size = window_pixels(display, xid, []).get('size', [900, 600])
        x, y = size[0] // 2, size[1] // 2
        probes = [[x + dx, y + dy] for dx in (-30, -15, 0, 15, 30) for dy in (-6, 0, 6)]
        before = window_pixels(display, xid, probes).get('points')
        display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), timeout=10)
        display.run('xdotool', 'click', '--repeat', '2', '--delay', '80', '1', timeout=10)
        time.sleep(0.5)
        display.run('xdotool', 'type', '--delay', '40', 'Note from xdotool', timeout=20)
        display.run('xdotool', 'key', 'Escape', timeout=10)
        display.run('xdotool', 'mousemove', '--window', str(xid), '5', str(size[1] - 5), timeout=10)
        noted = wait_for(lambda: (lambda p: p if p and p != before else None)(window_pixels(display, xid, probes).get('points')),
                         timeout=5)
        check('a double click, typing and Escape leave a note on the board', noted is not None, before)
        # The note's commit and its redraw settle before the undo.
        time.sleep(1)
        display.run('xdotool', 'key', 'ctrl+z', timeout=10)
        undone = wait_for(lambda: window_pixels(display, xid, probes).get('points') == before, timeout=10)
        check('Ctrl+Z removes the note again', undone, [before, window_pixels(display, xid, probes).get('points')])
    finally:
        e2e_support.stop_process(process)
        shutil.rmtree(data_home, ignore_errors=True)


def test_network_process_starts_early(display):
    # The page's web process waits at its start for WebKit's network
    # process: the host starts that one with its web context, before GTK
    # loads its settings and theme for the first widget (the page's view),
    # so it is not still starting when the page needs it. Read from the
    # order of the release program's own calls, traced.
    strace = shutil.which('strace')
    check('strace is installed (the start order is read with it)', strace is not None)
    if strace is None:
        return
    data_home = fresh_data_home()
    trace = os.path.join(data_home, 'start.trace')
    process = subprocess.Popen([strace, '-f', '-o', trace, '-e', 'trace=execve,access', RELEASE_HOST],
                               env=dict(display.env, XDG_DATA_HOME=data_home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def traced_calls():
            try:
                with open(trace, errors='replace') as f:
                    calls = f.read().splitlines()
            except OSError:
                return None
            return calls if any('WebKitWebProcess"' in call for call in calls) else None

        calls = e2e_support.wait_for(traced_calls, timeout=60, step=0.1) or []
        main_pid = calls[0].split()[0] if calls else None
        network = next((i for i, call in enumerate(calls) if 'execve(' in call and 'WebKitNetworkProcess"' in call), None)
        settings = next((i for i, call in enumerate(calls)
                         if call.split()[0] == main_pid and 'access(' in call and 'gtk-3.0/settings.ini' in call), None)
        check('the network process starts before GTK reads its settings for the first widget',
              network is not None and settings is not None and network < settings,
              {'network process at call': network, 'GTK settings at call': settings})
    finally:
        e2e_support.stop_process(process)
        shutil.rmtree(data_home, ignore_errors=True)


BOARD_SUMMARY = 'return __kolvex.scene.items.map((i) => [i.name, i.center.x, i.center.y, i.size.width, i.size.height])'


def test_boards_and_automation(display):
    data_home = fresh_data_home()
    scratch = tempfile.mkdtemp(prefix='kolvex-app-e2e-board-')
    host = TestHost(display, data_home)
    try:
        check('the test build marks __kolvexReady', host.ready())
        members = host.eval('return Object.keys(__kolvex).length')
        check('__kolvex has its 209 members', members == 209, members)
        copy = shutil.copy(BASIC_BOARD, os.path.join(scratch, 'copy of basic.kolvex'))
        with open(copy, encoding='utf-8') as board_file:
            text = board_file.read()
        count = host.eval(f'return (await __kolvex.loadSceneText({json.dumps(text)})).scene.items.length')
        check('a copy of basic.kolvex loads with three items', count == 3, count)
        opened = host.eval(BOARD_SUMMARY)
        host.eval('__kolvex.drawNow()')
        # The view's centre in the window: the canvas starts below the header.
        size = host.eval('const r = document.getElementById("board").getBoundingClientRect(); '
                         'return { width: r.width, height: r.height, top: r.top }')
        centre = host.snapshot_rgb(scratch, int(size['width'] // 2), int(size['top'] + size['height'] // 2)) if isinstance(size, dict) else None
        check("the middle picture's blue square is at the view's centre", near(centre, CENTRE_BLUE, 30), centre)

        with open(ROUND_TRIP, encoding='utf-8') as script_file:
            round_trip = script_file.read()
        answer = host.eval(f'const sceneText = {json.dumps(text)};\n{round_trip}', timeout=120)
        check('the automation round trip passes in WebKitGTK', isinstance(answer, dict) and answer.get('failures') == [],
              answer)
        stressed = host.eval('return (await __kolvex.stress()).scene.items.length', timeout=120)
        check('stress() gives 40 items', stressed == 40, stressed)
    finally:
        host.close()
        shutil.rmtree(data_home, ignore_errors=True)

    data_home = fresh_data_home()
    host = TestHost(display, data_home, query='scene=basic.kolvex')
    try:
        check('the start query scene=basic.kolvex starts', host.ready())
        started = host.eval(BOARD_SUMMARY)
        check('the start query gives the same first board', started == opened and len(started) == 3, [started, opened])
    finally:
        host.close()
        shutil.rmtree(data_home, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)


def press(display, *keys):
    display.run('xdotool', 'key', '--clearmodifiers', *keys, timeout=10)


def test_real_input(display):
    data_home = fresh_data_home()
    host = TestHost(display, data_home, query='scene=basic.kolvex')
    try:
        xid = host.active_window(display, 'the board with real input starts')
        if xid is None:
            return
        picture = 'const i = __kolvex.scene.items[1]; return JSON.stringify([i.center, i.size, i.contentZoom, i.contentOffset, i.rotation])'
        # The control bar's point is in the canvas, which starts below the header.
        bar = host.eval('const k = __kolvex; k.selectItems([k.sceneItemIDs()[1]]); k.drawNow(); const b = k.hoverControls().bar; '
                        'return b && { x: b.x, y: b.y + document.getElementById("board").getBoundingClientRect().top }')
        before = host.eval(picture)
        if isinstance(bar, dict):
            x, y = int(bar['x'] + 18), int(bar['y'] + 18)
            display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), timeout=10)
            display.run('xdotool', 'mousedown', '1', timeout=10)
            for step in range(1, 9):
                display.run('xdotool', 'mousemove', '--window', str(xid), str(x + step * 8), str(y + step), timeout=10)
            display.run('xdotool', 'mouseup', '1', timeout=10)
        dragged = wait_for(lambda: host.eval(picture) != before, timeout=5)
        check('a real drag on the picture changes it', dragged, bar)
        press(display, 'ctrl+z')
        check('Ctrl+Z puts the picture back', wait_for(lambda: host.eval(picture) == before, timeout=5), host.eval(picture))

        press(display, 'ctrl+l')
        shown = wait_for(lambda: host.eval('return [__kolvex.toast(), __kolvex.toastVisible()]') == ['Board locked', True], timeout=5)
        check('Ctrl+L shows "Board locked"', shown, host.eval('return [__kolvex.toast(), __kolvex.toastVisible()]'))
        started = time.monotonic()
        hidden = wait_for(lambda: host.eval('return __kolvex.toastVisible()') is False, timeout=6)
        elapsed = time.monotonic() - started
        check('the toast hides after its 2200 ms', hidden and elapsed > 1.5, elapsed)
        press(display, 'ctrl+l')

        # Ctrl with each layout's Z key undoes a deletion made through __kolvex.
        delete = 'const k = __kolvex; k.selectItems([k.sceneItemIDs()[0]]); k.command("delete"); return k.sceneItemIDs().length'
        for layout, key in (('de', 'ctrl+z'), ('fr', 'ctrl+z'), ('ru', 'ctrl+Cyrillic_ya')):
            display.run('setxkbmap', layout, timeout=10)
            time.sleep(0.3)
            deleted = host.eval(delete)
            press(display, key)
            undone = wait_for(lambda: host.eval('return [__kolvex.sceneItemIDs().length, __kolvex.lastExecutedCommand()]') == [3, 'undo'], timeout=5)
            check(f'{layout}: Ctrl with the layout\'s Z key undoes', deleted == 2 and undone,
                  [deleted, host.eval('return [__kolvex.sceneItemIDs().length, __kolvex.lastExecutedCommand()]')])
        display.run('setxkbmap', 'fr', timeout=10)
        time.sleep(0.3)
        host.eval('__kolvex.zoomAt(3, 100, 100)')
        press(display, 'ctrl+shift+agrave')
        fitted = wait_for(lambda: host.eval('return __kolvex.lastExecutedCommand()') == 'fitBoard', timeout=5)
        check('fr: Ctrl+Shift+à fits the board', fitted, host.eval('return __kolvex.lastExecutedCommand()'))
    finally:
        display.run('setxkbmap', 'us', timeout=10)
        host.close()
        shutil.rmtree(data_home, ignore_errors=True)


def test_shift_tap_and_middle_button(display):
    """WebKitGTK reports Shift's own key up with the Shift flag still set, and
    turns a middle click into a paste of the X primary selection."""
    data_home = fresh_data_home()
    host = TestHost(display, data_home, query='scene=basic.kolvex')
    clips = []
    try:
        xid = host.active_window(display, 'the board for the Shift and middle-button checks starts')
        if xid is None:
            return
        # The middle of the three pictures, by its centre's x.
        middle = host.eval('const items = [...__kolvex.scene.items].sort((a, b) => a.center.x - b.center.x); '
                           'return items[1].id')
        centre = f'const i = __kolvex.scene.items.find((i) => i.id === {json.dumps(middle)}); return [i.center.x, i.center.y]'
        start = host.eval(centre)
        zoom = host.eval('return __kolvex.scene.camera.zoom')
        p = host.eval(f'const p = __kolvex.view.screenPoint({{ x: {start[0]}, y: {start[1]} }}); '
                      'const r = document.getElementById("board").getBoundingClientRect(); return [p.x + r.left, p.y + r.top]')
        x, y = round(p[0]), round(p[1])

        def move_to(dx, dy, steps):
            for step in range(1, steps + 1):
                display.run('xdotool', 'mousemove', '--window', str(xid), str(x + dx * step // steps), str(y + dy * step // steps),
                            timeout=10)

        display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), 'mousedown', '1', timeout=10)
        move_to(40, 16, 4)
        display.run('xdotool', 'keydown', 'shift', timeout=10)
        display.run('xdotool', 'keyup', 'shift', timeout=10)
        for step in range(1, 5):
            display.run('xdotool', 'mousemove', '--window', str(xid), str(x + 40 + 10 * step), str(y + 16 + 8 * step), timeout=10)
        display.run('xdotool', 'mouseup', '1', timeout=10)
        expected = [start[0] + 80 / zoom, start[1] + 48 / zoom]
        moved = wait_for(lambda: (lambda c: c if c and abs(c[0] - expected[0]) < 1.5 and abs(c[1] - expected[1]) < 1.5 else None)(
            host.eval(centre)), timeout=5)
        check('a move with one Shift tap on the way ends at 80, 48 px from its start, not axis-locked', moved is not None,
              [start, expected, host.eval(centre)])

        # A picture on the clipboard and on the primary selection.
        picture = os.path.join(data_home, 'clip.png')
        from PIL import Image
        Image.new('RGB', (40, 30), (200, 40, 40)).save(picture)
        for selection in ('clipboard', 'primary'):
            clips.append(subprocess.Popen(['xclip', '-quiet', '-selection', selection, '-t', 'image/png', '-i', picture],
                                          env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        offered = all(e2e_support.clipboard_offers(display, 'image/png', selection) for selection in ('clipboard', 'primary'))
        check('xclip offers the picture on the clipboard and the primary selection', offered)
        # A blank point of the board, in the window.
        blank = host.eval('const v = __kolvex.view; const r = document.getElementById("board").getBoundingClientRect(); '
                          'for (let y = 60; y < r.height - 60; y += 20) for (let x = 60; x < r.width - 60; x += 20) '
                          '{ if (!__kolvex.scene.hitTest(v.boardPoint({ x, y }))) return [x + r.left, y + r.top]; } return null')
        if not blank:
            check('the board has a blank point', False)
            return
        bx, by = round(blank[0]), round(blank[1])
        count = host.eval('return __kolvex.scene.items.length')
        camera = 'const c = __kolvex.scene.camera; return [c.center.x, c.center.y]'
        before = host.eval(camera)
        display.run('xdotool', 'mousemove', '--window', str(xid), str(bx), str(by), 'click', '2', timeout=10)
        display.run('xdotool', 'mousedown', '2', timeout=10)
        for step in range(1, 6):
            display.run('xdotool', 'mousemove', '--window', str(xid), str(bx + 12 * step), str(by + 6 * step), timeout=10)
        display.run('xdotool', 'mouseup', '2', timeout=10)
        panned = wait_for(lambda: host.eval(camera) != before, timeout=5)
        check('a middle drag on the blank board pans it', panned, [before, host.eval(camera)])
        # Ctrl+V comes after the middle button in the same import queue: once
        # its picture is in, a paste from the middle button would be too.
        press(display, 'ctrl+v')
        pasted = wait_for(lambda: host.eval('return __kolvex.scene.items.length') >= count + 1, timeout=15)
        after = host.eval('return __kolvex.scene.items.length')
        check('Ctrl+V pastes one picture and the middle click and drag pasted none', pasted and after == count + 1, [count, after])
        # The focus viewer's picture and its grid refuse the middle-click paste too.
        host.eval('__kolvex.setMode("focus"); return null')
        wait_for(lambda: host.eval('return __kolvex.isFocusActive()'), timeout=10)
        display.run('xdotool', 'mousemove', '--window', str(xid), str(bx), str(by), 'click', '2', timeout=10)
        host.eval('__kolvex.openGrid(); return null')
        wait_for(lambda: host.eval('return __kolvex.isGridActive()'), timeout=10)
        display.run('xdotool', 'mousemove', '--window', str(xid), str(bx), str(by), 'click', '2', timeout=10)
        press(display, 'ctrl+v')
        pasted = wait_for(lambda: host.eval('return __kolvex.scene.items.length') >= after + 1, timeout=15)
        last = host.eval('return __kolvex.scene.items.length')
        check('in focus mode and the grid a middle click pastes nothing, Ctrl+V one picture', pasted and last == after + 1, [after, last])
    finally:
        for clip in clips:
            clip.terminate()
            clip.wait(5)
        host.close()
        shutil.rmtree(data_home, ignore_errors=True)


def test_unreadable_shortcuts(display):
    data_home = fresh_data_home()
    try:
        first = TestHost(display, data_home)
        try:
            stored = first.ready() and first.eval(
                "localStorage.setItem('shortcutOverrides', '{not json'); return localStorage.getItem('shortcutOverrides')")
            check('a first run stores corrupt key bindings', stored == '{not json', stored)
            # The web process hands local storage to disk a moment later.
            time.sleep(2)
        finally:
            first.close()
        second = TestHost(display, data_home)
        try:
            check('a second run still starts', second.ready())
            state = second.eval("return [__kolvex.toast(), __kolvex.toastKind(), "
                                "localStorage.getItem('shortcutOverrides.unreadable')]")
            check('one error toast and the text kept aside', state == [UNREADABLE_SHORTCUTS, 'error', '{not json'], state)
        finally:
            second.close()
    finally:
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    for binary in (TEST_HOST, RELEASE_HOST):
        if not os.access(binary, os.X_OK):
            print(f'app e2e: no host at {binary}')
            return 1
    display = Display()
    try:
        test_release_window(display)
        test_network_process_starts_early(display)
        test_boards_and_automation(display)
        test_real_input(display)
        test_shift_tap_and_middle_button(display)
        test_unreadable_shortcuts(display)
    finally:
        display.close()
    print(f'app e2e: {len(failures)} failed' if failures else 'app e2e: all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

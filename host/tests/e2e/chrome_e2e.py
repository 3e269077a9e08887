#!/usr/bin/env python3
"""End-to-end checks of the board window's own chrome and menus in the real
host under Xvfb with openbox: the window as the X server shows it against
the first golden screenshot's boxes, and the menus, header drags, the
header's context menu, the bottom toolbar and the window title with real X
input (xdotool).

Usage: chrome_e2e.py <test build's kolvex>
The captured window is kept in build/e2e/chrome-basic-board.png."""

import json
import os
import shutil
import sys
import tempfile
import time

import e2e_support
from app_e2e import TestHost
from e2e_support import Display, check, failures

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
TEST_HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
GOLDENS = os.path.join(ROOT, 'tools', 'goldens')
KEPT = os.path.join(ROOT, 'build', 'e2e')
# Where the golden scenes rest the pointer: blank board.
REST_POINT = (450, 470)


def wait_for(probe, timeout=10.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


def capture_window(display, xid, path):
    """Saves the window as the X server shows it; answers its size."""
    script = '''
import json, sys
import gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), int(sys.argv[1]))
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
pixbuf.savev(sys.argv[2], 'png', [], [])
print(json.dumps([pixbuf.get_width(), pixbuf.get_height()]))
'''
    result = display.run('/usr/bin/python3', '-c', script, str(xid), path, timeout=30)
    try:
        return json.loads(result.stdout)
    except json.JSONDecodeError:
        return {'error': result.stderr[-400:]}


def compare_boxes(actual, golden, fixed=1, text=4):
    """The boxes that differ: fixed sizes beyond `fixed` px, text boxes beyond `text` px, or other texts."""
    problems = []
    for name in sorted(set(actual) | set(golden)):
        a, g = actual.get(name), golden.get(name)
        if a is None or g is None:
            problems.append(f'{name}: ' + ('not in the golden' if a else 'not shown'))
            continue
        limit = text if 'text' in g else fixed
        for key in ('x', 'y', 'width', 'height'):
            if abs(a[key] - g[key]) > limit:
                problems.append(f'{name}.{key}: {a[key]} instead of {g[key]}')
        if a.get('text') != g.get('text'):
            problems.append(f'{name}.text: {a.get("text")!r} instead of {g.get("text")!r}')
    return problems


def press(display, *keys):
    display.run('xdotool', 'key', '--clearmodifiers', *keys, timeout=10)


def move(display, xid, x, y):
    display.run('xdotool', 'mousemove', '--window', str(xid), str(int(x)), str(int(y)), timeout=10)


def window_position(display, xid):
    out = display.run('xdotool', 'getwindowgeometry', str(xid), timeout=10).stdout
    for line in out.splitlines():
        if 'Position:' in line:
            x, y = line.split('Position:')[1].split()[0].split(',')
            return int(x), int(y)
    return None


def drag(display, xid, x, y, dx, dy):
    move(display, xid, x, y)
    display.run('xdotool', 'mousedown', '1', timeout=10)
    for step in range(1, 11):
        display.run('xdotool', 'mousemove_relative', '--', str(dx // 10), str(dy // 10), timeout=10)
        time.sleep(0.03)
    display.run('xdotool', 'mouseup', '1', timeout=10)
    time.sleep(0.5)


def boxes(host):
    with open(os.path.join(GOLDENS, 'chromeBoxes.js'), encoding='utf-8') as source:
        return host.eval(f'return ({source.read()})()')


def centre(box):
    return box['x'] + box['width'] / 2, box['y'] + box['height'] / 2


def test_chrome(display):
    data_home = tempfile.mkdtemp(prefix='kolvex-chrome-e2e-')
    host = TestHost(display, data_home, query='scene=basic.kolvex')
    try:
        xid = host.active_window(display, 'the board window with scene=basic.kolvex starts')
        if xid is None:
            return
        move(display, xid, *REST_POINT)
        host.eval('await document.fonts.ready; await __kolvex.loadFull(); __kolvex.drawNow(); '
                  'await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true')
        time.sleep(0.5)

        # 1. The window against the first golden: its size, then the boxes.
        with open(os.path.join(GOLDENS, 'boxes.json'), encoding='utf-8') as golden_file:
            golden = json.load(golden_file)['basic-board']
        os.makedirs(KEPT, exist_ok=True)
        size = capture_window(display, xid, os.path.join(KEPT, 'chrome-basic-board.png'))
        check('the window captured from the X server is 900 x 600 like the golden', size == [900, 600], size)
        shown = boxes(host)
        problems = compare_boxes(shown, golden) if isinstance(shown, dict) else [shown]
        check("the chrome's boxes match the golden's (fixed 1 px, text 4 px, same titles)", problems == [], problems)

        # 2. Alt+E, S, Return selects all.
        press(display, 'alt+e')
        press(display, 's')
        press(display, 'Return')
        status = lambda: host.eval('return document.querySelector(\'[data-testid="chrome-status"]\').textContent')
        check('Alt+E, S, Return selects all ("80% · 3 selected")', wait_for(lambda: status() == '80% · 3 selected', timeout=5),
              status())
        host.eval('__kolvex.selectItems([]); return true')

        # 3. The header's context menu from the title; Escape closes it.
        title = shown.get('chrome-title') if isinstance(shown, dict) else None
        if title:
            move(display, xid, *centre(title))
            display.run('xdotool', 'click', '3', timeout=10)
            kind = lambda: host.eval('const m = document.querySelector(".board-context-menu"); return m && m.getAttribute("data-context-menu")')
            check('a right click on the title opens its menu', wait_for(lambda: kind() == 'titlebar', timeout=5), kind())
            press(display, 'Escape')
            check('Escape closes it', wait_for(lambda: host.eval('return __kolvex.contextMenuOpen()') is False, timeout=5))
            # WebKitGTK names Shift+Tab "Unidentified"; it must still close the menu.
            display.run('xdotool', 'click', '3', timeout=10)
            check('the title menu opens again', wait_for(lambda: kind() == 'titlebar', timeout=5), kind())
            press(display, 'shift+Tab')
            check('Shift+Tab closes it', wait_for(lambda: host.eval('return __kolvex.contextMenuOpen()') is False, timeout=5))

        # 4. The bottom toolbar hides when the pointer leaves the window.
        visible = lambda: host.eval('return __kolvex.chromeState().bottomBarVisible')
        move(display, xid, *REST_POINT)
        check('the bottom toolbar shows with the pointer inside', wait_for(lambda: visible() is True, timeout=5))
        display.run('xdotool', 'mousemove', '5', '5', timeout=10)
        check('the pointer leaving hides the bottom toolbar', wait_for(lambda: visible() is False, timeout=5), visible())
        move(display, xid, *REST_POINT)
        check('the pointer coming back shows it again', wait_for(lambda: visible() is True, timeout=5))

        # 5. The window manager's title is the document title, beside the header's.
        def wm_name():
            return display.run('xprop', '-id', str(xid), '_NET_WM_NAME').stdout.strip()

        header = lambda: host.eval('return document.querySelector(\'[data-testid="chrome-title"]\').textContent')
        check('_NET_WM_NAME is "Untitled*" beside the header\'s "Untitled"',
              wait_for(lambda: wm_name().endswith('"Untitled*"'), timeout=5) and header() == 'Untitled', [wm_name(), header()])
        host.eval('const k = __kolvex; k.scene.fileURL = "/boards/Mood.kolvex"; k.markSaved(); k.fitBoard(); return true')
        check('a saved board file names the window "Mood"', wait_for(lambda: wm_name().endswith('"Mood"'), timeout=5), wm_name())
        host.eval('const k = __kolvex; k.selectItems([k.sceneItemIDs()[0]]); return true')
        move(display, xid, *REST_POINT)
        press(display, 'Delete')
        check('an edit makes it "Mood*" in the window manager and the header',
              wait_for(lambda: wm_name().endswith('"Mood*"'), timeout=5) and header() == 'Mood*', [wm_name(), header()])

        # 6. A drag on the header's blank part moves the window; one from a menu title does not.
        shown = boxes(host)
        pin, title = shown.get('chrome-pin'), shown.get('chrome-title')
        before = window_position(display, xid)
        if pin and title:
            blank_x = (title['x'] + title['width'] + pin['x']) / 2 if pin['x'] - (title['x'] + title['width']) > 8 else pin['x'] - 12
            drag(display, xid, blank_x, 17, 80, 60)
        after = wait_for(lambda: (lambda p: p if p and p != before else None)(window_position(display, xid)), timeout=5)
        moved = before and after and abs(after[0] - before[0] - 80) <= 10 and abs(after[1] - before[1] - 60) <= 10
        check("a drag on the header's blank part moves the window", bool(moved), [before, after])
        edit = boxes(host).get('menu-title Edit')
        if edit:
            start = window_position(display, xid)
            drag(display, xid, *centre(edit), 80, 60)
            check('a drag from a menu title moves nothing', window_position(display, xid) == start, [start, window_position(display, xid)])
            press(display, 'Escape')
    finally:
        host.close()
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    if not os.access(TEST_HOST, os.X_OK):
        print(f'chrome e2e: no test build at {TEST_HOST}')
        return 1
    display = Display()
    try:
        test_chrome(display)
    finally:
        display.close()
    print(f'chrome e2e: {len(failures)} failed' if failures else 'chrome e2e: all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

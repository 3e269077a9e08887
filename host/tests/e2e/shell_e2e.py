#!/usr/bin/python3
"""End-to-end checks of click-through's host side on the real program under
Xvfb with openbox: the tray icon (with and without a tray host on the
session bus), the exit hotkey's X grab and its presses, and what the host
cleans up when a page dies, the resize gestures of moves and resizes the
host begins, and the pin and the size kept across a restart.

Usage: dbus-run-session -- shell_e2e.py <test build's kolvex> <release build's kolvex> [test names to run]
The window's style and size are checked on the release program, as a user
starts it; the test build only finds where its controls are drawn.
The tray host is fake_tray_host.py: it owns the status-notifier watcher's
name and chooses menu entries as a panel would. Another X client holding a
key is a keybinder grab from Python."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, TestControl, check, input_shape_rectangles, window_under_pointer
from flows_e2e import CLOSE_DIALOG, RECORD_TOASTS

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
RELEASE_HOST = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else 'build/host/kolvex'
HERE = os.path.dirname(os.path.abspath(__file__))
scratch = []

TRAY_SPEC = {
    'tooltip': 'Board is ignoring the mouse — choose Exit Click-Through to interact',
    'items': [
        {'id': 'click-through-header', 'label': 'Click-Through On', 'enabled': False},
        {'id': '', 'label': '', 'enabled': False, 'separator': True},
        {'id': 'click-through-exit', 'label': 'Exit Click-Through', 'enabled': True},
        {'id': '', 'label': '', 'enabled': False, 'separator': True},
        {'id': 'click-through-quit', 'label': 'Quit Kolvex', 'enabled': True},
    ],
}

# Another X client: grabs a key with keybinder and says whether it got it.
GRABBER = '''
import sys, gi
gi.require_version("Gtk", "3.0"); gi.require_version("Keybinder", "3.0")
from gi.repository import Gtk, Keybinder
Gtk.init([])
Keybinder.init()
print("grabbed" if Keybinder.bind(sys.argv[1], lambda *a: None) else "refused", flush=True)
sys.stdin.readline()
'''


def scratch_folder():
    scratch.append(tempfile.mkdtemp(prefix='kolvex-e2e-'))
    return scratch[-1]


def wait_for(probe, timeout=5.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


class Host(TestControl):
    """One run of the host showing the quiet probe page, which records the
    click-through events it receives."""

    def __init__(self, display):
        self.runtime = scratch_folder()
        os.chmod(self.runtime, 0o700)
        env_display = Display.__new__(Display)
        env_display.env = dict(display.env, XDG_RUNTIME_DIR=self.runtime)
        self.start_probe_page(HOST, env_display, scratch_folder())
        self.eval('''window.seen = [];
            for (const name of ['click-through-hotkey', 'click-through-tray-exit', 'click-through-tray-quit'])
              window.__kolvexHostChannel.listen(name, (m) => seen.push(m.event));
            return null;''')

    def request(self, message):
        return self.receive(self.send(message), 15)

    def eval(self, script):
        return self.request({'op': 'eval', 'script': script})

    def call(self, name, args=None):
        """The host's answer, or {"error": message} for a rejection."""
        answer = self.eval(f'return JSON.parse(await window.__kolvexHostChannel.call("command", '
                           f'{json.dumps(name)}, {json.dumps(args or {})}))')
        envelope = answer.get('ok', {'error': answer.get('error')})
        return envelope['ok'] if isinstance(envelope, dict) and 'ok' in envelope else envelope

    def seen(self):
        return self.eval('return window.seen').get('ok')

    def wait_seen(self, events):
        """Waits until the page saw exactly these events; answers what it saw."""
        wait_for(lambda: self.seen() == events)
        return self.seen()

    def xid(self):
        def find():
            for window in self.request({'op': 'windows'}).get('ok') or []:
                if window.get('label') == 'main' and window.get('xid'):
                    return window['xid']
            return None
        return wait_for(find)

    def icon_folders(self):
        return [name for name in os.listdir(self.runtime) if name.startswith('kolvex-tray-')]


class TrayHostProcess:
    def __init__(self, display):
        self.process = subprocess.Popen(['/usr/bin/python3', os.path.join(HERE, 'fake_tray_host.py')], env=display.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ready = self.process.stdout.readline().strip() == 'ready'

    def ask(self, **request):
        self.process.stdin.write(json.dumps(request) + '\n')
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline() or 'null')

    def items(self):
        return self.ask(op='items')

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Grabber:
    def __init__(self, display, accelerator):
        self.process = subprocess.Popen(['/usr/bin/python3', '-c', GRABBER, accelerator], env=display.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.answer = self.process.stdout.readline().strip()

    def end(self):
        self.process.stdin.close()
        self.process.wait(5)


def test_without_tray_host(display):
    host = Host(display)
    try:
        check('a tray nobody shows is refused', host.call('window_show_tray', {'spec': TRAY_SPEC}) == {
            'error': 'no system tray is available'})
        check('hiding without a tray answers null', host.call('window_hide_tray') is None)
        check('no icon file was written', host.icon_folders() == [])
        answers = {combo: host.call('window_register_hotkey', {'combo': combo})
                   for combo in ('i', 'shift+i', 'ctrl+alt+return', 'ctrl+alt+plus')}
        check('bare, shifted and unparsable keys are never grabbed', list(answers.values()) == [False] * 4, answers)

        grabber = Grabber(display, '<Ctrl><Alt>i')
        check('another client holds ctrl+alt+i', grabber.answer == 'grabbed', grabber.answer)
        check('a combination another client holds answers false',
              host.call('window_register_hotkey', {'combo': 'ctrl+alt+i'}) is False)
        grabber.end()

        check('ctrl+alt+i registers once it is free', host.call('window_register_hotkey', {'combo': 'ctrl+alt+i'}) is True)
        check('registering it again answers true', host.call('window_register_hotkey', {'combo': 'ctrl+alt+i'}) is True)
        display.run('xdotool', 'key', 'ctrl+alt+i')
        check('a press reaches the page once', host.wait_seen(['click-through-hotkey']) == ['click-through-hotkey'])
        display.run('xdotool', 'key', 'Num_Lock')
        display.run('xdotool', 'key', 'ctrl+alt+i')
        display.run('xdotool', 'key', 'Num_Lock')
        check('a press with Num Lock on counts too',
              host.wait_seen(['click-through-hotkey'] * 2) == ['click-through-hotkey'] * 2)
        grabber = Grabber(display, '<Ctrl><Alt>i')
        check('while held no other client gets it', grabber.answer == 'refused', grabber.answer)
        grabber.end()
        check('another spelling unregisters nothing',
              host.call('window_unregister_hotkey', {'combo': 'CTRL+ALT+I'}) is None)
        host.call('window_unregister_hotkey', {'combo': 'ctrl+alt+i'})
        grabber = Grabber(display, '<Ctrl><Alt>i')
        check('after unregistering, another client can grab it (one grab was held, not two)',
              grabber.answer == 'grabbed', grabber.answer)
        grabber.end()
    finally:
        host.end()


def test_with_tray_host(display):
    tray = TrayHostProcess(display)
    host = Host(display)
    try:
        check('the fake tray host owns the watcher name', tray.ready)
        check('a tray is shown where a tray host listens', host.call('window_show_tray', {'spec': TRAY_SPEC}) is True)
        check('showing it again answers true',
              host.call('window_show_tray', {'spec': dict(TRAY_SPEC, tooltip='second')}) is True)
        items = wait_for(lambda: tray.items() or None)
        check('one icon, titled with the first tooltip',
              isinstance(items, list) and len(items) == 1 and items[0].get('title') == TRAY_SPEC['tooltip'], items)
        menu = tray.ask(op='menu', item=0)
        labels = [entry[1] for entry in menu or [] if entry[3] != 'separator']
        kinds = [entry[3] for entry in menu or []]
        check('the menu holds the entries with their separators',
              labels == ['Click-Through On', 'Exit Click-Through', 'Quit Kolvex'] and kinds.count('separator') == 2,
              menu)
        check('the heading is disabled', menu and menu[0][2] is False, menu)
        check('the icon file lives in a private folder', len(host.icon_folders()) == 1 and oct(os.stat(
            os.path.join(host.runtime, host.icon_folders()[0])).st_mode & 0o777) == '0o700', host.icon_folders())
        tray.ask(op='click', item=0, label='Exit Click-Through')
        check('Exit reaches the page', host.wait_seen(['click-through-tray-exit']) == ['click-through-tray-exit'])
        tray.ask(op='click', item=0, label='Quit Kolvex')
        check('Quit reaches the page', host.wait_seen(['click-through-tray-exit', 'click-through-tray-quit']) == [
            'click-through-tray-exit', 'click-through-tray-quit'])
        tray.ask(op='click', item=0, label='Click-Through On')
        host.call('window_hide_tray')
        check('hiding removes the icon', wait_for(lambda: tray.items() == []), tray.items())

        # The tray host goes away while an icon shows and no hotkey is held.
        host.eval('window.seen = []; return null;')
        check('shown again', host.call('window_show_tray', {'spec': TRAY_SPEC}) is True)
        wait_for(lambda: tray.items() or None)
        tray.kill()
        check('a lost tray host ends click-through', host.wait_seen(['click-through-tray-exit']) == [
            'click-through-tray-exit'])
    finally:
        tray.kill()
        host.end()


def test_dead_page(display):
    tray = TrayHostProcess(display)
    host = Host(display)
    try:
        xid = host.xid()
        host.call('window_set_click_through', {'value': True})
        check('click-through empties the input shape', wait_for(lambda: input_shape_rectangles(display.name, xid) == 0))
        check('tray shown', host.call('window_show_tray', {'spec': TRAY_SPEC}) is True)
        check('hotkey held', host.call('window_register_hotkey', {'combo': 'ctrl+alt+i'}) is True)
        wait_for(lambda: tray.items() or None)
        host.request({'op': 'kill', 'label': 'main'})
        check('the dead page\'s icon is removed', wait_for(lambda: tray.items() == []), tray.items())
        check('the window takes the pointer again', wait_for(lambda: input_shape_rectangles(display.name, xid) > 0))
        grabber = Grabber(display, '<Ctrl><Alt>i')
        check('the dead page\'s grab is free', grabber.answer == 'grabbed', grabber.answer)
        grabber.end()
        runtime = host.runtime
        host.request({'op': 'close', 'label': 'main'})
        try:
            host.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        check('the icon folder is removed at exit',
              [n for n in os.listdir(runtime) if n.startswith('kolvex-tray-')] == [])
    finally:
        tray.kill()
        host.end()


def window_geometry(display, xid):
    values = dict(line.split('=', 1) for line in display.run('xdotool', 'getwindowgeometry', '--shell', str(xid)).stdout.split()
                  if '=' in line)
    return int(values['X']), int(values['Y']), int(values['WIDTH']), int(values['HEIGHT'])


def press_and_move(display, start, end):
    """Presses the first button at start and moves in steps to end, holding it."""
    display.run('xdotool', 'mousemove', str(start[0]), str(start[1]))
    display.run('xdotool', 'mousedown', '1')
    for step in range(1, 11):
        display.run('xdotool', 'mousemove', str(start[0] + (end[0] - start[0]) * step // 10),
                    str(start[1] + (end[1] - start[1]) * step // 10))


def test_gestures(display):
    host = Host(display)
    try:
        host.eval("""window.gestures = [];
            for (const name of ['resize-gesture-start', 'resize-gesture-end'])
              window.__kolvexHostChannel.listen(name, (m) => gestures.push(m.event));
            return null;""")

        def gestures():
            return host.eval('return window.gestures').get('ok')
        xid = host.xid()
        host.call('window_show')
        wait_for(lambda: window_geometry(display, xid)[0] >= 0)
        x, y, width, height = window_geometry(display, xid)
        # The right edge: a resize the host begins.
        press_and_move(display, (x + width - 2, y + height // 2), (x + width + 98, y + height // 2))
        check('an edge drag sends one start while the button is held',
              wait_for(lambda: gestures() == ['resize-gesture-start']), gestures())
        display.run('xdotool', 'mouseup', '1')
        check('and one end once it is released',
              wait_for(lambda: gestures() == ['resize-gesture-start', 'resize-gesture-end']), gestures())
        check('the window was resized', wait_for(lambda: window_geometry(display, xid)[2] > width),
              window_geometry(display, xid))

        # The header's drag region: a move.
        host.eval('window.gestures = []; return null;')
        x, y, width, height = window_geometry(display, xid)
        press_and_move(display, (x + 300, y + 18), (x + 380, y + 78))
        check('a header drag sends one start', wait_for(lambda: gestures() == ['resize-gesture-start']), gestures())
        display.run('xdotool', 'mouseup', '1')
        check('and one end', wait_for(lambda: gestures() == ['resize-gesture-start', 'resize-gesture-end']),
              gestures())
        check('the window moved', wait_for(lambda: window_geometry(display, xid)[0] != x), window_geometry(display, xid))

        # A quick click on the header: the page asks to move after the release.
        # Away from where the drag let go, so the two releases are no double
        # click (which maximizes the window).
        host.eval('window.gestures = []; return null;')
        x, y, width, height = window_geometry(display, xid)
        display.run('xdotool', 'mousemove', str(x + 200), str(y + 18))
        display.run('xdotool', 'click', '1')
        # The page's late request has been handled once a later call is answered.
        host.call('window_is_fullscreen')
        display.run('xdotool', 'mousemove', str(x + 500), str(y + 300))
        host.call('window_is_fullscreen')
        check('after a quick click the pointer moves alone',
              window_geometry(display, xid)[:2] == (x, y), (window_geometry(display, xid), (x, y)))
        check('and no gesture was reported', gestures() == [], gestures())
    finally:
        host.end()


class BoardHost(Host):
    """The test build on its real board page."""

    def __init__(self, display, data_home, query=None, stderr=None):
        self.runtime = scratch_folder()
        os.chmod(self.runtime, 0o700)
        env = dict(display.env, XDG_RUNTIME_DIR=self.runtime, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio')
        if query:
            env['KOLVEX_TEST_QUERY'] = query
        self.process = subprocess.Popen([HOST], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=stderr or subprocess.DEVNULL, text=True)
        self.display = display
        self.next_id = 1
        wait_for(lambda: self.eval('return window.__kolvexReady === true').get('ok') is True, timeout=60)

    def run(self, script, label='main'):
        """What the script returns in the window's page."""
        answer = self.request({'op': 'eval', 'script': script, 'label': label})
        return answer.get('ok', {'eval error': answer.get('error')})

    def centre_of(self, selector):
        rect = self.eval(f'const r = document.querySelector({json.dumps(selector)})?.getBoundingClientRect();'
                         ' return r ? [r.x + r.width / 2, r.y + r.height / 2] : null').get('ok')
        return rect

    def record_toasts(self, label='main'):
        self.run(RECORD_TOASTS, label)

    def toasts(self, label='main'):
        return self.run('return window.toastHistory', label)

    def wait_toast(self, text, label='main', timeout=10):
        """Waits until the window showed the toast; answers every toast it showed."""
        wait_for(lambda: text in (self.toasts(label) or []), timeout=timeout)
        return self.toasts(label)

    def shell_state(self, label='main'):
        return self.run('return __kolvex.windowShellState()', label) or {}

    def activate(self):
        xid = self.xid()
        self.display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        wait_for(lambda: self.run('return document.hasFocus()') is True)
        return xid

    def close_and_wait(self):
        self.request({'op': 'close', 'label': 'main'})
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.end()


def wm_state(display, xid):
    return display.run('xprop', '-id', str(xid), '_NET_WM_STATE').stdout


def click_at(display, xid, point, button='1'):
    x, y, _, _ = window_geometry(display, xid)
    display.run('xdotool', 'mousemove', str(x + int(point[0])), str(y + int(point[1])))
    display.run('xdotool', 'click', button)


def release_window(display, data_home, host=None, env=None):
    """Starts the release program (or `host`) as a user would; answers the
    process and its window once the page has titled it (its chrome is
    running then)."""
    process = subprocess.Popen([host or RELEASE_HOST], env=dict(display.env, XDG_DATA_HOME=data_home, **(env or {})),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def titled():
        for xid in e2e_support.on_screen_windows(display, '--pid', str(process.pid)):
            if display.run('xdotool', 'getwindowname', str(xid)).stdout.strip() == PAGE_TITLE:
                return xid
        return None
    return process, wait_for(titled, timeout=60)


def end_release(process):
    if process.poll() is None:
        process.kill()
        process.wait()


PAGE_TITLE = 'Untitled'


def opacity_of(display, xid):
    text = display.run('xprop', '-id', str(xid), '_NET_WM_WINDOW_OPACITY').stdout
    return int(text.split('=')[1]) / 0xFFFFFFFF if '=' in text else None


def find_controls(display):
    """Where the test build draws the pin, the header's Opacity row and its
    40% choice in a fresh 900 x 600 window, relative to the window."""
    host = BoardHost(display, scratch_folder())
    try:
        global PAGE_TITLE
        PAGE_TITLE = host.run('return document.title')
        xid = host.activate()
        pin = host.centre_of('[data-testid="chrome-pin"]')
        header = [640, 17]
        click_at(display, xid, header, button='3')
        row = ('const r = [...document.querySelectorAll(".board-context-menu .menu-item")].find((e) =>'
               ' e.querySelector(".menu-item-title")?.textContent === %s)?.getBoundingClientRect();'
               ' return r && r.width ? [r.x + r.width / 2, r.y + r.height / 2] : null')
        opacity_row = wait_for(lambda: host.run(row % json.dumps('Opacity 100%')))
        forty = None
        if opacity_row:
            move_to(display, xid, opacity_row)
            forty = wait_for(lambda: host.run(row % json.dumps('40%')))
        display.run('xdotool', 'key', 'Escape')
        return {'pin': pin, 'header': header, 'opacity': opacity_row, 'forty': forty}
    finally:
        host.end()


def move_to(display, xid, point):
    x, y, _, _ = window_geometry(display, xid)
    display.run('xdotool', 'mousemove', str(x + int(point[0])), str(y + int(point[1])))


def test_window_style_and_size(display):
    controls = find_controls(display)
    check('the test build shows where the pin and the opacity rows are',
          all(controls.get(k) for k in ('pin', 'opacity', 'forty')), controls)
    if not all(controls.get(k) for k in ('pin', 'opacity', 'forty')):
        return
    data_home = scratch_folder()
    process, xid = release_window(display, data_home)
    try:
        check('the release program shows its board window', xid is not None)
        if xid is None:
            return
        display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        click_at(display, xid, controls['pin'])
        check('a pin click keeps the window above', wait_for(lambda: '_NET_WM_STATE_ABOVE' in wm_state(display, xid)),
              wm_state(display, xid))
        click_at(display, xid, controls['pin'])
        check('a second click lets it go', wait_for(lambda: '_NET_WM_STATE_ABOVE' not in wm_state(display, xid)),
              wm_state(display, xid))

        click_at(display, xid, controls['header'], button='3')
        # The submenu opens as the pointer enters its row.
        time.sleep(0.5)
        move_to(display, xid, controls['opacity'])
        time.sleep(0.5)
        click_at(display, xid, controls['forty'])
        check('Opacity 40% from the header\'s menu sets the window\'s opacity',
              wait_for(lambda: opacity_of(display, xid) is not None and abs(opacity_of(display, xid) - 0.4) < 0.01),
              opacity_of(display, xid))

        display.run('xdotool', 'windowsize', str(xid), '1100', '700')
        check('the window takes 1100 x 700', wait_for(lambda: window_geometry(display, xid)[2:] == (1100, 700)),
              window_geometry(display, xid))
        display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        display.run('xdotool', 'key', 'alt+F4')
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            pass
        check('the window manager\'s close ends the program', process.poll() is not None)
        end_release(process)

        process, xid = release_window(display, data_home)
        check('started again it shows its window', xid is not None)
        if xid is None:
            return
        check('and comes back 1100 x 700', wait_for(lambda: window_geometry(display, xid)[2:] == (1100, 700),
                                                    timeout=15), window_geometry(display, xid))
        check('with its opacity of 40%',
              wait_for(lambda: opacity_of(display, xid) is not None and abs(opacity_of(display, xid) - 0.4) < 0.01),
              opacity_of(display, xid))

        # Maximized with the header's maximize button, closed, started again.
        display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
        click_at(display, xid, (1100 - MAXIMIZE_BUTTON_FROM_RIGHT, 18))
        check('the maximize button maximizes the window', wait_for(lambda: is_maximized(display, xid)),
              wm_state(display, xid))
        display.run('xdotool', 'key', 'alt+F4')
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            pass
        end_release(process)
        process, xid = release_window(display, data_home)
        check('started again it shows its window', xid is not None)
        if xid is None:
            return
        check('and comes back maximized', wait_for(lambda: is_maximized(display, xid), timeout=15),
              wm_state(display, xid))
        width = window_geometry(display, xid)[2]
        click_at(display, xid, (width - MAXIMIZE_BUTTON_FROM_RIGHT, 18))
        check('restored, it takes the size it had before, 1100 x 700',
              wait_for(lambda: not is_maximized(display, xid) and window_geometry(display, xid)[2:] == (1100, 700),
                       timeout=10), (wm_state(display, xid), window_geometry(display, xid)))
        end_release(process)

        # Shown by the reveal's time limit before the page sets its size (as
        # under load), it still returns to its stored size. Killed, the
        # program above stored nothing more: the entry still says maximized.
        process, xid = release_window(display, data_home, host=HOST, env={'KOLVEX_TEST_REVEAL_MS': '1'})
        check('shown before its page is ready, it comes back maximized', xid is not None and wait_for(
            lambda: is_maximized(display, xid), timeout=15), xid and wm_state(display, xid))
        if xid is None:
            return
        width = window_geometry(display, xid)[2]
        click_at(display, xid, (width - MAXIMIZE_BUTTON_FROM_RIGHT, 18))
        check('and restored, it takes its stored size, 1100 x 700',
              wait_for(lambda: not is_maximized(display, xid) and window_geometry(display, xid)[2:] == (1100, 700),
                       timeout=10), (wm_state(display, xid), window_geometry(display, xid)))
    finally:
        end_release(process)


# The header's window buttons are 38 px wide at its right end: minimize,
# maximize, close.
MAXIMIZE_BUTTON_FROM_RIGHT = 38 + 19


def is_maximized(display, xid):
    state = wm_state(display, xid)
    return '_NET_WM_STATE_MAXIMIZED_VERT' in state and '_NET_WM_STATE_MAXIMIZED_HORZ' in state

ON_TOAST = 'Click-through on — Ctrl+Alt+I to exit'
OFF_TOAST = 'Click-through off'


def shape_of(display, xid):
    return input_shape_rectangles(display.name, xid)


def test_real_page_hotkey(display):
    """The board page itself, without a tray host: the exit hotkey is the only
    way out, so a taken one refuses click-through."""
    host = BoardHost(display, scratch_folder(), query='scene=basic.kolvex')
    try:
        xid = host.activate()
        host.record_toasts()
        display.run('xdotool', 'key', '--clearmodifiers', 'ctrl+alt+i')
        check('Ctrl+Alt+I typed into the board enters click-through with its toast',
              ON_TOAST in (host.wait_toast(ON_TOAST) or []), host.toasts())
        check('the chrome hides', host.run('return document.documentElement.getAttribute("data-click-through")') == 'true')
        check('the window takes no pointer input', wait_for(lambda: shape_of(display, xid) == 0))
        check('the pointer passes through to the desktop', wait_for(lambda: not window_under_pointer(display, xid)))
        state = host.shell_state()
        check('the host holds the hotkey and shows no tray',
              state.get('hotkeyRegistered') is True and state.get('trayVisible') is False, state)
        check('another client cannot take the hotkey meanwhile', Grabber(display, '<Ctrl><Alt>i').answer == 'refused')

        display.run('xdotool', 'key', 'ctrl+alt+i')
        check('the hotkey leaves click-through with its toast',
              OFF_TOAST in (host.wait_toast(OFF_TOAST) or []), host.toasts())
        check('the window takes the pointer again', wait_for(lambda: shape_of(display, xid) > 0))
        check('the pointer reaches the window', window_under_pointer(display, xid))
        chrome_and_focus = ('return [document.documentElement.hasAttribute("data-click-through"),'
                            ' document.activeElement?.id]')
        check('the chrome is back and the board canvas has the focus',
              wait_for(lambda: host.run(chrome_and_focus) == [False, 'board']), host.run(chrome_and_focus))
        grabber = Grabber(display, '<Ctrl><Alt>i')
        check('after leaving another client can grab the hotkey', grabber.answer == 'grabbed', grabber.answer)
        grabber.end()

        # Again, with Num Lock on for the leaving press.
        host.run('window.toastHistory = []; return null')
        host.activate()
        display.run('xdotool', 'key', '--clearmodifiers', 'ctrl+alt+i')
        host.wait_toast(ON_TOAST)
        check('entered again', wait_for(lambda: shape_of(display, xid) == 0))
        display.run('xdotool', 'key', 'Num_Lock')
        display.run('xdotool', 'key', 'ctrl+alt+i')
        display.run('xdotool', 'key', 'Num_Lock')
        check('with Num Lock on the hotkey leaves too', host.wait_toast(OFF_TOAST) == [ON_TOAST, OFF_TOAST],
              host.toasts())
        check('and the window takes the pointer again', wait_for(lambda: shape_of(display, xid) > 0))

        # Another program holds the hotkey and no tray can show: no way out, so no click-through.
        grabber = Grabber(display, '<Ctrl><Alt>i')
        host.run('window.toastHistory = []; return null')
        host.run('void __kolvex.windowShellToggle(); return null')
        taken = 'Click-through is unavailable — the exit hotkey is taken'
        check('a hotkey another client holds refuses click-through', host.wait_toast(taken) == [taken], host.toasts())
        check('and the window keeps taking the pointer, with its chrome',
              wait_for(lambda: host.shell_state().get('clickThrough') is False and shape_of(display, xid) > 0
                       and host.run('return document.documentElement.hasAttribute("data-click-through")') is False),
              (host.shell_state(), shape_of(display, xid)))
        grabber.end()
    finally:
        host.end()


def test_real_page_tray(display):
    """The board page with a tray host: the tray's entries reach the window
    they belong to, and Quit goes through the close guard."""
    tray = TrayHostProcess(display)
    grabber = Grabber(display, '<Ctrl><Alt>i')
    host = BoardHost(display, scratch_folder(), query='scene=basic.kolvex')
    try:
        check('the fake tray host owns the watcher name', tray.ready)
        xid = host.activate()
        host.record_toasts()
        host.run('void __kolvex.windowShellToggle(); return null')
        taken = 'Click-through on — Ctrl+Alt+I is taken; use the tray to exit'
        check('a taken hotkey with a tray says so', host.wait_toast(taken) == [taken], host.toasts())
        check('click-through is on', wait_for(lambda: shape_of(display, xid) == 0))
        items = wait_for(lambda: tray.items() or None)
        check('one tray icon, titled with the tooltip', isinstance(items, list) and len(items) == 1 and
              items[0]['title'] == TRAY_SPEC['tooltip'], items)
        tray.ask(op='click', item=0, label='Exit Click-Through')
        check('the tray\'s Exit leaves', host.wait_toast(OFF_TOAST) == [taken, OFF_TOAST], host.toasts())
        check('the window takes the pointer again', wait_for(lambda: shape_of(display, xid) > 0))
        check('the icon goes', wait_for(lambda: tray.items() == []), tray.items())
        grabber.end()

        # A changed board: Quit leaves click-through, then the guard asks.
        changed = host.run('const k = __kolvex; k.selectItems([k.sceneItemIDs()[0]]); k.command("delete");'
                           ' return k.isDirty()')
        check('a deleted picture changes the board', changed is True, changed)
        host.run('window.toastHistory = []; return null')
        host.run('void __kolvex.windowShellToggle(); return null')
        check('entered with the hotkey free', host.wait_toast(ON_TOAST) == [ON_TOAST], host.toasts())
        wait_for(lambda: tray.items() or None)
        tray.ask(op='click', item=0, label='Quit Kolvex')
        dialog = wait_for(lambda: host.run('return __kolvex.closeDialog()'), timeout=10)
        check('the tray\'s Quit over a changed board asks the close guard\'s question', dialog == CLOSE_DIALOG, dialog)
        check('having left click-through first', host.toasts() == [ON_TOAST, OFF_TOAST]
              and shape_of(display, xid) > 0, (host.toasts(), shape_of(display, xid)))
        grabber = Grabber(display, '<Ctrl><Alt>i')
        check('and freed the hotkey', grabber.answer == 'grabbed', grabber.answer)
        grabber.end()
        clicked = host.run('return __kolvex.closeDialogClick("cancel")')
        check('Cancel keeps the window', wait_for(lambda: host.run('return __kolvex.closeDialog()') is None)
              and host.process.poll() is None, (clicked, host.run('return __kolvex.closeDialog()')))

        # Two windows, each in click-through: each Exit reaches its own.
        host.run('__kolvex.command("newWindow"); return null')
        def second_label():
            for window in host.request({'op': 'windows'}).get('ok') or []:
                if window.get('label', '').startswith('kolvex-') and window.get('xid'):
                    return window['label']
            return None
        other = wait_for(second_label, timeout=30)
        check('a second board window opens', other is not None)
        wait_for(lambda: host.run('return window.__kolvexReady === true', other) is True, timeout=60)
        for label in ('main', other):
            host.run(RECORD_TOASTS, label)
            host.run('void __kolvex.windowShellToggle(); return null', label)
        check('the first window holds the hotkey', host.wait_toast(ON_TOAST) == [ON_TOAST], host.toasts())
        check('the second is told the hotkey is taken', host.wait_toast(taken, other) == [taken], host.toasts(other))
        items = wait_for(lambda: (lambda found: found if len(found or []) == 2 else None)(tray.items()))
        ids = sorted(item['id'] for item in items or [])
        check('two icons, one for each window', ids == sorted(['kolvex_click_through_main',
                                                               'kolvex_click_through_' + other.replace('-', '_2D')]),
              (ids, tray.items()))
        tray.ask(op='click', item='kolvex_click_through_' + other.replace('-', '_2D'), label='Exit Click-Through')
        check('the second window\'s Exit leaves the second window',
              host.wait_toast(OFF_TOAST, other) == [taken, OFF_TOAST], host.toasts(other))
        check('and leaves the first in click-through', host.shell_state().get('clickThrough') is True
              and shape_of(display, xid) == 0 and host.toasts() == [ON_TOAST], (host.shell_state(), host.toasts()))
        tray.ask(op='click', item='kolvex_click_through_main', label='Exit Click-Through')
        check('the first window\'s Exit leaves the first', host.wait_toast(OFF_TOAST) == [ON_TOAST, OFF_TOAST],
              host.toasts())
        check('no icon is left', wait_for(lambda: tray.items() == []), tray.items())
    finally:
        tray.kill()
        if grabber.process.poll() is None:
            grabber.end()
        host.end()


def test_real_page_gesture(display):
    """A drag of the board window's edge tells the board view while it lasts."""
    host = BoardHost(display, scratch_folder())
    try:
        xid = host.xid()
        wait_for(lambda: window_geometry(display, xid)[0] >= 0)
        x, y, width, height = window_geometry(display, xid)
        active = 'return __kolvex.view.resizeGestureActive'
        check('no gesture at rest', host.run(active) is False)
        press_and_move(display, (x + width - 2, y + height // 2), (x + width + 78, y + height // 2 + 10))
        check('mid-drag of the edge the board view knows a resize is on', wait_for(lambda: host.run(active) is True),
              host.run(active))
        display.run('xdotool', 'mouseup', '1')
        check('and knows it ended once the button is up', wait_for(lambda: host.run(active) is False),
              host.run(active))
        check('the window was resized', wait_for(lambda: window_geometry(display, xid)[2] > width),
              window_geometry(display, xid))
    finally:
        host.end()


def main():
    if not os.access(HOST, os.X_OK):
        print(f'shell e2e: no test build at {HOST}')
        return 1
    if not os.environ.get('DBUS_SESSION_BUS_ADDRESS'):
        print('shell e2e: run under dbus-run-session')
        return 1
    if not os.access(RELEASE_HOST, os.X_OK):
        print(f'shell e2e: no release build at {RELEASE_HOST}')
        return 1
    tests = [test_without_tray_host, test_with_tray_host, test_dead_page, test_gestures, test_real_page_hotkey,
             test_real_page_tray, test_real_page_gesture, test_window_style_and_size]
    chosen = sys.argv[3:]
    display = Display()
    return e2e_support.run_tests([test for test in tests if not chosen or test.__name__ in chosen], display,
                                 cleanup=scratch)


if __name__ == '__main__':
    sys.exit(main())

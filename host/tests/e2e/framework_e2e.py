#!/usr/bin/python3
"""End-to-end checks of the host's framework layer on the real program under
Xvfb with openbox: start-up and reveal, the page channel and command
dispatch, raw bytes, events, the title bar, close interception, navigation
rules and a dead web process.

Usage: framework_e2e.py <path to the test build's kolvex>
Drives the host through its test control (KOLVEX_TEST_CONTROL=stdio, see
host/src/gtk/test_hooks.hpp) and the page's channel; reads the X side with
xprop and xwininfo."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import Display, TestControl, check, failures, wait_for

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'


# Page-side helpers, defined in the page by every eval that needs them.
PAGE_HELPERS = '''
const channel = window.__kolvexHostChannel;
const call = async (kind, name, args) => JSON.parse(await channel.call(kind, name, args ?? {}));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// The host's answer, or "pending" while a task is still running after a while.
const answerWithin = (promise, ms) => Promise.race([promise, sleep(ms).then(() => 'pending')]);
'''


class Host(TestControl):
    """One run of the host, showing the probe page unless told otherwise."""

    def __init__(self, display, data_home, page='__test/probe.html', query=None, reveal_ms=None):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio')
        if reveal_ms is not None:
            env['KOLVEX_TEST_REVEAL_MS'] = str(reveal_ms)
        if page:
            env['KOLVEX_TEST_PAGE'] = page
        if query:
            env['KOLVEX_TEST_QUERY'] = query
        self.started = time.monotonic()
        self.process = subprocess.Popen([HOST], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.environ.get("KOLVEX_E2E_STDERR", os.devnull), "w"), text=True)
        self.next_id = 1

    def request(self, message, timeout=15):
        return self.receive(self.send(message), timeout)

    def eval(self, script, helpers=True):
        answer = self.request({'op': 'eval', 'script': (PAGE_HELPERS if helpers else '') + script})
        return answer.get('ok', {'eval error': answer.get('error')})

    def window(self, label='main'):
        for window in self.request({'op': 'windows'}).get('ok') or []:
            if window.get('label') == label:
                return window
        return None

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


def wait_for_page(host):
    return wait_for(lambda: host.eval('return typeof window.probe', helpers=False) == 'object', timeout=20)


def test_start_and_reveal(display, host):
    first = host.window()
    answered_at = time.monotonic()
    check('main exists hidden at start', first is not None and first['visible'] is False, first)
    check('main is frameless', first is not None and first['decorated'] is False, first)
    check('the probe page loads', wait_for_page(host))

    # The reveal runs on the host's timer, which a loaded machine delays: the
    # wait's limit only guards a hang, the time it took is printed.
    shown = wait_for(lambda: (host.window() or {}).get('visible'), timeout=30)
    elapsed = time.monotonic() - answered_at
    print(f'     main was revealed {elapsed:.2f} s after the first answer', flush=True)
    check('a page that never shows main is revealed by the host, not before about 1.2 s', shown and 1.2 <= elapsed,
          f'{elapsed:.2f} s')

    info = wait_for(lambda: (lambda w: w if w and w.get('xid') else None)(host.window()), timeout=5)
    xid = info and info['xid']
    geometry = display.run('xwininfo', '-id', str(xid)).stdout if xid else ''
    check('main maps at 900 x 600', 'Width: 900' in geometry and 'Height: 600' in geometry, geometry[-200:])
    hints = display.run('xprop', '-id', str(xid), '_MOTIF_WM_HINTS').stdout if xid else ''
    # Motif hints: flags, functions, decorations; decorations 0 means no frame.
    fields = [field.strip() for field in hints.split('=')[-1].split(',')] if '=' in hints else []
    check('main maps undecorated', len(fields) >= 3 and int(fields[2], 0) == 0, hints.strip())
    frames = display.run('xprop', '-id', str(xid), '_NET_FRAME_EXTENTS').stdout if xid else ''
    check('the window manager draws no frame', '0, 0, 0, 0' in frames, frames.strip())
    icon = display.run('xprop', '-id', str(xid), '_NET_WM_ICON').stdout if xid else ''
    check('main carries the embedded 32 x 32 taskbar icon', '32 x 32' in icon or '32, 32' in icon, icon[:80])
    # A board window shows its page's title to the window manager (the probe page's is "Probe").
    check('the window is titled by its page',
          wait_for(lambda: '"Probe"' in display.run('xprop', '-id', str(xid), '_NET_WM_NAME').stdout) if xid else False)


def geometry(display, xid):
    """The window's position and size on screen."""
    text = display.run('xwininfo', '-id', str(xid)).stdout
    values = {}
    for line in text.splitlines():
        if ':' in line:
            key, _, value = line.strip().partition(':')
            values[key] = value.strip()
    try:
        return (int(values['Absolute upper-left X']), int(values['Absolute upper-left Y']),
                int(values['Width']), int(values['Height']))
    except (KeyError, ValueError):
        return None


def drag(display, start, end):
    display.run('xdotool', 'mousemove', str(start[0]), str(start[1]))
    time.sleep(0.2)
    display.run('xdotool', 'mousedown', '1')
    time.sleep(0.3)
    for step in range(1, 11):
        display.run('xdotool', 'mousemove', str(start[0] + (end[0] - start[0]) * step // 10),
                    str(start[1] + (end[1] - start[1]) * step // 10))
        time.sleep(0.03)
    time.sleep(0.2)
    display.run('xdotool', 'mouseup', '1')
    time.sleep(0.4)


def test_window_actions(display, host):
    xid = (host.window() or {}).get('xid')
    before = geometry(display, xid)
    if not before:
        check('the window has a geometry', False, before)
        return
    x, y, width, height = before
    drag(display, (x + 300, y + 18), (x + 380, y + 78))
    moved = geometry(display, xid)
    check('dragging the drag region moves the window', moved and (moved[0] - x, moved[1] - y) == (80, 60),
          (before, moved))
    x, y, width, height = moved
    drag(display, (x + width - 2, y + height // 2), (x + width + 98, y + height // 2))
    resized = geometry(display, xid)
    check('dragging the right edge resizes the frameless window',
          resized and resized[2] == width + 100 and resized[3] == height, (moved, resized))

    def is_maximized():
        return 'MAXIMIZED_VERT' in display.run('xprop', '-id', str(xid), '_NET_WM_STATE').stdout
    host.eval('''
        const button = document.querySelector('[data-window-control=maximize]');
        button.click();
        await sleep(50);
        button.click();
        return null;''')
    check('maximize acts once for two quick clicks', wait_for(is_maximized, timeout=3) and
          (time.sleep(0.5) or is_maximized()))
    host.eval("document.querySelector('[data-window-control=maximize]').click(); return null;", helpers=False)
    check('a later click restores the window', wait_for(lambda: not is_maximized(), timeout=3))
    # The page hears of the X state change a moment after it: wait for it.
    def maximize_label():
        return host.eval("return document.querySelector('[data-window-control=maximize]').getAttribute('aria-label')",
                         helpers=False)
    check('the maximize button reads Maximize again', wait_for(lambda: maximize_label() == 'Maximize', timeout=5),
          maximize_label())
    host.eval("await call('command', 'window_set_size', { width: 900, height: 600 }); return null;")


def test_title_bar(host):
    bar = host.eval('''
        const buttons = [...document.querySelectorAll('[data-window-controls] [data-window-control]')];
        return { kinds: buttons.map((b) => b.getAttribute('data-window-control')),
                 sizes: buttons.map((b) => { const r = b.getBoundingClientRect(); return [r.width, r.height]; }),
                 width: getComputedStyle(document.documentElement).getPropertyValue('--window-controls-width').trim() };''')
    check('the title bar has minimize, maximize and close',
          bar.get('kinds') == ['minimize', 'maximize', 'close'], bar)
    check('each window button is 38 x 36', bar.get('sizes') == [[38, 36]] * 3, bar)
    check('the controls width is published', bar.get('width') == '114px', bar)


ALL_COMMANDS = ['window_show', 'window_center', 'window_set_size', 'window_save_size', 'window_saved_size',
                'window_current_size', 'window_is_fullscreen', 'window_set_opacity', 'window_set_always_on_top',
                'window_set_click_through', 'window_show_tray', 'window_hide_tray', 'rotation_shift_state',
                'clipboard_has_image', 'download_dropped_image', 'window_register_hotkey',
                'window_unregister_hotkey', 'open_kolvex_link', 'check_for_updates']


def test_commands(host):
    answers = host.eval('''
        const names = %s;
        const answers = {};
        // Arguments that fail to read keep the bodies from acting; the
        // commands without keys are harmless queries here.
        for (const name of names) answers[name] = await answerWithin(call('command', name, {}), 1500);
        return answers;''' % json.dumps(ALL_COMMANDS))
    undispatched = [name for name in ALL_COMMANDS
                    if 'not found' in json.dumps(answers.get(name)) or name not in answers]
    check('every one of the 19 commands is dispatched', not undispatched, undispatched or answers)

    cases = host.eval('''
        return {
          caseDiffers: await call('command', 'Window_Show'),
          missingHeight: await call('command', 'window_set_size', { width: 1000 }),
          stringOpacity: await call('command', 'window_set_opacity', { value: '0.5' }),
          numberForBoolean: await call('command', 'window_set_click_through', { value: 1 }),
          missingUrl: await answerWithin(call('command', 'download_dropped_image', {}), 3000),
        };''')
    check('a name differing in case is not found', cases.get('caseDiffers') == {'error': 'Command Window_Show not found'},
          cases.get('caseDiffers'))
    check('a missing key is named in the invalid-args text', cases.get('missingHeight') == {
        'error': 'invalid args `height` for command `window_set_size`: '
                 'command window_set_size missing required key height'}, cases.get('missingHeight'))
    check('a mistyped value is an invalid type',
          str(cases.get('stringOpacity', {}).get('error', '')).startswith(
              'invalid args `value` for command `window_set_opacity`: invalid type: '), cases.get('stringOpacity'))
    check('1 is no boolean', str(cases.get('numberForBoolean', {}).get('error', '')).startswith(
        'invalid args `value` for command `window_set_click_through`: invalid type: '), cases.get('numberForBoolean'))
    check('a task command reads its arguments on its worker', cases.get('missingUrl') == {
        'error': 'invalid args `url` for command `download_dropped_image`: '
                 'command download_dropped_image missing required key url'}, cases.get('missingUrl'))


def test_bytes(host):
    result = host.eval('''
        const reply = await call('command', 'test_bytes', { size: 70000 });
        const first = await fetch('/__host/bytes/' + reply.bytes);
        const bytes = new Uint8Array(await first.arrayBuffer());
        const again = await fetch('/__host/bytes/' + reply.bytes);
        const upload = await fetch('/__host/upload', { method: 'POST', body: new Uint8Array([5, 6, 7, 250]) });
        const { token } = await upload.json();
        return { keys: Object.keys(reply), length: bytes.length,
                 pattern: bytes.every((b, i) => b === i % 256), again: again.status,
                 uploaded: await call('command', 'test_upload_info', { token }) };''')
    check('a raw-bytes answer arrives as the exact bytes',
          result.get('keys') == ['bytes'] and result.get('length') == 70000 and result.get('pattern') is True, result)
    check('answer bytes are fetched once', result.get('again') == 404, result)
    check('bytes posted by the page reach the host',
          result.get('uploaded') == {'ok': {'size': 4, 'sum': 268}}, result)


def test_hostile_calls(host):
    """Any script in the page can post these; each is refused and the host
    goes on answering."""
    result = host.eval('''
        const depth = 12000;
        const text = '{"kind":"command","name":"window_show","args":{"x":' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
        const deep = JSON.parse(await window.webkit.messageHandlers.kolvexHost.postMessage(text));
        const after = await call('command', 'window_is_fullscreen');
        return { deep, after };''')
    check('a call nested 12,000 levels deep is refused',
          result.get('deep') == {'error': 'refused: the call\'s arguments nest deeper than 64 levels'}, result)
    check('the host answers the next call', result.get('after') == {'ok': False}, result)
    check('the host process is still running', host.process.poll() is None)

    # A call of 100 MB is refused before it is parsed; the host's main loop
    # (which serves the test control's requests) keeps answering meanwhile.
    host.eval('''
        const text = '{"kind":"command","name":"' + 'x'.repeat(100000000) + '","args":{}}';
        window.hugeAnswer = null;
        window.webkit.messageHandlers.kolvexHost.postMessage(text).then((answer) => { window.hugeAnswer = answer; });
        return null;''', helpers=False)
    started = last = time.monotonic()
    longest_gap = 0.0
    answer = None
    while time.monotonic() - started < 120:
        host.request({'op': 'windows'}, timeout=120)
        now = time.monotonic()
        longest_gap = max(longest_gap, now - last)
        last = now
        answer = host.eval('return window.hugeAnswer', helpers=False)
        if isinstance(answer, str):
            break
        time.sleep(0.05)
    print(f'  a 100 MB call: answered after {time.monotonic() - started:.2f} s, '
          f'longest main-loop heartbeat gap {longest_gap:.2f} s')
    check('a 100 MB call is refused with its size',
          isinstance(answer, str) and json.loads(answer) == {
              'error': 'refused: the call is 100.0 MB, over the limit of 4 MiB for one call'},
          str(answer)[:200])
    check('the main loop answers within 2 s throughout a 100 MB call', longest_gap < 2.0, longest_gap)

    names = host.eval('''
        const unknown = await call('command', 'y'.repeat(1000000));
        const label = await call('framework', 'window.show', { label: 'z'.repeat(1000000) });
        return { unknown, label };''')
    check('an unknown name of a million characters comes back as a short prefix',
          names.get('unknown') == {'error': 'Command ' + 'y' * 64 + '… not found'}, str(names)[:300])
    check('an unknown window label of a million characters comes back as a short prefix',
          names.get('label') == {'error': 'window not found: ' + 'z' * 64 + '…'}, str(names)[:300])


def test_events(host):
    host.eval('''
        window.seen = [];
        channel.listen('resize-gesture-start', (m) => seen.push([m.event, m.payload]));
        channel.listen('kolvex:settings-changed', (m) => seen.push([m.event, m.source]));
        return null;''')
    host.request({'op': 'emit', 'event': 'resize-gesture-start', 'payload': None, 'label': 'main'})
    host.request({'op': 'emit', 'event': 'resize-gesture-start', 'payload': None, 'label': 'elsewhere'})
    host.eval("await call('framework', 'event.emit', { event: 'kolvex:settings-changed' }); return null;")
    seen = wait_for(lambda: (lambda s: s if isinstance(s, list) and len(s) >= 2 else None)(
        host.eval('return window.seen', helpers=False)), timeout=3)
    check('an event sent by the host reaches the page, and only its target',
          seen == [['resize-gesture-start', None], ['kolvex:settings-changed', 'main']], seen)
    refused = host.eval("return await call('framework', 'event.emit', { event: 'bad name<script>' })")
    check('event names are checked', 'error' in refused, refused)


def test_navigation(host):
    result = host.eval('''
        location.href = 'https://example.com/';
        await sleep(400);
        const opened = window.open('https://example.com/');
        await sleep(200);
        const remote = await call('framework', 'window.create', { label: 'remote', options: { url: 'https://example.com/' } });
        return { href: location.href, opened: opened === null, windows: await call('framework', 'window.list'),
                 remote, alive: typeof window.probe };''')
    check('navigation to another address is refused',
          result.get('href') == 'kolvex://app/__test/probe.html' and result.get('alive') == 'object', result)
    check('window.open opens nothing', result.get('opened') is True and result.get('windows') == {'ok': ['main']},
          result)
    check('window creation takes app-relative addresses only', 'error' in (result.get('remote') or {}), result)

    created = host.eval('''
        const made = await call('framework', 'window.create', { label: 'panel-main-about',
          options: { url: '__test/probe.html?panel=about', width: 440, height: 164, decorations: true,
                     parent: 'main', visible: true } });
        const again = await call('framework', 'window.create', { label: 'panel-main-about', options: {} });
        const list = await call('framework', 'window.list');
        await call('framework', 'window.close', { label: 'panel-main-about' });
        await sleep(300);
        return { made, again, list, after: await call('framework', 'window.list') };''')
    check('the page creates, lists and closes further windows',
          created.get('made') == {'ok': None} and created.get('list') == {'ok': ['main', 'panel-main-about']}
          and created.get('after') == {'ok': ['main']}, created)
    check('a label in use is refused', 'error' in (created.get('again') or {}), created)


def test_reloaded_page(host):
    """A page that held the close and then reloaded no longer holds it."""
    panel = 'panel-main-reload'
    made = host.eval('''
        return await call('framework', 'window.create', { label: '%s',
          options: { url: '__test/probe.html', width: 400, height: 300, visible: true } });''' % panel)
    in_panel = lambda script: host.request({'op': 'eval', 'label': panel, 'script': PAGE_HELPERS + script}).get('ok')
    ready = wait_for(lambda: in_panel('return typeof window.probe') == 'object', timeout=20)
    held = in_panel("return await call('framework', 'window.setCloseIntercept', { value: true });")
    in_panel('setTimeout(() => location.reload(), 50); return null;')
    time.sleep(0.3)
    reloaded = wait_for(lambda: in_panel('return typeof window.probe') == 'object', timeout=20)
    # Holding it again after the reload works as before.
    in_panel('''
        window.closeRequests = 0;
        channel.listen('framework:close-requested', () => { closeRequests += 1; });
        await call('framework', 'window.setCloseIntercept', { value: true });
        return null;''')
    host.request({'op': 'close', 'label': panel})
    requests = wait_for(lambda: in_panel('return window.closeRequests'), timeout=3)
    check('a reloaded page that listens again decides on its close',
          made == {'ok': None} and ready and held == {'ok': None} and reloaded and requests == 1
          and host.window(panel) is not None, (made, ready, held, reloaded, requests))
    in_panel('setTimeout(() => location.reload(), 50); return null;')
    time.sleep(0.3)
    wait_for(lambda: in_panel('return typeof window.probe') == 'object', timeout=20)
    host.request({'op': 'close', 'label': panel})
    closed = wait_for(lambda: host.window(panel) is None, timeout=5)
    check('a reloaded page that does not listen lets its window close', closed)


def test_close_interception(host):
    host.eval('''
        window.closeRequests = 0;
        window.allowClose = false;
        channel.listen('framework:close-requested', () => {
          closeRequests += 1;
          if (allowClose) call('framework', 'window.destroy');
        });
        await call('framework', 'window.setCloseIntercept', { value: true });
        return null;''')
    host.request({'op': 'close', 'label': 'main'})
    host.eval("document.querySelector('[data-window-control=close]').click(); return null;")
    count = wait_for(lambda: (lambda n: n if n == 2 else None)(host.eval('return closeRequests', helpers=False)),
                     timeout=3)
    time.sleep(0.3)
    check('the system close and the close button both reach the page as close requests', count == 2, count)
    check('a cancelled close keeps the window', host.process.poll() is None and (host.window() or {}).get('visible'))
    host.eval('allowClose = true; return null;', helpers=False)
    host.request({'op': 'close', 'label': 'main'})
    check('an allowed close ends the process with 0', host.wait_exit() == 0)


def test_hidden_page(host):
    """Before its window is shown (the reveal held back), the page is already live at its real size."""
    check('the probe page loads while hidden', wait_for_page(host))
    before = host.eval('''
        window.loadedOnce = true;
        const frames = probe.frames;
        // Waits for three frames, up to 8 s: a loaded machine (other test
        // runs beside this one) may give a hidden page only a few a second.
        for (let waited = 0; probe.frames - frames < 3 && waited < 8000; waited += 100) await sleep(100);
        return { visible: await call('framework', 'window.isVisible'), gained: probe.frames - frames,
                 firstSize: probe.firstSize, inner: [innerWidth, innerHeight] };''')
    hidden = before.get('visible') == {'ok': False}
    check('before it is shown, the page sees a 900 x 600 viewport',
          hidden and before.get('firstSize') == [900, 600] and before.get('inner') == [900, 600], before)
    check('before it is shown, the page gets animation frames', hidden and before.get('gained', 0) >= 3, before)
    host.eval("await call('framework', 'window.show'); return null;")
    check('the page shows its window', wait_for(lambda: (host.window() or {}).get('xid'), timeout=5))
    check('showing the window keeps the live page', host.eval('return window.loadedOnce', helpers=False) is True)
    after = host.eval('const frames = probe.frames; '
                      'for (let waited = 0; probe.frames - frames < 3 && waited < 8000; waited += 100) await sleep(100); '
                      'return probe.frames - frames;')
    check('the shown page still gets animation frames', isinstance(after, int) and after >= 3, after)


def test_dead_page(display, data_home):
    host = Host(display, data_home, reveal_ms=60000)
    try:
        test_hidden_page(host)
        host.eval("await call('framework', 'window.setCloseIntercept', { value: true }); return null;")
        host.request({'op': 'kill', 'label': 'main'})
        wait_for(lambda: (host.window() or {}).get('pageAlive') is False, timeout=5)
        host.request({'op': 'close', 'label': 'main'})
        check('after the web process is killed the window can still be closed', host.wait_exit() == 0)
    finally:
        host.end()


def test_real_page(display, data_home):
    host = Host(display, data_home, page=None, query='chrome=1')
    try:
        ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready')",
                                           helpers=False) == 'true', timeout=20)
        check('the embedded page starts under its content-security policy', ready)
        state = host.eval('''
            return { href: location.href, secure: isSecureContext, stored: localStorage.getItem('kolvex-e2e'),
                     buttons: document.querySelectorAll('[data-window-controls] [data-window-control]').length,
                     inline: await fetch('/index.html').then((r) => r.headers.get('content-security-policy')),
                     missing: await fetch('/no/such/file.js').then((r) => r.status) };''')
        check('the page is a secure context on our scheme, with the start query of the test build',
              state.get('href') == 'kolvex://app/index.html?chrome=1' and state.get('secure') is True, state)
        shot = os.path.join(data_home, 'shot.png')
        snapshot = host.request({'op': 'snapshot', 'label': 'main', 'path': shot})
        with open(shot, 'rb') if os.path.exists(shot) else open(os.devnull, 'rb') as png:
            signature = png.read(8)
        check('the test build snapshots the page to PNG',
              snapshot.get('ok') == [900, 600] and signature == b'\x89PNG\r\n\x1a\n', snapshot)
        check("the page's slot gets the window buttons", state.get('buttons') == 3, state)
        check('local storage is kept in the application data folder', state.get('stored') == 'kept', state)
        check("script-src allows only the app's own scripts", "script-src 'self'" in str(state.get('inline')), state)
        check('unknown paths are 404', state.get('missing') == 404, state)
    finally:
        host.request({'op': 'close', 'label': 'main'})
        host.wait_exit(5)
        host.end()


def test_no_display():
    env = {key: value for key, value in os.environ.items() if key not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    result = subprocess.run([HOST], env=env, capture_output=True, text=True, timeout=30)
    check('without a display the host stops with 101 and says why',
          result.returncode == 101 and 'error while running Kolvex' in result.stderr,
          (result.returncode, result.stderr[-200:]))


def main():
    if not os.access(HOST, os.X_OK):
        print(f'framework e2e: no test build at {HOST}')
        return 1
    test_no_display()
    display = Display()
    data_home = tempfile.mkdtemp(prefix='kolvex-e2e-')
    try:
        host = Host(display, data_home)
        try:
            test_start_and_reveal(display, host)
            test_title_bar(host)
            test_window_actions(display, host)
            test_commands(host)
            test_bytes(host)
            test_hostile_calls(host)
            test_events(host)
            test_navigation(host)
            test_reloaded_page(host)
            host.eval("localStorage.setItem('kolvex-e2e', 'kept'); return null;", helpers=False)
            test_close_interception(host)
        finally:
            host.end()
        test_dead_page(display, data_home)
        test_real_page(display, data_home)
    finally:
        display.close()
        shutil.rmtree(data_home, ignore_errors=True)
    print(f'framework e2e: {len(failures)} failed' if failures else 'framework e2e: all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

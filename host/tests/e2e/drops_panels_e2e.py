#!/usr/bin/python3
"""End-to-end checks of desktop drops and panel windows on the real program
under Xvfb with openbox: files and folders dragged from a GTK drag source
(drag_source.py) with xdotool reach the page as paths it may read and
nothing more; a browser-shaped drag reaches the page whole; a panel window
opens owned by "main", closes on Escape and shares storage and events.

Usage: drops_panels_e2e.py <path to the test build's kolvex>"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_support import Display, check, failures, wait_for
from framework_e2e import HOST, PAGE_HELPERS, Host, geometry, wait_for_page

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'drag_source.py')
SOURCE_CENTRE = (1100 + 80, 40 + 60)

# The page records each drop: where it fell, what the drag data held, and
# the paths the host took from it (asked for inside the drop, as the
# importer does).
LISTEN_FOR_DROPS = '''
window.drops = [];
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  const data = event.dataTransfer;
  const drop = { x: event.clientX, y: event.clientY, files: data.files.length,
                 uris: data.getData('text/uri-list'), html: data.getData('text/html'), text: data.getData('text/plain') };
  if (window.skipPaths) { window.drops.push(drop); return; }
  call('framework', 'drop.takePaths').then((answer) => { drop.paths = answer.ok ?? answer; window.drops.push(drop); });
});
return null;'''


def drag_from_source(display, offer, end, release_at=None):
    """Drags from a fresh drag source to `end` and releases there (or at
    `release_at`, after passing over `end`)."""
    source = subprocess.Popen(['/usr/bin/python3', SOURCE, json.dumps(offer)], env=display.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if source.stdout.readline().strip() != 'ready':
            return False
        time.sleep(0.3)
        start = SOURCE_CENTRE
        display.run('xdotool', 'mousemove', str(start[0]), str(start[1]))
        time.sleep(0.2)
        display.run('xdotool', 'mousedown', '1')
        time.sleep(0.2)
        path = [end] if release_at is None else [end, release_at]
        at = start
        for target in path:
            for step in range(1, 21):
                display.run('xdotool', 'mousemove', str(at[0] + (target[0] - at[0]) * step // 20),
                            str(at[1] + (target[1] - at[1]) * step // 20))
                time.sleep(0.03)
            at = target
            time.sleep(0.4)
        display.run('xdotool', 'mouseup', '1')
        time.sleep(0.8)
        return True
    finally:
        source.terminate()
        source.wait(5)


def make_files(root):
    pics = os.path.join(root, 'pics')
    os.makedirs(os.path.join(pics, 'sub'))
    for path in ('a.png', 'b.png', 'sibling.png', 'pics/c.png', 'pics/notes.txt', 'pics/sub/e.png'):
        with open(os.path.join(root, path), 'wb') as file:
            file.write(b'\x89PNG' + path.encode())
    os.symlink(os.path.join(root, 'sibling.png'), os.path.join(pics, 'link.png'))
    return {name: os.path.join(root, name) for name in ('a.png', 'b.png', 'sibling.png', 'pics')}


def eval_in(host, label, script):
    return host.request({'op': 'eval', 'label': label, 'script': PAGE_HELPERS + script}).get('ok')


def fs(host, operation, path, extra=''):
    return host.eval('''
        const answer = await call('framework', %s, { path: %s %s });
        if ('error' in answer) return { error: answer.error };
        return { ok: 'bytes' in answer ? 'bytes' : answer.ok };''' % (
        json.dumps(operation), json.dumps(path), extra))


def test_file_drops(display, host, root):
    files = make_files(root)
    host.eval(LISTEN_FOR_DROPS)
    x, y, _width, _height = geometry(display, host.window()['xid'])

    # A drag that passes over the window and is released elsewhere grants nothing.
    drag_from_source(display, {'uris': ['file://' + files['sibling.png']]}, (x + 200, y + 200),
                     release_at=SOURCE_CENTRE)
    check('a drag that only passed over is no drop', host.eval('return window.drops.length') == 0)
    check('the paths of a drag that left are not readable', 'error' in fs(host, 'fs.readFile', files['sibling.png']))

    dropped = [files['a.png'], files['b.png'], files['pics']]
    drag_from_source(display, {'uris': ['file://' + path for path in dropped]}, (x + 300, y + 250))
    drops = wait_for(lambda: (lambda d: d if d else None)(host.eval('return window.drops')), timeout=5) or []
    drop = drops[0] if drops else {}
    check('a desktop drop reaches the page with its paths', drop.get('paths') == dropped, drops)
    check('the drop falls where the mouse let go, in CSS pixels',
          abs(drop.get('x', -99) - 300) <= 2 and abs(drop.get('y', -99) - 250) <= 2, drop)
    check('the web view gives the page no files of its own', drop.get('files') == 0, drop)

    reads = {
        'a dropped file': fs(host, 'fs.readFile', files['a.png']),
        'a picture directly in a dropped folder': fs(host, 'fs.readFile', files['pics'] + '/c.png'),
    }
    for name, answer in reads.items():
        check(f'{name} can be read', 'ok' in answer, answer)
    listing = fs(host, 'fs.readDir', files['pics'])
    check('a dropped folder can be listed',
          sorted(entry['name'] for entry in listing.get('ok') or []) == ['c.png', 'link.png', 'notes.txt', 'sub'],
          listing)
    upload = "bytes: await fetch('/__host/upload', { method: 'POST', body: new Uint8Array([1]) }).then((r) => r.json()).then((j) => j.token)"
    refusals = {
        'a sibling of a dropped file': fs(host, 'fs.readFile', files['sibling.png']),
        'a file in a subfolder of a dropped folder': fs(host, 'fs.readFile', files['pics'] + '/sub/e.png'),
        'a link in a dropped folder': fs(host, 'fs.readFile', files['pics'] + '/link.png'),
        'a write to a dropped file': fs(host, 'fs.writeFile', files['a.png'], ', ' + upload),
        'a new file in a dropped folder': fs(host, 'fs.writeFile', files['pics'] + '/new.png', ', ' + upload),
    }
    for name, answer in refusals.items():
        check(f'{name} is refused', 'error' in answer, answer)
    check('a refused write leaves the file alone', open(files['a.png'], 'rb').read() == b'\x89PNGa.png')
    check('nothing was created in the dropped folder', not os.path.exists(files['pics'] + '/new.png'))
    again = host.eval("return await call('framework', 'drop.takePaths')")
    check('the paths are given out once', again.get('ok') == [], again)


def test_browser_drag(display, host, root):
    x, y, _width, _height = geometry(display, host.window()['xid'])
    # A desktop drop whose paths nobody takes must not come with the next drop.
    host.eval('window.drops = []; window.skipPaths = true; return null;', helpers=False)
    drag_from_source(display, {'uris': ['file://' + os.path.join(root, 'b.png')]}, (x + 300, y + 250))
    host.eval('window.drops = []; window.skipPaths = false; return null;', helpers=False)
    url = 'https://pictures.example/cat.png'
    html = f'<a href="https://pictures.example/page"><img src="{url}"></a>'
    drag_from_source(display, {'uris': [url], 'html': html, 'text': url}, (x + 400, y + 300))
    drops = wait_for(lambda: (lambda d: d if d else None)(host.eval('return window.drops')), timeout=5) or []
    drop = drops[0] if drops else {}
    check('a browser-shaped drag reaches the page whole',
          drop.get('uris', '').strip() == url and url in drop.get('html', '') and drop.get('text') == url, drop)
    check('a browser drag carries no host paths', drop.get('paths') == [], drop)


PANEL_OPTIONS = {
    'url': '/index.html?panel=settings&owner=main', 'title': 'Settings', 'width': 420, 'height': 324,
    'resizable': False, 'minimizable': False, 'maximizable': False, 'closable': True, 'decorations': True,
    'center': True, 'focus': True, 'visible': True, 'skipTaskbar': True, 'theme': 'dark',
    'backgroundColor': '#27272b', 'parent': 'main',
}


# What the main window holds of the settings and key bindings.
MAIN_STATE = '''
    const k = window.__kolvex;
    return { keepAspect: k.settingsSnapshot().keepAspectRatio, viewKeepsAspect: k.view.keepAspectRatio,
             pan: k.view.panGesture, lock: k.shortcutBinding('lockBoard'), locked: k.commandState('lockBoard'),
             menuLock: k.menuSnapshot().flatMap((c) => c.items).find((i) => i.id === 'lockBoard')?.accelerator ?? null };'''


def check_panel_changes_reach_main(display, host):
    """A setting and key bindings that a panel window writes to storage and
    broadcasts are read again by the main window and applied to it. Each
    window's page runs in its own web process, and the broadcast may reach
    main before the write does."""
    state = lambda: host.eval(MAIN_STATE, helpers=False)
    before = state()
    check('main starts with the default aspect setting, pan gesture, Lock Board key and menu row',
          before == {'keepAspect': False, 'viewKeepsAspect': False, 'pan': 'space', 'lock': 'cmd+l', 'locked': False,
                     'menuLock': 'Ctrl+L'},
          before)

    eval_in(host, 'panel-main-settings', '''
        localStorage.setItem('keepAspectRatio', 'true');
        await call('framework', 'event.emit', { event: 'kolvex:settings-changed', payload: null });
        return null;''')
    expected = dict(before, keepAspect=True, viewKeepsAspect=True)
    check("a setting changed in a panel reaches main's store and board view",
          wait_for(lambda: state() == expected, timeout=5), state())

    # The broadcast goes out first here, so main normally hears it before the writes arrive.
    eval_in(host, 'panel-main-settings', '''
        await call('framework', 'event.emit', { event: 'kolvex:shortcuts-changed', payload: null });
        localStorage.setItem('gestureOverrides', JSON.stringify({ gesturePan: 'x' }));
        localStorage.setItem('shortcutOverrides', JSON.stringify({ lockBoard: 'cmd+shift+l' }));
        return null;''')
    expected = dict(expected, pan='x', lock='cmd+shift+l', menuLock='Ctrl+Shift+L')
    check("key bindings changed in a panel reach main's store, its pan gesture and its menu",
          wait_for(lambda: state() == expected, timeout=5), state())

    # Lock Board needs something on the board.
    host.eval('const v = window.__kolvex.view; v.addNote(); v.noteTextDidChangeForTesting("card"); '
              'v.commitNoteEditing(); return null', helpers=False)
    main_xid = (host.window() or {}).get('xid')
    if main_xid:
        display.run('xdotool', 'windowactivate', '--sync', str(main_xid))
        time.sleep(0.3)
        display.run('xdotool', 'key', 'ctrl+shift+l')
    locked = wait_for(lambda: state().get('locked') is True, timeout=3)
    check("main's keys follow the new binding: Ctrl+Shift+L locks the board", locked, state())


def test_panel_window(display, data_home):
    host = Host(display, data_home, page=None)
    try:
        check('the board page starts', wait_for(
            lambda: host.eval("return document.documentElement.getAttribute('data-ready')", helpers=False) == 'true',
            timeout=20))
        host.eval('''
            window.heard = [];
            channel.listen('kolvex:settings-changed', (message) => window.heard.push(message.source));
            return await call('framework', 'window.create', { label: 'panel-main-settings', options: %s });''' %
                  json.dumps(PANEL_OPTIONS))
        panel = wait_for(lambda: (lambda w: w if w and w.get('xid') and w.get('visible') else None)(
            host.window('panel-main-settings')), timeout=10) or {}
        state = wait_for(lambda: (lambda s: s if isinstance(s, dict) and s.get('panel') else None)(eval_in(
            host, 'panel-main-settings', '''
            return { panel: document.documentElement.getAttribute('data-panel'), title: document.title,
                     hasShell: !!document.getElementById('app-shell'),
                     dialog: !!document.querySelector('[data-testid=settings-window]') };''')), timeout=10) or {}
        check('the panel window starts its panel document',
              state == {'panel': 'settings', 'title': 'Settings', 'hasShell': False, 'dialog': True}, state)
        xid = panel.get('xid')
        check('the panel window is decorated', panel.get('decorated') is True, panel)
        size = geometry(display, xid) if xid else None
        check('the panel window is 420 x 324', size is not None and size[2:] == (420, 324), size)
        main_xid = wait_for(lambda: (host.window() or {}).get('xid'), timeout=8)
        transient = display.run('xprop', '-id', str(xid), 'WM_TRANSIENT_FOR').stdout if xid else ''
        check('the panel window is owned by main', hex(main_xid) in transient or str(main_xid) in transient,
              (transient, hex(main_xid)))
        states = display.run('xprop', '-id', str(xid), '_NET_WM_STATE').stdout if xid else ''
        check('the panel window is off the taskbar', '_NET_WM_STATE_SKIP_TASKBAR' in states, states)

        eval_in(host, 'panel-main-settings', '''
            localStorage.setItem('kolvex-panel-e2e', 'from the panel');
            await call('framework', 'event.emit', { event: 'kolvex:settings-changed', payload: null });
            return null;''')
        # Each window's page runs in its own web process; storage reaches the others shortly after.
        shared = wait_for(lambda: host.eval("return localStorage.getItem('kolvex-panel-e2e')", helpers=False),
                          timeout=5)
        check("the panel's local storage is read in main", shared == 'from the panel', shared)
        heard = wait_for(lambda: host.eval('return window.heard', helpers=False), timeout=3)
        check("the panel's broadcast reaches main", heard == ['panel-main-settings'], heard)
        check_panel_changes_reach_main(display, host)

        display.run('xdotool', 'windowactivate', '--sync', str(xid))
        time.sleep(0.3)
        display.run('xdotool', 'key', 'Escape')
        check('Escape closes the panel window',
              wait_for(lambda: host.window('panel-main-settings') is None, timeout=5))
        check('main stays open', host.window() is not None)
    finally:
        host.request({'op': 'close', 'label': 'main'})
        host.wait_exit(5)
        host.end()


def main():
    if not os.access(HOST, os.X_OK):
        print(f'drops and panels e2e: no test build at {HOST}')
        return 1
    display = Display()
    data_home = tempfile.mkdtemp(prefix='kolvex-e2e-')
    root = tempfile.mkdtemp(prefix='kolvex-drops-')
    try:
        host = Host(display, data_home, reveal_ms=0)
        try:
            wait_for_page(host)
            wait_for(lambda: (host.window() or {}).get('visible'), timeout=8)
            test_file_drops(display, host, root)
            test_browser_drag(display, host, root)
        finally:
            host.request({'op': 'close', 'label': 'main'})
            host.wait_exit(5)
            host.end()
        test_panel_window(display, data_home)
    finally:
        display.close()
        shutil.rmtree(data_home, ignore_errors=True)
        shutil.rmtree(root, ignore_errors=True)
    print(f'drops and panels e2e: {len(failures)} failed' if failures else 'drops and panels e2e: all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

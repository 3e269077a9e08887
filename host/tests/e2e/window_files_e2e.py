#!/usr/bin/env python3
"""End-to-end checks of the window commands, the window-size file and the
page's file access, on the real host under Xvfb with openbox.

Usage: window_files_e2e.py <path to the test build's kolvex> [test names to run]
Drives the host through its test control (KOLVEX_TEST_CONTROL=stdio) and the
page's host channel; reads the X side with xprop, XTest (xdotool), xclip and
the SHAPE extension (through ctypes)."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, TestControl, check, input_shape_rectangles, window_under_pointer

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
scratch = []


def scratch_folder():
    """A temporary folder removed when the run ends."""
    scratch.append(tempfile.mkdtemp(prefix='kolvex-e2e-'))
    return scratch[-1]


def wait_for(probe, timeout=5.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


class Host(TestControl):
    """One run of the host showing the quiet probe page."""

    def __init__(self, display, data_home, stderr=None):
        self.start_probe_page(HOST, display, data_home, stderr=stderr)

    def request(self, message):
        return self.receive(self.send(message))

    def start_call(self, name, args, kind='framework'):
        """Starts a call that waits on the user (a dialog); receive() its answer."""
        return self.send({'op': 'eval', 'script': f'return JSON.parse(await window.__kolvexHostChannel.call('
                          f'{json.dumps(kind)}, {json.dumps(name)}, {json.dumps(args)}))'})

    def eval(self, script):
        return self.request({'op': 'eval', 'script': script})

    def call(self, name, args=None, kind='command'):
        """The page's call; answers the envelope {"ok"} | {"bytes"} | {"error"}."""
        script = (f'return JSON.parse(await window.__kolvexHostChannel.call({json.dumps(kind)}, '
                  f'{json.dumps(name)}, {json.dumps(args or {})}))')
        answer = self.eval(script)
        return answer.get('ok', {'error': answer.get('error')})

    def raw_call(self, name, args=None):
        """The reply text itself, parsed here: an object handed back through the
        test hook's evaluation loses its key order on the way."""
        script = (f'return await window.__kolvexHostChannel.call("command", '
                  f'{json.dumps(name)}, {json.dumps(args or {})})')
        return json.loads(self.eval(script).get('ok') or 'null')

    def xid(self):
        def find():
            for window in self.request({'op': 'windows'}).get('ok') or []:
                if window.get('label') == 'main' and window.get('xid'):
                    return window['xid']
            return None
        return wait_for(find)

    def close_and_wait(self):
        self.request({'op': 'close', 'label': 'main'})
        try:
            return self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None


def xprop(display, xid, name):
    return display.run('xprop', '-id', str(xid), name).stdout.strip()


def test_window_size_file(display):
    data_home = scratch_folder()
    size_file = os.path.join(data_home, 'com.kolvex.app', 'window-size.json')
    host = Host(display, data_home)
    try:
        check('no saved size before the first save', host.call('window_saved_size') == {'ok': None})
        host.call('window_set_size', {'width': 100, 'height': 100})
        # The window system applies a size when it gets to it; on a busy machine that takes a while.
        check('window_set_size raises to 320 x 240',
              wait_for(lambda: host.call('window_current_size') == {'ok': {'width': 320, 'height': 240}}),
              host.call('window_current_size'))
        check('window_set_size answers null', host.call('window_set_size', {'width': 1000, 'height': 700}) == {'ok': None})
        wait_for(lambda: host.call('window_current_size') == {'ok': {'width': 1000, 'height': 700}})
        check('a close request ends the host with 0', host.close_and_wait() == 0)
    finally:
        host.end()
    content = open(size_file).read() if os.path.exists(size_file) else None
    check('the close request wrote the size', content == '{"windows":{"main":{"height":700,"width":1000}}}', content)

    host = Host(display, data_home)
    try:
        check('window_saved_size answers it after a restart',
              host.call('window_saved_size') == {'ok': {'width': 1000, 'height': 700}}, host.call('window_saved_size'))
        check('window_saved_size answers width first',
              list(host.raw_call('window_saved_size').get('ok', {})) == ['width', 'height'], host.raw_call('window_saved_size'))
        check('window_save_size refuses a fraction',
              'invalid args `size` for command `window_save_size`' in str(host.call('window_save_size', {'size': {'width': 1.5, 'height': 2}})))
        host.call('window_show')
        host.call('window.setFullscreen', {'value': True}, kind='framework')
        wait_for(lambda: host.call('window_is_fullscreen') == {'ok': True})
        check('window_is_fullscreen follows the window', host.call('window_is_fullscreen') == {'ok': True})
        host.call('window_set_size', {'width': 800, 'height': 600})
        host.close_and_wait()
    finally:
        host.end()
    content = open(size_file).read()
    check('a close request in fullscreen keeps the file', content == '{"windows":{"main":{"height":700,"width":1000}}}', content)


def test_window_style(display):
    host = Host(display, scratch_folder())
    try:
        host.call('window_show')
        xid = host.xid()
        check('the shown window has an X id', bool(xid))
        check('window_set_opacity answers null', host.call('window_set_opacity', {'value': 0.05}) == {'ok': None})
        opacity = xprop(display, xid, '_NET_WM_WINDOW_OPACITY')
        value = int(opacity.split('=')[-1]) if '=' in opacity else -1
        # 0.05 is stored as 0.2, shown at alpha 51 of 255.
        check('opacity sets the X window opacity', abs(value / 0xFFFFFFFF - 51 / 255) < 0.002, opacity)
        host.call('window_set_opacity', {'value': 1.5})
        opacity = xprop(display, xid, '_NET_WM_WINDOW_OPACITY')
        check('full opacity clears it', '=' not in opacity or int(opacity.split('=')[-1]) == 0xFFFFFFFF, opacity)

        host.call('window_set_always_on_top', {'value': True})
        above = wait_for(lambda: '_NET_WM_STATE_ABOVE' in xprop(display, xid, '_NET_WM_STATE'))
        check('always on top sets _NET_WM_STATE_ABOVE', above, xprop(display, xid, '_NET_WM_STATE'))
        host.call('window_set_always_on_top', {'value': False})
        below = wait_for(lambda: '_NET_WM_STATE_ABOVE' not in xprop(display, xid, '_NET_WM_STATE'))
        check('and clears it again', below)

        check('input is accepted before click-through', input_shape_rectangles(display.name, xid) > 0)
        check('the pointer is over the window', window_under_pointer(display, xid))
        check('window_set_click_through answers null', host.call('window_set_click_through', {'value': True}) == {'ok': None})
        check('click-through empties the input shape', input_shape_rectangles(display.name, xid) == 0)
        # The window manager copies the shape to its frame: the pointer
        # really reaches what lies below.
        check('the pointer passes through to the desktop', wait_for(lambda: not window_under_pointer(display, xid)))
        host.call('window_set_opacity', {'value': 0.8})
        check('a later style command keeps it empty', input_shape_rectangles(display.name, xid) == 0)
        host.call('window_set_click_through', {'value': False})
        check('leaving click-through restores it', input_shape_rectangles(display.name, xid) > 0)
        check('a mistyped value is refused', 'invalid type: ' in str(host.call('window_set_click_through', {'value': 1})))
    finally:
        host.end()


def test_shift_and_clipboard(display):
    host = Host(display, scratch_folder())
    try:
        host.call('window_show')
        host.xid()
        active = wait_for(lambda: host.call('rotation_shift_state') == {'ok': False})
        check('rotation_shift_state answers false with Shift up', active, host.call('rotation_shift_state'))
        display.run('xdotool', 'keydown', 'shift')
        check('and true while Shift is held (XTest)', wait_for(lambda: host.call('rotation_shift_state') == {'ok': True}))
        display.run('xdotool', 'keyup', 'shift')
        check('and false once released', wait_for(lambda: host.call('rotation_shift_state') == {'ok': False}))

        picture = tempfile.NamedTemporaryFile(suffix='.png', delete=False)
        picture.write(bytes.fromhex('89504e470d0a1a0a'))
        picture.close()
        # xclip stays behind as the clipboard's owner; nothing waits for it.
        subprocess.run(['xclip', '-selection', 'clipboard', '-t', 'image/png', '-i', picture.name], env=display.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
        check('clipboard_has_image answers true for a picture target',
              wait_for(lambda: host.call('clipboard_has_image') == {'ok': True}))
        subprocess.run(['xclip', '-selection', 'clipboard'], env=display.env, input='just text', text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
        check('and false for text only', wait_for(lambda: host.call('clipboard_has_image') == {'ok': False}))
    finally:
        host.end()


def upload_and_write(host, path, data):
    script = (f'const r = await fetch("/__host/upload", {{method: "POST", body: new Uint8Array({json.dumps(list(data))})}});'
              f'const {{token}} = await r.json();'
              f'return JSON.parse(await window.__kolvexHostChannel.call("framework", "fs.writeFile", '
              f'{{path: {json.dumps(path)}, bytes: token}}))')
    answer = host.eval(script)
    return answer.get('ok', {'error': answer.get('error')})


def test_file_access(display):
    folder = tempfile.mkdtemp()
    granted = os.path.join(folder, 'board.kolvex')
    refused = os.path.join(folder, 'other.kolvex')
    with open(refused, 'wb') as f:
        f.write(b'keep me')
    host = Host(display, scratch_folder())
    try:
        data = bytes(range(256)) * 3
        check('a test-build grant', host.call('test.grantPath', {'path': granted, 'kind': 'file'}, kind='framework') == {'ok': None})
        check('fs.writeFile answers null', upload_and_write(host, granted, data) == {'ok': None})
        check('the granted file has the bytes', open(granted, 'rb').read() == data)
        read = host.eval(f'const e = JSON.parse(await window.__kolvexHostChannel.call("framework", "fs.readFile", '
                         f'{{path: {json.dumps(granted)}}})); const r = await fetch("/__host/bytes/" + e.bytes);'
                         f'return Array.from(new Uint8Array(await r.arrayBuffer()))').get('ok')
        check('fs.readFile answers the bytes over the binary route', bytes(read or []) == data)
        answer = upload_and_write(host, refused, b'overwritten')
        check('an ungranted path is refused', 'is not allowed' in str(answer.get('error')), answer)
        check('and keeps its content', open(refused, 'rb').read() == b'keep me')
        answer = upload_and_write(host, os.path.join(folder, 'x', '..', 'other.kolvex'), b'overwritten')
        check('".." is refused', 'must not contain' in str(answer.get('error')), answer)

        host.call('test.grantPath', {'path': folder, 'kind': 'folder'}, kind='framework')
        check('a new file in a granted folder is created', upload_and_write(host, os.path.join(folder, 'new.png'), b'png') == {'ok': None})
        answer = upload_and_write(host, refused, b'overwritten')
        check('an existing file in it is not replaced', answer == {'error': 'Refusing to overwrite other.kolvex'}, answer)
        listing = host.call('fs.readDir', {'path': folder}, kind='framework').get('ok') or []
        check('fs.readDir lists the folder', sorted(e['name'] for e in listing) == ['board.kolvex', 'new.png', 'other.kolvex'], listing)
    finally:
        host.end()
        shutil.rmtree(folder, ignore_errors=True)


def dialog_shown(display, title):
    return display.run('xdotool', 'search', '--onlyvisible', '--name', title).stdout.strip()


def test_save_dialog(display):
    folder = tempfile.mkdtemp()
    existing = os.path.join(folder, 'b.kolvex')
    with open(existing, 'w') as f:
        f.write('the board that must survive')
    host = Host(display, scratch_folder())
    filters = [{'name': 'Kolvex board', 'extensions': ['kolvex']}]
    try:
        host.call('window_show')
        host.xid()
        for key, expected, what in (('Escape', None, 'declining goes back to the chooser, whose Cancel answers null'),
                                    ('Return', existing, 'Replace answers the completed path')):
            call = host.start_call('dialog.save', {'defaultPath': folder + '/Untitled.kolvex', 'filters': filters})
            check('the save dialog opens', bool(wait_for(lambda: dialog_shown(display, '^Save As$'))))
            # The name field has the focus with the suggested name selected.
            time.sleep(0.5)
            display.run('xdotool', 'key', 'ctrl+a')
            display.run('xdotool', 'type', '--delay', '50', 'b')
            display.run('xdotool', 'key', 'Return')
            asked = wait_for(lambda: dialog_shown(display, '^$')
                             and len(e2e_support.on_screen_windows(display, '--class', 'kolvex')) >= 2)
            check('typing "b" over an existing b.kolvex asks before replacing', bool(asked))
            time.sleep(0.5)
            display.run('xdotool', 'key', key)
            if key == 'Escape':
                check('the chooser shows again', bool(wait_for(lambda: dialog_shown(display, '^Save As$'))))
                time.sleep(0.5)
                display.run('xdotool', 'key', 'Escape')
            answer = host.receive(call).get('ok')
            check(what, answer == {'ok': expected}, answer)
            check('the old board is untouched by the question', open(existing).read() == 'the board that must survive')
        answer = upload_and_write(host, existing, b'replaced')
        check('the agreed path is granted', answer == {'ok': None}, answer)
    finally:
        host.end()
        shutil.rmtree(folder, ignore_errors=True)


def test_message_dialog(display):
    host = Host(display, scratch_folder())
    try:
        host.call('window_show')
        host.xid()
        buttons = {'ok': 'View Download', 'cancel': 'Close'}
        for key, expected, what in (('Escape', 'Close', 'closing a message dialog answers its Cancel label'),
                                    ('Return', 'View Download', 'its default button answers the OK label')):
            call = host.start_call('dialog.message', {'message': 'Installed version: 1.0.0', 'title': 'Kolvex 1.1.0 is available',
                                                      'kind': 'info', 'buttons': buttons})
            check('the message dialog opens', bool(wait_for(lambda: dialog_shown(display, '^Kolvex 1.1.0 is available$'))))
            time.sleep(0.3)
            display.run('xdotool', 'key', key)
            answer = host.receive(call).get('ok')
            check(what, answer == {'ok': expected}, answer)
        for key, expected in (('Return', True), ('Escape', False)):
            call = host.send({'op': 'eval', 'script': 'return window.confirm("Replace the board?")'})
            # The board window shows its page's title ("Probe"); the dialog is the one "Kolvex".
            shown = wait_for(lambda: len(dialog_shown(display, '^Kolvex$').split()) >= 1)
            check('confirm shows a native dialog', bool(shown))
            time.sleep(0.3)
            display.run('xdotool', 'key', key)
            answer = host.receive(call).get('ok')
            check(f'confirm answers {expected} for {key}', answer is expected, answer)
        answer = host.call('dialog.message', {'message': 'x', 'buttons': {'yes': 'Yes'}}, kind='framework')
        check('an incomplete button set is refused', 'invalid args `buttons`' in str(answer.get('error')), answer)
    finally:
        host.end()


def gtk_criticals(path):
    with open(path, encoding='utf-8', errors='replace') as log:
        return [line for line in log if 'Gtk-CRITICAL' in line]


def test_native_dialogs_leave_no_criticals(display):
    """Every native dialog opened and closed, by Escape and by a typed path
    (the chooser's location entry), prints no GTK critical."""
    folder = tempfile.mkdtemp()
    picture = os.path.join(folder, 'p.png')
    with open(picture, 'wb') as f:
        f.write(bytes.fromhex('89504e470d0a1a0a'))
    log_path = os.path.join(scratch_folder(), 'stderr.txt')
    host = Host(display, scratch_folder(), stderr=open(log_path, 'w'))
    pictures = [{'name': 'Pictures', 'extensions': ['png']}]
    try:
        host.call('window_show')
        host.xid()

        def escape():
            display.run('xdotool', 'key', 'Escape')

        def type_path(keys_first=()):
            def act():
                for key in keys_first:
                    display.run('xdotool', 'key', key)
                display.run('xdotool', 'type', '--delay', '30', picture)
                # The location entry completes the name as it is typed.
                time.sleep(0.5)
                display.run('xdotool', 'key', 'Return')
            return act
        cases = [
            ('Open closed by Escape', 'dialog.open', {'title': 'Open'}, '^Open$', escape, None),
            ('Open with a typed path', 'dialog.open', {'title': 'Open', 'filters': pictures}, '^Open$', type_path(),
             [picture]),
            ('Add Images with Ctrl+L and a path', 'dialog.open', {'title': 'Add Images', 'multiple': True},
             '^Add Images$', type_path(['ctrl+l']), [picture]),
            ('a folder choice closed by Escape', 'dialog.open', {'directory': True, 'title': 'Choose a Folder'},
             '^Choose a Folder$', escape, None),
            ('Save As closed by Escape', 'dialog.save', {'defaultPath': folder + '/Untitled.kolvex'}, '^Save As$',
             escape, None),
            ('a message closed by Escape', 'dialog.message', {'message': 'Done', 'title': 'Exported', 'buttons':
             {'ok': 'OK'}}, '^Exported$', escape, 'OK'),
        ]
        for what, name, args, title, act, expected in cases:
            before = len(gtk_criticals(log_path))
            call = host.start_call(name, args)
            shown = bool(wait_for(lambda: dialog_shown(display, title)))
            check(f'{what}: the dialog opens', shown)
            # The dialog takes keys once it has the focus.
            time.sleep(0.5)
            act()
            answer = host.receive(call, 15).get('ok')
            check(f'{what}: it answers', answer == {'ok': expected}, answer)
            check(f'{what}: it is gone', wait_for(lambda: not dialog_shown(display, title)))
            criticals = gtk_criticals(log_path)[before:]
            check(f'{what}: no GTK critical', criticals == [], criticals)
    finally:
        host.end()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if not os.path.exists(HOST):
        print(f'no host at {HOST}')
        return 1
    tests = (test_window_size_file, test_window_style, test_shift_and_clipboard, test_file_access, test_save_dialog,
             test_message_dialog, test_native_dialogs_leave_no_criticals)
    chosen = sys.argv[2:]
    return e2e_support.run_tests([test for test in tests if not chosen or test.__name__ in chosen],
                                 Display(poll_step=0.1), scratch)


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/python3
"""End-to-end checks of the board window's close guard and file flows on the
real program under Xvfb with openbox: a changed board's close, asked for by
the window manager (Alt+F4) or by Ctrl+Q typed with xdotool, shows the close
dialog; Cancel keeps the window, Don't Save closes it and the program exits,
Save writes the board's granted file and then closes; a write that fails
keeps the board changed with the message; open, save and reopen keep the
picture bytes; a real drop of files and of a folder from a GTK drag source
adds their pictures at the drop point; a picture on the X clipboard pastes.
Every picture is made here with Pillow.

Usage: flows_e2e.py <path to the test build's kolvex> [test names to run]
Every scenario starts the host from a fresh data folder (XDG_DATA_HOME)."""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

import e2e_support
from e2e_support import Display, check, run_tests
from drops_panels_e2e import drag_from_source
from framework_e2e import HOST, Host, geometry

CLOSE_DIALOG = {
    'title': 'Save changes to this board?',
    'detail': "Your changes will be lost if you don't save them.",
    'buttons': ['Save', "Don't Save", 'Cancel'],
}

# Every text the toast shows from now on, in order.
RECORD_TOASTS = """
window.toastHistory = [];
__kolvex.toast();  // the toast element exists from its first use
const toast = document.getElementById('toast');
// Each text set, also when two are set in one go (their records keep both).
new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      const text = node.textContent;
      if (text && window.toastHistory.at(-1) !== text) window.toastHistory.push(text);
    }
  }
}).observe(toast, { childList: true });
return null;"""

# The SHA-256 of every picture's stored bytes, in drawing order.
PAGE_PICTURES = """
const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
  .map((b) => b.toString(16).padStart(2, '0')).join('');
return Promise.all(__kolvex.scene.items.filter((i) => i.kind === 'image').map((i) => hex(i.originalData)));"""


class FILES:
    """The folder the file scenarios make their pictures and boards in."""
    root = ''


def wait_for(probe, timeout=10.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


def make_picture(path, kind, colour, size=(48, 32)):
    """A small picture of one colour with a white block, in the format of `kind`."""
    from PIL import Image, ImageDraw
    image = Image.new('RGB', size, colour)
    ImageDraw.Draw(image).rectangle([4, 4, size[0] // 2, size[1] // 2], fill=(255, 255, 255))
    image.save(path, {'png': 'PNG', 'jpg': 'JPEG', 'gif': 'GIF', 'webp': 'WEBP'}[kind])
    return path


def sha256_of(path):
    with open(path, 'rb') as file:
        return hashlib.sha256(file.read()).hexdigest()


def board_pictures(path):
    """The SHA-256 of every picture embedded in a board file, in item order."""
    with open(path, encoding='utf-8') as board_file:
        record = json.load(board_file)
    return [hashlib.sha256(base64.b64decode(item['imageData'])).hexdigest()
            for item in record['items'] if item.get('imageData')]


class Board(Host):
    """One run of the test build on its real board page."""

    def __init__(self, display, query='scene=basic.kolvex'):
        self.data_home = tempfile.mkdtemp(prefix='kolvex-flows-e2e-')
        super().__init__(display, self.data_home, page=None, query=query, reveal_ms=0)
        self.display = display

    def run(self, script):
        return self.eval(script, helpers=False)

    def ready(self):
        return wait_for(lambda: self.run('return window.__kolvexReady === true') is True, timeout=60)

    def activate(self):
        """Gives the window the keyboard focus; answers its X id."""
        xid = wait_for(lambda: (lambda w: w.get('xid') if w and w.get('visible') else None)(self.window()), timeout=15)
        if xid:
            self.display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
            time.sleep(0.3)
        return xid

    def keys(self, *keys):
        self.display.run('xdotool', 'key', '--clearmodifiers', *keys, timeout=10)

    def change_board(self):
        """Deletes the first picture through the command, as the Delete key does."""
        return self.run('const k = __kolvex; k.selectItems([k.sceneItemIDs()[0]]); k.command("delete");'
                        'return [k.scene.items.length, k.isDirty()]')

    def dialog(self):
        return wait_for(lambda: self.run('return __kolvex.closeDialog()'), timeout=5)

    def grant(self, path, kind='file'):
        """Grants the page a path, as choosing it in a dialog would."""
        return self.run('return JSON.parse(await window.__kolvexHostChannel.call("framework", "test.grantPath", %s))'
                        % json.dumps({'path': path, 'kind': kind}))

    def save_to(self, path):
        """Grants the path and saves the board there as a new file; whether it was written."""
        self.grant(path)
        return self.run('return await __kolvex.saveToPath(%s)' % json.dumps(path))

    def finish(self):
        self.end()
        shutil.rmtree(self.data_home, ignore_errors=True)


def test_clean_board_closes_at_once(display):
    board = Board(display)
    try:
        check('a clean board starts', board.ready() and board.run('return __kolvex.isDirty()') is False)
        board.activate()
        board.keys('alt+F4')
        check('the window manager closes a clean board without asking, and the program exits',
              board.wait_exit(10) == 0)
    finally:
        board.finish()


def test_cancel_keeps_the_window(display):
    board = Board(display)
    try:
        check('the board starts', board.ready())
        check('a deleted picture changes the board', board.change_board() == [2, True])
        xid = board.activate()
        # A click on the blank board gives the canvas the focus, as a user's would.
        board.display.run('xdotool', 'mousemove', '--window', str(xid), '20', '560', 'click', '1', timeout=10)
        check('a click gives the board canvas the focus',
              wait_for(lambda: board.run('return document.activeElement.id') == 'board', timeout=5))
        for name, keys in (('the window manager close (Alt+F4)', ('alt+F4',)), ('Ctrl+Q', ('ctrl+q',))):
            board.keys(*keys)
            shown = board.dialog()
            check(f'{name} over a changed board shows the close dialog with Save focused',
                  shown == CLOSE_DIALOG and board.run('return document.activeElement.dataset.testid') == 'close-save',
                  shown)
            # Ctrl+Z and Delete typed at the dialog leave the board alone.
            board.keys('ctrl+z', 'Delete')
            time.sleep(0.3)
            check(f'{name}: keys typed at the dialog leave the board alone',
                  board.run('return [__kolvex.scene.items.length, !!__kolvex.closeDialog()]') == [2, True])
            # Shift+Tab from Save reaches Cancel; Enter presses it.
            board.keys('shift+Tab', 'Return')
            gone = wait_for(lambda: board.run('return __kolvex.closeDialog()') is None, timeout=5)
            check(f'{name}: Cancel keeps the window and the changes',
                  gone and board.window() is not None and board.run('return __kolvex.isDirty()') is True
                  and board.process.poll() is None)
        check('the focus is back on the board canvas', board.run('return document.activeElement.id') == 'board')
    finally:
        board.finish()


def test_dont_save_closes(display):
    board = Board(display)
    try:
        check('the board starts', board.ready())
        check('a deleted picture changes the board', board.change_board() == [2, True])
        board.activate()
        board.keys('ctrl+q')
        check('Ctrl+Q asks', board.dialog() == CLOSE_DIALOG)
        # A second close request while it asks opens no second dialog.
        board.keys('alt+F4')
        time.sleep(0.5)
        check('a second close request while it asks shows one dialog',
              board.run('return document.querySelectorAll("[data-testid=close-dialog]").length') == 1)
        board.keys('Tab', 'Return')
        check("Don't Save closes the window and the program exits", board.wait_exit(10) == 0)
    finally:
        board.finish()


def test_save_closes(display):
    root = FILES.root
    board = Board(display)
    try:
        check('the board starts', board.ready())
        path = os.path.join(root, 'trip.kolvex')
        check('the board saves to a granted path', board.save_to(path) is True and os.path.isfile(path))
        check('a saved board is clean and keeps its location',
              board.run('return [__kolvex.isDirty(), __kolvex.filePath()]') == [False, path])
        check('a deleted picture changes the board', board.change_board() == [2, True])
        board.activate()
        board.keys('alt+F4')
        check('the window manager close asks', board.dialog() == CLOSE_DIALOG)
        # Save has the focus.
        board.keys('Return')
        check('Save writes the board, then the window closes and the program exits', board.wait_exit(20) == 0)
        with open(path, encoding='utf-8') as saved:
            items = json.load(saved)['items']
        check('the granted file holds the changed board', len(items) == 2, len(items))
    finally:
        board.finish()


def test_failed_write_keeps_the_board(display):
    root = FILES.root
    board = Board(display)
    try:
        check('the board starts', board.ready())
        path = os.path.join(root, 'replaced.kolvex')
        check('the board saves to a granted path', board.save_to(path) is True)
        check('a deleted picture changes the board', board.change_board() == [2, True])
        board.run(RECORD_TOASTS)
        # The granted file is replaced by a folder: the write must fail.
        os.remove(path)
        os.mkdir(path)
        board.activate()
        board.keys('ctrl+q')
        check('Ctrl+Q asks', board.dialog() == CLOSE_DIALOG)
        board.keys('Return')
        error = wait_for(lambda: board.run('return __kolvex.lastError()'), timeout=15) or {}
        check('the failed write is reported as "Save failed" naming the file',
              error.get('title') == 'Save failed' and 'replaced.kolvex' in error.get('message', ''), error)
        toasts = board.run('return window.toastHistory') or []
        check('the error toast carries the message', any(t.startswith('Save failed: ') and 'replaced.kolvex' in t
                                                          for t in toasts), toasts)
        state = board.run('return [__kolvex.isDirty(), __kolvex.filePath(), __kolvex.closeDialog()]')
        check('the window stays with its board changed and its location kept',
              state == [True, path, None] and board.process.poll() is None, state)
        check('nothing was written into the folder', os.path.isdir(path) and os.listdir(path) == [],
              os.listdir(path) if os.path.isdir(path) else None)
    finally:
        board.finish()


def test_round_trip_keeps_picture_bytes(display):
    root = FILES.root
    folder = os.path.join(root, 'round')
    os.makedirs(folder)
    pictures = [make_picture(os.path.join(folder, f'p.{kind}'), kind, colour)
                for kind, colour in (('png', (200, 40, 40)), ('jpg', (40, 160, 60)), ('gif', (30, 60, 200)),
                                     ('webp', (220, 180, 30)))]
    originals = sorted(sha256_of(path) for path in pictures)
    board = Board(display, query=None)
    try:
        check('an empty board starts', board.ready() and board.run('return __kolvex.scene.items.length') == 0)
        for path in pictures:
            board.grant(path)
        loaded = board.run('return await __kolvex.importPathsAt(%s)' % json.dumps(pictures))
        check('four granted pictures import', loaded == {'ok': True, 'error': None}
              and board.run('return __kolvex.scene.items.length') == 4, loaded)
        first = os.path.join(folder, 'first.kolvex')
        second = os.path.join(folder, 'second.kolvex')
        check('the board saves to a new granted path', board.save_to(first) is True)
        opened = board.run('return await __kolvex.openPath(%s)' % json.dumps(first))
        check('the saved board opens again', opened == {'ok': True, 'error': None}, opened)
        check('and saves to another new granted path', board.save_to(second) is True)
        reopened = board.run('return await __kolvex.openPath(%s)' % json.dumps(second))
        check('which opens too', reopened == {'ok': True, 'error': None}, reopened)
        check('both files embed the pictures byte for byte',
              sorted(board_pictures(first)) == originals and sorted(board_pictures(second)) == originals,
              [board_pictures(first), board_pictures(second), originals])
        shown = sorted(board.run(PAGE_PICTURES) or [])
        check('the reopened board holds the same bytes', shown == originals, [shown, originals])
    finally:
        board.finish()


def drop_point(board, xid, client):
    """The window's screen point of a page point, and that point on the board."""
    x, y, _width, _height = geometry(board.display, xid)
    at = board.run('const r = document.getElementById("board").getBoundingClientRect();'
                   'return __kolvex.screenToBoard(%d - r.left, %d - r.top)' % client)
    return (x + client[0], y + client[1]), at


ADDED_CENTRE = """
const pictures = __kolvex.scene.items.filter((i) => i.kind === 'image').slice(%d);
const boxes = pictures.map((i) => i.bounds());
const left = Math.min(...boxes.map((b) => b.x)), top = Math.min(...boxes.map((b) => b.y));
const right = Math.max(...boxes.map((b) => b.x + b.width)), bottom = Math.max(...boxes.map((b) => b.y + b.height));
return { names: pictures.map((i) => i.name).sort(), x: (left + right) / 2, y: (top + bottom) / 2 };"""


def test_drops(display):
    root = FILES.root
    folder = os.path.join(root, 'dropped')
    pics = os.path.join(folder, 'pics')
    os.makedirs(os.path.join(pics, 'sub'))
    a = make_picture(os.path.join(folder, 'a.png'), 'png', (200, 40, 40))
    b = make_picture(os.path.join(folder, 'b.jpg'), 'jpg', (40, 160, 60), size=(64, 40))
    notes = os.path.join(folder, 'notes.txt')
    with open(notes, 'w') as text:
        text.write('not a picture\n')
    make_picture(os.path.join(pics, 'c.png'), 'png', (30, 60, 200))
    make_picture(os.path.join(pics, 'd.webp'), 'webp', (220, 180, 30))
    make_picture(os.path.join(pics, 'sub', 'e.png'), 'png', (90, 90, 90))
    with open(os.path.join(pics, 'readme.txt'), 'w') as text:
        text.write('skipped\n')
    board = Board(display, query=None)
    try:
        check('an empty board starts', board.ready())
        xid = board.activate()
        board.run(RECORD_TOASTS)
        screen, at = drop_point(board, xid, (300, 260))
        drag_from_source(display, {'uris': ['file://' + path for path in (a, b, notes)]}, screen)
        check('a drop of two pictures and a text file adds the two pictures',
              wait_for(lambda: board.run('return __kolvex.scene.items.length') == 2, timeout=15),
              board.run('return __kolvex.scene.items.length'))
        added = board.run(ADDED_CENTRE % 0) or {}
        check('they are the dropped pictures, centred on the drop point',
              added.get('names') == ['a.png', 'b.jpg'] and abs(added['x'] - at['x']) < 1.5
              and abs(added['y'] - at['y']) < 1.5, [added, at])
        toasts = wait_for(lambda: (lambda t: t if t and t[-1] == 'Could not open 1 image' else None)(
            board.run('return window.toastHistory')), timeout=5) or board.run('return window.toastHistory')
        check('"Loaded 2 images", then "Could not open 1 image"',
              toasts[-2:] == ['Loaded 2 images', 'Could not open 1 image'], toasts)

        board.run('window.toastHistory = []; return null')
        screen, at = drop_point(board, xid, (560, 320))
        drag_from_source(display, {'uris': ['file://' + pics]}, screen)
        check('a dropped folder imports its pictures one level deep',
              wait_for(lambda: board.run('return __kolvex.scene.items.length') == 4, timeout=15),
              board.run('return __kolvex.scene.items.map((i) => i.name)'))
        added = board.run(ADDED_CENTRE % 2) or {}
        check('at the drop point, skipping its other files and its subfolder',
              added.get('names') == ['c.png', 'd.webp'] and abs(added['x'] - at['x']) < 1.5
              and abs(added['y'] - at['y']) < 1.5, [added, at])
        toasts = wait_for(lambda: board.run('return window.toastHistory'), timeout=5)
        check('and says "Loaded 2 images" without an error', toasts == ['Loaded 2 images'], toasts)
    finally:
        board.finish()


def test_clipboard_paste(display):
    root = FILES.root
    picture = make_picture(os.path.join(root, 'clip.png'), 'png', (200, 40, 160), size=(40, 30))
    board = Board(display, query=None)
    clip = None
    try:
        check('an empty board starts', board.ready())
        xid = board.activate()
        board.display.run('xdotool', 'mousemove', '--window', str(xid), '300', '300', 'click', '1', timeout=10)
        # xclip serves the picture for as long as it runs.
        clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', picture],
                                env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check('xclip offers the picture on the clipboard', e2e_support.clipboard_offers(display, 'image/png'))
        board.keys('ctrl+v')
        pasted = wait_for(lambda: board.run('return __kolvex.scene.items.length') == 1, timeout=10)
        item = board.run('const i = __kolvex.scene.items[0]; return i ? [i.kind, i.name, i.size.width, i.size.height] : null')
        check('Ctrl+V pastes the picture on the X clipboard', pasted and item == ['image', 'Pasted image', 40, 30], item)
        clip.terminate()
        clip.wait(5)

        # A JPEG alone, copied files (a file manager's URI list) and text.
        photo = make_picture(os.path.join(root, 'clip.jpg'), 'jpg', (40, 160, 200), size=(36, 24))
        copied = make_picture(os.path.join(root, 'copied file.webp'), 'webp', (160, 200, 40), size=(30, 20))
        uri = 'file://' + urllib.parse.quote(copied)
        board.run(RECORD_TOASTS)
        for target, source, expected in (
            ('image/jpeg', photo, ['image', 'Pasted image', 36, 24]),
            ('text/uri-list', None, ['image', 'copied file.webp', 30, 20]),
            ('UTF8_STRING', None, None),
        ):
            count = board.run('return __kolvex.scene.items.length')
            if source is None:
                clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-t', target, '-i'], env=display.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                clip.stdin.write((uri + '\r\n' if target == 'text/uri-list' else 'only text').encode())
                clip.stdin.close()
            else:
                clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-t', target, '-i', source],
                                        env=display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(f'xclip offers {target} on the clipboard', e2e_support.clipboard_offers(display, target))
            board.keys('ctrl+v')
            if expected is None:
                said = wait_for(lambda: 'The clipboard holds no picture' in (board.run('return window.toastHistory') or []), timeout=10)
                check('Ctrl+V with text alone says "The clipboard holds no picture" and adds nothing',
                      said and board.run('return __kolvex.scene.items.length') == count, board.run('return window.toastHistory'))
            else:
                wait_for(lambda: board.run('return __kolvex.scene.items.length') == count + 1, timeout=10)
                item = board.run('const i = __kolvex.scene.items.at(-1); return i ? [i.kind, i.name, i.size.width, i.size.height] : null')
                check(f'Ctrl+V pastes the {target} clipboard as a picture', board.run('return __kolvex.scene.items.length') == count + 1
                      and item == expected, [item, board.run('return window.toastHistory')])
            clip.terminate()
            clip.wait(5)
            clip = None
    finally:
        if clip:
            clip.terminate()
            clip.wait(5)
        board.finish()


def main():
    if not os.access(HOST, os.X_OK):
        print(f'flows e2e: no test build at {HOST}')
        return 1
    FILES.root = tempfile.mkdtemp(prefix='kolvex-flows-files-')
    tests = [test_clean_board_closes_at_once, test_cancel_keeps_the_window, test_dont_save_closes, test_save_closes,
             test_failed_write_keeps_the_board, test_round_trip_keeps_picture_bytes, test_drops, test_clipboard_paste]
    wanted = set(sys.argv[2:])
    return run_tests([test for test in tests if not wanted or test.__name__ in wanted], Display(),
                     cleanup=(FILES.root,))


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/python3
"""End-to-end checks of the board window's close guard on the real program
under Xvfb with openbox: a changed board's close, asked for by the window
manager (Alt+F4) or by Ctrl+Q typed with xdotool, shows the close dialog;
Cancel keeps the window, Don't Save closes it and the program exits.

Usage: flows_e2e.py <path to the test build's kolvex>
Every scenario starts the host from a fresh data folder (XDG_DATA_HOME)."""

import os
import shutil
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, check, failures
from framework_e2e import HOST, Host

CLOSE_DIALOG = {
    'title': 'Save changes to this board?',
    'detail': "Your changes will be lost if you don't save them.",
    'buttons': ['Save', "Don't Save", 'Cancel'],
}


def wait_for(probe, timeout=10.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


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


def main():
    if not os.access(HOST, os.X_OK):
        print(f'flows e2e: no test build at {HOST}')
        return 1
    display = Display()
    tests = (test_clean_board_closes_at_once, test_cancel_keeps_the_window, test_dont_save_closes)
    try:
        for test in tests:
            print(f'--- {test.__name__}', flush=True)
            try:
                test(display)
            except Exception as error:
                check(test.__name__ + ' ran to its end', False, repr(error))
    finally:
        display.close()
    print(f'flows e2e: {len(failures)} failed' if failures else 'flows e2e: all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

#!/usr/bin/env python3
"""End-to-end checks of the board in the real host under Xvfb: real X key
and mouse events (xdotool) and the X clipboard (xclip) into WebKitGTK.

Usage: board_e2e.py <path to the test build's kolvex>
Starts the host on its real page, reaches the board through the page's
automation interface (__kolvex) over the host's test control, and types
into a note as a person would."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, TestControl, check, failures

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'


def wait_for(probe, timeout=10.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


class Host(TestControl):
    """One run of the host showing the real page."""

    def __init__(self, display, data_home):
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio', KOLVEX_TEST_REVEAL_MS='100')
        self.process = subprocess.Popen([HOST], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.next_id = 1

    def eval(self, script):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout=15)
        return answer.get('ok', {'eval error': answer.get('error')})

    def xid(self):
        for window in self.receive(self.send({'op': 'windows'}), timeout=15).get('ok') or []:
            if window.get('label') == 'main' and window.get('xid'):
                return window['xid']
        return None


def test_note_typed_with_real_keys(display, host):
    ready = wait_for(lambda: host.eval("return document.documentElement.getAttribute('data-ready') === 'true' "
                                       "&& typeof window.__kolvex === 'object'") is True, timeout=20)
    check('the real page starts a board and publishes __kolvex', ready)
    xid = wait_for(host.xid)
    check('the main window is on the screen', xid is not None)
    if not ready or xid is None:
        return
    display.run('xdotool', 'windowactivate', '--sync', str(xid), timeout=10)
    focus = host.eval("__kolvex.view.addNote(); return document.activeElement?.className ?? null")
    check("a note from __kolvex.view.addNote() takes the keyboard focus", focus == 'note-editor-text', focus)

    display.run('xdotool', 'type', '--delay', '40', 'hello', timeout=20)
    display.run('xdotool', 'key', 'Return', timeout=10)
    display.run('xdotool', 'key', 'Tab', timeout=10)
    clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-i'], env=display.env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        clip.stdin.write(b'a\r\nb\rc')
        clip.stdin.close()
        # xclip owns the clipboard once it has read its input.
        time.sleep(0.5)
        display.run('xdotool', 'key', 'ctrl+v', timeout=10)
        typed = wait_for(lambda: host.eval('return __kolvex.view.editingNoteText()') == 'hello\n\ta\nb\nc', timeout=5)
        check('typing, Return, Tab and a pasted "a\\r\\nb\\rc" reach the note with LF breaks', typed,
              host.eval('return __kolvex.view.editingNoteText()'))
    finally:
        clip.terminate()
        clip.wait(5)
    display.run('xdotool', 'key', 'Escape', timeout=10)
    state = wait_for(lambda: (lambda s: s if s and s.get('editing') is False else None)(host.eval(
        'const v = __kolvex.view; return { editing: v.noteEditingActive(), depth: v.undoDepth(), '
        'dirty: v.isDirty(), texts: __kolvex.scene.items.map((i) => i.text) }')), timeout=5)
    check('Escape finishes the note: its text, one undo entry and a dirty board',
          state == {'editing': False, 'depth': 1, 'dirty': True, 'texts': ['hello\n\ta\nb\nc']}, state)


def main():
    if not os.access(HOST, os.X_OK):
        print(f'board e2e: no test build at {HOST}')
        return 1
    display = Display()
    data_home = tempfile.mkdtemp(prefix='kolvex-e2e-')
    try:
        host = Host(display, data_home)
        try:
            test_note_typed_with_real_keys(display, host)
        finally:
            host.send({'op': 'close', 'label': 'main'})
            try:
                host.process.wait(5)
            except subprocess.TimeoutExpired:
                pass
            host.end()
    finally:
        display.close()
        shutil.rmtree(data_home, ignore_errors=True)
    print(f'board e2e: {len(failures)} failed' if failures else 'board e2e: all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())

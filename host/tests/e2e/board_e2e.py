#!/usr/bin/env python3
"""End-to-end checks of the board in the real host under Xvfb: real X key
and mouse events (xdotool) and the X clipboard (xclip) into WebKitGTK.

Usage: board_e2e.py <path to the test build's kolvex>
Starts the host on its real page, reaches the board through the page's
automation interface (__kolvex) over the host's test control, and types
into a note, drags, double-clicks and turns cards as a person would."""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support
from app_e2e import window_pixels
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
    # Shift+Tab reaches WebKitGTK's page as the key "Unidentified" (keysym
    # ISO_Left_Tab); it too inserts a tab and leaves the focus in the note.
    display.run('xdotool', 'key', 'shift+Tab', timeout=10)
    clip = subprocess.Popen(['xclip', '-quiet', '-selection', 'clipboard', '-i'], env=display.env,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        clip.stdin.write(b'a\r\nb\rc')
        clip.stdin.close()
        check('xclip offers the text on the clipboard', e2e_support.clipboard_offers(display, 'UTF8_STRING'))
        display.run('xdotool', 'key', 'ctrl+v', timeout=10)
        typed = wait_for(lambda: host.eval('return __kolvex.view.editingNoteText()') == 'hello\n\t\ta\nb\nc', timeout=5)
        check('typing, Return, Tab, Shift+Tab and a pasted "a\\r\\nb\\rc" reach the note with LF breaks', typed,
              host.eval('return __kolvex.view.editingNoteText()'))
    finally:
        clip.terminate()
        clip.wait(5)
    display.run('xdotool', 'key', 'Escape', timeout=10)
    state = wait_for(lambda: (lambda s: s if s and s.get('editing') is False else None)(host.eval(
        'const v = __kolvex.view; return { editing: v.noteEditingActive(), depth: v.undoDepth(), '
        'dirty: v.isDirty(), texts: __kolvex.scene.items.map((i) => i.text) }')), timeout=5)
    check('Escape finishes the note: its text, one undo entry and a dirty board',
          state == {'editing': False, 'depth': 1, 'dirty': True, 'texts': ['hello\n\t\ta\nb\nc']}, state)


def fresh_board(host):
    """Deletes every item and forgets the history, so a test starts clean."""
    host.eval('const v = __kolvex.view; v.commitNoteEditing(); v.deleteItems(new Set(__kolvex.scene.items.map((i) => i.id))); '
              'v.clearHistory(); v.markSaved(); v.selectItems([]); return true')


def board_state(host):
    return host.eval('const v = __kolvex.view; return { editing: v.noteEditingActive(), depth: v.undoDepth(), '
                     'dirty: v.isDirty(), items: __kolvex.scene.items.map((i) => ({ kind: i.kind, text: i.text, '
                     'x: i.center.x, y: i.center.y, turn: i.cardRotation })) }')


def add_card(host, kind, x, y):
    """Puts a 200 x 120 card of that kind on the board, selected, and forgets that as an edit."""
    host.eval('const v = __kolvex.view; v.addNote(); v.noteTextDidChangeForTesting("card"); v.commitNoteEditing(); '
              'const Item = __kolvex.scene.items[0].constructor; v.deleteItems(new Set(__kolvex.scene.items.map((i) => i.id))); '
              f'const it = new Item("{kind}"); it.center = {{ x: {x}, y: {y} }}; it.size = {{ width: 200, height: 120 }}; '
              'if (it.kind === "note") it.text = "card"; v.insertItem(it); v.clearHistory(); v.markSaved(); v.drawNow(); return true')


def screen_point(host, board_x, board_y):
    """The window point of a board point: the canvas starts below the header."""
    p = host.eval(f'const p = __kolvex.view.screenPoint({{ x: {board_x}, y: {board_y} }}); '
                  'const r = document.getElementById("board").getBoundingClientRect(); return { x: p.x + r.left, y: p.y + r.top }')
    return round(p['x']), round(p['y'])


def test_drag_moves_a_card(display, host, xid):
    fresh_board(host)
    add_card(host, 'image', 0, 0)
    x, y = screen_point(host, 0, 0)
    display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), 'mousedown', '1', timeout=10)
    for step in range(1, 9):
        display.run('xdotool', 'mousemove', '--window', str(xid), str(x + 10 * step), str(y + 5 * step), timeout=10)
    display.run('xdotool', 'mouseup', '1', timeout=10)
    state = wait_for(lambda: (lambda s: s if s and s.get('depth') == 1 else None)(board_state(host)), timeout=5)
    moved = state and abs(state['items'][0]['x'] - 80 / host.eval('return __kolvex.scene.camera.zoom')) < 1.5
    check('a mouse drag moves the card as one undo entry and marks the board', bool(moved and state['dirty']), state)


def test_double_click_adds_a_note(display, host, xid):
    fresh_board(host)
    time.sleep(0.5)
    x, y = screen_point(host, 0, 100)
    display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), timeout=10)
    display.run('xdotool', 'click', '--repeat', '2', '--delay', '80', '1', timeout=10)
    focus = wait_for(lambda: host.eval("return document.activeElement?.className ?? null") == 'note-editor-text', timeout=5)
    check('a double click on the blank board opens a new note with the keyboard focus in its text', focus,
          host.eval("return document.activeElement?.className ?? null"))
    display.run('xdotool', 'type', '--delay', '40', 'from xdotool', timeout=20)
    display.run('xdotool', 'key', 'Escape', timeout=10)
    state = wait_for(lambda: (lambda s: s if s and s.get('editing') is False else None)(board_state(host)), timeout=5)
    ok = state and state['depth'] == 1 and state['dirty'] and [i['text'] for i in state['items']] == ['from xdotool']
    check('typing fills it and Escape leaves one undo entry and a dirty board', bool(ok), state)
    if state and state['items']:
        check('the note sits where the double click was', abs(state['items'][0]['x']) < 2 and abs(state['items'][0]['y'] - 100) < 60,
              state['items'][0])


def test_shift_knob_rotation_snaps(display, host, xid):
    fresh_board(host)
    add_card(host, 'image', 0, 0)
    # In the window: the canvas starts below the header.
    knob = host.eval('const p = __kolvex.view.knobScreenPoint(0); const r = document.getElementById("board").getBoundingClientRect(); '
                     'return p && { x: p.x + r.left, y: p.y + r.top }')
    if not knob:
        check('the selected card shows rotation knob 0', False)
        return
    x, y = round(knob['x']), round(knob['y'])
    display.run('xdotool', 'keydown', 'shift', timeout=10)
    try:
        display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), 'mousedown', '1', timeout=10)
        for step in range(1, 7):
            display.run('xdotool', 'mousemove', '--window', str(xid), str(x + 12 * step), str(y + 3 * step), timeout=10)
        time.sleep(0.2)
        display.run('xdotool', 'mouseup', '1', timeout=10)
    finally:
        display.run('xdotool', 'keyup', 'shift', timeout=10)
    state = wait_for(lambda: (lambda s: s if s and s.get('depth') == 1 else None)(board_state(host)), timeout=5)
    turn = state['items'][0]['turn'] if state and state['items'] else None
    step = math.pi / 4
    snapped = turn is not None and abs(turn) > 0.1 and abs(turn / step - round(turn / step)) < 1e-9
    check('a knob rotation with Shift held snaps the card to a multiple of 45 degrees, one entry', snapped, state)


def test_window_title_follows_the_page(display, host):
    xid = wait_for(host.xid)
    if xid is None:
        return

    def wm_name():
        return display.run('xprop', '-id', str(xid), '_NET_WM_NAME').stdout.strip()

    for title in ('Untitled*', '<img src=x onerror=alert(1)>*'):
        host.eval(f'document.title = {json.dumps(title)}; return true')
        shown = wait_for(lambda: wm_name().endswith(json.dumps(title)), timeout=5)
        check(f'the window manager shows the document title {title!r}', shown, wm_name())


def focus_status(host):
    return host.eval('return __kolvex.focusStatus()')


def element_centre(host, selector):
    """The window point of an element's centre."""
    c = host.eval(f'const r = document.querySelector({json.dumps(selector)})?.getBoundingClientRect(); '
                  'return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null')
    return (round(c['x']), round(c['y'])) if c else None


def xdrag(display, xid, start, end, steps=8, button='1'):
    x, y = start
    display.run('xdotool', 'mousemove', '--window', str(xid), str(x), str(y), 'mousedown', button, timeout=10)
    for step in range(1, steps + 1):
        display.run('xdotool', 'mousemove', '--window', str(xid), str(round(x + (end[0] - x) * step / steps)),
                    str(round(y + (end[1] - y) * step / steps)), timeout=10)
    display.run('xdotool', 'mouseup', button, timeout=10)


def test_focus_viewer_with_real_input(display, host, xid):
    loaded = host.eval("return __kolvex.loadFixture('basic.kolvex').then(() => __kolvex.setMode('board')).then(() => true)")
    wait_for(lambda: host.eval('return __kolvex.scene.items.length') == 3, timeout=10)
    check('the basic sample board opens', loaded is True or host.eval('return __kolvex.scene.items.length') == 3, loaded)
    # The chrome's bottom bar shows while the pointer is in the window.
    display.run('xdotool', 'mousemove', '--window', str(xid), '450', '300', timeout=10)
    button = wait_for(lambda: element_centre(host, '[data-testid="chrome-mode-focus"]'), timeout=5)
    if not button:
        check("the chrome's Focus button is on the screen", False)
        return
    display.run('xdotool', 'mousemove', '--window', str(xid), str(button[0]), str(button[1]), 'click', '1', timeout=10)
    shown = wait_for(lambda: host.eval('return __kolvex.isFocusActive() && __kolvex.focusStatus().id !== null'), timeout=5)
    check("the chrome's Focus button enters the focus view on a picture", shown is True, host.eval('return __kolvex.getMode()'))
    centre = element_centre(host, '#focus-canvas')
    if not shown or not centre:
        return
    # The X server shows the picture over the viewer's background (#131314).
    painted = wait_for(lambda: (lambda px: px if px.get('points') and abs(sum(px['points'][0]) - (0x13 + 0x13 + 0x14)) > 30 else None)(
        window_pixels(display, xid, [list(centre)])), timeout=10)
    check('the focus view shows the picture in the window', painted is not None, window_pixels(display, xid, [list(centre)]))

    start = focus_status(host)['zoom']
    display.run('xdotool', 'mousemove', '--window', str(xid), str(centre[0]), str(centre[1]), 'click', '4', timeout=10)
    zoomed = wait_for(lambda: (lambda z: z if z > start + 1e-6 else None)(focus_status(host)['zoom']), timeout=5)
    display.run('xdotool', 'click', '5', timeout=10)
    back = wait_for(lambda: abs(focus_status(host)['zoom'] - start) < 1e-9, timeout=5)
    check('wheel button 4 zooms in and button 5 gives back the start zoom', zoomed is not None and back, focus_status(host))

    host.eval('__kolvex.focusZoomAt(4, 0, 0, true); __kolvex.focusSetPan(0, 0); return true')
    xdrag(display, xid, centre, (centre[0] + 60, centre[1] + 30))
    pan = wait_for(lambda: (lambda s: s['pan'] if abs(s['pan']['x'] - 60) < 1.5 and abs(s['pan']['y'] - 30) < 1.5 else None)(
        focus_status(host)), timeout=5)
    check('a mouse drag pans the picture by the pointer movement', pan is not None, focus_status(host))

    host.eval('__kolvex.focusFit(); __kolvex.focusSetRotation(0); return true')
    display.run('xdotool', 'keydown', 'r', timeout=10)
    try:
        xdrag(display, xid, (centre[0] + 120, centre[1]), (centre[0], centre[1] + 120), steps=10)
    finally:
        display.run('xdotool', 'keyup', 'r', timeout=10)
    turned = wait_for(lambda: abs(focus_status(host)['rotation'] - math.pi / 2) < 0.05, timeout=5)
    check('a drag with r held turns the picture a quarter turn', turned, focus_status(host))

    host.eval('__kolvex.openGrid(); return true')
    ids = wait_for(lambda: (lambda o: o if o and len(o) == 3 else None)(host.eval('return __kolvex.gridOrder()')), timeout=5)
    tiles = ids and [host.eval(f'const c = __kolvex.gridTileCenter({json.dumps(i)}); const r = document.getElementById("focus-canvas")'
                               '.getBoundingClientRect(); return c && { x: c.x + r.left, y: c.y + r.top }') for i in ids]
    if not tiles or not all(tiles):
        check('the grid shows three tiles', False, ids)
        return
    first, last = (round(tiles[0]['x']), round(tiles[0]['y'])), (round(tiles[2]['x']), round(tiles[2]['y']))
    xdrag(display, xid, first, (last[0] + 40, last[1]), steps=12)
    order = wait_for(lambda: (lambda o: o if o == [ids[1], ids[2], ids[0]] else None)(host.eval('return __kolvex.gridOrder()')), timeout=5)
    check('a tile dragged past the last one moves to the end', order is not None, host.eval('return __kolvex.gridOrder()'))
    display.run('xdotool', 'key', 'Return', timeout=10)
    shown = wait_for(lambda: host.eval('return !__kolvex.isGridActive() && __kolvex.focusStatus().id') == ids[0], timeout=5)
    check('Return leaves the grid showing the dragged picture', shown, host.eval('return [__kolvex.isGridActive(), __kolvex.focusStatus().id]'))
    host.eval("__kolvex.setMode('board'); return true")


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
            xid = host.xid()
            if xid is not None:
                test_drag_moves_a_card(display, host, xid)
                test_double_click_adds_a_note(display, host, xid)
                test_shift_knob_rotation_snaps(display, host, xid)
                test_focus_viewer_with_real_input(display, host, xid)
            test_window_title_follows_the_page(display, host)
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

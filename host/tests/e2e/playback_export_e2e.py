#!/usr/bin/python3
"""End-to-end checks of playback and export in the real host under Xvfb with
openbox: the animated sample's frames follow one another on the X screen;
Copy Current Frame from the Playback menu puts a PNG of the frame on the X
clipboard (read back with xclip); Export Images writes into a folder chosen
in the native chooser beside a file of the same name, which it keeps; Export
Board writes through the native save dialog a picture equal to the window at
probe points. Input is real (xdotool), pixels come from the X server.

Usage: playback_export_e2e.py <path to the test build's kolvex> [test names to run]"""

import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, check, run_tests
from flows_e2e import Board, RECORD_TOASTS
from framework_e2e import HOST
from chrome_e2e import capture_window

# The three frames of the sample GIF at their centre, in playing order.
GIF_FRAMES = [(0, 190, 80), (200, 200, 200), (60, 110, 220)]


def wait_for(probe, timeout=10.0):
    return e2e_support.wait_for(probe, timeout, step=0.1)


def near(rgb, expected, tolerance=10):
    return rgb is not None and all(abs(a - b) <= tolerance for a, b in zip(rgb, expected))


def closest_frame(rgb):
    """The index of the GIF frame that colour shows, or None."""
    for index, colour in enumerate(GIF_FRAMES):
        if near(rgb, colour):
            return index
    return None


# Samples one window pixel from the X server as fast as it can for a while;
# prints the colours in order, one run per change.
SAMPLER = '''
import json, sys, time
import gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
xid, x, y, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), xid)
runs = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    pixbuf = Gdk.pixbuf_get_from_window(window, x, y, 1, 1)
    rgb = list(pixbuf.get_pixels()[:3]) if pixbuf else None
    if not runs or runs[-1] != rgb:
        runs.append(rgb)
    time.sleep(0.005)
print(json.dumps(runs))
'''

def element_centre(board, selector):
    """The window point at the centre of the first element the selector finds."""
    return board.run('const e = document.querySelector(%s); if (!e) return null; const r = e.getBoundingClientRect();'
                     'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]' % json.dumps(selector))


def click_at(board, xid, point):
    board.display.run('xdotool', 'mousemove', '--window', str(xid), str(point[0]), str(point[1]), 'click', '1',
                      timeout=10)


def item_window_point(board, index, fx=0.0, fy=0.0):
    """The window point of a spot inside a picture, as a fraction of its size from the centre."""
    return board.run(
        'const k = __kolvex, i = k.scene.items[%d]; const c = Math.cos(i.cardRotation), s = Math.sin(i.cardRotation);'
        'const lx = %f * i.size.width, ly = %f * i.size.height;'
        'const p = k.boardToScreen(i.center.x + lx * c - ly * s, i.center.y + lx * s + ly * c);'
        'const r = document.getElementById("board").getBoundingClientRect();'
        'return [Math.round(p.x + r.left), Math.round(p.y + r.top)]' % (index, fx, fy))


def test_gif_frames_on_screen(display):
    board = Board(display, query='scene=animated.kolvex')
    try:
        check('the animated sample starts', board.ready())
        xid = board.activate()
        playing = wait_for(lambda: len((board.run('return __kolvex.playbackState()') or {}).get('playing', [])) == 1,
                           timeout=15)
        check('its GIF plays on its own', playing, board.run('return __kolvex.playbackState()'))
        # The file's own delays (100, 200 and 500 ms), so a loaded machine still shows each frame.
        board.run('const k = __kolvex; k.selectItems(k.sceneItemIDs()); k.setPlaybackSpeed(1); k.selectItems([]); return null')
        point = item_window_point(board, 0)
        result = display.run('/usr/bin/python3', '-c', SAMPLER, str(xid), str(point[0]), str(point[1]), '4', timeout=30)
        runs = json.loads(result.stdout or '[]')
        frames = [closest_frame(rgb) for rgb in runs]
        shown = [frame for frame in frames if frame is not None]
        # Repeats of the same frame (a colour between two frames) collapse.
        order = [frame for i, frame in enumerate(shown) if i == 0 or shown[i - 1] != frame]
        steps = list(zip(order, order[1:]))
        forward = [(a + 1) % 3 == b for a, b in steps]
        in_turn = any(all((order[i + k] + 1) % 3 == order[i + k + 1] for k in range(3)) for i in range(len(order) - 3))
        check('the X screen shows all three frames at the picture', set(order) == {0, 1, 2}, runs)
        # Under load the X server was seen to show the frame before last for
        # one sample while the page drew the due frames in order; a full
        # cycle in turn and nearly every step forward is what the eye sees.
        check('the frames follow one another: a whole cycle in turn, four steps in five forward',
              in_turn and len(steps) >= 4 and sum(forward) >= 0.8 * len(steps), order)
    finally:
        board.finish()


def test_copy_current_frame(display):
    board = Board(display, query='scene=animated.kolvex')
    try:
        check('the animated sample starts', board.ready())
        xid = board.activate()
        board.run(RECORD_TOASTS)
        click_at(board, xid, item_window_point(board, 0))
        check('a click selects the GIF',
              wait_for(lambda: board.run('return __kolvex.view.selectedItems().length') == 1, timeout=5),
              board.run('return __kolvex.view.selectedItems().map((i) => i.id)'))
        trigger = board.run('const t = [...document.querySelectorAll(".menu-bar .menu-trigger")]'
                            '.find((e) => e.textContent === "Playback"); if (!t) return null; const r = t.getBoundingClientRect();'
                            'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]')
        check('the header has a Playback menu', trigger is not None)
        click_at(board, xid, trigger)
        row = wait_for(lambda: element_centre(board, '.menu-item[data-command="copyFrame"]'), timeout=5)
        enabled = board.run('return !document.querySelector(\'.menu-item[data-command="copyFrame"]\')?.disabled')
        check('it shows Copy Current Frame, enabled', row is not None and enabled is True, [row, enabled])
        if row is None:
            return
        click_at(board, xid, row)
        toast = wait_for(lambda: next((t for t in board.run('return window.toastHistory') or []
                                       if t.startswith('Copied frame ')), None), timeout=10)
        check('the copy says "Copied frame N"', toast is not None, board.run('return window.toastHistory'))
        check('the X clipboard offers a PNG', e2e_support.clipboard_offers(display, 'image/png'))
        png = subprocess.run(['xclip', '-o', '-selection', 'clipboard', '-t', 'image/png'], env=display.env,
                             capture_output=True, timeout=10).stdout
        from PIL import Image
        try:
            picture = Image.open(io.BytesIO(png))
            size, kind = picture.size, picture.format
            centre = picture.convert('RGB').getpixel((48, 48))
        except Exception as error:  # noqa: BLE001 - the failure is the check's detail
            size, kind, centre = None, repr(error), None
        check('xclip reads back a 96 x 96 PNG', kind == 'PNG' and size == (96, 96), [kind, size, len(png)])
        frame = int(toast.split()[-1]) - 1 if toast else -1
        check('holding the frame the toast names', 0 <= frame < 3 and near(centre, GIF_FRAMES[frame]), [toast, centre])
    finally:
        board.finish()


def test_export_images_into_a_chosen_folder(display):
    folder = tempfile.mkdtemp(prefix='kolvex-export-images-')
    kept = os.path.join(folder, 'orientation.png')
    with open(kept, 'wb') as existing:
        existing.write(b'a file that must survive')
    board = Board(display, query='scene=basic.kolvex')
    try:
        check('the basic sample starts', board.ready())
        xid = board.activate()
        board.run(RECORD_TOASTS)
        click_at(board, xid, (20, 560))
        board.keys('ctrl+alt+e')
        chooser = wait_for(lambda: display.run('xdotool', 'search', '--onlyvisible', '--name',
                                               '^Choose a folder for the images.$').stdout.strip(), timeout=15)
        check('Ctrl+Alt+E opens the native folder chooser', bool(chooser))
        if not chooser:
            return
        display.run('xdotool', 'windowactivate', '--sync', chooser.split()[0], timeout=10)
        time.sleep(0.5)
        # A typed "/" opens the chooser's location field in browsing mode
        # (Ctrl+L in the opening Recent view leaves Open disabled).
        display.run('xdotool', 'type', '--delay', '20', folder + '/', timeout=30)
        time.sleep(0.5)
        board.keys('Return')
        names = lambda: sorted(os.listdir(folder))
        expected = ['orientation (2).png', 'orientation.jpg', 'orientation.png', 'orientation.webp']
        check('the three pictures are written beside the file already there',
              wait_for(lambda: names() == expected, timeout=30), names())
        with open(kept, 'rb') as existing:
            check('the file already there is kept', existing.read() == b'a file that must survive')
        from PIL import Image
        written = os.path.join(folder, 'orientation (2).png')
        size = Image.open(written).size if os.path.exists(written) else None
        check('"orientation (2).png" is the picture', size == (256, 192), size)
        toasts = wait_for(lambda: (lambda t: t if any(x.startswith('Exported 3 images') for x in t) else None)(
            board.run('return window.toastHistory') or []), timeout=10) or board.run('return window.toastHistory')
        check('the export reports three images', any(t.startswith('Exported 3 images') for t in toasts), toasts)
    finally:
        board.finish()
        shutil.rmtree(folder, ignore_errors=True)


def test_export_board_through_the_save_dialog(display):
    folder = tempfile.mkdtemp(prefix='kolvex-export-board-')
    path = os.path.join(folder, 'shown.png')
    board = Board(display, query='scene=transforms.kolvex')
    try:
        check('the transforms sample starts', board.ready())
        xid = board.activate()
        board.run('await __kolvex.loadFull(); __kolvex.drawNow(); return null')
        click_at(board, xid, (20, 560))
        board.keys('ctrl+shift+e')
        check('Ctrl+Shift+E opens the export panel',
              wait_for(lambda: board.run('return !!document.querySelector(\'[data-testid="export-options"]\')'), timeout=5))
        board.run('const k = __kolvex; k.exportPanelField("format", "png"); k.exportPanelField("scope", "currentView");'
                  'k.exportPanelField("scale", "1"); return null')
        confirm = element_centre(board, '.export-confirm')
        click_at(board, xid, confirm)
        dialog = wait_for(lambda: display.run('xdotool', 'search', '--onlyvisible', '--name', '^Save As$').stdout.strip(),
                          timeout=30)
        check('Export opens the native save dialog', bool(dialog))
        if not dialog:
            return
        display.run('xdotool', 'windowactivate', '--sync', dialog.split()[0], timeout=10)
        time.sleep(0.5)
        board.keys('ctrl+a')
        display.run('xdotool', 'type', '--delay', '20', path, timeout=30)
        time.sleep(0.3)
        board.keys('Return')
        check('the picture is written where the dialog says', wait_for(lambda: os.path.isfile(path) and os.path.getsize(path) > 0,
                                                                         timeout=30))
        from PIL import Image
        wait_for(lambda: display.run('xdotool', 'search', '--onlyvisible', '--name', '^Save As$').stdout.strip() == '',
                 timeout=10)
        canvas = board.run('const r = document.getElementById("board").getBoundingClientRect();'
                           'return [r.left, r.top, r.width, r.height]')
        exported = Image.open(path).convert('RGB')
        check('it is the size of the view', list(exported.size) == [round(canvas[2]), round(canvas[3])],
              [exported.size, canvas])
        shot = os.path.join(folder, 'window.png')
        capture_window(display, xid, shot)
        screen = Image.open(shot).convert('RGB')
        # Probes inside every picture where the screen is flat around them:
        # at an edge the two resamplings of one picture may differ a little.
        fractions = [f / 10 for f in range(-3, 4)]
        candidates = [item_window_point(board, index, fx, fy) for index in range(4) for fx in fractions for fy in fractions]

        def is_flat(x, y):
            around = [screen.getpixel((x + dx, y + dy)) for dx in range(-2, 3) for dy in range(-2, 3)]
            return all(max(c[i] for c in around) - min(c[i] for c in around) <= 3 for i in range(3))

        left, top = round(canvas[0]), round(canvas[1])
        probes = [(x, y) for x, y in candidates if 2 <= x - left < exported.width - 2 and 2 <= y - top < exported.height - 2
                  and is_flat(x, y)]
        colours = {screen.getpixel(p) for p in probes}
        differences = [max(abs(a - b) for a, b in zip(screen.getpixel((x, y)), exported.getpixel((x - left, y - top))))
                       for x, y in probes]
        # The same export again, to learn where it was drawn: on a canvas in a
        # worker, never on a full-size canvas of the page.
        again = board.run('const r = await __kolvex.exportBoardToMemory({ format: "png", scope: "currentView", scale: 1 });'
                          'return [r.ok, r.road, r.width, r.height]')
        check('the export is drawn in a worker', again == [True, 'worker', exported.width, exported.height], again)
        check('at least 20 probes on flat parts of the pictures, in several colours', len(probes) >= 20 and len(colours) >= 3,
              [len(probes), colours])
        check('the file equals the window at the probes (within 8 levels)', max(differences, default=999) <= 8,
              [(p, screen.getpixel(p), exported.getpixel((p[0] - left, p[1] - top))) for p, d in zip(probes, differences) if d > 8])
    finally:
        board.finish()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    if not os.access(HOST, os.X_OK):
        print(f'playback and export e2e: no test build at {HOST}')
        return 1
    tests = [test_gif_frames_on_screen, test_copy_current_frame, test_export_images_into_a_chosen_folder,
             test_export_board_through_the_save_dialog]
    wanted = set(sys.argv[2:])
    return run_tests([test for test in tests if not wanted or test.__name__ in wanted], Display())


if __name__ == '__main__':
    sys.exit(main())

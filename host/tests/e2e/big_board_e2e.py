#!/usr/bin/python3
"""End-to-end check of a big board's open on the real program under Xvfb
with openbox: a board of 64 photos (8 made here with Pillow, each used 8
times: a colour of its own lit over grain, so each decodes like a
photograph of its size) is saved, the
window goes back to an empty board, and the board is opened again through
the program's open road (__kolvex.openPath). The X server's pixels are read
all along: the board must appear first with its cards still empty, and its
pictures must come on screen one by one before the last thumbnail is in.
How long after the read the first pictures showed is printed, not asserted
(a loaded machine would make it flaky); the limits only guard hangs.

The photos are 1600 x 1200 rather than a camera's 6000 x 4500, so the
check takes seconds rather than minutes; the benchmarks take full-size
photos (openFill.bench.ts opens 64 of them, host_quick_start.py adds 20 of
4000 x 3000 to the release program).

Usage: big_board_e2e.py <path to the test build's kolvex>
Environment: KOLVEX_E2E_BIG_BOARD_SIZE (default 1600x1200) sets the photos'
size, e.g. 6000x4500 to time a camera's photos."""

import json
import os
import shutil
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, check, run_tests
from flows_e2e import Board
from framework_e2e import geometry
from photos import make_photo
from screen_pixels import ScreenReader, brightest

PHOTOS = 64
DISTINCT = 8
PHOTO_SIZE = tuple(int(n) for n in os.environ.get('KOLVEX_E2E_BIG_BOARD_SIZE', '1600x1200').split('x'))


class FILES:
    root = ''


class BigBoard(Board):
    def long(self, script, timeout=300):
        answer = self.receive(self.send({'op': 'eval', 'script': script}), timeout=timeout)
        return answer.get('ok', {'eval error': answer.get('error')})


# Builds a board of PHOTOS pictures from the imported DISTINCT ones, lays
# it out on a grid, fits the view to it and waits for every thumbnail.
BUILD_BOARD = '''
const record = JSON.parse(__kolvex.saveText());
const photos = record.items;
const items = [];
for (let i = 0; i < %(count)d; i++) {
  const one = photos[i %% photos.length];
  items.push({ ...one, name: `photo-${i}.jpg`, cx: (i %% 8) * 1700, cy: Math.floor(i / 8) * 1300 });
}
await __kolvex.loadSceneText(JSON.stringify({ ...record, items }));
await __kolvex.thumbnailsIn();
__kolvex.fitBoard();
__kolvex.drawNow();
return __kolvex.scene.items.length;
'''

# Starts the open without waiting for it; the page notes when the board
# is read (the new board is the window's) and when the last thumbnail is in.
START_OPEN = '''
const epoch = () => performance.timeOrigin + performance.now();
const path = %(path)s;
window.__open = { startedAt: epoch(), readAt: null, thumbnailsAtRead: null, doneAt: null, result: null };
const watch = () => {
  if (__kolvex.filePath() === path) {
    window.__open.readAt = epoch();
    window.__open.thumbnailsAtRead = __kolvex.stats().thumbnails;
  } else {
    setTimeout(watch, 2);
  }
};
watch();
__kolvex.openPath(path).then((result) => {
  window.__open.doneAt = epoch();
  window.__open.result = result;
});
return true;
'''


def frame_kinds(frame, canvas):
    """(whether the empty board's hint shows, how many sampled pixels of the
    board are saturated: picture pixels; chrome and cards are grey)."""
    x0, y0, width, height = canvas
    hint = brightest(frame, x0 + width // 2 - 120, y0 + height // 2 - 14, 240, 28) >= 200
    region = frame.crop((x0, y0, x0 + width, y0 + height)).reduce(4)
    saturated = sum(1 for r, g, b in region.getdata() if max(r, g, b) - min(r, g, b) > 90)
    return hint, saturated


def test_big_board_opens_with_pictures_as_they_come(display):
    folder = os.path.join(FILES.root, 'big')
    os.makedirs(folder)
    photos = [make_photo(os.path.join(folder, f'photo-{i}.jpg'), i, PHOTO_SIZE, DISTINCT) for i in range(DISTINCT)]
    board_path = os.path.join(folder, 'photos.kolvex')
    board = BigBoard(display, query=None)
    try:
        check('an empty board starts', board.ready() and board.run('return __kolvex.scene.items.length') == 0)
        xid = board.activate()
        for path in photos:
            board.grant(path)
        imported = board.long('return await __kolvex.importPathsAt(%s)' % json.dumps(photos))
        check(f'{DISTINCT} photos import', imported == {'ok': True, 'error': None}, imported)
        count = board.long(BUILD_BOARD % {'count': PHOTOS})
        check(f'a board of {PHOTOS} photos is made', count == PHOTOS, count)
        check('it saves', board.save_to(board_path) is True)
        size_mb = os.path.getsize(board_path) / 1024 / 1024
        board.long('const r = JSON.parse(__kolvex.saveText()); r.items = []; '
                   'await __kolvex.loadSceneText(JSON.stringify(r)); __kolvex.drawNow(); return true')
        check('the window is back on an empty board', board.run('return __kolvex.scene.items.length') == 0)

        place = geometry(display, xid) if xid else None
        canvas = board.run('const r = document.getElementById("board").getBoundingClientRect();'
                           'return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]')
        check('the window and its board are found', place is not None and isinstance(canvas, list), [place, canvas])
        if place is None or not isinstance(canvas, list):
            return
        reader = ScreenReader(display.name)
        # The empty board's hint shows before the open, once the screen has
        # caught up with the board just emptied.
        seen = {}

        def empty_on_screen():
            seen['kinds'] = frame_kinds(reader.grab(*place), canvas)
            return seen['kinds'][0] and seen['kinds'][1] == 0
        check("before the open the screen shows the empty board's hint and no picture",
              e2e_support.wait_for(empty_on_screen, timeout=10), seen.get('kinds'))

        frames = []
        started = board.run(START_OPEN % {'path': json.dumps(board_path)})
        check('the open starts', started is True, started)
        end = time.monotonic() + 240
        state = {}
        last_ask = 0.0
        while time.monotonic() < end:
            frame = reader.grab(*place)
            frames.append((time.time() * 1000, *frame_kinds(frame, canvas)))
            if time.monotonic() - last_ask > 0.5:
                last_ask = time.monotonic()
                state = board.run('return window.__open') or {}
                if state.get('doneAt'):
                    break
        # The last pictures reach the screen a frame or two after the fill ends.
        settle = time.monotonic() + 5
        while time.monotonic() < settle and not (len(frames) > 3 and frames[-1][2] == frames[-2][2] == frames[-3][2]):
            frame = reader.grab(*place)
            frames.append((time.time() * 1000, *frame_kinds(frame, canvas)))
        state = board.run('return window.__open') or {}
        check('the open ends with every picture', state.get('result') == {'ok': True, 'error': None}
              and board.run('return __kolvex.scene.items.length') == PHOTOS, state)
        read_at, done_at = state.get('readAt'), state.get('doneAt')
        check('the page saw the board read before the last thumbnail', bool(read_at) and bool(done_at)
              and read_at < done_at, state)
        check('no thumbnail was in when the board was read', state.get('thumbnailsAtRead') == 0, state)
        if not read_at or not done_at:
            return

        # The first frame of the new board: the hint is gone.
        board_frames = [f for f in frames if not f[1] or f[2] > 0]
        first_board = board_frames[0] if board_frames else None
        pictures = [f for f in frames if f[2] > 0]
        first_picture = pictures[0] if pictures else None
        full = max((f[2] for f in frames), default=0)
        # Nothing of the new board can be on screen before the page has it,
        # and it comes before its pictures. Its first frame may already hold
        # the few thumbnails decoded while the file was read: on a busy
        # machine the screen is sampled more slowly than they arrive.
        check('the board comes on screen after its read and before its pictures are all in',
              first_board is not None and first_board[2] < full * 0.5 and first_board[0] >= read_at - 20,
              [first_board, read_at, full])
        check('pictures come on screen', first_picture is not None and full > 0)
        if first_picture is None:
            return
        check('the first pictures are on screen before the last thumbnail is in', first_picture[0] < done_at,
              [first_picture[0] - read_at, done_at - read_at])
        partial = [f for f in pictures if f[2] < full * 0.9 and f[0] < done_at]
        # Thumbnails made while the file is read may all be in when the board
        # is: then they must all be on screen within a second of the read.
        whole = next((f for f in pictures if f[2] >= full * 0.9), None)
        check('the pictures come a few at a time, or all within 1 s of the read',
              len(partial) > 0 or (whole is not None and whole[0] - read_at <= 1000),
              [(round(f[0] - read_at), f[2]) for f in pictures[:6]])
        load = ' '.join(open('/proc/loadavg').read().split()[:3])
        print(f'     {PHOTOS} photos of {PHOTO_SIZE[0]} x {PHOTO_SIZE[1]} ({size_mb:.1f} MiB): read {read_at - state["startedAt"]:.0f} ms '
              f'after the open began; first pictures on screen {first_picture[0] - read_at:.0f} ms after the read, '
              f'last thumbnail {done_at - read_at:.0f} ms after it (load {load})', flush=True)
    finally:
        board.finish()


if __name__ == '__main__':
    FILES.root = tempfile.mkdtemp(prefix='kolvex-big-board-e2e-')
    sys.exit(run_tests([test_big_board_opens_with_pictures_as_they_come], Display(), cleanup=[FILES.root]))

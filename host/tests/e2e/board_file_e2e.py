#!/usr/bin/env python3
"""End-to-end checks of big file writes in pieces, on the real host under
Xvfb: the page writes a file through "fs.beginWrite", appends its pieces to
the file the host shares with its process ("fs.shareWrite"; or posts them to
/__host/write/<token>) and "fs.finishWrite", and reads it back through
"fs.sendFile" (the file handed to the page's process); a write abandoned
halfway (web process gone, page reloaded, window closed, host killed with
SIGKILL) leaves the old file as it was.

Usage: board_file_e2e.py <path to the test build's kolvex>
Environment: KOLVEX_E2E_FILE_MB (default 64) is the size of the file
written and read back; KOLVEX_E2E_KILLS (default 3) how many writes are
killed; KOLVEX_E2E_TESTS (default all) names the tests to run, separated by
commas. `make bench` runs it with 1024 MB and 10 kills."""

import os
import signal
import sys
import tempfile
import time

import e2e_support
from e2e_support import Display, TestControl, check

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
FILE_MB = int(os.environ.get('KOLVEX_E2E_FILE_MB', '64'))
KILLS = int(os.environ.get('KOLVEX_E2E_KILLS', '3'))
PIECE = 8 * 1024 * 1024
OLD_BOARD = bytes(range(256)) * 4096
scratch = []

# Page helpers: a framework call, and a write of `total` bytes in pieces of
# one random 8 MiB block, each stamped with its index in its first 4 bytes.
PAGE_HELPERS = '''
const call = async (name, args) => {
  const reply = JSON.parse(await window.__kolvexHostChannel.call('framework', name, args));
  if ('error' in reply) throw new Error(reply.error);
  return reply.ok;
};
if (!window.__block) {
  window.__block = new Uint8Array(%(piece)d);
  for (let at = 0; at < window.__block.length; at += 65536) crypto.getRandomValues(window.__block.subarray(at, at + 65536));
}
const piece = (index, size) => {
  const bytes = window.__block.slice(0, size);
  if (size >= 4) new DataView(bytes.buffer).setUint32(0, index);
  return bytes;
};
const post = async (write, bytes) => {
  const response = await fetch('/__host/write/' + encodeURIComponent(write), { method: 'POST', body: bytes });
  if (!response.ok) throw new Error(await response.text());
};
''' % {'piece': PIECE}


def scratch_folder():
    scratch.append(tempfile.mkdtemp(prefix='kolvex-e2e-'))
    return scratch[-1]


def board_with_old_version():
    """A board file holding the old version, in a folder of its own."""
    path = os.path.join(scratch_folder(), 'board.kolvex')
    with open(path, 'wb') as file:
        file.write(OLD_BOARD)
    return path


def temporaries(folder):
    return sorted(name for name in os.listdir(folder) if name.endswith('.tmp'))


def expected_file_matches(path, block, total):
    """Whether the file holds the stamped pieces of `block`, `total` bytes in all."""
    if os.path.getsize(path) != total:
        return False
    with open(path, 'rb') as file:
        index = 0
        while True:
            data = file.read(PIECE)
            if not data:
                return True
            want = bytearray(block[:len(data)])
            if len(data) >= 4:
                want[0:4] = index.to_bytes(4, 'big')
            if data != want:
                return False
            index += 1


class Host(TestControl):
    """One run of the host showing the quiet probe page."""

    def __init__(self, display, data_home, env=None):
        self.start_probe_page(HOST, display, data_home, env)

    def eval(self, script, timeout=60):
        return self.receive(self.send({'op': 'eval', 'script': PAGE_HELPERS + script}), timeout)

    def grant(self, path):
        return self.eval(f'return await call("test.grantPath", {{path: {path!r}, kind: "file"}})')

    def write_script(self, path, total, finish=True, road='shared'):
        """A write of `total` bytes: appended by the page's own process to the
        file the host shares (the page's road), or posted in uploads (its
        road where the page's process cannot take files)."""
        append = ('await post(write, bytes);' if road == 'upload' else
                  'const failure = window.__kolvexHostChannel.files.write(write, bytes); if (failure) throw new Error(failure);')
        share = "await call('fs.shareWrite', { write });" if road == 'shared' else ''
        return f'''
          const write = await call('fs.beginWrite', {{ path: {path!r} }});
          window.__write = write;
          {share}
          for (let index = 0, at = 0; at < {total}; index++, at += {PIECE}) {{
            const bytes = piece(index, Math.min({PIECE}, {total} - at));
            {append}
            await new Promise((resolve) => setTimeout(resolve, 0));
          }}
          if ({'true' if finish else 'false'}) await call('fs.finishWrite', {{ write }});
          return true;'''


def page_block(host):
    """The whole random block, read back through a file the page writes."""
    folder = scratch_folder()
    path = os.path.join(folder, 'block.bin')
    open(path, 'wb').close()
    host.grant(path)
    host.eval(host.write_script(path, PIECE))
    with open(path, 'rb') as file:
        data = bytearray(file.read())
    data[0:4] = bytes(host.eval('return Array.from(window.__block.subarray(0, 4))').get('ok') or [])
    return bytes(data)


def test_round_trip(display):
    path = board_with_old_version()
    folder = os.path.dirname(path)
    host = Host(display, scratch_folder())
    try:
        answer = host.grant(path)
        check('a test-build grant', 'error' not in answer, answer)
        total = FILE_MB * 1024 * 1024 + 3
        started = time.monotonic()
        answer = host.eval(host.write_script(path, total), timeout=1200)
        seconds = time.monotonic() - started
        check(f'{FILE_MB} MB written in pieces by the page into the file the host shares', answer.get('ok') is True, answer)
        print(f'     wrote {total / 2**20:.0f} MB in {seconds:.1f} s ({total / 2**20 / seconds:.0f} MB/s)', flush=True)
        block = page_block(host)
        check('the file on disk holds every byte written', expected_file_matches(path, block, total))
        check('no temporary file is left', temporaries(folder) == [], temporaries(folder))
        started = time.monotonic()
        answer = host.eval(f'''
          const started = performance.now();
          const files = window.__kolvexHostChannel.files;
          const sent = await call('fs.sendFile', {{ path: {path!r} }});
          const bytes = new Uint8Array(sent.size);
          for (let at = 0; at < sent.size; ) {{
            const piece = files.read(sent.token, at);
            if (typeof piece === 'string' || piece.length === 0) throw new Error('read at ' + at + ': ' + piece);
            bytes.set(piece, at);
            at += piece.length;
          }}
          files.close(sent.token);
          window.__readMs = performance.now() - started;
          if (bytes.length !== {total}) return 'length ' + bytes.length;
          for (let index = 0, at = 0; at < {total}; index++, at += {PIECE}) {{
            const want = piece(index, Math.min({PIECE}, {total} - at));
            const got = bytes.subarray(at, at + want.length);
            for (let k = 0; k < want.length; k++) if (got[k] !== want[k]) return 'differs at ' + (at + k);
          }}
          return true;''', timeout=1200)
        seconds = time.monotonic() - started
        check(f'{FILE_MB} MB read back byte-identical in the page', answer.get('ok') is True, answer)
        read_s = (host.eval('return window.__readMs').get('ok') or 0) / 1000
        print(f'     read {total / 2**20:.0f} MB into the page in {read_s:.1f} s '
              f'({total / 2**20 / max(read_s, 1e-3):.0f} MB/s); with the comparison {seconds:.1f} s', flush=True)
        refused = host.eval(f'''
          const files = window.__kolvexHostChannel.files;
          const sent = await call('fs.sendFile', {{ path: {path!r} }});
          const answers = [files.read(sent.token, 0.5), files.read(sent.token, -1), files.read('not-a-token', 0)];
          files.close(sent.token);
          answers.push(files.read(sent.token, 0), files.write(sent.token, new Uint8Array(1)));
          return answers;''')
        check('the page reads only whole offsets of files it holds', refused.get('ok') == [
            'the offset is not a whole number of bytes', 'the offset is not a whole number of bytes',
            'the file is not open in this page', 'the file is not open in this page',
            'the write is not open in this page'], refused)
        # The road of a page whose process cannot take files: uploads.
        small = 2 * PIECE + 5
        answer = host.eval(host.write_script(path, small, road='upload'), timeout=300)
        check('a file written in uploads', answer.get('ok') is True and expected_file_matches(path, block, small), answer)
    finally:
        host.end()


def start_abandoned_write(host, path, pieces=3):
    """Begins a write and posts a few pieces without finishing it."""
    return host.eval(host.write_script(path, pieces * PIECE, finish=False))


def test_abandoned_writes(display):
    endings = {
        'the web process ends': lambda host: host.send({'op': 'kill', 'label': 'main'}),
        'the page reloads': lambda host: host.send({'op': 'eval', 'script': 'location.reload(); return true'}),
        'the window closes': lambda host: host.send({'op': 'close', 'label': 'main'}),
    }
    for ending, act in endings.items():
        path = board_with_old_version()
        folder = os.path.dirname(path)
        host = Host(display, scratch_folder())
        try:
            host.grant(path)
            answer = start_abandoned_write(host, path)
            check(f'a write is under way before {ending}', answer.get('ok') is True and len(temporaries(folder)) == 1,
                  (answer, temporaries(folder)))
            act(host)
            gone = e2e_support.wait_for(lambda: temporaries(folder) == [], timeout=15, step=0.1)
            check(f'the temporary file is removed when {ending}', gone, temporaries(folder))
            with open(path, 'rb') as file:
                check(f'the old file stays when {ending}', file.read() == OLD_BOARD)
        finally:
            host.end()


def test_killed_writes(display):
    path = board_with_old_version()
    folder = os.path.dirname(path)
    total = FILE_MB * 1024 * 1024
    intact = 0
    for run in range(KILLS):
        host = Host(display, scratch_folder())
        try:
            host.grant(path)
            before = set(temporaries(folder))
            host.send({'op': 'eval', 'script': PAGE_HELPERS + host.write_script(path, total)})

            def halfway():
                fresh = [name for name in temporaries(folder) if name not in before]
                return fresh and os.path.getsize(os.path.join(folder, fresh[0])) >= min(total // 2, 8 * PIECE)
            under_way = e2e_support.wait_for(halfway, timeout=300, step=0.05)
            os.kill(host.process.pid, signal.SIGKILL)
            host.process.wait(10)
            with open(path, 'rb') as file:
                same = file.read() == OLD_BOARD
            intact += 1 if under_way and same else 0
            if not (under_way and same):
                check(f'kill {run + 1}: killed halfway and the old file stays', False, (under_way, same))
        finally:
            host.end()
    check(f'{KILLS} host kills in the middle of a write left the old file intact every time', intact == KILLS,
          f'{intact} of {KILLS}')
    # The next run saves over the same file; no temporary file trips it.
    host = Host(display, scratch_folder())
    try:
        host.grant(path)
        answer = host.eval(host.write_script(path, PIECE + 1), timeout=120)
        check('the next run saves the file after the kills', answer.get('ok') is True, answer)
        check('and the saved file is complete', os.path.getsize(path) == PIECE + 1)
        print(f'     temporary files of killed hosts left in the folder: {len(temporaries(folder))}', flush=True)
    finally:
        host.end()


def test_page_tokens(display):
    """A write's end takes the page's file back; files to read are bounded;
    a file larger than the free memory is refused before the page
    allocates it."""
    path = board_with_old_version()
    folder = os.path.dirname(path)
    host = Host(display, scratch_folder())
    try:
        host.grant(path)
        for ending in ('fs.finishWrite', 'fs.abortWrite'):
            answer = host.eval(f'''
              const write = await call('fs.beginWrite', {{ path: {path!r} }});
              await call('fs.shareWrite', {{ write }});
              const files = window.__kolvexHostChannel.files;
              const first = files.write(write, new TextEncoder().encode('NEW BOARD'));
              await call({ending!r}, {{ write }});
              const after = files.write(write, new TextEncoder().encode('+APPENDED-AFTER-END'));
              return {{ first, after }};''')
            result = answer.get('ok') or {}
            with open(path, 'rb') as file:
                content = file.read()
            # A finished write put the new board in place; an aborted one left it.
            expected = b'NEW BOARD'
            check(f'after {ending} the page can no longer write to the file',
                  result.get('first') is None and isinstance(result.get('after'), str) and content == expected,
                  (answer, content[:40]))
        check('no temporary is left after the write ends', temporaries(folder) == [], temporaries(folder))

        answer = host.eval(f'''
          const results = [];
          for (let i = 0; i < 300; i++) {{
            try {{ results.push(await call('fs.sendFile', {{ path: {path!r} }})); }}
            catch (error) {{ results.push(String(error.message)); }}
          }}
          const opened = results.filter((r) => typeof r === 'object');
          const refusals = [...new Set(results.filter((r) => typeof r === 'string'))];
          for (const r of opened) window.__kolvexHostChannel.files.close(r.token);
          const again = await call('fs.sendFile', {{ path: {path!r} }});
          window.__kolvexHostChannel.files.close(again.token);
          return {{ opened: opened.length, refusals, again: typeof again.token }};''', timeout=120)
        result = answer.get('ok') or {}
        check('files to read held open by one page are bounded, the rest refused with a message',
              result.get('opened') == 256 and result.get('refusals') == [
                  'Too many files are open in this window: close some before opening more'], answer)
        check('closing them makes room again', result.get('again') == 'string', answer)

    finally:
        host.end()
    # A machine with 64 MB free: a 100 MB board is refused before the page
    # allocates it; a small one still opens.
    host = Host(display, scratch_folder(), {'KOLVEX_TEST_AVAILABLE_MEMORY': str(64 * 1000 * 1000)})
    try:
        huge = os.path.join(folder, 'huge.kolvex')
        with open(huge, 'wb') as file:
            file.truncate(100 * 1000 * 1000)
        host.grant(huge)
        host.grant(path)
        answer = host.eval(f'''
          const tryOpen = async (path) => {{
            try {{ const sent = await call('fs.sendFile', {{ path }}); window.__kolvexHostChannel.files.close(sent.token); return sent.size; }}
            catch (error) {{ return String(error.message); }}
          }};
          return {{ huge: await tryOpen({huge!r}), small: await tryOpen({path!r}) }};''')
        result = answer.get('ok') or {}
        check('a file larger than the free memory is refused before the page allocates it, naming its size',
              result.get('huge') == '\u201chuge.kolvex\u201d is 100 MB, more than the 64 MB of memory this computer has '
                                    'free: it cannot be opened', answer)
        check('a file that fits still opens', result.get('small') == len(b'NEW BOARD'), answer)
    finally:
        host.end()


def web_process_of(host_pid):
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as file:
                stat = file.read()
        except OSError:
            continue
        fields = stat[stat.rfind(')') + 2:].split()
        if int(fields[1]) == host_pid and '(WebKitWebProces' in stat:
            return int(entry)
    return None


def test_writer_killed(display):
    """A host killed during a write: its web process stops writing, and the
    next open of the board removes the dead writer's temporary."""
    path = board_with_old_version()
    folder = os.path.dirname(path)
    total = 4096 * 1024 * 1024
    host = Host(display, scratch_folder())
    try:
        host.grant(path)
        host.send({'op': 'eval', 'script': PAGE_HELPERS + host.write_script(path, total)})

        def under_way():
            names = temporaries(folder)
            return names and os.path.getsize(os.path.join(folder, names[0])) >= 4 * PIECE
        check('a write is under way', e2e_support.wait_for(under_way, timeout=120, step=0.05), temporaries(folder))
        os.kill(host.process.pid, signal.SIGKILL)
        host.process.wait(10)
        temporary = os.path.join(folder, temporaries(folder)[0])

        def stopped():
            before = os.path.getsize(temporary)
            time.sleep(1.0)
            return os.path.getsize(temporary) == before
        started = time.monotonic()
        check('the web process stops writing once the host is gone',
              e2e_support.wait_for(stopped, timeout=10, step=0.1), os.path.getsize(temporary))
        print(f'     writes stopped {time.monotonic() - started:.1f} s after the kill, '
              f'the temporary at {os.path.getsize(temporary) // (1024 * 1024)} MiB', flush=True)
    finally:
        host.end()
    host = Host(display, scratch_folder())
    try:
        host.grant(path)
        answer = host.eval(f'''
          const sent = await call('fs.sendFile', {{ path: {path!r} }});
          window.__kolvexHostChannel.files.close(sent.token);
          return sent.size;''')
        check('opening the board removes what the killed writer left beside it',
              answer.get('ok') == len(OLD_BOARD) and temporaries(folder) == [], (answer, temporaries(folder)))
    finally:
        host.end()


def main():
    if not os.path.exists(HOST):
        print(f'no host at {HOST}')
        return 1
    tests = (test_round_trip, test_abandoned_writes, test_killed_writes, test_page_tokens, test_writer_killed)
    chosen = os.environ.get('KOLVEX_E2E_TESTS')
    if chosen:
        tests = tuple(test for test in tests if test.__name__ in chosen.split(','))
    return e2e_support.run_tests(tests, Display(poll_step=0.1), scratch)


if __name__ == '__main__':
    sys.exit(main())

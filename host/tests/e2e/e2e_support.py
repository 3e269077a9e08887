"""What both host end-to-end scripts share: the pass/fail record, polling,
a private X display with a window manager, and the host's test control."""

import ctypes
import json
import os
import shutil
import subprocess
import time

failures = []


def check(name, condition, detail=''):
    print(('ok   ' if condition else 'FAIL ') + name + ('' if condition else f'  ({detail})'), flush=True)
    if not condition:
        failures.append(name)


def wait_for(probe, timeout=5.0, step=0.05):
    end = time.monotonic() + timeout
    value = probe()
    while not value and time.monotonic() < end:
        time.sleep(step)
        value = probe()
    return value


def clipboard_offers(display, target, selection='clipboard', timeout=10.0):
    """Waits until the X selection's owner offers the target (xclip owns it
    only once it has read its input); answers whether it does."""
    def offered():
        listed = display.run('xclip', '-o', '-selection', selection, '-t', 'TARGETS', timeout=10)
        return target in listed.stdout.split()
    return bool(wait_for(offered, timeout, step=0.05))


class Display:
    """A private X server with openbox, so frames, mapping, keep-above and
    focus behave as on a desktop."""

    def __init__(self, poll_step=0.05):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_fd), '-screen', '0', '1280x1024x24',
                                      '-nolisten', 'tcp'], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.name = ':' + pipe.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.name, GDK_BACKEND='x11', NO_AT_BRIDGE='1')
        self.openbox = subprocess.Popen(['openbox'], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: 'window id' in self.run('xprop', '-root', '_NET_SUPPORTING_WM_CHECK').stdout,
                 step=poll_step)

    def run(self, *args, **kwargs):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, **kwargs)

    def close(self):
        # A busy machine can leave openbox deaf to SIGTERM for a while: a
        # display left behind must not fail a run whose checks all passed.
        for process in (self.openbox, self.xvfb):
            stop_process(process, grace=5)


def on_screen_windows(display, *search):
    """The mapped windows `xdotool search --onlyvisible <search>` finds, less
    the ones wholly beyond the screen's top-left corner (the holder that keeps
    a hidden window's page)."""
    found = []
    for xid in display.run('xdotool', 'search', '--onlyvisible', *search, timeout=10).stdout.split():
        shell = display.run('xdotool', 'getwindowgeometry', '--shell', xid, timeout=10).stdout.split()
        geometry = dict(line.split('=', 1) for line in shell if '=' in line)
        if int(geometry.get('X', -1)) >= 0 and int(geometry.get('Y', -1)) >= 0:
            found.append(int(xid))
    return found


def input_shape_rectangles(display_name, xid):
    x11 = ctypes.CDLL('libX11.so.6')
    xext = ctypes.CDLL('libXext.so.6')
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xext.XShapeGetRectangles.restype = ctypes.c_void_p
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    display = x11.XOpenDisplay(display_name.encode())
    count, ordering = ctypes.c_int(), ctypes.c_int()
    rectangles = xext.XShapeGetRectangles(display, xid, 2, ctypes.byref(count), ctypes.byref(ordering))  # 2: ShapeInput
    if rectangles:
        x11.XFree(ctypes.c_void_p(rectangles))
    x11.XCloseDisplay(ctypes.c_void_p(display))
    return count.value


def window_under_pointer(display, xid):
    """Moves the pointer to the window's centre; answers whether the X server
    delivers it to a window there (False: it reaches the root below)."""
    geometry = display.run('xdotool', 'getwindowgeometry', '--shell', str(xid)).stdout
    values = dict(line.split('=') for line in geometry.split())
    x = int(values['X']) + int(values['WIDTH']) // 2
    y = int(values['Y']) + int(values['HEIGHT']) // 2
    display.run('xdotool', 'mousemove', str(x), str(y))
    location = dict(part.split(':') for part in display.run('xdotool', 'getmouselocation').stdout.split())
    root = display.run('xdotool', 'search', '--maxdepth', '0', '--name', '').stdout.split()
    return location.get('window') not in root


class TestControl:
    """The host's test control (KOLVEX_TEST_CONTROL=stdio): numbered requests
    on its standard input, answers by number on its standard output. A host
    run sets self.process and self.next_id."""

    def send(self, message):
        message = dict(message, id=self.next_id)
        self.next_id += 1
        self.process.stdin.write(json.dumps(message) + '\n')
        self.process.stdin.flush()
        return message['id']

    def receive(self, request_id, timeout=None):
        end = None if timeout is None else time.monotonic() + timeout
        while end is None or time.monotonic() < end:
            line = self.process.stdout.readline()
            if not line:
                return {'error': 'the host ended'}
            if line.startswith('@kolvex-test '):
                answer = json.loads(line[len('@kolvex-test '):])
                if answer.get('id') == request_id:
                    return answer
        return {'error': 'no answer'}

    def start_probe_page(self, host, display, data_home, extra_env=None, stderr=None):
        """Starts the host at `host` showing the quiet probe page and waits
        until the page's channel exists. Its standard error goes to the
        file `stderr` when given."""
        env = dict(display.env, XDG_DATA_HOME=data_home, KOLVEX_TEST_CONTROL='stdio', KOLVEX_TEST_PAGE='__test/probe.html',
                   **(extra_env or {}))
        self.process = subprocess.Popen([host], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=stderr or open(os.environ.get("KOLVEX_E2E_STDERR", os.devnull), "w"),
                                        text=True)
        self.next_id = 1
        wait_for(lambda: self.receive(self.send({'op': 'eval', 'script': 'return typeof window.__kolvexHostChannel'}),
                                      timeout=20).get('ok') == 'object', timeout=20, step=0.1)

    def end(self):
        """Kills a host that is still running."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def run_tests(tests, display, cleanup=()):
    """Runs each test with the display (a crashed test is a failed test, and
    the others still run), removes the cleanup folders and answers the exit
    code."""
    try:
        for test in tests:
            print(f'--- {test.__name__}', flush=True)
            try:
                test(display)
            except Exception as error:
                check(test.__name__ + ' ran to its end', False, repr(error))
    finally:
        display.close()
        for folder in cleanup:
            shutil.rmtree(folder, ignore_errors=True)
    print(f'{len(failures)} failed' if failures else 'all passed')
    return 1 if failures else 0


def process_children():
    """Each running process's children, by parent id: [(pid, command line)]."""
    tree = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open(f'/proc/{name}/stat') as f:
                stat = f.read()
            with open(f'/proc/{name}/cmdline', 'rb') as f:
                command = f.read().replace(b'\0', b' ').decode(errors='replace')
        except OSError:
            continue
        parent = int(stat[stat.rindex(')') + 2:].split(' ')[1])
        tree.setdefault(parent, []).append((int(name), command))
    return tree


def web_processes(root):
    """The WebKitWebProcess ids anywhere below the process `root`."""
    tree = process_children()
    stack, found = list(tree.get(root, [])), []
    while stack:
        pid, command = stack.pop()
        if 'WebKitWebProcess' in command:
            found.append(pid)
        stack.extend(tree.get(pid, []))
    return found


def resident_bytes(pid):
    """The process's resident memory, or 0 once it is gone."""
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1]) * 1024
    except (OSError, TypeError):
        pass
    return 0


def stop_process(process, grace=10):
    """Asks the process to end, and kills it if it has not within `grace` s."""
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()

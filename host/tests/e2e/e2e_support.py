"""What both host end-to-end scripts share: the pass/fail record, polling,
and a private X display with a window manager."""

import os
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
        for process in (self.openbox, self.xvfb):
            process.terminate()
            process.wait(5)

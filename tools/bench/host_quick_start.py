#!/usr/bin/env python3
"""The release program's start and its Add Images, as its user sees them on
the screen.

Usage: host_quick_start.py <release build's kolvex> [runs] [photos]
Starts the release program (no test hooks) under a private X display with
openbox, again and again from a fresh data folder, and reads the screen's
pixels where its window opens (900 x 600, centred) from the X server as fast
as it can. Prints for each run the time from the launch to the first frame
on screen that shows the lit board (the title-bar buttons' light glyphs and
the empty board's hint on the board colour), and how many frames were seen
in between that showed the window unlit (a white, black or half-drawn
window); that count must stay 0. It also prints how long after the
launch the program spawned its network process and its web process (from
/proc, at the clock tick's grain): the part of a start before the page's
process can begin, and whether the network process, which the page's
process waits for at its start, got a head start;
the processor time the program and its web process had used when the lit
frame was seen (from /proc, at the clock tick's grain: work done, which a
loaded machine inflates far less than the wall-clock figures); whether the
program itself (not its web process) had Mesa's EGL driver or LLVM mapped
then (without a GPU it should not: their load held the web process's
start back); and, once, what the dynamic loader does before the program's main (the
libraries loaded and the relocations made, from the loader's own
statistics): a figure the machine's load does not move.
Then, in one more start, adds photos of 4000 x 3000 (20 unless told; made
here, each of a hue of its own) through the native Add Images dialog driven
with xdotool (Ctrl+Shift+O; the chooser starts in the photos' folder;
Ctrl+A, Return) and prints the time from the dialog's Return to the first
photo on screen and to all of them, told apart by their hues. The machine's
load is printed beside each figure.

The program runs in a D-Bus session, as on any desktop: without one, GLib
and WebKit start a bus of their own (dbus-launch) and wait for it, which
no user's start pays. Started outside a session, the bench runs itself
again under dbus-run-session; KOLVEX_BENCH_NO_SESSION_BUS=1 measures the
start without a bus instead.

KOLVEX_BENCH_TIMELINE=1 adds one more start under strace (execve, clone
and openat of every process) and prints where it went: when each of the
program's processes started, loaded Mesa's software driver and LLVM (its
EGL set-up), our web extension and the fonts, beside the lit window. strace
slows the start: the steps' order and gaps are the point, not the total."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'host', 'tests', 'e2e'))
from e2e_support import Display, stop_process  # noqa: E402
from photos import make_photo, photos_seen  # noqa: E402
from screen_pixels import ScreenReader, lit_board, most_common  # noqa: E402

WIDTH, HEIGHT = 900, 600


def load_average():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def process_stat(pid):
    """A process's name and the fields of /proc/<pid>/stat after it, or None once it is gone."""
    try:
        with open(f'/proc/{pid}/stat') as f:
            stat = f.read()
    except OSError:
        return None
    # The name may hold spaces and parentheses: the fields start after the last ")".
    return stat[stat.find('(') + 1:stat.rfind(')')], stat[stat.rfind(')') + 2:].split()


def process_start_ticks(pid):
    """The start of a process (clock ticks since boot) and its parent, or None."""
    stat = process_stat(pid)
    if stat is None:
        return None
    name, fields = stat
    return int(fields[19]), int(fields[1]), name


def cpu_ms(pid):
    """The processor time (user + system, ms) a process has used, or None."""
    stat = process_stat(pid)
    if stat is None:
        return None
    fields = stat[1]
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf('SC_CLK_TCK')


def start_cpu_ms(pid):
    """(the program's, its web process's) processor time in ms; None where not found."""
    web = None
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            child = process_start_ticks(int(entry))
            if child and child[1] == pid and child[2].startswith('WebKitWebProces'):
                web = cpu_ms(int(entry))
    return cpu_ms(pid), web


def maps_mesa(pid):
    """Whether a process has Mesa's EGL driver or LLVM mapped (None once it is gone)."""
    try:
        with open(f'/proc/{pid}/maps') as maps:
            return any(name in line for line in maps for name in ('libEGL_mesa', 'swrast_dri', 'libLLVM'))
    except OSError:
        return None


def child_spawn_ms(pid, name):
    """How long after the program's own start it spawned its child process
    whose name starts with name (ms, at the clock tick's grain), or None."""
    own = process_start_ticks(pid)
    if own is None:
        return None
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        child = process_start_ticks(int(entry))
        if child and child[1] == pid and child[2].startswith(name):
            return (child[0] - own[0]) * 1000 / os.sysconf('SC_CLK_TCK')
    return None


def loader_figures(host):
    """(libraries loaded, relocations made) before the program's main, from
    the dynamic loader's statistics; the program is started without a
    display, so it stops at once after."""
    folder = tempfile.mkdtemp(prefix='kolvex-quick-start-loader-')
    try:
        env = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}
        env.update(LD_DEBUG='statistics', LD_DEBUG_OUTPUT=os.path.join(folder, 'loader'),
                   XDG_DATA_HOME=folder)
        subprocess.run([host], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        relocations = None
        for name in os.listdir(folder):
            if not name.startswith('loader'):
                continue
            with open(os.path.join(folder, name)) as f:
                for line in f:
                    if 'final number of relocations:' in line:
                        relocations = int(line.rsplit(':', 1)[1])
                        break
        listed = subprocess.run(['ldd', host], capture_output=True, text=True, timeout=60).stdout
        libraries = sum(1 for line in listed.splitlines() if '=>' in line or line.strip().startswith('/'))
        return libraries, relocations
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def one_start(display, reader, host, limit_s=30.0, trace=None):
    """Answers (ms to the lit board or None, ms to the first changed frame,
    frames seen unlit, (ms from the launch to the network process's spawn,
    to the web process's; each None where not found), (the program's, the
    web process's) processor ms when the lit frame was seen, whether the
    program had Mesa or LLVM mapped then or None).
    With a trace file the start runs under strace, which writes
    there; its launch time (seconds since the epoch) goes into
    trace['launched']."""
    data_home = tempfile.mkdtemp(prefix='kolvex-quick-start-')
    left, top = reader.centred(WIDTH, HEIGHT)
    empty = reader.grab(left, top, WIDTH, HEIGHT)
    command = [host]
    if trace is not None:
        command = ['strace', '-f', '--seccomp-bpf', '-ttt', '-e', 'trace=execve,clone,clone3,openat', '-o', trace['file']] + command
        trace['launched'] = time.time()
    start = time.monotonic()
    process = subprocess.Popen(command, env=dict(display.env, XDG_DATA_HOME=data_home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first_change, unlit, lit_ms, spawn_ms, cpu, mesa = None, 0, None, (None, None), (None, None), None
    try:
        while time.monotonic() - start < limit_s:
            frame = reader.grab(left, top, WIDTH, HEIGHT)
            now = (time.monotonic() - start) * 1000
            if frame.tobytes() == empty.tobytes():
                continue
            if first_change is None:
                first_change = now
            if lit_board(frame):
                lit_ms = now
                cpu = start_cpu_ms(process.pid)
                mesa = maps_mesa(process.pid)
                break
            unlit += 1
        spawn_ms = (child_spawn_ms(process.pid, 'WebKitNetworkPr'), child_spawn_ms(process.pid, 'WebKitWebProces'))
    finally:
        stop_process(process)
        shutil.rmtree(data_home, ignore_errors=True)
    # The window leaves the screen before the next start.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and reader.grab(left, top, WIDTH, HEIGHT).tobytes() != empty.tobytes():
        time.sleep(0.05)
    return lit_ms, first_change, unlit, spawn_ms, cpu, mesa


# What a traced start's file opens say about it: (label, pattern).
TIMELINE_OPENS = [
    ('loads Mesa\'s software driver', '/swrast_dri.so"'),
    ('loads LLVM', '/libLLVM'),
    ('has Mesa and LLVM loaded (reads Mesa\'s settings)', '/drirc.d"'),
    ('loads our web extension', 'libkolvex-pages.so"'),
    ('reads the font set-up', '/etc/fonts/fonts.conf"'),
    ('opens its first font file', '.ttf"'),
]


def timeline(trace_file, launched, lit_ms):
    """Prints when each process of a traced start began and reached each
    step of TIMELINE_OPENS, in ms after the launch."""
    owner, seen, events = {}, set(), []
    with open(trace_file) as f:
        for line in f:
            parts = line.rstrip().split(None, 2)
            if len(parts) < 3 or not parts[0].isdigit():
                continue
            pid, ms, call = int(parts[0]), (float(parts[1]) - launched) * 1000, parts[2]
            # A thread or a child works for its parent until it runs a program of its own.
            if 'clone' in call[:20] and call.rsplit('= ', 1)[-1].isdigit():
                owner.setdefault(int(call.rsplit('= ', 1)[-1]), owner.get(pid, 'kolvex'))
            elif call.startswith('execve(') and '"' in call:
                program = call.split('"')[1].rsplit('/', 1)[-1]
                if owner.get(pid) != program:
                    owner[pid] = program
                    events.append((ms, program, 'starts'))
            elif call.startswith('openat(') and '= -1' not in call:
                program = owner.get(pid, 'kolvex')
                for label, pattern in TIMELINE_OPENS:
                    if pattern in call and (program, label) not in seen:
                        seen.add((program, label))
                        events.append((ms, program, label))
    for ms, program, label in sorted(events):
        print(f'  timeline: {ms:7.0f} ms  {program} {label}', flush=True)
    lit = f'{lit_ms:.0f} ms' if lit_ms is not None else 'not within 30 s'
    print(f'  timeline: {"":>7}    lit window at {lit} (under strace; load {load_average()})', flush=True)


def dialog_window(display, title):
    return display.run('xdotool', 'search', '--onlyvisible', '--name', title, timeout=10).stdout.split()


def title_bar_shown(frame):
    colour = most_common(frame.crop((0, 0, frame.width, 34)))
    return colour is not None and max(colour) < 60


def ms_text(ms):
    return f'{ms:.0f} ms' if ms is not None else '-'


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def wait_for(probe, limit_s, step=0.05):
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        value = probe()
        if value:
            return value
        time.sleep(step)
    return None


def add_images(display, reader, host, count):
    """Answers (ms to the first photo on screen, ms to all of them, photos
    seen) after the dialog's Return, or None where it did not happen."""
    folder = tempfile.mkdtemp(prefix='kolvex-add-images-')
    data_home = tempfile.mkdtemp(prefix='kolvex-quick-start-')
    process = None
    try:
        with ProcessPoolExecutor(max_workers=2) as pool:
            list(pool.map(make_photo, [os.path.join(folder, f'photo-{i:02}.jpg') for i in range(count)], range(count),
                          [(4000, 3000)] * count, [count] * count))
        left, top = reader.centred(WIDTH, HEIGHT)
        # The file chooser starts in the program's working folder, as its
        # user may set it to: the photos' folder.
        config = os.path.join(data_home, 'config')
        os.makedirs(os.path.join(config, 'glib-2.0', 'settings'))
        with open(os.path.join(config, 'glib-2.0', 'settings', 'keyfile'), 'w') as f:
            f.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")
        process = subprocess.Popen([host], env=dict(display.env, XDG_DATA_HOME=data_home, XDG_CONFIG_HOME=config,
                                                    GSETTINGS_BACKEND='keyfile'),
                                   cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: lit_board(reader.grab(left, top, WIDTH, HEIGHT)), 60):
            print('add images: the window was not lit within 60 s', flush=True)
            return None
        windows = display.run('xdotool', 'search', '--onlyvisible', '--pid', str(process.pid), timeout=10).stdout.split()
        if windows:
            display.run('xdotool', 'windowactivate', '--sync', windows[-1], timeout=10)
        display.run('xdotool', 'mousemove', str(left + WIDTH // 2), str(top + HEIGHT // 2), timeout=10)
        time.sleep(0.3)
        display.run('xdotool', 'key', '--clearmodifiers', 'ctrl+shift+o', timeout=10)
        if not wait_for(lambda: dialog_window(display, '^Open$'), 20):
            print('add images: the dialog ("Open") did not open', flush=True)
            return None
        # The chooser opens in the photos' folder with its list focused:
        # all of them chosen, then Return.
        time.sleep(1.0)
        display.run('xdotool', 'key', 'ctrl+a', timeout=10)
        time.sleep(0.5)
        display.run('xdotool', 'key', 'Return', timeout=10)
        start = time.monotonic()
        first_ms, all_ms, seen = None, None, set()
        dialog_open = True
        while time.monotonic() - start < 180:
            # The chooser's selected rows are coloured too: only the board
            # counts, once the chooser has gone.
            if dialog_open:
                dialog_open = bool(dialog_window(display, '^Open$'))
                if dialog_open:
                    continue
            frame = reader.grab(left, top, WIDTH, HEIGHT)
            now = (time.monotonic() - start) * 1000
            # Until the program draws its window again, the screen keeps
            # the gone chooser's pixels there (its chosen rows are blue):
            # the board counts once its dark title bar is back.
            if not title_bar_shown(frame):
                continue
            seen = photos_seen(frame, count)
            if seen and first_ms is None:
                first_ms = now
            if len(seen) == count:
                all_ms = now
                break
        return first_ms, all_ms, len(seen)
    finally:
        if process is not None:
            stop_process(process)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if not os.environ.get('DBUS_SESSION_BUS_ADDRESS') and not os.environ.get('KOLVEX_BENCH_NO_SESSION_BUS'):
        os.execvp('dbus-run-session', ['dbus-run-session', '--', sys.executable] + sys.argv)
    session = 'session bus' if os.environ.get('DBUS_SESSION_BUS_ADDRESS') else 'no session bus'
    host = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    photos = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    libraries, relocations = loader_figures(host)
    print(f'quick start: before main the program loads {libraries} libraries and makes '
          f'{relocations if relocations is not None else "?"} relocations', flush=True)
    display = Display()
    try:
        reader = ScreenReader(display.name)
        # One start nobody counts: the page's files and the program reach the
        # disk cache, as they are after any earlier start.
        one_start(display, reader, host)
        figures, program_cpu, web_cpu = [], [], []
        for run in range(runs):
            lit_ms, first_ms, unlit, spawn_ms, (program_ms, web_ms), mesa = one_start(display, reader, host)
            figures.append(lit_ms)
            program_cpu.append(program_ms)
            web_cpu.append(web_ms)
            lit = f'{lit_ms:.0f} ms' if lit_ms is not None else 'not lit within 30 s'
            first = f'{first_ms:.0f} ms' if first_ms is not None else '-'
            network_spawn, web_spawn = (f'{ms:.0f} ms' if ms is not None else '-' for ms in spawn_ms)
            cpu = f'{ms_text(program_ms)} program + {ms_text(web_ms)} web process'
            mesa_text = {True: 'yes', False: 'no', None: '-'}[mesa]
            print(f'quick start, run {run + 1}: launch -> lit window {lit} (first changed frame {first}, '
                  f'unlit frames seen {unlit}, network process spawned {network_spawn}, web process spawned {web_spawn}, processor time by the lit frame {cpu}, '
                  f'program maps Mesa/LLVM {mesa_text}; '
                  f'load {load_average()})', flush=True)
        seen = sorted(f for f in figures if f is not None)
        if seen:
            print(f'quick start: launch -> lit window median {seen[len(seen) // 2]:.0f} ms, '
                  f'best {seen[0]:.0f} ms, worst {seen[-1]:.0f} ms over {len(seen)} of {runs} runs '
                  f'({session}; load {load_average()})', flush=True)
        if all(ms is not None for ms in program_cpu + web_cpu):
            print(f'quick start: processor time by the lit frame, median: program {median(program_cpu):.0f} ms, '
                  f'web process {median(web_cpu):.0f} ms', flush=True)
        if os.environ.get('KOLVEX_BENCH_TIMELINE'):
            trace = {'file': os.path.join(tempfile.mkdtemp(prefix='kolvex-quick-start-trace-'), 'start.trace')}
            lit_ms = one_start(display, reader, host, trace=trace)[0]
            print('quick start under strace:', flush=True)
            timeline(trace['file'], trace['launched'], lit_ms)
            shutil.rmtree(os.path.dirname(trace['file']), ignore_errors=True)
        if photos > 0:
            added = add_images(display, reader, host, photos)
            if added is not None:
                first_ms, all_ms, seen = added
                first = f'{first_ms:.0f} ms' if first_ms is not None else 'none within 180 s'
                every = f'{all_ms:.0f} ms' if all_ms is not None else f'{seen} of {photos} within 180 s'
                print(f'add images: {photos} photos of 4000 x 3000 through the dialog: first on screen {first}, '
                      f'all {every} after its Return (load {load_average()})', flush=True)
    finally:
        display.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())

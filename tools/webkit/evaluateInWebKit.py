#!/usr/bin/python3
"""Runs one async script in WebKitGTK, the engine of the desktop host.

Usage: evaluateInWebKit.py URL SCRIPT_FILE
Loads URL in an offscreen web view, runs the file's text as the body of an
async function once the page has loaded, and prints the function's answer
(a string) on standard output. It starts its own Xvfb on a display the X
server picks (-displayfd), so any number of runs can go at once.
Exits 1 with the error on standard error when the script fails, 2 on a
time-out (KOLVEX_WEBKIT_TIMEOUT_S seconds, 120 by default).
"""
import ctypes
import os
import signal
import subprocess
import sys

TIMEOUT_S = int(os.environ.get("KOLVEX_WEBKIT_TIMEOUT_S", "120"))


def end_with_parent():
    # The X server goes when this runner does, even when it is killed.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # 1: PR_SET_PDEATHSIG


def start_display():
    """Starts Xvfb on a free display and points GTK at it; answers the server."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=end_with_parent)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        number = pipe.readline().strip()
    if not number:
        sys.stderr.write("Xvfb did not start\n")
        sys.exit(1)
    os.environ.update(DISPLAY=":" + number, GDK_BACKEND="x11", NO_AT_BRIDGE="1")
    return server


def main():
    server = start_display()
    try:
        run()
    finally:
        server.terminate()
        server.wait(5)


def host_memory_pressure():
    """The host's thresholds for the engine's memory check on this machine
    (host/src/core/web_memory_pressure.cpp; keep the two alike): the
    release starts above the page's picture budget (an eighth of the
    machine within 256 MiB and 1.5 GiB) and 1 GiB more, within 0.33-0.8 of
    the engine's limit of min(3 GiB, the machine); the strict one 0.1 above.
    Answers (limit in MiB, conservative, strict)."""
    mib = 1024 * 1024
    machine = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    budget = min(1536 * mib, max(256 * mib, machine // 8)) if machine > 0 else 512 * mib
    limit = min(3072 * mib, machine) if machine > 0 else 3072 * mib
    conservative = min(0.8, max(0.33, (budget + 1024 * mib) / limit))
    return limit // mib, conservative, max(0.5, conservative + 0.1)


def web_context(WebKit2):
    """A context whose web process checks its memory as the host's does.
    The engine checks every 30 s, reading the whole of /proc/self/smaps on
    the page's thread, and releases memory above a threshold.
    KOLVEX_WEBKIT_ENGINE_MEMORY=1 keeps the engine's own thresholds (a third
    of min(3 GiB, the machine)); KOLVEX_WEBKIT_MEMORY_LIMIT_MB and
    KOLVEX_WEBKIT_MEMORY_POLL_S then change its limit and its interval, to
    tell their share of a stall."""
    limit = os.environ.get("KOLVEX_WEBKIT_MEMORY_LIMIT_MB")
    poll = os.environ.get("KOLVEX_WEBKIT_MEMORY_POLL_S")
    engine = os.environ.get("KOLVEX_WEBKIT_ENGINE_MEMORY") == "1"
    if engine and not limit and not poll:
        return WebKit2.WebContext.get_default()
    settings = WebKit2.MemoryPressureSettings.new()
    if not engine:
        host_limit, conservative, strict = host_memory_pressure()
        settings.set_memory_limit(host_limit)
        # The strict threshold first: the engine refuses a conservative one not below it.
        settings.set_strict_threshold(strict)
        settings.set_conservative_threshold(conservative)
    if limit:
        settings.set_memory_limit(int(limit))
    if poll:
        settings.set_poll_interval(float(poll))
    return WebKit2.WebContext(memory_pressure_settings=settings)


def run():
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("WebKit2", "4.1")
    from gi.repository import GLib, Gtk, WebKit2

    url, script_file = sys.argv[1], sys.argv[2]
    with open(script_file, encoding="utf-8") as f:
        script = f.read()
    outcome = {"code": 2}
    window = Gtk.OffscreenWindow()
    view = WebKit2.WebView.new_with_context(web_context(WebKit2))
    # KOLVEX_WEBKIT_CONSOLE=1: the page's console lines written by its web
    # process among the engine's own diagnostics (KOLVEX_WEBKIT_STDERR).
    if os.environ.get("KOLVEX_WEBKIT_CONSOLE") == "1":
        view.get_settings().set_enable_write_console_messages_to_stdout(True)
    window.add(view)
    window.show_all()

    def finished(web_view, result, _data):
        try:
            value = web_view.call_async_javascript_function_finish(result)
            sys.stdout.write(value.to_string())
            outcome["code"] = 0
        except GLib.Error as error:
            sys.stderr.write(f"script failed: {error.message}\n")
            outcome["code"] = 1
        Gtk.main_quit()

    def load_changed(web_view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            web_view.call_async_javascript_function(script, -1, None, None, None, None, finished, None)

    def timed_out():
        sys.stderr.write("script timed out\n")
        Gtk.main_quit()
        return False

    view.connect("load-changed", load_changed)
    view.load_uri(url)
    GLib.timeout_add_seconds(TIMEOUT_S, timed_out)
    Gtk.main()
    if outcome["code"]:
        sys.exit(outcome["code"])


if __name__ == "__main__":
    main()

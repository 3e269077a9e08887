#!/usr/bin/python3
"""Runs one async script in WebKitGTK, the engine of the desktop host.

Usage: evaluateInWebKit.py URL SCRIPT_FILE
Loads URL in an offscreen web view, runs the file's text as the body of an
async function once the page has loaded, and prints the function's answer
(a string) on standard output. Needs a display (run it under xvfb-run).
Exits 1 with the error on standard error when the script fails, 2 on a
time-out (KOLVEX_WEBKIT_TIMEOUT_S seconds, 120 by default).
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TIMEOUT_S = int(os.environ.get("KOLVEX_WEBKIT_TIMEOUT_S", "120"))


def main():
    url, script_file = sys.argv[1], sys.argv[2]
    with open(script_file, encoding="utf-8") as f:
        script = f.read()
    outcome = {"code": 2}
    window = Gtk.OffscreenWindow()
    view = WebKit2.WebView()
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
    sys.exit(outcome["code"])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A GTK drag source for the end-to-end tests: a small window at a fixed
place whose whole area can be dragged, offering the targets given as JSON
on the command line: {"uris": [...]} as text/uri-list, and "html" and
"text" as text/html and text/plain. Prints "ready" once it is mapped."""

import json
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

X, Y, WIDTH, HEIGHT = 1100, 40, 160, 120

offer = json.loads(sys.argv[1])
targets = []
if 'uris' in offer:
    targets.append(Gtk.TargetEntry.new('text/uri-list', 0, 0))
if 'html' in offer:
    targets.append(Gtk.TargetEntry.new('text/html', 0, 1))
if 'text' in offer:
    targets.append(Gtk.TargetEntry.new('text/plain', 0, 2))


def on_drag_data_get(_widget, _context, data, info, _time):
    if info == 0:
        data.set_uris(offer['uris'])
    elif info == 1:
        data.set(Gdk.Atom.intern('text/html', False), 8, offer['html'].encode())
    elif info == 2:
        data.set_text(offer['text'], -1)


window = Gtk.Window(title='drag source')
window.set_default_size(WIDTH, HEIGHT)
window.move(X, Y)
box = Gtk.EventBox()
box.add(Gtk.Label(label='drag me'))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY | Gdk.DragAction.LINK)
box.connect('drag-data-get', on_drag_data_get)
box.connect('drag-end', lambda *_: print('drag-end', flush=True))
window.add(box)
window.connect('destroy', Gtk.main_quit)
window.connect('map-event', lambda *_: print('ready', flush=True))
window.show_all()
Gtk.main()

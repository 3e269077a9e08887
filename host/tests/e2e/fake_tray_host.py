#!/usr/bin/python3
"""A stand-in for a desktop's tray: owns the status-notifier watcher's bus
name, records the items that register, and on request reads an item's
title and menu layout and chooses a menu entry the way a panel does
(dbusmenu Event "clicked").

Driven over its standard input, one JSON request a line; it answers one
JSON line each:
  {"op": "items"}                          -> [{"service", "path", "title", "id"}]
  {"op": "menu", "item": n}                -> [[id, label, enabled, type]]
  (an item is its index among the live ones, or its Id)
  {"op": "click", "item": n, "label": s}   -> true when an entry had that label
Prints "ready" once it owns the name."""

import json
import sys
import threading

from gi.repository import Gio, GLib

WATCHER_XML = '''
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>'''

items = []
connection = None
loop = GLib.MainLoop()


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == 'RegisterStatusNotifierItem':
        service = params.unpack()[0]
        item_path = '/StatusNotifierItem'
        if service.startswith('/'):
            item_path, service = service, sender
        # An item registers again each time it is shown: one entry per item.
        if {'service': service, 'path': item_path} not in items:
            items.append({'service': service, 'path': item_path})
    invocation.return_value(None)


def on_get(conn, sender, path, interface, name):
    if name == 'RegisteredStatusNotifierItems':
        return GLib.Variant('as', [i['service'] + i['path'] for i in items])
    if name == 'IsStatusNotifierHostRegistered':
        return GLib.Variant('b', True)
    return GLib.Variant('i', 0)


def item_property(item, name):
    reply = connection.call_sync(item['service'], item['path'], 'org.freedesktop.DBus.Properties', 'Get',
                                 GLib.Variant('(ss)', ('org.kde.StatusNotifierItem', name)),
                                 GLib.VariantType('(v)'), Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def menu_entries(item):
    menu_path = item_property(item, 'Menu')
    reply = connection.call_sync(item['service'], menu_path, 'com.canonical.dbusmenu', 'GetLayout',
                                 GLib.Variant('(iias)', (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _, layout = reply.unpack()
    entries = []

    def walk(node):
        node_id, props, children = node
        if node_id != 0:
            entries.append([node_id, props.get('label', ''), props.get('enabled', True), props.get('type', 'standard')])
        for child in children:
            walk(child)
    walk(layout)
    return menu_path, entries


def live_items():
    alive = []
    for item in items:
        try:
            item_property(item, 'Id')
            alive.append(item)
        except GLib.Error:
            pass
    return alive


def handle(request):
    alive = live_items()
    if request['op'] == 'items':
        return [{'service': i['service'], 'path': i['path'], 'title': item_property(i, 'Title'),
                 'id': item_property(i, 'Id')} for i in alive]
    item = alive[request['item']] if isinstance(request['item'], int) else next(
        i for i in alive if item_property(i, 'Id') == request['item'])
    menu_path, entries = menu_entries(item)
    if request['op'] == 'menu':
        return entries
    for node_id, label, enabled, kind in entries:
        if label == request['label']:
            connection.call_sync(item['service'], menu_path, 'com.canonical.dbusmenu', 'Event',
                                 GLib.Variant('(isvu)', (node_id, 'clicked', GLib.Variant('i', 0), 0)),
                                 None, Gio.DBusCallFlags.NONE, 5000, None)
            return True
    return False


def serve_stdin():
    for line in sys.stdin:
        request = json.loads(line)
        done = threading.Event()
        answer = {}

        def run():
            try:
                answer['value'] = handle(request)
            except Exception as error:
                answer['value'] = {'error': repr(error)}
            done.set()
            return False
        GLib.idle_add(run)
        done.wait()
        print(json.dumps(answer['value']), flush=True)
    GLib.idle_add(loop.quit)


def main():
    global connection
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
    connection.register_object('/StatusNotifierWatcher', node.interfaces[0], on_call, on_get, None)
    owned = threading.Event()
    Gio.bus_own_name_on_connection(connection, 'org.kde.StatusNotifierWatcher', Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: (owned.set(), print('ready', flush=True)), lambda *a: None)
    threading.Thread(target=serve_stdin, daemon=True).start()
    loop.run()


if __name__ == '__main__':
    main()

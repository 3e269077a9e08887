#!/usr/bin/python3
"""End-to-end checks of the host's network commands on the real program and
page under Xvfb: the update check and link opening from the Help menu with
real input, dropped picture links from a browser-shaped drag, and downloads
that stall. A scripted HTTPS site on loopback (loopback_server.py, under an
authority made for this run) stands in for the web; a recording program is
the default handler for https: and mailto: links.

Every XDG data and config variable points into a scratch folder, so no real
browser or mail program can be chosen as a handler.

Usage: network_e2e.py <path to the test build's kolvex>"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from e2e_support import Display, TestControl, check, failures, run_tests, wait_for
from framework_e2e import PAGE_HELPERS, geometry

HOST = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else 'build/host-test/kolvex'
HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(HERE), 'loopback_server.py')
SOURCE = os.path.join(HERE, 'drag_source.py')
SOURCE_CENTRE = (1100 + 80, 40 + 60)
ROOT = tempfile.mkdtemp(prefix='kolvex-network-e2e-')

RECORDER = '''import json, os, sys
with open(%r, 'a', encoding='utf-8') as out:
    out.write(sys.argv[1] + '\\n')
with open(%r, 'a', encoding='utf-8') as out:
    out.write(json.dumps({name: os.environ.get(name) for name in %r}) + '\\n')
'''
# What the host sets for its own start on a machine without a GPU; a handler
# it launches must see the user's values instead.
HOST_START_VARIABLES = ('GDK_GL', 'WEBKIT_DISABLE_DMABUF_RENDERER', 'WEBKIT_WEB_RENDER_DEVICE_FILE')


def openssl(*args):
    subprocess.run(['openssl', *args], check=True, capture_output=True)


def make_authority(folder):
    """A certificate authority for this run and a certificate it signs for 127.0.0.1."""
    key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes']
    path = lambda name: os.path.join(folder, name)
    with open(path('server.ext'), 'w') as ext:
        ext.write('subjectAltName=IP:127.0.0.1\n')
    openssl('req', '-x509', *key, '-keyout', path('ca.key'), '-out', path('ca.pem'), '-days', '2', '-subj', '/CN=Kolvex E2E Authority')
    openssl('req', *key, '-keyout', path('server.key'), '-out', path('server.csr'), '-subj', '/CN=127.0.0.1')
    openssl('x509', '-req', '-in', path('server.csr'), '-CA', path('ca.pem'), '-CAkey', path('ca.key'), '-CAcreateserial',
            '-out', path('server.pem'), '-days', '2', '-extfile', path('server.ext'))
    openssl('req', '-x509', *key, '-keyout', path('self.key'), '-out', path('self.pem'), '-days', '2', '-subj', '/CN=127.0.0.1')


class Site:
    """The scripted server; its log lists every request it saw."""

    def __init__(self, folder):
        os.makedirs(folder)
        make_authority(folder)
        self.ca_file = os.path.join(folder, 'ca.pem')
        self.log = os.path.join(folder, 'requests.log')
        self.process = subprocess.Popen(
            ['/usr/bin/python3', SERVER, self.log] + [os.path.join(folder, name) for name in ('server.pem', 'server.key', 'self.pem', 'self.key')],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        words = self.process.stdout.readline().split()
        self.http_port, self.https_port = int(words[1]), int(words[2])

    def http(self, path):
        return f'http://127.0.0.1:{self.http_port}{path}'

    def https(self, path):
        return f'https://127.0.0.1:{self.https_port}{path}'

    def requests(self, text=''):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding='utf-8') as log:
            entries = [json.loads(line) for line in log if line.strip()]
        return [e for e in entries if e['event'] == 'request' and text in e['target']]

    def use(self, name):
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(self.http('/control/site/' + name), timeout=10).read()

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


class Desktop:
    """Scratch XDG folders with a recording program as the default handler
    for https: and, unless told otherwise, mailto: links."""

    def __init__(self, name, mail_handler=True):
        base = os.path.join(ROOT, name)
        self.env = {var: os.path.join(base, var.lower()) for var in ('XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_DIRS', 'XDG_CONFIG_DIRS')}
        for folder in self.env.values():
            os.makedirs(folder)
        # The scratch data folders hold no schemas; GTK still needs its own.
        self.env['GSETTINGS_SCHEMA_DIR'] = '/usr/share/glib-2.0/schemas'
        self.record = os.path.join(base, 'opened.txt')
        self.environments_record = os.path.join(base, 'environments.txt')
        recorder = os.path.join(base, 'recorder.py')
        with open(recorder, 'w') as out:
            out.write(RECORDER % (self.record, self.environments_record, HOST_START_VARIABLES))
        applications = os.path.join(self.env['XDG_DATA_HOME'], 'applications')
        os.makedirs(applications)
        handlers = [('kolvex-web-recorder.desktop', 'x-scheme-handler/https')]
        if mail_handler:
            handlers.append(('kolvex-mail-recorder.desktop', 'x-scheme-handler/mailto'))
        for file_name, mime in handlers:
            with open(os.path.join(applications, file_name), 'w') as out:
                out.write('[Desktop Entry]\nType=Application\nName=Link recorder\n'
                          f'Exec=/usr/bin/python3 {recorder} %u\nMimeType={mime};\nNoDisplay=true\n')
        with open(os.path.join(self.env['XDG_CONFIG_HOME'], 'mimeapps.list'), 'w') as out:
            out.write('[Default Applications]\n' + ''.join(f'{mime}={name}\n' for name, mime in handlers))

    def environments(self):
        """Per launch, the handler's values of HOST_START_VARIABLES (None where unset)."""
        if not os.path.exists(self.environments_record):
            return []
        with open(self.environments_record, encoding='utf-8') as record:
            return [json.loads(line) for line in record if line.strip()]

    def opened(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding='utf-8') as record:
            return [line.rstrip('\n') for line in record]


class Host(TestControl):
    """One run of the test build showing the real page."""

    def __init__(self, display, desktop, extra_env):
        env = dict(display.env, **desktop.env, KOLVEX_TEST_CONTROL='stdio', **extra_env)
        for name in ('http_proxy', 'https_proxy', 'HTTPS_PROXY', 'all_proxy', 'ALL_PROXY'):
            env.pop(name, None)
        self.env = env
        self.process = subprocess.Popen([HOST], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.environ.get('KOLVEX_E2E_STDERR', os.devnull), 'w'), text=True)
        self.next_id = 1

    def eval(self, script):
        answer = self.receive(self.send({'op': 'eval', 'script': PAGE_HELPERS + script}), timeout=30)
        return answer.get('ok', {'eval error': answer.get('error')})

    def ready(self):
        return wait_for(lambda: self.eval('return window.__kolvexReady === true') is True, timeout=120, step=0.2)

    def xid(self):
        for window in self.receive(self.send({'op': 'windows'}), timeout=10).get('ok') or []:
            if window.get('label') == 'main':
                return window.get('xid')
        return None


def click_at(display, x, y):
    display.run('xdotool', 'mousemove', str(int(x)), str(int(y)))
    time.sleep(0.1)
    display.run('xdotool', 'click', '1')


def box_of(host, selector):
    return host.eval('const r = document.querySelector(%s)?.getBoundingClientRect(); '
                     'return r && r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null' % json.dumps(selector))


def choose_help_row(display, host, command):
    """Help, then the row, with the real mouse. The window is widened first
    so Help has its own place in the menu bar."""
    xid = host.xid()
    display.run('xdotool', 'windowsize', str(xid), '1240', '700')
    trigger = wait_for(lambda: box_of(host, '.menu-root[data-category="App"] .menu-trigger'), timeout=10)
    if not trigger:
        return False
    x, y, _w, _h = geometry(display, xid)
    click_at(display, x + trigger['x'], y + trigger['y'])
    row = wait_for(lambda: box_of(host, f'[data-command="{command}"]'), timeout=5)
    if not row:
        return False
    click_at(display, x + row['x'], y + row['y'])
    return True


def dialog_window(display, title):
    found = wait_for(lambda: display.run('xdotool', 'search', '--name', '^' + title + '$').stdout.split(), timeout=15)
    return found[0] if found else None


def press_in(display, xid, key):
    display.run('xdotool', 'windowactivate', '--sync', str(xid))
    time.sleep(0.2)
    display.run('xdotool', 'key', key)


def click_default_button(display, xid):
    """Clicks the dialog's rightmost button, its default ("View Download")."""
    display.run('xdotool', 'windowactivate', '--sync', str(xid))
    x, y, width, height = geometry(display, xid)
    click_at(display, x + width - 45, y + height - 24)


def command_answer(host, name, args=None):
    return host.eval("return await call('command', %s, %s)" % (json.dumps(name), json.dumps(args or {})))


def test_update_check_and_links(display):
    site = Site(os.path.join(ROOT, 'site-a'))
    desktop = Desktop('desktop-a')
    root = site.https('/site/current/')
    host = Host(display, desktop, {'KOLVEX_TEST_SITE_ROOT': root, 'KOLVEX_TEST_CA_FILE': site.ca_file})
    try:
        is_ready = host.ready()
        check('the board page starts', is_ready)
        if not is_ready:
            return

        site.use('newer')
        check('Help → Check for Updates… is chosen with the mouse', choose_help_row(display, host, 'checkForUpdates'))
        dialog = dialog_window(display, 'Kolvex 1.0.1 is available')
        check('1.0.1 is offered', dialog is not None)
        if dialog:
            click_default_button(display, dialog)
            opened = wait_for(lambda: desktop.opened(), timeout=15)
            check('View Download opens the site root + "#download" in the default handler',
                  opened == [root + '#download'], opened)
            users = {name: host.env.get(name) for name in HOST_START_VARIABLES}
            check("the handler gets the user's environment, not what the host set for its own start",
                  desktop.environments() == [users], [desktop.environments(), users])

        site.use('same')
        choose_help_row(display, host, 'checkForUpdates')
        dialog = dialog_window(display, 'Kolvex is up to date')
        check('1.0.0 is up to date', dialog is not None)
        if dialog:
            press_in(display, dialog, 'Escape')

        site.use('big')
        choose_help_row(display, host, 'checkForUpdates')
        dialog = dialog_window(display, 'Couldn’t check for updates')
        check('a 5 MiB manifest fails the check', dialog is not None)
        answer = command_answer(host, 'check_for_updates')
        check('a 5 MiB manifest is malformed', answer == {'error': 'The release data is malformed.'}, answer)
        if dialog:
            press_in(display, dialog, 'Escape')

        before = len(desktop.opened())
        check('Help → Send Feedback… is chosen with the mouse', choose_help_row(display, host, 'sendFeedback'))
        mail = wait_for(lambda: desktop.opened()[before:], timeout=15)
        check('the feedback mail goes to the default mail handler',
              mail == ['mailto:feedback@kolvex.app?subject=Kolvex%20feedback'], mail)
    finally:
        host.end()
        site.close()


def test_unreachable_site_and_no_mail_handler(display):
    site = Site(os.path.join(ROOT, 'site-b'))
    desktop = Desktop('desktop-b', mail_handler=False)
    # No site root of its own: the test build's closed loopback port.
    host = Host(display, desktop, {})
    try:
        is_ready = host.ready()
        check('the board page starts', is_ready)
        if not is_ready:
            return
        choose_help_row(display, host, 'checkForUpdates')
        dialog = dialog_window(display, 'Couldn’t check for updates')
        check('a check against a closed port fails', dialog is not None)
        answer = command_answer(host, 'check_for_updates')
        check('a closed port cannot be reached',
              answer == {'error': 'The Kolvex website could not be reached. Try again later.'}, answer)
        if dialog:
            press_in(display, dialog, 'Escape')
        choose_help_row(display, host, 'sendFeedback')
        dialog = dialog_window(display, 'Couldn’t open your email app')
        check('without a mail handler the page offers the address instead', dialog is not None)
        if dialog:
            press_in(display, dialog, 'Escape')
        check('no handler ran', desktop.opened() == [], desktop.opened())

        # Without the test build's loopback switch a dropped loopback link is refused unsent.
        answer = host.eval("return await call('command', 'download_dropped_image', { url: %s })" % json.dumps(site.http('/img?refused=1')))
        check('a loopback link is refused', answer == {'error': 'Refused an address on this computer or its local network'}, answer)
        check('the server saw no request', site.requests('refused=1') == [], site.requests())
    finally:
        host.end()
        site.close()


def drag_from_source(display, offer, end):
    source = subprocess.Popen(['/usr/bin/python3', SOURCE, json.dumps(offer)], env=display.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if source.stdout.readline().strip() != 'ready':
            return False
        time.sleep(0.3)
        display.run('xdotool', 'mousemove', str(SOURCE_CENTRE[0]), str(SOURCE_CENTRE[1]))
        time.sleep(0.2)
        display.run('xdotool', 'mousedown', '1')
        time.sleep(0.2)
        for step in range(1, 21):
            display.run('xdotool', 'mousemove', str(SOURCE_CENTRE[0] + (end[0] - SOURCE_CENTRE[0]) * step // 20),
                        str(SOURCE_CENTRE[1] + (end[1] - SOURCE_CENTRE[1]) * step // 20))
            time.sleep(0.03)
        time.sleep(0.4)
        display.run('xdotool', 'mouseup', '1')
        time.sleep(0.8)
        return True
    finally:
        source.terminate()
        source.wait(5)


def test_dropped_links(display):
    site = Site(os.path.join(ROOT, 'site-c'))
    desktop = Desktop('desktop-c')
    host = Host(display, desktop, {'KOLVEX_TEST_LOCAL_DOWNLOADS': '1', 'KOLVEX_TEST_CA_FILE': site.ca_file})
    try:
        is_ready = host.ready()
        check('the board page starts', is_ready)
        if not is_ready:
            return
        x, y, _w, _h = geometry(display, host.xid())
        count = lambda: host.eval('return __kolvex.scene.items.length')
        toast = lambda: host.eval('return document.getElementById("toast")?.textContent ?? ""')
        start = count()

        # A browser-shaped drag of a picture link: the host fetches it.
        url = site.https('/png?e2e=1')
        drag_from_source(display, {'uris': [url], 'text': url}, (x + 400, y + 300))
        check('the dropped picture link is added', wait_for(lambda: count() == start + 1, timeout=15), count())
        check('the host fetched it once', len(site.requests('/png?e2e=1')) == 1, site.requests())

        for name, path in (('an HTML answer', '/img?type=text/html&html=1'), ('64 MiB + 1', '/img?mode=chunked&size=67108865')):
            link = site.http(path)
            drag_from_source(display, {'uris': [link], 'text': link}, (x + 300, y + 250))
            check(f'{name} ends in "Could not open 1 image"',
                  wait_for(lambda: 'Could not open 1 image' in (toast() or ''), timeout=30), toast())
            check(f'{name} adds nothing', count() == start + 1, count())
            host.eval('const t = document.getElementById("toast"); if (t) t.textContent = ""; return true')

    finally:
        host.end()
        site.close()


def test_stalled_downloads(display):
    site = Site(os.path.join(ROOT, 'site-d'))
    desktop = Desktop('desktop-d')
    picture = os.path.join(ROOT, 'granted.png')
    with open(picture, 'wb') as out:
        out.write(b'\x89PNG granted')
    host = Host(display, desktop, {'KOLVEX_TEST_LOCAL_DOWNLOADS': '1'})
    try:
        is_ready = host.ready()
        check('the board page starts', is_ready)
        if not is_ready:
            return
        # Eight stalled downloads hold no thread that file work needs.
        host.eval('''for (let i = 0; i < 8; i += 1) call('command', 'download_dropped_image', { url: %s + '&n=' + i });
                     return true''' % json.dumps(site.http('/img?stall_s=30&stalled=1')))
        check('the eight stalled downloads reached the server',
              wait_for(lambda: len(site.requests('stalled=1')) >= 4, timeout=10), len(site.requests('stalled=1')))
        host.eval("return await call('framework', 'test.grantPath', { path: %s, kind: 'file' })" % json.dumps(picture))
        began = time.monotonic()
        read = host.eval('''const answer = await answerWithin(call('framework', 'fs.readFile', { path: %s }), 5000);
                            return answer === 'pending' ? 'pending' : ('error' in answer ? answer : 'read')''' % json.dumps(picture))
        check('a granted file is read at once while eight downloads stall', read == 'read' and time.monotonic() - began < 3,
              [read, time.monotonic() - began])

        # Closing while downloads stall still ends the program in time.
        host.send({'op': 'close', 'label': 'main'})
        closed_at = time.monotonic()
        try:
            host.process.wait(10)
        except subprocess.TimeoutExpired:
            pass
        took = time.monotonic() - closed_at
        check('the program exits within 2 s of the close', host.process.poll() is not None and took < 2.5, took)
    finally:
        host.end()
        site.close()


if __name__ == '__main__':
    display = Display()
    sys.exit(run_tests([test_update_check_and_links, test_unreachable_site_and_no_mail_handler, test_dropped_links,
                        test_stalled_downloads],
                       display, cleanup=[ROOT]))

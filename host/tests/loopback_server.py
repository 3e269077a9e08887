#!/usr/bin/env python3
"""A scripted HTTP and HTTPS server on 127.0.0.1 for the host's transfer tests.

Listens on three ephemeral ports: plain HTTP, HTTPS with a certificate of the
test's own authority, and HTTPS with a self-signed certificate. Prints
"ports HTTP HTTPS SELF_SIGNED" once listening. Every request is appended to
the log file as one JSON line when it arrives ({"event":"request"}) and when
its answer ends ({"event":"done","sent":bytes of body sent}).

Answers are chosen by the path and query:
  /img?status=&type=&notype=1&size=&mode=length|chunked|close&declared=
      &chunk=&trickle_ms=&stall_s=&location=&cookie=
  /hop/N[?cookie=1]   a redirect to /hop/N-1; /hop/0 answers a small picture
  /site/CASE/ and /site/CASE/windows-release.json   update-check sites
  /control/site/CASE  makes /site/current/ answer as /site/CASE/
"""
import base64
import json
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

LOG_LOCK = threading.Lock()
CURRENT_SITE = ['newer']
# A 1 x 1 PNG picture.
PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='


NEWER_PAGE = (b'<!doctype html><html><body>'
              b'<a href="/downloads/Kolvex_1.3.0_arm64-setup.exe">arm</a>'
              b'<a href="/downloads/Kolvex_1.3.0_x64-setup.exe?from=site">x64</a></body></html>')

SITES = {
    'newer': {'manifest': (200, b'{"version":"1.0.1","notes":null}')},
    'same': {'manifest': (200, b'{"version":"1.0.0","notes":"Already here"}')},
    'older': {'manifest': (200, b'["0.9.9",null]')},
    'malformed': {'manifest': (200, b'{"version":"1.0.1","version":"1.0.2"}')},
    'bom': {'manifest': (200, b'\xef\xbb\xbf{"version":"1.0.1"}')},
    'big': {'manifest': (200, b' ' * (5 * 1024 * 1024 - 20) + b'{"version":"1.0.1"}')},
    'moved': {'manifest': (301, b'')},
    'error': {'manifest': (500, b'')},
    'page': {'manifest': (404, b''), 'root': (200, NEWER_PAGE)},
    'page500': {'manifest': (404, b''), 'root': (500, b'')},
    'pagebad': {'manifest': (404, b''), 'root': (200, NEWER_PAGE + b'\xff')},
    'pagenone': {'manifest': (404, b''), 'root': (200, b'<p>soon</p>')},
    'stall': {'stall': True},
}


def log(entry):
    with LOG_LOCK:
        with open(LOG_PATH, 'a', encoding='utf-8') as out:
            out.write(json.dumps(entry) + '\n')


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(60)
        buffer = b''
        while b'\r\n\r\n' not in buffer:
            try:
                data = self.request.recv(65536)
            except (OSError, ssl.SSLError):
                return
            if not data:
                return
            buffer += data
        head = buffer.split(b'\r\n\r\n', 1)[0].decode('latin-1')
        lines = head.split('\r\n')
        method, target, _ = (lines[0].split(' ') + ['', ''])[:3]
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(':')
            headers.append([name.strip().lower(), value.strip()])
        parsed = urllib.parse.urlsplit(target)
        entry = {'event': 'request', 'server': self.server.kind, 'method': method, 'target': target,
                 'path': parsed.path, 'headers': headers}
        log(entry)
        self.sent = 0
        try:
            self.answer(parsed.path, urllib.parse.parse_qs(parsed.query, keep_blank_values=True))
        except (OSError, ssl.SSLError):
            pass
        log({'event': 'done', 'target': target, 'sent': self.sent})

    def send_head(self, status, headers):
        text = f'HTTP/1.1 {status} Scripted\r\n' + ''.join(f'{n}: {v}\r\n' for n, v in headers) + '\r\n'
        self.request.sendall(text.encode('latin-1'))

    def send_head_bytes(self, status, headers):
        raw = f'HTTP/1.1 {status} Scripted\r\n'.encode() + b''.join(n + b': ' + v + b'\r\n' for n, v in headers) + b'\r\n'
        self.request.sendall(raw)

    def send_body(self, data):
        self.request.sendall(data)
        self.sent += len(data)

    def answer(self, path, query):
        one = lambda name, default=None: query.get(name, [default])[0]
        if path.startswith('/hop/'):
            count = int(path[5:])
            headers = [('Set-Cookie', f'hop{count}=1; Path=/')] if one('cookie') else []
            if count > 0:
                suffix = '?cookie=1' if one('cookie') else ''
                self.send_head(302, headers + [('Location', f'/hop/{count - 1}{suffix}'), ('Content-Length', '0')])
            else:
                self.send_head(200, headers + [('Content-Type', 'image/png'), ('Content-Length', '4')])
                self.send_body(b'\x89PNG')
            return
        if path.startswith('/site/'):
            self.answer_site(path)
            return
        if path.startswith('/control/site/'):
            CURRENT_SITE[0] = path[len('/control/site/'):]
            self.send_head(200, [('Content-Length', '0')])
            return
        if path == '/png':
            picture = base64.b64decode(PNG_1X1)
            self.send_head(200, [('Content-Type', 'image/png'), ('Content-Length', str(len(picture)))])
            self.send_body(picture)
            return
        if path == '/ping':
            self.send_head(200, [('Content-Type', 'image/png'), ('Content-Length', '0')])
            return
        stall = float(one('stall_s', '0'))
        if stall:
            time.sleep(stall)
        status = int(one('status', '200'))
        size = int(one('size', '16'))
        mode = one('mode', 'length')
        chunk = int(one('chunk', '65536'))
        trickle = float(one('trickle_ms', '0')) / 1000
        headers = []
        if one('type_hex') is not None:
            headers.append((b'Content-Type', bytes.fromhex(one('type_hex'))))
        elif not one('notype'):
            headers.append((b'Content-Type', one('type', 'image/png').encode('latin-1')))
        if one('location'):
            headers.append((b'Location', one('location').encode()))
        if one('cookie'):
            headers.append((b'Set-Cookie', one('cookie').encode()))
        if status in (204, 304):
            self.send_head_bytes(status, headers)
            return
        if mode == 'length':
            headers.append((b'Content-Length', one('declared', str(size)).encode()))
        elif mode == 'chunked':
            headers.append((b'Transfer-Encoding', b'chunked'))
        else:
            headers.append((b'Connection', b'close'))
        self.send_head_bytes(status, headers)
        block = bytes(i % 251 for i in range(chunk))
        left = size
        while left > 0:
            piece = block[:min(left, chunk)]
            if mode == 'chunked':
                self.request.sendall(f'{len(piece):x}\r\n'.encode())
                self.send_body(piece)
                self.request.sendall(b'\r\n')
            else:
                self.send_body(piece)
            left -= len(piece)
            if trickle:
                time.sleep(trickle)
        if mode == 'chunked':
            self.request.sendall(b'0\r\n\r\n')
        if mode == 'close':
            self.request.shutdown(socket.SHUT_WR)

    def answer_site(self, path):
        parts = path.split('/')
        name = CURRENT_SITE[0] if len(parts) > 2 and parts[2] == 'current' else (parts[2] if len(parts) > 2 else '')
        site = SITES.get(name)
        if site is None:
            self.send_head(404, [('Content-Length', '0')])
            return
        if site.get('stall'):
            time.sleep(30)
            return
        is_manifest = path.endswith('/windows-release.json')
        status, body = site['manifest'] if is_manifest else site.get('root', (404, b''))
        headers = [('Content-Length', str(len(body)))]
        if status == 301:
            headers.append(('Location', '/elsewhere/windows-release.json'))
        self.send_head(status, headers)
        self.send_body(body)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, kind, context=None):
        super().__init__(('127.0.0.1', 0), Handler)
        self.kind = kind
        self.context = context

    def get_request(self):
        sock, address = super().get_request()
        if self.context:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def process_request_thread(self, request, client_address):
        if self.context:
            try:
                request.settimeout(10)
                request.do_handshake()
            except (OSError, ssl.SSLError):
                self.shutdown_request(request)
                return
        super().process_request_thread(request, client_address)


def tls(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


if __name__ == '__main__':
    LOG_PATH, cert, key, self_cert, self_key = sys.argv[1:6]
    servers = [Server('http'), Server('https', tls(cert, key)), Server('self-signed', tls(self_cert, self_key))]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print('ports', *(server.server_address[1] for server in servers), flush=True)
    sys.stdin.read()

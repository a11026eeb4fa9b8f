"""Shared helpers for the tests that start the real program under Xvfb.

- Program: the program with a home and XDG folders of its own (see its rules below).
- StandInServer: a stand-in for the production web application over HTTPS on loopback,
  reached through an HTTP proxy that the test build is pointed at; it also serves plain
  HTTP pages for other hosts. Its pages can be driven from the test (run()). The proxy
  hands the hosts of its `routes` to servers of their own, such as an OutsideSite.
- OutsideSite: an outside web site that records every connection and every request.
- Browser stand-in: a default-browser handler registered in the temporary XDG folders that
  records every URL handed to it.
- screenshot(): the whole screen through ImageMagick's import.
"""

import http.server
import json
import os
import queue
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = open(os.path.join(HERE, "standin_page.html"), encoding="utf-8").read()


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set (run the test through ctest)")
    return value


def wait_for(predicate, timeout=20.0, interval=0.1, what="condition"):
    """Polls `predicate` until it answers something true; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    # A proxied request names the whole URL; a direct one only its path.
    def _target(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path or "/"
        return path, urllib.parse.parse_qs(parsed.query)

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("Access-Control-Allow-Origin", "*")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def _route(self):
        """The (host, port) of the server that the proxy hands this request to, if any."""
        routes = self.server.standin.routes
        if self.command == "CONNECT":
            host, _, port = self.path.rpartition(":")
            return routes.get((host.lower(), int(port) if port.isdigit() else 0))
        parsed = urllib.parse.urlsplit(self.path)
        if not parsed.hostname:
            return None
        try:
            port = parsed.port or (443 if parsed.scheme == "https" else 80)
        except ValueError:
            return None
        return routes.get((parsed.hostname, port))

    def _relay(self, upstream):
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    break
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def _forward(self, address):
        """Passes this proxied request on, in origin form, and the connection after it."""
        try:
            upstream = socket.create_connection(address)
        except OSError:
            self._send(502)
            return
        parsed = urllib.parse.urlsplit(self.path)
        target = (parsed.path or "/") + (f"?{parsed.query}" if parsed.query else "")
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        head = f"{self.command} {target} HTTP/1.1\r\n" + "".join(
            f"{k}: {v}\r\n" for k, v in self.headers.items() if k.lower() != "proxy-connection")
        upstream.sendall(head.encode("latin-1") + b"\r\n" + body)
        self.close_connection = True
        self._relay(upstream)

    def do_GET(self):
        server = self.server.standin
        route = self._route()
        if route:
            self._forward(route)
            return
        path, query = self._target()
        server.requests.append(self.path)
        if path == "/redirect":
            self._send(302, headers={"Location": query.get("to", ["/"])[0]})
            return
        if path in server.drops:
            # The connection ends with no answer at all, as a reset or a captive portal's.
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        if path in server.redirects:
            location = server.redirects[path]
            self._send(302, headers={"Location": location() if callable(location) else location})
            return
        if path in server.statuses:
            status, text = server.statuses[path]
            self._send(status, text, "text/html; charset=utf-8")
            return
        if path == "/script":
            client = query.get("client", ["app"])[0]
            token = query.get("token", [""])[0]
            poll = query.get("poll", [""])[0]
            job = server.next_script(client, token, poll, timeout=10.0)
            if job is None:
                self._send(204)
            else:
                self._send(200, json.dumps(job), "application/json")
            return
        if path in server.challenges:
            self._send(401, "", "text/html; charset=utf-8",
                       headers={"WWW-Authenticate": 'Basic realm="Vantle"'})
            return
        if path in server.pages:
            self._send(200, server.pages[path], "text/html; charset=utf-8")
            return
        if path == "/favicon.ico":
            if server.refuse_after_probe:
                # The probe's tunnel ends with it; every other tunnel ends now, and every
                # one after it is refused.
                server.refusing = True
                server.cut_tunnels(spare=self.client_address[1])
                self._send(204, headers={"Connection": "close"})
                self.close_connection = True
                return
            self._send(204)
            return
        self._send(200, PAGE, "text/html; charset=utf-8")

    def do_POST(self):
        server = self.server.standin
        route = self._route()
        if route:
            self._forward(route)
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        path, _ = self._target()
        if path == "/report":
            try:
                server.add_report(json.loads(body))
            except ValueError:
                pass
        self._send(204)

    def do_CONNECT(self):
        # Every tunnel leads to the stand-in's TLS server, whatever host it names.
        server = self.server.standin
        if server.refusing:
            # As a proxy answers for a host it cannot resolve: its own error page.
            self._send(503, "<!doctype html><p>Proxy: host unreachable</p>", "text/html")
            self.close_connection = True
            return
        try:
            upstream = socket.create_connection(self._route() or ("127.0.0.1", server.tls_port))
        except OSError:
            self._send(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        port = upstream.getsockname()[1]
        with server._lock:
            server.tunnels[port] = (self.connection, upstream)
        try:
            self._relay(upstream)
        finally:
            with server._lock:
                server.tunnels.pop(port, None)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a page that navigates away drops its connections; that is no failure


class StandInServer:
    """The stand-in web application: an HTTPS server and the proxy in front of it."""

    def __init__(self, certificate, key):
        self.requests = []
        self.pages = {}
        self.routes = {}  # (host, port) named by a request to the proxy: (address, port)
        self.challenges = set()  # paths answered 401 with a Basic challenge
        self.redirects = {}  # path: the Location it is answered 302 with, or a callable for it
        self.statuses = {}  # path: (status, body) it is answered with
        self.refuse_after_probe = False  # the proxy refuses every tunnel after the probe
        self.refusing = False
        self.tunnels = {}  # the proxy's open tunnels, by their port on the TLS server's side
        self.drops = set()  # paths whose connection is closed with no answer
        self._reports = []
        self._scripts = {}
        self._current = {}  # client: token of its latest page
        self._polls = {}  # client: number of its latest poll
        self._handed = {}  # (client, token): the script handed out and not yet reported
        self._lock = threading.Condition()
        self._next_id = 1
        self.tls = _Server(("127.0.0.1", 0), _Handler)
        self.tls.standin = self
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.tls.socket = context.wrap_socket(self.tls.socket, server_side=True)
        self.tls_port = self.tls.server_address[1]
        self.proxy = _Server(("127.0.0.1", 0), _Handler)
        self.proxy.standin = self
        self.proxy_port = self.proxy.server_address[1]
        self._threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in (self.tls, self.proxy)]
        for t in self._threads:
            t.start()

    def cut_tunnels(self, spare=None):
        """Ends every open tunnel but the one whose TLS side is at port `spare`."""
        with self._lock:
            tunnels = [t for port, t in self.tunnels.items() if port != spare]
        for sockets in tunnels:
            for s in sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    @property
    def proxy_url(self):
        return f"http://127.0.0.1:{self.proxy_port}"

    def close(self):
        for s in (self.tls, self.proxy):
            s.shutdown()
            s.server_close()

    # Scripts for the driven pages.
    def next_script(self, client, token, poll, timeout):
        # Only the latest poll of the latest page of a client gets scripts: a page that has
        # gone, or a poll that the page gave up, may still have a request waiting here, and a
        # script handed to it would be lost.
        with self._lock:
            self._polls[client] = poll
            self._lock.notify_all()
            # The page polls again only once it has reported; a script handed out with no
            # report yet went to a poll that was cut off, and goes out again.
            lost = self._handed.get((client, token))
            if lost is not None:
                return lost
            deadline = time.monotonic() + timeout
            while True:
                if self._current.get(client) != token or self._polls.get(client) != poll:
                    return None
                if self._scripts.get(client):
                    job = self._scripts[client].pop(0)
                    self._handed[(client, token)] = job
                    return job
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._lock.wait(remaining)

    def add_report(self, report):
        with self._lock:
            handed = self._handed.get((report.get("client"), report.get("token")))
            if handed is not None and handed["id"] == report.get("id"):
                del self._handed[(report.get("client"), report.get("token"))]
            if report.get("event") == "ready":
                self._current[report.get("client")] = report.get("token")
            self._reports.append(report)
            self._lock.notify_all()

    def reports(self, **match):
        with self._lock:
            return [r for r in self._reports if all(r.get(k) == v for k, v in match.items())]

    def wait_report(self, timeout=30.0, **match):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [r for r in self._reports if all(r.get(k) == v for k, v in match.items())]
                if found:
                    return found[0]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no report matching {match}")
                self._lock.wait(remaining)

    def run(self, client, code, timeout=30.0):
        """Runs `code` (the body of an async function) in the page `client`; returns its
        report: {"result": value, "error": message or None, "href", "token"}."""
        with self._lock:
            job_id = self._next_id
            self._next_id += 1
            self._scripts.setdefault(client, []).append({"id": job_id, "code": code})
            self._lock.notify_all()
        return self.wait_report(timeout=timeout, client=client, id=job_id)


class _OutsideHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self):
        site = self.server.site
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        with site.lock:
            site.requests.append({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items()), "body": body})
        path = urllib.parse.urlsplit(self.path).path
        status, headers, text = site.pages.get(path, (200, {}, site.default_page))
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers.items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    do_GET = do_POST = do_HEAD = _answer


class _OutsideServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        conn, address = self.socket.accept()
        with self.site.lock:
            self.site.connections += 1
        if self.site.tls:
            conn = self.site.tls.wrap_socket(conn, server_side=True)
        return conn, address

    def handle_error(self, request, client_address):
        pass


class OutsideSite:
    """An outside web site on loopback, plain or over TLS, that records every connection it
    accepts (before any TLS handshake) and every request it reads. `pages` maps a path to
    (status, headers, body); any other path answers `default_page`."""

    def __init__(self, certificate=None, key=None, default_page="<!doctype html><p>fuera</p>"):
        self.connections = 0
        self.requests = []
        self.pages = {}
        self.default_page = default_page
        self.lock = threading.Lock()
        self.tls = None
        if certificate:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(certificate, key)
        self.server = _OutsideServer(("127.0.0.1", 0), _OutsideHandler)
        self.server.site = self
        self.address = self.server.server_address
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def seen(self):
        """(connections, request paths) so far."""
        with self.lock:
            return self.connections, [r["path"] for r in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Program:
    """The program under test, started the way every e2e harness starts it (harness.mjs
    follows the same rules):

    - a disk of its own under `root`: ROOT/home as HOME, and ROOT/config, ROOT/data and
      ROOT/cache as the XDG configuration, data and cache folders;
    - the environment of the test (its display and session bus) with those folders, the
      stand-in's proxy if there is one, and the accessibility bridge on (the dialogs are
      found through it) unless `extra_env` says otherwise;
    - started in HOME with its output kept in ROOT/stdout.txt and ROOT/stderr.txt;
    - stopped with SIGTERM, and SIGKILL if it has not ended after STOP_SECONDS.

    A `root` may be given to start again on the disk an earlier run left."""

    STOP_SECONDS = 10

    def __init__(self, executable, proxy_url=None, extra_env=None, root=None):
        self.root = root or tempfile.mkdtemp(prefix="vantle-e2e-")
        self.home = os.path.join(self.root, "home")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        for d in (self.home, self.config, self.data, self.cache):
            os.makedirs(d, exist_ok=True)
        self.opened_file = os.path.join(self.root, "opened-urls.txt")
        self._register_browser()
        self.env = dict(os.environ)
        self.env.pop("NO_AT_BRIDGE", None)
        self.env.pop("GTK_A11Y", None)
        self.env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                        XDG_CACHE_HOME=self.cache)
        if proxy_url:
            self.env["VANTLE_TEST_PROXY"] = proxy_url
        self.env.update(extra_env or {})
        self.executable = executable
        self.process = None
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")

    def _register_browser(self):
        """A default browser for http, https, mailto and tel that records each URL."""
        recorder = os.path.join(self.root, "record-url")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_file}"\n')
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "vantle-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                    f"Exec={recorder} %u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto", "tel"):
                f.write(f"x-scheme-handler/{scheme}=vantle-test-browser.desktop\n")

    def opened_urls(self):
        try:
            with open(self.opened_file, encoding="utf-8") as f:
                return [line.rstrip("\n") for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def start(self, *args):
        with open(self.stdout_path, "ab") as out, open(self.stderr_path, "ab") as err:
            self.process = subprocess.Popen([self.executable, *args], env=self.env,
                                            cwd=self.home, stdout=out, stderr=err)
        return self

    def ended(self):
        return self.process is not None and self.process.poll() is not None

    def wait(self, timeout=30.0):
        return self.process.wait(timeout=timeout)

    def stderr(self):
        try:
            with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=self.STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


# The X display.
def x_windows(name):
    """Ids of the visible top-level windows whose title is exactly `name`."""
    pattern = "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in name)
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{pattern}$"],
                         capture_output=True, text=True)
    return [int(w) for w in out.stdout.split()]


def x_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                         capture_output=True, text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return {k: int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")}


def web_processes(pid):
    """The process ids of WebKit's web processes among the descendants of `pid`."""
    children = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
        names[int(entry)] = name
    found, todo = set(), [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            todo.append(child)
            if names.get(child, "").startswith("WebKitWebProc"):
                found.add(child)
    return found


def screenshot(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True, capture_output=True)
    return path


def pixel(path, x, y):
    """The colour of one pixel as "#rrggbb"."""
    out = subprocess.run(["convert", path, "-format", f"%[hex:p{{{x},{y}}}]", "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    return "#" + out[:6].lower()


def colour_count(path, colour, geometry=None):
    """How many pixels of `path` (cropped to `geometry` = X, Y, WIDTH, HEIGHT) have `colour`."""
    args = ["convert", path]
    if geometry:
        args += ["-crop", f"{geometry['WIDTH']}x{geometry['HEIGHT']}+{geometry['X']}+{geometry['Y']}"]
    args += ["-fill", "black", "+opaque", colour, "-fill", "white", "-opaque", colour,
             "-colorspace", "gray", "-format", "%[fx:mean*w*h]", "info:"]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.strip()
    return int(round(float(out)))

"""What the Python test servers share: a threaded server on 127.0.0.1 on a
free port, TLS when a certificate is given, the port announced in a file once
it listens, an end by itself after a lifetime, and a request handler with the
answers every server gives.

A server script builds its handler on `TestHandler` (it writes `handle_any`)
and ends with

    server = TestServer(Handler, tls_context(args.cert, args.key))
    server.run(port_file, args.lifetime)
"""
import argparse
import json
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_append_lock = threading.Lock()


def tls_context(cert, key):
    """A server TLS context for the certificate and key, or None (plain HTTP)
    without a certificate."""
    if not cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def file_server_args(lifetime, tls_required=False):
    """The command line of a server of files: --cert and --key (TLS), --root
    (the files), --log (the requests), --port-file and --lifetime."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=tls_required)
    parser.add_argument("--key", required=tls_required)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=lifetime)
    return parser.parse_args()


def append_line(path, line):
    """Appends one line to a log that several request threads write."""
    with _append_lock:
        with open(path, "a", encoding="utf-8") as log:
            log.write(line + "\n")


class TestServer(ThreadingHTTPServer):
    """Listens on 127.0.0.1 on a port the system picks."""

    daemon_threads = True
    # Ends each TLS connection with a close_notify, so that a body sent
    # without a length ends cleanly. A server that cuts connections on purpose
    # turns it off: the cut must reach the client as it is.
    close_notify = True

    def __init__(self, handler_class, context=None):
        super().__init__(("127.0.0.1", 0), handler_class)
        self.context = context

    @property
    def port(self):
        return self.server_address[1]

    def finish_request(self, request, client_address):
        if self.context is None:
            return super().finish_request(request, client_address)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            if self.close_notify:
                try:
                    tls.unwrap()
                except (ssl.SSLError, OSError, ValueError):
                    pass
                try:
                    tls.close()
                except OSError:
                    pass

    def run(self, port_file, lifetime):
        """Writes the port into `port_file` (whole, through a rename), then
        serves until the process ends itself after `lifetime` seconds."""
        tmp = port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write(str(self.port))
        os.rename(tmp, port_file)
        timer = threading.Timer(lifetime, lambda: os._exit(0))
        timer.daemon = True
        timer.start()
        # A test that cannot signal this process (one under Wine) ends it by
        # making a file named after the port file with ".stop" appended; a
        # test that removed its folder (the port file with it) is over too.
        watcher = threading.Thread(target=_end_on_stop_file, args=(port_file,), daemon=True)
        watcher.start()
        self.serve_forever()


def _end_on_stop_file(port_file):
    stop_file = port_file + ".stop"
    while not os.path.exists(stop_file) and os.path.exists(port_file):
        time.sleep(0.05)
    os._exit(0)


class TestHandler(BaseHTTPRequestHandler):
    """One request: HTTP/1.0, so the connection ends with the answer; nothing
    logged to stderr. A subclass answers GET and POST in `handle_any`."""

    protocol_version = "HTTP/1.0"

    def log_message(self, *unused):
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def handle_any(self):
        raise NotImplementedError

    def header_map(self):
        """The request headers, names lower-cased."""
        return {k.lower(): v for k, v in self.headers.items()}

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_body(self, status, body, content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def serve_file(self, root, path):
        """The file under `root` at the request path, taken as it stands (no
        percent decoding); 400 for "." or ".." in it, 404 when there is none."""
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") for p in parts):
            return self.send_body(400, b"bad path", "text/plain")
        file = os.path.join(root, *parts)
        if not os.path.isfile(file):
            return self.send_body(404, b"not found", "text/plain")
        with open(file, "rb") as f:
            data = f.read()
        return self.send_body(200, data)

    def answer_shared_route(self, path, params, default_to):
        """Answers the paths every file server knows and says whether it did:
          /status/<code>             that status and a short body
          /redirect/<n>?to=<target>  302 chains n times, then to <target>
                                     (&code=<status> for another redirect status)
          /redirect-http?to=<path>   302 to the same path over plain http
        A missing `to` is `default_to`."""
        if path.startswith("/status/"):
            self.send_body(int(path[len("/status/"):]), b"status body", "text/plain")
            return True
        if path.startswith("/redirect/"):
            n = int(path[len("/redirect/"):])
            to = params.get("to", [default_to])[0]
            code = int(params.get("code", ["302"])[0])
            target = to if n <= 1 else "/redirect/%d?code=%d&to=%s" % (
                n - 1, code, urllib.parse.quote(to, safe=""))
            self.send_body(code, b"moved", "text/plain", [("Location", target)])
            return True
        if path == "/redirect-http":
            to = params.get("to", [default_to])[0]
            self.send_body(302, b"", "text/plain",
                           [("Location", "http://127.0.0.1:%d%s" % (self.server.port, to))])
            return True
        return False

    def request_json(self, **more):
        """The request as one JSON log line: method, raw path, headers."""
        return json.dumps(dict({"method": self.command, "path": self.path,
                                "headers": self.header_map()}, **more))

#!/usr/bin/env python3
"""A small HTTP or HTTPS server on 127.0.0.1 for tests.

It serves the files under --root at their request paths, logs every request
(one JSON line: method, path, headers) to --log, writes its port to
--port-file once it listens and exits by itself after --lifetime seconds.
Without --cert it speaks plain HTTP.

Special paths:
  /status/<code>             answers with that status and a short body
  /redirect/<n>?to=<target>  302 chains n times, then to <target> (a path or an address)
  /redirect-http?to=<path>   302 to the same path over plain http
  /endless                   "MZ" and then bytes without end, no Content-Length
  /truncated/<n>?of=<m>      announces m bytes, sends n ("MZ" first) and closes
  /wait/<name>?then=<path>   waits until the file <name>.go is in the root, then serves <path>
"""
import argparse
import json
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    log_lock = threading.Lock()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def send_body(self, status, body, headers=()):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def serve_file(self, path):
            parts = [p for p in path.split("/") if p]
            if any(p in (".", "..") for p in parts):
                return self.send_body(400, b"bad path")
            file = os.path.join(args.root, *parts)
            if not os.path.isfile(file):
                return self.send_body(404, b"not found")
            with open(file, "rb") as f:
                data = f.read()
            return self.send_body(200, data)

        def handle_any(self):
            raw = self.path
            path, _, query = raw.partition("?")
            with log_lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps({
                        "method": self.command, "path": raw,
                        "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
            params = urllib.parse.parse_qs(query)
            if path.startswith("/status/"):
                return self.send_body(int(path[len("/status/"):]), b"status body")
            if path.startswith("/redirect/"):
                n = int(path[len("/redirect/"):])
                to = params.get("to", ["/"])[0]
                target = to if n <= 1 else "/redirect/%d?to=%s" % (n - 1, urllib.parse.quote(to, safe=""))
                return self.send_body(302, b"moved", [("Location", target)])
            if path == "/redirect-http":
                to = params.get("to", ["/"])[0]
                port = self.server.server_address[1]
                return self.send_body(302, b"", [("Location", "http://127.0.0.1:%d%s" % (port, to))])
            if path == "/endless":
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"MZ")
                chunk = b"x" * 65536
                try:
                    while True:
                        self.wfile.write(chunk)
                except (OSError, ssl.SSLError):
                    return
            if path.startswith("/truncated/"):
                n = int(path[len("/truncated/"):])
                m = int(params.get("of", [str(n * 2)])[0])
                self.send_response(200)
                self.send_header("Content-Length", str(m))
                self.end_headers()
                self.wfile.write(b"MZ" + b"x" * (n - 2))
                self.wfile.flush()
                self.close_connection = True
                return
            if path.startswith("/wait/"):
                name = path[len("/wait/"):]
                deadline = time.time() + 30
                while not os.path.exists(os.path.join(args.root, name + ".go")) and time.time() < deadline:
                    time.sleep(0.02)
                return self.serve_file(params.get("then", ["/"])[0])
            return self.serve_file(path)

        do_GET = handle_any
        do_POST = handle_any

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def finish_request(self, request, client_address):
            if context is None:
                return super().finish_request(request, client_address)
            try:
                tls = context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
            try:
                self.RequestHandlerClass(tls, client_address, self)
            except (ssl.SSLError, OSError):
                pass
            finally:
                try:
                    tls.unwrap()
                except (ssl.SSLError, OSError, ValueError):
                    pass
                try:
                    tls.close()
                except OSError:
                    pass

    server = Server(("127.0.0.1", 0), Handler)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)

    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()

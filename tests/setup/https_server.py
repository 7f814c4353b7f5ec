#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the setup and HTTP client tests.

It serves the files under --root at their raw request paths (no percent
decoding, so "/a%2Bb.zip" is the file named "a%2Bb.zip"), logs every request
line to --log, writes its port to --port-file once it listens, and exits by
itself after --lifetime seconds.

Special paths:
  /status/<code>            answers with that status and a short body
  /redirect/<n>?to=<path>   302 chains n times, then to <path>
  /redirect-http?to=<path>  302 to the same path over plain http
  /echo                     the request's method, headers and body as JSON
  /stall                    sends headers and a little body, then waits
  /size/<n>                 n bytes, without a Content-Length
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
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()

    log_lock = threading.Lock()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *unused):
            pass

        def send_body(self, status, body, content_type="application/octet-stream", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def handle_any(self):
            with log_lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(self.requestline + "\n")
            raw = self.path
            path, _, query = raw.partition("?")
            params = urllib.parse.parse_qs(query)
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if path.startswith("/status/"):
                code = int(path[len("/status/"):])
                return self.send_body(code, b"status body", "text/plain")
            if path.startswith("/redirect/"):
                n = int(path[len("/redirect/"):])
                to = params.get("to", ["/echo"])[0]
                target = to if n <= 1 else "/redirect/%d?to=%s" % (n - 1, urllib.parse.quote(to))
                return self.send_body(302, b"moved", "text/plain", [("Location", target)])
            if path == "/redirect-http":
                to = params.get("to", ["/echo"])[0]
                port = self.server.server_address[1]
                return self.send_body(302, b"", "text/plain",
                                      [("Location", "http://127.0.0.1:%d%s" % (port, to))])
            if path == "/echo":
                doc = {"method": self.command,
                       "headers": {k.lower(): v for k, v in self.headers.items()},
                       "body": body.decode("utf-8", "replace")}
                return self.send_body(200, json.dumps(doc).encode(), "application/json")
            if path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000000")
                self.end_headers()
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                time.sleep(30)
                return
            if path.startswith("/size/"):
                n = int(path[len("/size/"):])
                self.send_response(200)
                self.end_headers()
                chunk = b"x" * 65536
                while n > 0:
                    part = chunk[:min(n, len(chunk))]
                    self.wfile.write(part)
                    n -= len(part)
                return
            parts = [p for p in path.split("/") if p]
            if any(p in (".", "..") for p in parts):
                return self.send_body(400, b"bad path", "text/plain")
            file = os.path.join(args.root, *parts)
            if not os.path.isfile(file):
                return self.send_body(404, b"not found", "text/plain")
            with open(file, "rb") as f:
                data = f.read()
            return self.send_body(200, data)

        do_GET = handle_any
        do_POST = handle_any

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def finish_request(self, request, client_address):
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
                    tls.unwrap()  # a clean TLS close ends a body without a length
                except (ssl.SSLError, OSError, ValueError):
                    pass
                try:
                    tls.close()
                except OSError:
                    pass

    server = Server(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)

    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()

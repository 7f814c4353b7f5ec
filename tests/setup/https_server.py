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
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "test_support"))
from test_server import (  # noqa: E402
    TestHandler, TestServer, append_line, file_server_args, tls_context)


def main():
    args = file_server_args(lifetime=60, tls_required=True)

    class Handler(TestHandler):
        def handle_any(self):
            append_line(args.log, self.requestline)
            path, _, query = self.path.partition("?")
            params = urllib.parse.parse_qs(query)
            body = self.read_body()
            if self.answer_shared_route(path, params, "/echo"):
                return
            if path == "/echo":
                doc = {"method": self.command, "headers": self.header_map(),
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
            return self.serve_file(args.root, path)

    TestServer(Handler, tls_context(args.cert, args.key)).run(args.port_file, args.lifetime)


if __name__ == "__main__":
    main()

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
import os
import ssl
import time
import urllib.parse

from test_server import TestHandler, TestServer, append_line, file_server_args, tls_context


def main():
    args = file_server_args(lifetime=120)

    class Handler(TestHandler):
        def handle_any(self):
            path, _, query = self.path.partition("?")
            append_line(args.log, self.request_json())
            params = urllib.parse.parse_qs(query)
            if self.answer_shared_route(path, params, "/"):
                return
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
                return self.serve_file(args.root, params.get("then", ["/"])[0])
            return self.serve_file(args.root, path)

    TestServer(Handler, tls_context(args.cert, args.key)).run(args.port_file, args.lifetime)


if __name__ == "__main__":
    main()

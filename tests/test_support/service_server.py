#!/usr/bin/env python3
"""A stand-in for the match service on 127.0.0.1, for the account and upload
tests, able to answer badly on purpose.

Every request is logged to <dir>/requests.log as one JSON line: method, path,
headers (names lower-cased), the body as base64, and the answer it got.

What a request gets:
- a POST whose body is a JSON object with a member "serviceTest" holding a
  list of answers: the n-th POST of that same body gets the n-th answer (the
  last one once the list runs out);
- otherwise the answers listed for its path in <dir>/answers.json (read on
  every request), in the same way, counted per path;
- otherwise 200 with "{}".

An answer is a status number, or an object {"status": 302, "body": "...",
"headers": {"Location": "/x"}} (with "endless": true its body never ends;
with "pad": N and "pad_lines": K it carries K more header lines of N bytes
in all), or {"raw": "..."}: that text as it stands (interim answers written
as a server may write them), then the connection closed. Or one of the faults "reset" (the
connection is cut without an answer), "stall" (nothing is sent for 30 s),
"garbage" (bytes that are not HTTP), "endless" (201 and a body that never
ends), "slow" (201 and a body announced but not sent for 30 s), "huge-header"
(201 with a header line of 200 kB).

With --cert and --key it speaks TLS. It writes its port to <dir>/port once
it listens and ends by itself after --lifetime seconds.
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import threading
import time

from test_server import TestHandler, TestServer, append_line, tls_context


class Server(TestServer):
    # A "reset" must reach the client as a cut connection, not after a clean
    # TLS close; and the faults it answers with are no errors to report.
    close_notify = False

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()

    lock = threading.Lock()
    counts = {}
    log_path = os.path.join(args.dir, "requests.log")
    answers_path = os.path.join(args.dir, "answers.json")

    def pick(key, answers):
        with lock:
            n = counts.get(key, 0)
            counts[key] = n + 1
        return answers[min(n, len(answers) - 1)]

    class Handler(TestHandler):
        def choose(self, path, body):
            if self.command == "POST":
                try:
                    doc = json.loads(body.decode("utf-8"))
                except (UnicodeDecodeError, ValueError):
                    doc = None
                if isinstance(doc, dict) and isinstance(doc.get("serviceTest"), list):
                    return pick("body:" + hashlib.sha256(body).hexdigest(), doc["serviceTest"])
            try:
                with open(answers_path, encoding="utf-8") as f:
                    table = json.load(f)
            except (OSError, ValueError):
                table = {}
            if path in table and table[path]:
                return pick("path:" + path, table[path])
            return 200

        def handle_any(self):
            body = self.read_body()
            answer = self.choose(self.path.partition("?")[0], body)
            append_line(log_path, self.request_json(
                body=base64.b64encode(body).decode("ascii"), answer=answer))
            if answer == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.close_connection = True
                return
            if answer == "stall":
                time.sleep(30)
                return
            if answer in ("endless", "slow", "huge-header"):
                self.send_response(201)
                self.send_header("Content-Type", "application/json")
                if answer == "huge-header":
                    self.send_header("X-Padding", "a" * 200000)
                    self.send_header("Content-Length", "2")
                    self.end_headers()
                    self.wfile.write(b"{}")
                elif answer == "slow":
                    self.send_header("Content-Length", "1000")
                    self.end_headers()
                    time.sleep(30)
                else:
                    self.end_headers()
                    try:
                        while True:
                            self.wfile.write(b" " * 65536)
                    except OSError:
                        pass
                return
            if answer == "garbage":
                self.wfile.write(b"\x00\x01 this is not HTTP at all\r\n\r\n")
                return
            if isinstance(answer, int):
                answer = {"status": answer}
            if "raw" in answer:
                self.wfile.write(answer["raw"].encode("utf-8"))
                self.wfile.flush()
                self.close_connection = True
                return
            if answer.get("endless") or "pad" in answer:
                self.send_response(int(answer.get("status", 200)))
                for name, value in dict(answer.get("headers", {})).items():
                    self.send_header(name, value)
                lines = int(answer.get("pad_lines", 1))
                for i in range(lines if "pad" in answer else 0):
                    self.send_header("X-Padding-%d" % i, "a" * (int(answer["pad"]) // lines))
                if not answer.get("endless"):
                    body = answer.get("body", "{}").encode("utf-8")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b" " * 65536)
                except OSError:
                    pass
                return
            headers = answer.get("headers", [])
            if isinstance(headers, dict):
                headers = headers.items()
            self.send_body(int(answer.get("status", 200)), answer.get("body", "{}").encode("utf-8"),
                           "application/json", headers)

    Server(Handler, tls_context(args.cert, args.key)).run(
        os.path.join(args.dir, "port"), args.lifetime)


if __name__ == "__main__":
    main()

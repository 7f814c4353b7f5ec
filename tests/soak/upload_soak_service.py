#!/usr/bin/env python3
"""A match service on 127.0.0.1 that answers posts badly on purpose, for the
upload soak (upload_soak.sh), and the soak's judge.

    upload_soak_service.py serve --dir D --token T [--seed N] [--lifetime S]
    upload_soak_service.py check --dir D --sessions S --sent SENT_JSON [--kills N]

`serve` listens on two ports: the service itself (its port in D/port) and
"elsewhere", another origin (D/port-elsewhere). Each POST to /v1/matches
draws one fault at random:
  - an answer that accepts it (200, 201, 202, 204) when it carries the token;
  - a redirect, 301, 302, 303, 307 or 308, to the same origin
    (/v1/matches/again, which accepts a POST with a body, or draws again) or
    to the other origin (which never accepts anything);
  - 500 or 503, 422 (refused for good), 401 or 403;
  - a cut connection; a stall of 1 to 20 s after which the post is
    accepted when its client is still there, or one that never answers.
Every request is logged to D/requests.log as one JSON line: the time, the
port's role, the method, the path, whether a token came, the body's
SHA-256, and what it got ("accepted", "refused" for a 422, or a fault).

`check` reads that log, the match folders and the program's sent.json and
prints the soak's figures; it ends with 1 when any of these is not 0:
matches recorded "sent" whose body the service did not accept, matches
recorded "rejected" that the service did not refuse, posts of a match after
the service had accepted or refused it, bodies that arrived changed (or a
post turned into a request without its body), practice matches posted,
and matches left unsettled.
"""
import argparse
import hashlib
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "test_support"))
from test_server import TestHandler, TestServer, append_line  # noqa: E402


class Server(TestServer):
    close_notify = False

    def handle_error(self, request, client_address):
        pass


def client_gone(sock):
    """Whether the client has closed its end (it was ended meanwhile)."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
        if not readable:
            return False
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def serve(args):
    rng = random.Random(args.seed)
    rng_lock = threading.Lock()
    log_path = os.path.join(args.dir, "requests.log")
    ports = {}

    def draw(choices):
        with rng_lock:
            total = sum(w for _, w in choices)
            x = rng.uniform(0, total)
            for value, weight in choices:
                x -= weight
                if x <= 0:
                    return value
            return choices[-1][0]

    def uniform(a, b):
        with rng_lock:
            return rng.uniform(a, b)

    first_post = [
        ("accept", 24), ("redirect-same", 22), ("redirect-other", 10), ("500", 6), ("503", 3),
        ("422", 2), ("401", 5), ("403", 5), ("reset", 9), ("stall", 14),
    ]
    again_post = [("accept", 60), ("redirect-same", 10), ("500", 10), ("reset", 10),
                  ("stall", 10)]

    def make_handler(role):
        class Handler(TestHandler):
            def log_request_line(self, body, got, **more):
                append_line(log_path, json.dumps(dict({
                    "t": time.time(), "role": role, "method": self.command, "path": self.path,
                    "token": self.headers.get("Authorization") == "Bearer " + args.token,
                    "authorization": self.headers.get("Authorization") is not None,
                    "size": len(body), "sha256": hashlib.sha256(body).hexdigest(),
                    "got": got}, **more)))

            def answer(self, status):
                self.send_body(status, b"{}", "application/json")

            def redirect(self, same):
                code = draw([(301, 1), (302, 1), (303, 1), (307, 1), (308, 1)])
                if same:
                    target = "/v1/matches/again"
                else:
                    target = "http://127.0.0.1:%d/v1/matches" % ports["elsewhere"]
                self.send_body(code, b"moved", "text/plain", [("Location", target)])
                return "redirect-%s-%d" % ("same" if same else "other", code)

            def handle_any(self):
                body = self.read_body()
                path = self.path.partition("?")[0]
                if role == "elsewhere":
                    self.log_request_line(body, "elsewhere")
                    return self.answer(200)
                if self.command != "POST" or path not in ("/v1/matches", "/v1/matches/again"):
                    # The body-less GET a redirected post must never become.
                    self.log_request_line(body, "not-a-post")
                    return self.answer(200 if path != "/v1/me" else 401)
                fault = draw(first_post if path == "/v1/matches" else again_post)
                allowed = path == "/v1/matches/again" or (
                    self.headers.get("Authorization") == "Bearer " + args.token)
                if fault == "accept" and not allowed:
                    fault = "401"
                if fault == "accept" and not body:
                    fault = "500"
                if fault == "accept":
                    self.log_request_line(body, "accepted")
                    return self.answer(draw([(200, 1), (201, 1), (202, 1), (204, 1)]))
                if fault == "redirect-same":
                    return self.log_request_line(body, self.redirect(True))
                if fault == "redirect-other":
                    return self.log_request_line(body, self.redirect(False))
                if fault == "reset":
                    self.log_request_line(body, "reset")
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               struct.pack("ii", 1, 0))
                    self.close_connection = True
                    return None
                if fault == "stall":
                    # Mostly a slow answer; now and then none at all, until
                    # the client gives up at its time limit.
                    forever = uniform(0, 1) < 0.25
                    seconds = 40 if forever else uniform(1, 20)
                    self.log_request_line(body, "stall-forever" if forever else "stall",
                                          stall=round(seconds, 3))
                    end = time.time() + seconds
                    while time.time() < end:
                        if client_gone(self.connection):
                            return None
                        time.sleep(0.05)
                    if forever or client_gone(self.connection) or not allowed or not body:
                        return None
                    self.log_request_line(body, "accepted", after_stall=True)
                    return self.answer(201)
                if fault == "422":
                    self.log_request_line(body, "refused")
                    return self.answer(422)
                self.log_request_line(body, fault)
                return self.answer(int(fault))
        return Handler

    elsewhere = Server(make_handler("elsewhere"))
    ports["elsewhere"] = elsewhere.port
    threading.Thread(target=elsewhere.serve_forever, daemon=True).start()
    with open(os.path.join(args.dir, "port-elsewhere"), "w", encoding="ascii") as f:
        f.write(str(elsewhere.port))
    Server(make_handler("service")).run(os.path.join(args.dir, "port"), args.lifetime)


def check(args):
    matches = {}  # sha256 -> (name, practice)
    for name in sorted(os.listdir(args.sessions)):
        path = os.path.join(args.sessions, name, "upload.json")
        if not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        try:
            mode = json.loads(data.decode("utf-8")).get("match", {}).get("mode", "")
        except ValueError:
            mode = ""
        practice = isinstance(mode, str) and mode.lower() == "practice"
        matches[hashlib.sha256(data).hexdigest()] = (name, practice)
    names = {name for name, practice in matches.values() if not practice}
    with open(args.sent, encoding="utf-8") as f:
        sent = json.load(f)
    entries = []
    with open(os.path.join(args.dir, "requests.log"), encoding="utf-8") as f:
        for line in f:
            entries.append(json.loads(line))

    # When the service first accepted (or refused for good) each match.
    settled_at = {}
    accepted, refused = set(), set()
    for e in entries:
        known = matches.get(e["sha256"])
        if e["role"] != "service" or not known or known[1]:
            continue
        if e["got"] in ("accepted", "refused"):
            (accepted if e["got"] == "accepted" else refused).add(known[0])
            settled_at[known[0]] = min(settled_at.get(known[0], e["t"]), e["t"])

    changed = practice_posts = elsewhere = not_posts = posts = 0
    answers = {}
    posts_after = []
    for e in entries:
        if e.get("after_stall"):
            continue  # the answer to a post already counted at its arrival
        answers[e["got"]] = answers.get(e["got"], 0) + 1
        if e["role"] == "elsewhere":
            elsewhere += 1
            continue
        if e["got"] == "not-a-post":
            if e["path"].partition("?")[0] != "/v1/me":
                not_posts += 1
            continue
        posts += 1
        known = matches.get(e["sha256"])
        if known is None:
            changed += 1
        elif known[1]:
            practice_posts += 1
        elif known[0] in settled_at and e["t"] > settled_at[known[0]]:
            posts_after.append([known[0], round(e["t"] - settled_at[known[0]], 3)])

    sent_unaccepted = sorted(n for n, w in sent.items() if w == "sent" and n not in accepted)
    rejected_unrefused = sorted(n for n, w in sent.items() if w == "rejected" and n not in refused)
    unsettled = sorted(names - set(sent))
    figures = {
        "matches": len(names),
        "kills": args.kills,
        "requests": len(entries),
        "posts": posts,
        "answers": dict(sorted(answers.items())),
        "recorded sent": sum(1 for w in sent.values() if w == "sent"),
        "recorded rejected": sum(1 for w in sent.values() if w == "rejected"),
        "sent but not accepted": sent_unaccepted,
        "rejected but not refused": rejected_unrefused,
        "posted again after acceptance": posts_after,
        "bodies changed": changed,
        "requests without the post's body (GET)": not_posts,
        "requests that reached the other origin": elsewhere,
        "practice matches posted": practice_posts,
        "unsettled": unsettled,
    }
    print(json.dumps(figures, indent=2))
    bad = (sent_unaccepted or rejected_unrefused or posts_after or changed or not_posts
           or practice_posts or unsettled)
    return 1 if bad else 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="mode", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--dir", required=True)
    s.add_argument("--token", required=True)
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("--lifetime", type=float, default=3600)
    c = sub.add_parser("check")
    c.add_argument("--dir", required=True)
    c.add_argument("--sessions", required=True)
    c.add_argument("--sent", required=True)
    c.add_argument("--kills", type=int, default=0)
    args = parser.parse_args()
    if args.mode == "serve":
        serve(args)
        return 0
    return check(args)


if __name__ == "__main__":
    sys.exit(main())

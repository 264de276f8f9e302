#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the firmware updater's download tests.

Usage: https_server.py PLAN NAME=CERT,KEY [NAME=CERT,KEY ...]

It listens on a free port and prints "PORT <n>" once it does. PLAN is a JSON
file, read again at every connection, so a test may change it between two
downloads:

    {"cert": NAME,                      the certificate the next connection gets
     "paths": {"/some/path": {
         "status": 200,                 the status code (default 200)
         "reason": "OK",                the reason phrase (default: the usual one)
         "body": "text",                the body as text, or
         "fill": [byte, count],         count copies of one byte
         "mode": "normal"}}}            normal: with Content-Length;
                                        unsized: no Content-Length, ended by closing;
                                        cut: Content-Length of the whole, half sent;
                                        hold: no answer while the plan says hold

It prints "GET <path>" for each request, "GONE <path>" when a held client
has closed its connection and "RELEASED <path>" when the plan no longer holds
the path (it is then answered as the plan says). Paths not in the plan get 404.
"""

import http.server
import json
import socket
import ssl
import sys
import time


def load_plan(path):
    with open(path, encoding="utf-8") as plan:
        return json.load(plan)


def say(text):
    print(text, flush=True)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, plan_path, contexts):
        self.plan_path = plan_path
        self.contexts = contexts
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        connection, address = self.socket.accept()
        context = self.contexts[load_plan(self.plan_path).get("cert", "good")]
        # A failed handshake raises an OSError here, which the server drops.
        try:
            return context.wrap_socket(connection, server_side=True), address
        except OSError:
            connection.close()
            raise


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def do_GET(self):
        say("GET " + self.path)
        answer = self.answer()
        if answer is not None and answer.get("mode") == "hold":
            if not self.hold():
                return
            answer = self.answer()
        if answer is None:
            self.send_error(404)
            return
        mode = answer.get("mode", "normal")
        if "fill" in answer:
            byte, count = answer["fill"]
            body = bytes([byte]) * count
        else:
            body = answer.get("body", "").encode("utf-8")
        self.send_response(answer.get("status", 200), answer.get("reason"))
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "unsized":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body if mode != "cut" else body[: len(body) // 2])
        self.wfile.flush()
        self.close_connection = True

    def answer(self):
        return load_plan(self.server.plan_path).get("paths", {}).get(self.path)

    # True when the plan released the path, false when the client left.
    def hold(self):
        self.connection.settimeout(0.05)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(1):
                    break
            except (socket.timeout, ssl.SSLWantReadError):
                answer = self.answer()
                if answer is None or answer.get("mode") != "hold":
                    say("RELEASED " + self.path)
                    return True
                continue
            except OSError:
                break
        say("GONE " + self.path)
        self.close_connection = True
        return False


def main():
    plan_path = sys.argv[1]
    contexts = {}
    for spec in sys.argv[2:]:
        name, files = spec.split("=", 1)
        cert, key = files.split(",", 1)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        contexts[name] = context
    server = Server(plan_path, contexts)
    say("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()

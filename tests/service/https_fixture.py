#!/usr/bin/env python3
"""Local HTTPS report server for the service tests.

Usage: https_fixture.py WORKDIR

Makes a certificate for 127.0.0.1 in WORKDIR (cert.pem), listens on an
ephemeral port of 127.0.0.1 and prints "port N". Every request is recorded as
WORKDIR/requests/NNNN.txt: the request line, one "Name: value" line per header
in the order received, a blank line, then the body. Commands on stdin, one per
line, each acknowledged with "ok":

  reply STATUS TEXT...   answer STATUS with TEXT as the body (may be empty)
  big STATUS N           answer STATUS with a body of N bytes
  silent                 read the request, never answer
  stall                  send headers and part of the body, then nothing more
  redirect STATUS URL    answer STATUS with a Location header
  on PATH COMMAND...     the answer for PATH alone, by any command above;
                         other paths keep the answer the last plain command set

The server stops when stdin closes, and after five minutes in any case.
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading

workdir = sys.argv[1]
requests_dir = os.path.join(workdir, "requests")
os.makedirs(requests_dir, exist_ok=True)
cert = os.path.join(workdir, "cert.pem")
key = os.path.join(workdir, "key.pem")
subprocess.run(
    ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
     "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
     "-addext", "subjectAltName=IP:127.0.0.1"],
    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

lock = threading.Lock()
mode = {"kind": "reply", "status": 200, "body": b"{}"}
routes = {}
counter = [0]
stop = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            counter[0] += 1
            number = counter[0]
            current = dict(routes.get(self.path, mode))
        text = "%s %s\n" % (self.command, self.path)
        text += "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
        name = os.path.join(requests_dir, "%04d.txt" % number)
        with open(name + ".part", "wb") as f:
            f.write(text.encode("latin-1") + b"\n" + body)
        os.rename(name + ".part", name)

        kind = current["kind"]
        if kind == "silent":
            stop.wait(300)
            return
        if kind == "stall":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b'{"ok":')
            self.wfile.flush()
            stop.wait(300)
            return
        payload = current.get("body", b"")
        self.send_response(current["status"])
        if kind == "redirect":
            self.send_header("Location", current["location"])
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(payload)
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are part of the tests


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
threading.Timer(300, lambda: os._exit(2)).start()



def parse(line):
    words = line.split(" ", 2)
    if words[0] == "reply":
        return {"kind": "reply", "status": int(words[1]),
                "body": (words[2] if len(words) > 2 else "").encode("utf-8")}
    if words[0] == "big":
        return {"kind": "reply", "status": int(words[1]), "body": b"x" * int(words[2])}
    if words[0] == "redirect":
        return {"kind": "redirect", "status": int(words[1]), "location": words[2]}
    if words[0] in ("silent", "stall"):
        return {"kind": words[0]}
    return None


print("port %d" % server.server_address[1], flush=True)
for line in sys.stdin:
    line = line.rstrip("\n")
    with lock:
        if line.startswith("on "):
            _, path, rest = line.split(" ", 2)
            routes[path] = parse(rest)
        else:
            parsed = parse(line)
            if parsed is not None:
                mode = parsed
    print("ok", flush=True)

stop.set()
os._exit(0)

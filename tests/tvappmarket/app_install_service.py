#!/usr/bin/python3
"""The box's app-install service, for tests: answers the form POSTs of
/app/isinstalled, /app/uploadurl, /app/action, /app/cancel and /app/uninstall.

Prints "listening PORT" once bound, then one JSON object a line per request it
received ("ev": "request", with the path, the raw body, the parsed form pairs
in their order and the headers). Commands come on stdin, one JSON object a line:
  {"cmd":"state","package":P,"replies":[{...}, ...]}  replies of /app/action,
      one per query, the last one repeated
  {"cmd":"on_push","package":P,"replies":[...]}       the replies /app/action
      takes after a push of P
  {"cmd":"respond","path":PATH,"status":N,"body":TEXT,"mode":M}  how PATH
      answers from now on; mode "silent" never answers, "slowbody" sends the
      headers and half the body, "heldslowbody" does so once released,
      "close" drops the connection; "normal" again restores the default
  {"cmd":"release"}  lets the requests held by "heldslowbody" go on
  {"cmd":"sync"}  nothing but the acknowledgement: every request line printed
      before it was read
Each command is acknowledged with {"ev":"ack","cmd":...}.
"""
import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote_plus

lock = threading.Lock()
out_lock = threading.Lock()
state = {}     # package -> list of replies
on_push = {}   # package -> list of replies
respond = {}   # path -> dict
stop = threading.Event()
released = threading.Event()


def emit(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
        sys.stdout.flush()


def pairs(body):
    out = []
    for part in body.split("&") if body else []:
        k, _, v = part.partition("=")
        out.append([k, v])
    return out


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send_text(self, status, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode("latin-1") if length else ""
        fields = pairs(raw)
        emit({"ev": "request", "path": self.path, "body": raw, "fields": fields,
              "headers": {k: v for k, v in self.headers.items()}, "t": time.monotonic()})
        pkg = dict(fields).get("packagename", "")
        with lock:
            rule = respond.get(self.path)
        if rule and rule.get("mode") == "silent":
            stop.wait()
            return
        if rule and rule.get("mode") == "close":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if rule and rule.get("mode") == "heldslowbody":
            released.wait()
        if rule and rule.get("mode") in ("slowbody", "heldslowbody"):
            body = (rule.get("body") or '{"installStatus":"installed"}').encode()
            self.send_response(rule.get("status", 200))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            stop.wait()
            return
        if rule and rule.get("mode") != "normal":
            self.send_text(rule.get("status", 200), rule.get("body", ""))
            return
        if self.path == "/app/uploadurl":
            with lock:
                if pkg in on_push:
                    state[pkg] = list(on_push[pkg])
            self.send_text(200, "")
        elif self.path == "/app/action":
            with lock:
                replies = state.get(pkg) or [{"installStatus": "notInstalled"}]
                reply = replies.pop(0) if len(replies) > 1 else replies[0]
                state[pkg] = replies
            self.send_text(200, json.dumps(reply))
        elif self.path == "/app/isinstalled":
            with lock:
                replies = state.get(pkg) or [{"installStatus": "notInstalled"}]
            self.send_text(200, json.dumps({"appInstalled": 1 if replies[0].get("installStatus") == "installed" else 0}))
        elif self.path == "/app/cancel":
            with lock:
                state[pkg] = [{"installStatus": "notInstalled", "actionStatus": "installCanceled"}]
            self.send_text(200, "")
        elif self.path == "/app/uninstall":
            with lock:
                state[pkg] = [{"installStatus": "notInstalled"}]
            self.send_text(200, "")
        else:
            self.send_text(404, "")


def commands():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            c = json.loads(line)
            with lock:
                if c["cmd"] == "state":
                    state[c["package"]] = list(c["replies"])
                elif c["cmd"] == "on_push":
                    on_push[c["package"]] = list(c["replies"])
                elif c["cmd"] == "respond":
                    respond[c["path"]] = c
                elif c["cmd"] == "release":
                    released.set()
            emit({"ev": "ack", "cmd": c["cmd"]})
        except Exception as e:  # a bad command must not end the service
            emit({"ev": "error", "error": str(e)})
    stop.set()
    released.set()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    a = ap.parse_args()
    server = ThreadingHTTPServer((a.host, a.port), Handler)
    server.daemon_threads = True
    sys.stdout.write(f"listening {server.server_address[1]}\n")
    sys.stdout.flush()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    commands()
    server.shutdown()


if __name__ == "__main__":
    main()

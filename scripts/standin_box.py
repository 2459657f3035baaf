#!/usr/bin/python3
"""The stand-in box of the run command: the box simulator of the tests
(tests/remoteclient/box_sim.py) answering discovery and taking commands, with
an H.264 test stream of its screen on TCP port 9020 for every client that
connects (the file sent at its own pace, looped), and the app-install service
of the tests on port 15648, where every pushed store installs in steps.

Prints {"event":"box","received":"<command>"} for each command it takes on
its command port, the command as the simulator decodes it, and
{"event":"box_install","path":...,"package":...} for each request of the
install service; standard input takes that service's commands. The first key
from a phone opens the box's text input: half a second later the box asks
that phone for text, as a focused text box on its screen would. Runs until it is
stopped. Run it inside the box's network namespace."""

import argparse
import json
import os
import re
import socket
import sys
import threading
import time

_tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests")
sys.path.insert(0, os.path.join(_tests, "remoteclient"))
sys.path.insert(0, os.path.join(_tests, "tvappmarket"))
import box_sim  # noqa: E402
import app_install_service as install  # noqa: E402

# What the box's app-install service reports after a push, one reply per state
# query: waiting for the download, the download in steps, installing, then
# installed for good.
INSTALL_STEPS = ([{"installStatus": "installing", "actionStatus": "downloadWaiting"}] +
                 [{"installStatus": "installing", "actionStatus": "downloading", "actionResult": p}
                  for p in range(0, 101, 10)] +
                 [{"installStatus": "installing", "actionStatus": "installing"},
                  {"installStatus": "installed"}])
PACKAGES = ("com.shafa.market", "tv.tv9ikan.app")

out_lock = threading.Lock()


def say(obj):
    with out_lock:
        sys.stdout.write(json.dumps(obj, ensure_ascii=False, separators=(",", ":")) + "\n")
        sys.stdout.flush()


def header(text, name):
    m = re.search(r"^" + re.escape(name) + r":\s*(.*?)\r?$", text, re.M)
    return m.group(1) if m else None


def decode(req):
    """One line for a request: its command and the fields that matter."""
    text, cmd = req.get("text", ""), req.get("cmd") or req.get("line", "")
    if req.get("kind") == "xml":
        return "%s (xml)" % cmd
    if cmd == "key_event":
        return "key_event %s %s" % (header(text, "Key-Code"), {"0": "down", "1": "up"}.get(header(text, "Action"), header(text, "Action")))
    if cmd == "text_event":
        body = text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else text.split("\n\n", 1)[-1]
        body = body[len("text: "):] if body.startswith("text: ") else body
        return "text_event %s %s" % (header(text, "Input-Mode"), json.dumps(body.rstrip("\r\n"), ensure_ascii=False))
    if cmd == "mouse_event":
        return "mouse_event %s %s" % (header(text, "X-Axis") or "", header(text, "Y-Axis") or "")
    if cmd == "abs_mouse_event":
        return "abs_mouse_event %s %s %s" % (header(text, "X-Abs-Axis"), header(text, "Y-Abs-Axis"), header(text, "Action"))
    return cmd


def serve_stream(ip, port, path):
    data = open(path, "rb").read()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((ip, port))
    listener.listen(4)

    def client(conn):
        # About 25 pictures a second for a five-second file: pace by bytes.
        rate = max(1, len(data) // 5)
        chunk = max(1, rate // 50)
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            while True:
                for i in range(0, len(data), chunk):
                    conn.sendall(data[i:i + chunk])
                    time.sleep(0.02)
        except OSError:
            pass
        finally:
            conn.close()

    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=client, args=(conn,), daemon=True).start()


def serve_install(ip, port):
    """The app-install service of the tests on the box's install port, with
    every store installing in INSTALL_STEPS; its stdin commands (see
    tests/tvappmarket/app_install_service.py) come from this program's stdin."""
    def emit(obj):
        if obj.get("ev") == "request":
            pkg = dict(obj.get("fields") or []).get("packagename", "")
            say({"event": "box_install", "path": obj.get("path"), "package": pkg})
        elif obj.get("ev") == "ack":
            say({"event": "box_install_ack", "cmd": obj.get("cmd")})
        elif obj.get("ev") == "error":
            say({"event": "box_install_error", "error": obj.get("error")})
    install.emit = emit
    for pkg in PACKAGES:
        install.on_push[pkg] = list(INSTALL_STEPS)
    server = install.ThreadingHTTPServer((ip, port), install.Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=install.commands, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ip", required=True)
    ap.add_argument("--name", default="Living-room box")
    ap.add_argument("--stream", required=True, help="H.264 Annex-B file served on port 9020")
    ap.add_argument("--stream-port", type=int, default=9020)
    ap.add_argument("--install-port", type=int, default=15648)
    a = ap.parse_args()

    peers, asked = {}, set()

    def ask_for_text(peer):
        # As a box does when a text box on its screen takes the focus.
        sim.command({"cmd": "push", "host": peer, "new": True, "data": "POST /zorvan-remote?cmd=start_edittext\n\n"})

    def emit(ev):
        if ev.get("ev") == "conn":
            peers[ev["id"]] = ev["peer"]
        elif ev.get("ev") == "request":
            say({"event": "box", "received": decode(ev)})
            peer = peers.get(ev.get("id"))
            # The first key of a phone opens the box's text input once.
            if ev.get("cmd") == "key_event" and peer and peer not in asked:
                asked.add(peer)
                threading.Timer(0.5, ask_for_text, args=(peer,)).start()
        elif ev.get("ev") == "pushed" and not ev.get("ok"):
            say({"event": "box_push_failed", "error": ev.get("error")})
        elif ev.get("ev") == "ready":
            say({"event": "box_ready", "ip": a.ip, "name": a.name})

    sim = box_sim.BoxSim(a.ip, a.name, emit=emit)
    sim.start()
    threading.Thread(target=serve_stream, args=(a.ip, a.stream_port, a.stream), daemon=True).start()
    serve_install(a.ip, a.install_port)
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())

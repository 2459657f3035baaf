#!/usr/bin/env python3
"""A set-top box as the phone sees it, for tests: answers the discovery query,
records every request on its command port, answers queries, takes motion
samples, and pushes requests to the phone's request server on command.

Everything it sees goes to stdout as one JSON object a line ("ev" names the
kind; "t" is time.monotonic()). Commands come on stdin, one JSON object a line.
It can also be imported and run in-process (BoxSim)."""

import argparse
import json
import queue
import re
import socket
import struct
import sys
import threading
import time

QUERY = b"Zorvan Remote Query: where is Zorvan Remote Server?\n"


def utf16_units(ch):
    return 2 if ord(ch) > 0xFFFF else 1


def parse_request(buf):
    """One request from the front of buf: (dict, consumed) or None for more."""
    ends = [(buf.find(b"\r\n\r\n"), 4), (buf.find(b"\n\n"), 2)]
    ends = [e for e in ends if e[0] >= 0]
    if not ends:
        return None
    idx, sep = min(ends)
    head = buf[:idx].decode("utf-8", "replace")
    line = head.split("\n", 1)[0].rstrip("\r")
    m = re.search(r"Content-Length:\s*(\d+)", head)
    length = int(m.group(1)) if m else 0
    pos = idx + sep
    # Lengths count UTF-16 units of the decoded body, not bytes.
    units = 0
    while units < length:
        if pos >= len(buf):
            return None
        for n in (1, 2, 3, 4):
            try:
                ch = buf[pos:pos + n].decode("utf-8")
                break
            except UnicodeDecodeError:
                ch = None
        if ch is None:
            if len(buf) - pos < 4:
                return None
            ch, n = "\ufffd", 1
        units += utf16_units(ch)
        pos += n
    raw = buf[:pos]
    req = {"line": line, "length": length, "hex": raw.hex(),
           "text": raw.decode("utf-8", "replace")}
    if line.startswith("GET "):
        req["kind"] = "query"
    elif line == "POST /zorvan-remote":
        req["kind"] = "xml"
    else:
        req["kind"] = "header"
    cm = re.search(r"[?&]cmd=([A-Za-z_]+)", line)
    if cm:
        req["cmd"] = cm.group(1)
    if req["kind"] == "xml":
        body = raw[idx + sep:].decode("utf-8", "replace")
        xm = re.search(r"<cmd>(.*?)</cmd>", body)
        sm = re.search(r"<seq>(-?\d+)</seq>", body)
        req["cmd"] = xm.group(1) if xm else None
        req["seq"] = int(sm.group(1)) if sm else None
    return req, pos


class BoxSim:
    def __init__(self, ip, name="Box1", port=8080, version="3.0.1", feature="06",
                 sw=1920, sh=1080, answer=True, discovery_port=8081, sensor_port=8084,
                 emit=None):
        self.ip, self.name, self.port = ip, name, port
        self.version, self.feature, self.sw, self.sh = version, feature, sw, sh
        self.answer_text = self.default_answer() if answer else None
        self.replies = {"text": "text:hello box", "volume": "volume:37", "app_info": "info:build-42"}
        self.discovery_port, self.sensor_port = discovery_port, sensor_port
        self.emit_fn = emit
        self.lock = threading.Lock()
        self.conns = {}
        self.next_id = 1
        self.push_sock = None
        self.stopped = False
        self.listener = None

    def default_answer(self):
        items = [f"Name:{self.name}", f"IP:{self.ip}", f"Port:{self.port}",
                 f"feature:{self.feature}", f"version:{self.version}", "deviceId:STB-0001",
                 f"sw:{self.sw}", f"sh:{self.sh}", "ports:8080", '"AIRPLAYPORT":7000']
        return "Zorvan Remote Answer {" + ",".join(items) + "}\n"

    def emit(self, ev, **kw):
        kw["ev"] = ev
        kw.setdefault("t", time.monotonic())
        if self.emit_fn:
            self.emit_fn(kw)

    # --- sockets -------------------------------------------------------
    def start(self):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.udp.bind(("0.0.0.0", self.discovery_port))
        # Kernel arrival times, so gaps do not depend on when this thread ran.
        self.udp.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_TIMESTAMPNS", 35), 1)
        self.sensor = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sensor.bind((self.ip, self.sensor_port))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.ip, self.port))
        self.listener.listen(16)
        for fn in (self.discovery_loop, self.sensor_loop, self.accept_loop):
            threading.Thread(target=fn, daemon=True).start()
        self.emit("ready", ip=self.ip, port=self.port)

    def discovery_loop(self):
        while True:
            try:
                data, anc, _flags, addr = self.udp.recvmsg(65536, 1024)
            except OSError:
                return
            kt = None
            for level, kind, value in anc:
                if level == socket.SOL_SOCKET and len(value) >= 16:
                    sec, nsec = struct.unpack("qq", value[:16])
                    kt = sec + nsec / 1e9
            self.emit("query", hex=data.hex(), exact=(data == QUERY), src=addr[0], sport=addr[1], kt=kt)
            with self.lock:
                text = self.answer_text
            if text is not None:
                self.udp.sendto(text.encode("utf-8"), addr)

    def sensor_loop(self):
        while True:
            try:
                data, addr = self.sensor.recvfrom(65536)
            except OSError:
                return
            self.emit("motion", hex=data.hex(), src=addr[0])

    def accept_loop(self):
        listener = self.listener
        while True:
            try:
                conn, addr = listener.accept()
            except OSError:
                return
            with self.lock:
                cid = self.next_id
                self.next_id += 1
                self.conns[cid] = conn
            self.emit("conn", id=cid, peer=addr[0])
            threading.Thread(target=self.conn_loop, args=(cid, conn), daemon=True).start()

    def conn_loop(self, cid, conn):
        buf = b""
        total = 0
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            total += len(data)
            buf += data
            while True:
                got = parse_request(buf)
                if not got:
                    break
                req, used = got
                buf = buf[used:]
                self.emit("request", id=cid, **req)
                if req["kind"] == "query":
                    with self.lock:
                        reply = self.replies.get(req.get("cmd"))
                    if reply is not None:
                        try:
                            conn.sendall(reply.encode("utf-8"))
                        except OSError:
                            pass
        self.emit("closed", id=cid, bytes=total, rest=buf.hex())
        with self.lock:
            self.conns.pop(cid, None)
        conn.close()

    # --- commands ------------------------------------------------------
    def command(self, c):
        name = c.get("cmd")
        if name == "answer":
            with self.lock:
                self.answer_text = c.get("text") if "text" in c else self.default_answer()
        elif name == "reply":
            with self.lock:
                self.replies[c["query"]] = c.get("data")
            self.emit("reply_set", query=c["query"])
        elif name == "push":
            self.push(c)
        elif name == "close_listener":
            # shutdown wakes the blocked accept; close alone would keep listening.
            try:
                self.listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.listener.close()
            self.emit("listener_closed")
        elif name == "close_command":
            with self.lock:
                conns = list(self.conns.values())
            for s in conns:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        elif name == "quit":
            return False
        return True

    def push(self, c):
        """Sends bytes to the phone's request server; keeps the connection
        unless "new" is set or it was closed; "src" picks the source address."""
        data = c["data"].encode("utf-8") if "data" in c else bytes.fromhex(c["hex"])
        sock = None if c.get("new") else self.push_sock
        try:
            if sock is None:
                sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                if c.get("src"):
                    sock.bind((c["src"], 0))
                sock.settimeout(3)
                sock.connect((c["host"], c.get("port", 8080)))
                if not c.get("src"):
                    self.push_sock = sock
                threading.Thread(target=self.watch_push, args=(sock, c.get("src") or self.ip),
                                 daemon=True).start()
            sock.sendall(data)
            self.emit("pushed", ok=True, src=c.get("src") or self.ip, bytes=len(data))
        except OSError as e:
            self.emit("pushed", ok=False, error=str(e))

    def watch_push(self, sock, src):
        try:
            sock.settimeout(None)
            while sock.recv(4096):
                pass
        except OSError:
            pass
        self.emit("push_closed", src=src)
        if self.push_sock is sock:
            self.push_sock = None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ip", required=True)
    ap.add_argument("--name", default="Box1")
    ap.add_argument("--port", type=int, default=8080)
    ap.add_argument("--version", default="3.0.1")
    ap.add_argument("--feature", default="06")
    ap.add_argument("--sw", type=int, default=1920)
    ap.add_argument("--sh", type=int, default=1080)
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--discovery-port", type=int, default=8081)
    ap.add_argument("--sensor-port", type=int, default=8084)
    a = ap.parse_args()
    out_lock = threading.Lock()

    def emit(obj):
        with out_lock:
            sys.stdout.write(json.dumps(obj) + "\n")
            sys.stdout.flush()

    sim = BoxSim(a.ip, a.name, a.port, a.version, a.feature, a.sw, a.sh, not a.silent,
                 a.discovery_port, a.sensor_port, emit)
    sim.start()
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            if not sim.command(json.loads(line)):
                break
        except Exception as e:  # a bad command must not end the box
            emit({"ev": "error", "error": str(e)})
    return 0


if __name__ == "__main__":
    sys.exit(main())

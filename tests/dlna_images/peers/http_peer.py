#!/usr/bin/env python3
"""Loopback HTTP peer for the image and lyrics tests.

Usage: http_peer.py LOGFILE [LYRICS_DIR]
Prints the port on its first line, then serves until killed. Every request is
logged at arrival ("START path active=N") and when answered ("END path").

  /img/NAME_WxH.png[?delay=MS]  a WxH PNG (colour from NAME)
  ...?hold=GATE                 answers only once the file "release-GATE" exists
                                beside LOGFILE (at most 30 s)
  /status/CODE                  an HTML page with that status
  /big/N                        N bytes of PNG-looking junk
  /redirect?to=URL              302 to URL
  /x?op=12&count=1&title=T$$A$$$$   lyrics search: <lrcid>ID</lrcid> from
                                LYRICS_DIR/index.txt lines "title<TAB>artist<TAB>id"
                                with an optional fourth field: "chunked" (search
                                and lyric sent chunked, no length), "huge"
                                (the answer chunked past 64 KiB), "notags"
                                (an answer without an id) or a status code to
                                answer the search with
  /bdlrc/D/ID.lrc               LYRICS_DIR/ID.lrc (bytes as stored), with
                                Content-Length and a Content-Disposition name
"""
import os
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = open(sys.argv[1], "a", buffering=1)
LYRICS = sys.argv[2] if len(sys.argv) > 2 else None
lock = threading.Lock()
active = 0


def log(line):
    with lock:
        LOG.write(line + "\n")


def png(w, h, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_chunked(self, code, body, ctype):
        self.protocol_version = "HTTP/1.1"
        self.close_connection = True
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for i in range(0, len(body), 4096):
            part = body[i:i + 4096]
            self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def send(self, code, body, ctype="application/octet-stream", extra=None, length=True):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        if length:
            self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global active
        with lock:
            active += 1
            n = active
        log("START %s active=%d" % (self.path, n))
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            with lock:
                active -= 1
            log("END %s" % self.path)

    def route(self):
        u = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(u.query)
        if "delay" in q:
            time.sleep(int(q["delay"][0]) / 1000.0)
        if "hold" in q:
            gate = os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), "release-" + q["hold"][0])
            deadline = time.monotonic() + 30
            while not os.path.exists(gate) and time.monotonic() < deadline:
                time.sleep(0.01)
        if u.path.startswith("/img/"):
            name = u.path[5:].rsplit(".", 1)[0]
            base, size = name.rsplit("_", 1)
            w, h = (int(v) for v in size.split("x"))
            seed = zlib.crc32(base.encode())
            self.send(200, png(w, h, (seed & 255, (seed >> 8) & 255, (seed >> 16) & 255)), "image/png")
        elif u.path.startswith("/status/"):
            code = int(u.path[8:])
            self.send(code, b"<html><body>error %d</body></html>" % code, "text/html")
        elif u.path.startswith("/big/"):
            self.send(200, b"\x89PNG" + b"x" * int(u.path[5:]), "image/png")
        elif u.path == "/redirect":
            self.send(302, b"", extra={"Location": q["to"][0]})
        elif u.path == "/x":
            self.search(u.query)
        elif u.path.startswith("/bdlrc/") and LYRICS:
            lrcid = u.path.rsplit("/", 1)[1][:-4]
            p = os.path.join(LYRICS, lrcid + ".lrc")
            if not lrcid.isdigit() or not os.path.exists(p):
                self.send(404, b"<html>missing</html>", "text/html")
                return
            with open(p, "rb") as f:
                body = f.read()
            if self.mode_of(lrcid) == "chunked":
                self.send_chunked(200, body, "text/plain")
                return
            self.send(200, body, "text/plain",
                      {"Content-Disposition": 'attachment; filename="%s.lrc"' % lrcid})
        else:
            self.send(404, b"<html>not found</html>", "text/html")

    def search(self, query):
        # The title and artist sit between "$$" marks of the title parameter;
        # parse the raw query so escaped "&" stay inside their field.
        raw = query.split("title=", 1)[1] if "title=" in query else ""
        parts = raw.split("$$")
        title = urllib.parse.unquote(parts[0]) if parts else ""
        artist = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        log("SEARCH title=%s artist=%s" % (title, artist))
        lrcid, mode = "0", ""
        for t, a, i, m in self.index():
            if t == title and a == artist:
                lrcid, mode = i, m
        body = ("<result><count>1</count><lrcid>%s</lrcid></result>" % lrcid).encode()
        if mode == "chunked":
            self.send_chunked(200, body, "text/xml")
        elif mode == "huge":
            self.send_chunked(200, body + b" " * (70 * 1024), "text/xml")
        elif mode == "notags":
            self.send(200, b"<result><count>0</count></result>", "text/xml")
        elif mode.isdigit():
            self.send(int(mode), body, "text/xml")
        else:
            self.send(200, body, "text/xml")

    def index(self):
        rows = []
        if LYRICS and os.path.exists(os.path.join(LYRICS, "index.txt")):
            with open(os.path.join(LYRICS, "index.txt"), encoding="utf-8") as f:
                for line in f:
                    fields = line.rstrip("\n").split("\t")
                    rows.append((fields + [""])[:4])
        return rows

    def mode_of(self, lrcid):
        for _, _, i, m in self.index():
            if i == lrcid and m:
                return m
        return ""


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()

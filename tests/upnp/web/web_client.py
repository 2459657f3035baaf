#!/usr/bin/python3
"""Raw-socket HTTP client for the engine's web server tests.

Run as: web_client.py PORT CASE. Each case talks to the test server over
loopback with hand-written requests and checks the exact answers; the exit
code is 0 when every check holds. The server's files are laid out by
webserver_test.cpp (see the table there).
"""
import os
import socket
import subprocess
import sys
import time

HOST = "127.0.0.1"
PORT = int(sys.argv[1])
FAILS = []


def pattern(n, start=0):
    return bytes((i % 251) for i in range(start, start + n))


def check(cond, what):
    if not cond:
        FAILS.append(what)
        print("FAIL:", what, flush=True)


class Response:
    def __init__(self):
        self.status_line = ""
        self.status = 0
        self.headers = []  # (name, value) in order
        self.body = b""
        self.raw_head = b""

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def names(self):
        return [n for n, _ in self.headers]


class Conn:
    def __init__(self, timeout=20.0):
        self.sock = socket.create_connection((HOST, PORT), timeout=timeout)
        self.buf = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            return False
        self.buf += chunk
        return True

    def read_line(self):
        while b"\r\n" not in self.buf:
            if not self._fill():
                raise EOFError("closed in a line")
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def read_exact(self, n):
        while len(self.buf) < n:
            if not self._fill():
                raise EOFError("closed in a body")
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_until_close(self):
        while self._fill():
            pass
        data, self.buf = self.buf, b""
        return data

    def read_response(self, head_only=False):
        r = Response()
        r.status_line = self.read_line().decode()
        parts = r.status_line.split(" ", 2)
        r.status = int(parts[1])
        while True:
            line = self.read_line()
            if line == b"":
                break
            name, _, value = line.decode().partition(":")
            r.headers.append((name, value.strip()))
        if head_only:
            return r
        te = r.header("TRANSFER-ENCODING")
        cl = r.header("CONTENT-LENGTH")
        if te and "chunked" in te.lower():
            body = b""
            while True:
                size = int(self.read_line().split(b";")[0], 16)
                if size == 0:
                    self.read_line()
                    break
                body += self.read_exact(size)
                check(self.read_line() == b"", "chunk ends with CRLF")
            r.body = body
        elif cl is not None:
            r.body = self.read_exact(int(cl))
        else:
            r.body = self.read_until_close()
        return r

    def closed_by_server(self, wait=20.0):
        """True when the server closes without sending anything more."""
        self.sock.settimeout(wait)
        try:
            data = self.sock.recv(1)
        except socket.timeout:
            return False
        except ConnectionResetError:
            return True
        return data == b"" and self.buf == b""

    def close(self):
        self.sock.close()


def get(path, extra="", method="GET", version="HTTP/1.1", head_only=False):
    c = Conn()
    c.send(f"{method} {path} {version}\r\nHost: {HOST}:{PORT}\r\n{extra}\r\n")
    r = c.read_response(head_only=head_only or method == "HEAD")
    c.close()
    return r


def server_text():
    u = os.uname()
    return f"{u.sysname}/{u.release} UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0"


# ---- cases --------------------------------------------------------------


def case_headers():
    r = get("/upnp/service/file1000.bin",
            "getcontentFeatures.dlna.org: 1\r\ntransferMode.dlna.org: Streaming\r\n"
            "Accept-Language: en-US\r\n")
    check(r.status_line == "HTTP/1.1 200 OK", "status line " + r.status_line)
    check(r.names() == ["CONTENT-LENGTH", "CONTENT-TYPE", "CONTENT-LANGUAGE", "DATE",
                        "LAST-MODIFIED", "contentFeatures.dlna.org", "transferMode.dlna.org",
                        "SERVER", "X-User-Agent", "CONNECTION"], "header order %r" % r.names())
    check(r.header("CONTENT-LENGTH") == "1000", "length")
    check(r.header("CONTENT-TYPE") == "video/mpeg", "type")
    check(r.header("CONTENT-LANGUAGE") == "en", "language")
    check(r.header("LAST-MODIFIED") == "Tue, 14 Nov 2023 22:13:20 GMT",
          "last modified %r" % r.header("LAST-MODIFIED"))
    check(r.header("DATE").endswith(" GMT"), "date")
    check(r.header("contentFeatures.dlna.org") == "DLNA.ORG_OP=01;DLNA.ORG_CI=0", "features")
    check(r.header("transferMode.dlna.org") == "Streaming", "transfer mode")
    check(r.header("SERVER") == server_text(), "server %r" % r.header("SERVER"))
    check(r.header("X-User-Agent") == "dezuvivo", "x-user-agent")
    check(r.header("CONNECTION") == "close", "connection")
    check(r.body == pattern(1000), "body")

    plain = get("/upnp/service/file1000.bin")
    check(plain.names() == ["CONTENT-LENGTH", "CONTENT-TYPE", "DATE", "LAST-MODIFIED", "SERVER",
                            "X-User-Agent", "CONNECTION"], "plain header order %r" % plain.names())

    head = get("/upnp/service/file1000.bin", method="HEAD")
    check(head.status == 200 and head.header("CONTENT-LENGTH") == "1000", "HEAD headers")
    check(head.names() == plain.names(), "HEAD has GET's headers")


def case_head_has_no_body():
    c = Conn()
    c.send(f"HEAD /upnp/service/file1000.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    r = c.read_response(head_only=True)
    check(r.status == 200, "HEAD status")
    c.sock.settimeout(0.5)
    try:
        extra = c.sock.recv(10)
    except socket.timeout:
        extra = b""
    check(extra == b"" and c.buf == b"", "no body after HEAD")
    c.close()


def case_ranges():
    n = 1000
    table = [
        ("bytes=0-499", 206, "bytes 0-499/1000", 0, 500),
        ("bytes=900-", 206, "bytes 900-999/1000", 900, 100),
        ("bytes=0-5000", 206, "bytes 0-999/1000", 0, 1000),
        ("bytes=-100", 206, "bytes 900-999/1000", 900, 100),
        ("bytes=-5000", 206, "bytes 0-999/1000", 0, 1000),
        ("bytes=10-19,30-39", 206, "bytes 10-19/1000", 10, 10),
        ("BYTES = 5-5", 206, "bytes 5-5/1000", 5, 1),
        ("bytes=1000-", 400, None, 0, 0),
        ("bytes=500-100", 400, None, 0, 0),
        ("bytes=1500-1600", 416, None, 0, 0),
        ("bytes=1000-1000", 416, None, 0, 0),
        ("bytes=-0", 416, None, 0, 0),
        ("bytes=-", 416, None, 0, 0),
        ("bytes=7", 416, None, 0, 0),
        ("0-499", 400, None, 0, 0),
    ]
    for value, status, crange, off, length in table:
        r = get("/upnp/service/file1000.bin", f"Range: {value}\r\n")
        check(r.status == status, f"{value}: status {r.status} != {status}")
        if status == 206:
            check(r.status_line == "HTTP/1.1 206 Partial Content", f"{value}: {r.status_line}")
            check(r.names()[:3] == ["CONTENT-LENGTH", "CONTENT-TYPE", "CONTENT-RANGE"],
                  f"{value}: order {r.names()}")
            check(r.header("CONTENT-RANGE") == crange, f"{value}: range {r.header('CONTENT-RANGE')}")
            check(r.header("CONTENT-LENGTH") == str(length), f"{value}: length")
            check(r.body == pattern(length, off), f"{value}: body")
        else:
            check(r.header("CONTENT-TYPE") == "text/html", f"{value}: error body type")
            check(r.body == f"<html><body><h1>{status} {r.status_line.split(' ', 2)[2]}</h1></body></html>".encode(),
                  f"{value}: error body {r.body!r}")


def case_big_offsets():
    size = 5 * 2**30 + 7
    r = get("/upnp/service/big.bin", "Range: bytes=5368709000-\r\n")
    check(r.status == 206, "big range status %d" % r.status)
    check(r.header("CONTENT-RANGE") == f"bytes 5368709000-{size - 1}/{size}", "big range header")
    check(r.header("CONTENT-LENGTH") == str(size - 5368709000), "big range length")
    check(r.body == pattern(size - 5368709000, 5368709000 % 251), "big range body")
    h = get("/upnp/service/big.bin", method="HEAD")
    check(h.header("CONTENT-LENGTH") == str(size), "big length %r" % h.header("CONTENT-LENGTH"))


def case_dlna_rules():
    table = [
        ("/upnp/service/photo.jpg", "GET", "getcontentFeatures.dlna.org: 1\r\n", 200),
        ("/upnp/service/photo.jpg", "GET", "getcontentFeatures.dlna.org: 0\r\n", 400),
        ("/upnp/service/photo.jpg", "GET", "transferMode.dlna.org: Streaming\r\n", 406),
        ("/upnp/service/photo.jpg", "GET", "transferMode.dlna.org: Interactive\r\n", 200),
        ("/upnp/service/file1000.bin", "GET", "transferMode.dlna.org: Interactive\r\n", 406),
        ("/upnp/service/song.mp3", "GET", "transferMode.dlna.org: Interactive\r\n", 406),
        ("/upnp/service/song.mp3", "GET", "transferMode.dlna.org: Background\r\n", 200),
        ("/upnp/service/file1000.bin", "GET", "transferMode.dlna.org: streaming\r\n", 400),
        ("/upnp/service/file1000.bin", "GET", "TimeSeekRange.dlna.org: npt=0-\r\n", 406),
        ("/upnp/service/file1000.bin", "HEAD", "timeseekrange.dlna.org: x\r\n", 406),
        ("/upnp/service/file1000.bin", "HEAD", "GETCONTENTFEATURES.DLNA.ORG: 1\r\n", 200),
    ]
    for path, method, hdr, status in table:
        r = get(path, hdr, method=method)
        check(r.status == status, f"{method} {path} {hdr.strip()}: {r.status} != {status}")
    r = get("/upnp/service/photo.jpg", "getcontentFeatures.dlna.org: 1\r\n")
    check(r.header("contentFeatures.dlna.org") == "DLNA.ORG_PN=JPEG_SM", "photo features echoed")
    r = get("/upnp/service/song.mp3", "transferMode.dlna.org: Background\r\n")
    check(r.header("transferMode.dlna.org") == "Background", "background echoed")


def case_live_chunked():
    r = get("/upnp/service/live.ts", "Range: bytes=0-10\r\n")
    check(r.status == 200, "live status %d" % r.status)
    check(r.header("TRANSFER-ENCODING") == "chunked", "chunked")
    check(r.header("CONTENT-LENGTH") is None, "no length")
    check(r.names()[:2] == ["TRANSFER-ENCODING", "CONTENT-TYPE"], "live order %r" % r.names())
    check(r.body == pattern(5000), "live body %d" % len(r.body))
    # A request without a version cannot take chunks.
    c = Conn()
    c.send("GET /upnp/service/live.ts\r\n")
    data = c.read_until_close()
    check(b" 406 " in data.split(b"\r\n")[0], "simple GET of a live stream %r" % data[:40])
    c.close()
    # A simple GET of a plain file is the body alone.
    c = Conn()
    c.send("GET /upnp/service/file1000.bin\r\n")
    data = c.read_until_close()
    check(data == pattern(1000), "simple GET body only")
    c.close()


def case_unknown_length():
    c = Conn()
    c.send("GET /upnp/service/stream.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    r = c.read_response()
    check(r.status == 200 and r.header("CONTENT-LENGTH") is None, "no length")
    check(r.body == pattern(700), "body until close %d" % len(r.body))
    c.close()


def case_short_bodies():
    r = get("/upnp/service/empty.bin", "TE: trailers\r\n")
    check(r.status == 200 and r.header("TRANSFER-ENCODING") == "chunked", "empty chunked head")
    check(r.body == b"", "empty chunked body ends with the last chunk")
    c = Conn()
    req = "GET /upnp/service/empty.bin HTTP/1.1\r\nHost: x\r\n\r\n"
    c.send(req)
    r = c.read_response()
    check(r.header("CONTENT-LENGTH") == "0" and r.body == b"", "empty body")
    check(c.closed_by_server(), "connection ended after an empty body, as its answer says")
    c.close()
    # The file ends before its declared length: the body is cut and the
    # connection closed at once, so the client is not left waiting.
    c = Conn()
    c.send("GET /upnp/service/broken.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    r = c.read_response(head_only=True)
    check(r.header("CONTENT-LENGTH") == "1000", "declared length")
    t0 = time.monotonic()
    got = c.read_until_close()
    check(got == pattern(400), "the bytes there were")
    check(time.monotonic() - t0 < 0.8, "closed without waiting for the idle time")
    c.close()


def case_paths():
    table = [
        ("/upnp/service/../service/file1000.bin", 200),
        ("/upnp/service/./file1000.bin", 200),
        ("/upnp/service/%66ile1000.bin", 200),
        ("/upnp/service/nothing/../file1000.bin", 200),
        ("/../etc/passwd", 403),
        ("/upnp/../../etc/passwd", 403),
        ("/upnp/%2e%2e/%2e%2e/etc/passwd", 403),
        ("/upnp/service/a/../../../..", 403),
        ("/upnp/service/file1000.bin%00.jpg", 400),
        ("/upnp/service/secret.bin", 403),
        ("/upnp/service/missing.bin", 404),
        ("/upnp/service/folder", 200),
        ("/upnp/service/folder/", 200),
        ("/elsewhere.txt", 404),
    ]
    for path, status in table:
        r = get(path)
        check(r.status == status, f"{path}: {r.status} != {status}")
    r = get("/upnp/service/folder")
    check(r.body == b"<html>index</html>\n\n", "index body %r" % r.body)


def case_description():
    expected = open(sys.argv[3], "rb").read() if len(sys.argv) > 3 else None
    r = get("/description.xml")
    check(r.status == 200, "description status %d" % r.status)
    check(r.header("CONTENT-TYPE") == 'text/xml; charset="utf-8"', "description type")
    check(r.header("SERVER") == server_text(), "description server")
    check(b"<friendlyName>Castora Test</friendlyName>" in r.body, "description text")
    check(r.header("CONTENT-LENGTH") == str(len(r.body)), "description length")
    root = get("/")
    check(root.status == 200 and root.body == r.body, "prefix rule for /")
    ranged = get("/description.xml", "Range: bytes=0-9\r\nTE: trailers\r\n")
    check(ranged.status == 200 and ranged.body == r.body, "description sent whole")
    check(get("/other.xml").status == 404, "unrelated path")


def case_http10():
    c = Conn()
    c.send("GET /upnp/service/file1000.bin HTTP/1.0\r\nHost: x\r\n\r\n")
    r = c.read_response()
    check(r.status_line == "HTTP/1.1 200 OK", "1.0 answered as 1.1: " + r.status_line)
    check(r.header("CONNECTION") == "close", "connection close")
    check(r.body == pattern(1000), "body")
    check(c.closed_by_server(), "closed after one answer")
    c.close()


def case_keepalive():
    # Every answer of the web server says "CONNECTION: close", and so it is:
    # a request sent after it on the same connection gets nothing and runs
    # nothing, whatever the client asked.
    req = "GET /upnp/service/file1000.bin HTTP/1.1\r\nHost: x\r\n{}\r\n"
    for options in ("", "Connection: keep-alive\r\n", "Connection: Close\r\n"):
        c = Conn()
        c.send(req.format(options) + req.format(""))
        r = c.read_response()
        check(r.status == 200 and r.header("CONNECTION") == "close", "answered, saying it closes (%r)" % options)
        check(c.closed_by_server(), "closed after the answer (%r)" % options)
        c.close()


def case_idle_timeout():
    # The server's keep-alive time is set short by the test (1 s).
    c = Conn()
    c.send("GET /upnp/service/file1000.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    check(c.read_response().status == 200, "answered")
    t0 = time.monotonic()
    check(c.closed_by_server(wait=10), "idle connection closed without an answer")
    check(time.monotonic() - t0 < 8, "closed in time")
    c.close()
    # A first request that never comes is answered 400.
    c = Conn(timeout=10)
    data = c.read_until_close()
    check(data.startswith(b"HTTP/1.1 400 "), "first request timed out: %r" % data[:30])
    c.close()


def case_bad_requests():
    c = Conn()
    c.send("GET /upnp/service/file1000.bin HTTP/1.1\r\n\r\n")
    check(c.read_response().status == 400, "missing Host")
    c.close()
    c = Conn()
    c.send("M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n")
    check(c.read_response().status == 500, "M-SEARCH over TCP")
    c.close()
    c = Conn()
    c.send("SUBSCRIBE /x HTTP/1.1\r\nHost: x\r\n\r\n")
    check(c.read_response().status == 412, "SUBSCRIBE without NT or SID goes to GENA")
    c.close()


def established(server_port, client_port):
    out = subprocess.run(["ss", "-tnH", "state", "established",
                          f"( sport = :{server_port} and dport = :{client_port} )"],
                         capture_output=True, text=True, check=True).stdout
    return bool(out.strip())


def case_stalled_client():
    # The test sets the server's no-progress limit to 1 s. A client that asks
    # for 5 GB and reads nothing must be dropped, not held for ever.
    c = Conn(timeout=20)
    c.send("GET /upnp/service/big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    # Nothing is read until the server has let go: its end of this connection
    # is no longer established (both ends are on this host).
    mine = c.sock.getsockname()[1]
    deadline = time.monotonic() + 20
    while established(PORT, mine):
        if time.monotonic() > deadline:
            check(False, "the server lets go of a client that reads nothing")
            break
        time.sleep(0.05)
    total = 0
    t0 = time.monotonic()
    try:
        while True:
            data = c.sock.recv(1 << 20)
            if not data:
                break
            total += len(data)
            if time.monotonic() - t0 > 15:
                break
    except (ConnectionResetError, socket.timeout):
        pass
    check(time.monotonic() - t0 < 15, "the dropped connection ends")
    check(total < 256 << 20, "only what was buffered arrived: %d" % total)
    c.close()
    # The worker is free again.
    check(get("/upnp/service/file1000.bin").status == 200, "still serving")


def post(path, body, extra="", chunked=False):
    c = Conn(timeout=30)
    if chunked:
        c.send(f"POST {path} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n{extra}\r\n")
        for i in range(0, len(body), 777):
            part = body[i:i + 777]
            c.send(b"%x;ext=1\r\n" % len(part) + part + b"\r\n")
        c.send(b"0\r\nX-Trailer: 1\r\n\r\n")
    else:
        c.send(f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {len(body)}\r\n{extra}\r\n".encode() + body)
    r = c.read_response()
    c.close()
    return r


def case_post_hooks():
    r = post("/upnp/service/upload/refuse", b"x" * 100)
    check(r.status == 500, "refused by the start hook: %d" % r.status)
    r = post("/upnp/service/upload/ok", pattern(3000), chunked=True)
    check(r.status == 200, "chunked upload %d" % r.status)
    check(r.names() == ["CONTENT-TYPE", "DATE", "SERVER", "X-User-Agent", "CONNECTION"],
          "POST answer headers %r" % r.names())
    check(r.header("CONTENT-TYPE") == "text/html", "POST answer type")
    r = post("/upnp/service/upload/ok", pattern(100), extra="getcontentFeatures.dlna.org: 0\r\n")
    check(r.status == 200, "DLNA header ignored on POST: %d" % r.status)
    r = post("/upnp/service/upload/failfinish", b"abc")
    check(r.status == 500, "finish hook failure %d" % r.status)
    # Cut short: the length promises more than comes before the close.
    c = Conn()
    c.send(b"POST /upnp/service/upload/short HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + b"y" * 100)
    c.sock.shutdown(socket.SHUT_WR)
    r = c.read_response()
    check(r.status == 400, "truncated body %d" % r.status)
    c.close()
    r = post("/upnp/service/upload/ok", b"", extra="")
    check(r.status == 200, "empty body")
    c = Conn()
    c.send("POST /upnp/service/upload/ok HTTP/1.1\r\nHost: x\r\n\r\n")
    check(c.read_response().status == 400, "POST body without length or chunks")
    c.close()


def case_post_no_hook():
    for path in ["/upnp/service/upload/ok", "/tmp/castora-should-not-exist", "/description.xml"]:
        r = post(path, b"data")
        check(r.status == 403, f"POST {path} without a hook: {r.status}")
    check(not os.path.exists("/tmp/castora-should-not-exist"), "no file written")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    CASES[sys.argv[2]]()
    if FAILS:
        print("%d checks failed" % len(FAILS))
        sys.exit(1)
    print("ok")

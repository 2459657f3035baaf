#!/usr/bin/python3
"""The media server under hostile clients (run it through hostile_clients.sh,
which puts it in a private network namespace; it talks to loopback only).

Starts `dlnactl --option 2` with a small shared folder, then runs each case in
turn against its HTTP port or its SSDP socket while a well-behaved control
point calls Browse once a second on fresh connections:

  slow   50 connections send half a request and stall, 15 more send one byte
         every 0.9 s
  cap    300 clients fetch the description over and over as fast as they can
  flood  500 M-SEARCHes with MX 1000 in one burst (search replies counted)
  body   one 20 MB action body (how long until it is answered, and with what)
  unread 6, 24 and 100 clients (--unread) each GET a 4 MB file and never read
         the answer, holding on for --unread-seconds (45 s): one line per
         count with the Browse median, 90th percentile, max and failures, and
         how many of the clients the server had let go by the end of the hold
         (it drops a connection that takes no bytes for a while)
  partial --partial (200) connections each declare a 4 MB body, send all of
         it but the last byte and hold on for --partial-seconds (10 s): once
         with a GET of the description (a body its request does not use,
         dropped as it arrives), once with a SOAP action (held, within one
         budget over all connections); one line each with the server's RSS
         before, at its peak and after, how the clients were answered, and a
         control GET of the description every 0.2 s throughout (its
         latencies, max and failures)

For each case it prints one JSON line: the Browse latencies (ms; null for a
call that got no answer within its 20 s), and the server's threads,
descriptors and RSS before, during and after the attack. Every loop is
bounded in time."""
import argparse
import asyncio
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BROWSE = (
    '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
    '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
    "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
    "<StartingIndex>0</StartingIndex><RequestedCount>10</RequestedCount><SortCriteria></SortCriteria>"
    "</u:Browse></s:Body></s:Envelope>")
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


def usage(pid):
    """Threads, descriptors and RSS (kB) of the server."""
    try:
        with open(f"/proc/{pid}/status") as f:
            text = f.read()
        threads = int(re.search(r"Threads:\s+(\d+)", text).group(1))
        rss = int(re.search(r"VmRSS:\s+(\d+)", text).group(1))
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        return {"threads": threads, "fds": fds, "rss_kb": rss}
    except (OSError, AttributeError):
        return None


def request(port, text, timeout=20.0):
    """Sends one request on a fresh connection; the whole answer, or None."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(text)
            deadline = time.monotonic() + timeout
            out = b""
            while time.monotonic() < deadline:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
            return out
    except OSError:
        return None


def browse_text(port, path):
    body = BROWSE.encode()
    return (f"POST {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
            f'CONTENT-TYPE: text/xml; charset="utf-8"\r\nCONTENT-LENGTH: {len(body)}\r\n'
            f'SOAPACTION: "{CDS}#Browse"\r\nCONNECTION: close\r\n\r\n').encode() + body


class Browser(threading.Thread):
    """The well-behaved control point: one Browse a second until stopped."""

    def __init__(self, port, path):
        super().__init__(daemon=True)
        self.port, self.path = port, path
        self.latencies = []
        self.refused = 0  # answered 503: asked to come back later
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            t0 = time.monotonic()
            answer = request(self.port, browse_text(self.port, self.path))
            ok = answer is not None and answer.startswith(b"HTTP/1.1 200")
            if answer is not None and answer.startswith(b"HTTP/1.1 503"):
                self.refused += 1
            self.latencies.append(round((time.monotonic() - t0) * 1000, 1) if ok else None)
            self.stop.wait(max(0.0, 1.0 - (time.monotonic() - t0)))


class Scratch:
    """A scratch folder for one run; at the end the dlnactl hosts started
    through it are stopped and the folder is removed."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix)
        self.hosts = []

    def start(self, dlnactl, option, share=None):
        proc = start(dlnactl, option, self.path, share)
        if proc is not None:
            self.hosts.append(proc)
        return proc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for proc in self.hosts:
            stop(proc)
        subprocess.run(["rm", "-rf", self.path])


def make_share(work, movie_bytes=0):
    """A folder of 20 small photos under work to share (and a movie of
    movie_bytes when asked for); its path."""
    share = os.path.join(work, "share")
    os.makedirs(share)
    for i in range(20):
        with open(os.path.join(share, f"photo{i:02d}.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff\xe0" + os.urandom(2048))
    if movie_bytes:
        with open(os.path.join(share, "movie.mpg"), "wb") as f:
            f.write(os.urandom(movie_bytes))
    return share


def start(dlnactl, option, work, share=None):
    """dlnactl with stack option `option` on 127.0.0.1, once it is ready; None when it did not start."""
    db = os.path.join(work, "db%d" % option)
    os.makedirs(db, exist_ok=True)
    cmd = [dlnactl, "--option", str(option), "--ip", "127.0.0.1", "--mac", "02:00:00:00:00:0%d" % option,
           "--db", db, "--log-level", "0"]
    if share:
        cmd += ["--share", share]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        if '"event":"ready"' in line:
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc
    proc.kill()
    return None


def stop(proc):
    try:
        proc.stdin.write("quit\n")
        proc.stdin.flush()
        proc.wait(30)
    except (OSError, subprocess.TimeoutExpired):
        proc.send_signal(signal.SIGKILL)
        proc.wait()


def find(st, timeout=20.0):
    """Port, description path and description text of the first device answering ST."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(1.0)
    msg = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
           f"MX: 1\r\nST: {st}\r\n\r\n").encode()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        s.sendto(msg, ("239.255.255.250", 1900))
        try:
            while True:
                data, _ = s.recvfrom(4096)
                m = re.search(rb"(?im)^LOCATION:\s*http://[^:/]+:(\d+)(\S+)", data)
                if m:
                    port, path = int(m.group(1)), m.group(2).decode()
                    desc = request(port, f"GET {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
                                         "CONNECTION: close\r\n\r\n".encode()) or b""
                    return port, path, desc.decode(errors="replace")
        except socket.timeout:
            pass
    return None, None, ""


def service_url(desc, service, tag):
    m = re.search(re.escape(service) + r"</serviceType>.*?<%s>([^<]+)</%s>" % (tag, tag), desc, re.S)
    return m.group(1) if m else None


def soap_browse(port, path, oid):
    """The DIDL-Lite of one BrowseDirectChildren, unescaped ("" without an answer)."""
    body = BROWSE.replace("<ObjectID>0</ObjectID>", f"<ObjectID>{oid}</ObjectID>").replace(
        "<RequestedCount>10</RequestedCount>", "<RequestedCount>0</RequestedCount>").encode()
    head = (f"POST {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
            f'CONTENT-TYPE: text/xml; charset="utf-8"\r\nCONTENT-LENGTH: {len(body)}\r\n'
            f'SOAPACTION: "{CDS}#Browse"\r\nCONNECTION: close\r\n\r\n').encode()
    answer = (request(port, head + body) or b"").decode(errors="replace")
    m = re.search(r"<Result>([^<]*)</Result>", answer)
    text = m.group(1) if m else ""
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")


def find_res(port, path, title):
    """Path of the first resource of the item whose title starts with title
    (walking the tree from the root, at most 200 containers), or None."""
    stack, seen = ["0"], 0
    while stack and seen < 200:
        didl = soap_browse(port, path, stack.pop())
        seen += 1
        for m in re.finditer(r"<item .*?</item>", didl, re.S):
            t = re.search(r"<dc:title>([^<]*)</dc:title>", m.group(0))
            r = re.search(r"<res [^>]*>http://[^/]+(/[^<]+)</res>", m.group(0))
            if t and r and t.group(1).startswith(title):
                return r.group(1)
        stack += re.findall(r'<container id="([^"]+)"', didl)
    return None


def percentiles(values):
    """Median, 90th percentile and max of the answered calls, and the failures."""
    got = sorted(x for x in values if x is not None)
    pick = (lambda q: got[min(len(got) - 1, int(len(got) * q))]) if got else (lambda q: None)
    return {"browse_p50_ms": pick(0.5), "browse_p90_ms": pick(0.9), "browse_max_ms": got[-1] if got else None,
            "browse_failures": sum(1 for x in values if x is None)}


def p99(values):
    """The 99th percentile; a call without an answer counts as the slowest
    (null when the percentile falls on one)."""
    got = sorted(float("inf") if x is None else x for x in values)
    if not got:
        return None
    v = got[min(len(got) - 1, int(round(0.99 * (len(got) - 1))))]
    return None if v == float("inf") else v


def with_browser(pid, port, path, attack, settle=0):
    """Runs attack(sample) beside the Browse caller; the case's JSON fields
    (usage after `settle` seconds)."""
    before = usage(pid)
    browser = Browser(port, path)
    browser.start()
    during = {}
    extra = attack(lambda: during.update(usage(pid) or {}))
    browser.stop.set()
    browser.join(25)
    time.sleep(settle)
    lat = browser.latencies
    got = [x for x in lat if x is not None]
    line = {"browse_ms": lat, "browse_max_ms": max(got) if got else None, "browse_p99_ms": p99(lat),
            "browse_unanswered": sum(1 for x in lat if x is None), "browse_503": browser.refused,
            "before": before, "during": during, "after": usage(pid)}
    line.update(extra or {})
    return line


async def stall(port, text, hold):
    try:
        _, w = await asyncio.open_connection("127.0.0.1", port)
        w.write(text)
        await w.drain()
        await asyncio.sleep(hold)
        w.close()
    except OSError:
        pass


async def trickle(port, text, hold):
    end = time.monotonic() + hold
    try:
        _, w = await asyncio.open_connection("127.0.0.1", port)
        for b in text:
            if time.monotonic() >= end:
                break
            w.write(bytes([b]))
            await w.drain()
            await asyncio.sleep(0.9)
        w.close()
    except OSError:
        pass


async def hammer(port, text, end, counts):
    while time.monotonic() < end:
        try:
            r, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 5)
            w.write(text)
            await w.drain()
            data = await asyncio.wait_for(r.read(), 10)
            w.close()
            if data.startswith(b"HTTP/1.1 200"):
                counts["200"] += 1
            elif data.startswith(b"HTTP/1.1 503"):
                counts["503"] += 1
            elif not data:
                counts["closed_without_answer"] += 1
            else:
                counts["other"] += 1
        except (OSError, asyncio.TimeoutError):
            counts["reset_or_timeout"] += 1
            await asyncio.sleep(0.01)


def unread_clients(port, res, count, hold, sample):
    """count clients GET res and never read; they hold on for `hold` seconds.
    How many of their connections the server had closed near the end."""
    text = f"GET {res} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n\r\n".encode()
    socks = []
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(text)
            socks.append(s)
        except OSError:
            pass
    end = time.monotonic() + hold
    time.sleep(min(5.0, hold / 2))
    sample()
    time.sleep(max(0.0, end - 1 - time.monotonic()))
    # A connection the server closed shows as a hang-up (or a reset) without
    # reading what sits in its buffer.
    closed = 0
    for s in socks:
        p = select.poll()
        p.register(s, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
        if p.poll(0):
            closed += 1
    time.sleep(max(0.0, end - time.monotonic()))
    for s in socks:
        s.close()
    return {"clients": count, "connected": len(socks), "closed_by_server_within_hold": closed, "hold_s": hold}


def run_case(name, pid, port, path, attack, settle):
    line = {"case": name}
    line.update(with_browser(pid, port, path, attack, settle))
    print(json.dumps(line), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dlnactl", required=True)
    ap.add_argument("--seconds", type=float, default=12.0, help="length of each attack")
    ap.add_argument("--cases", default="slow,cap,flood,body,unread,partial")
    ap.add_argument("--partial", type=int, default=200, help="connections with a body all but sent")
    ap.add_argument("--partial-seconds", type=float, default=10.0, help="how long they hold on")
    ap.add_argument("--unread", default="6,24,100", help="counts of never-reading clients, one run each")
    ap.add_argument("--unread-seconds", type=float, default=45.0, help="how long they hold on")
    args = ap.parse_args()
    cases = args.cases.split(",")

    with Scratch("castora-hostile-") as work:
        movie = 4 * 1024 * 1024 if "unread" in cases else 0
        server = work.start(args.dlnactl, 2, make_share(work.path, movie))
        if server is None:
            print(json.dumps({"error": "the server did not start"}))
            return 1
        port, desc_path, desc = find(CDS)
        if port is None:
            print(json.dumps({"error": "no search reply"}))
            return 1
        path = service_url(desc, CDS, "controlURL") or "/upnp/service/ContentDirectory/cds_control"
        pid = server.pid
        secs = args.seconds
        desc_get = f"GET {desc_path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\nCONNECTION: close\r\n\r\n".encode()

        def slow(sample):
            half = browse_text(port, path)[:60]

            async def go():
                tasks = [asyncio.create_task(stall(port, half, secs)) for _ in range(50)]
                tasks += [asyncio.create_task(trickle(port, desc_get, secs)) for _ in range(15)]
                await asyncio.sleep(secs / 2)
                sample()
                await asyncio.gather(*tasks)
            asyncio.run(go())

        def cap(sample):
            counts = {"200": 0, "503": 0, "closed_without_answer": 0, "reset_or_timeout": 0, "other": 0}

            async def go():
                end = time.monotonic() + secs
                tasks = [asyncio.create_task(hammer(port, desc_get, end, counts)) for _ in range(300)]
                await asyncio.sleep(secs / 2)
                sample()
                await asyncio.gather(*tasks)
            asyncio.run(go())
            return {"answers": counts}

        def flood(sample):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
            s.bind(("127.0.0.1", 0))
            msg = ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                   "MX: 1000\r\nST: ssdp:all\r\n\r\n").encode()
            s.settimeout(0.05)
            replies = 0

            def drain(until):
                nonlocal replies
                while time.monotonic() < until:
                    try:
                        s.recvfrom(4096)
                        replies += 1
                    except socket.timeout:
                        pass

            for _ in range(500):  # one burst: the replies wait side by side
                s.sendto(msg, ("239.255.255.250", 1900))
            drain(time.monotonic() + 0.3)
            sample()
            drain(time.monotonic() + secs)
            s.close()
            return {"search_replies_within_attack": replies}

        def body(sample):
            big = b"<x>" + b"a" * (20 * 1024 * 1024) + b"</x>"
            head = (f"POST {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
                    f'CONTENT-TYPE: text/xml; charset="utf-8"\r\nCONTENT-LENGTH: {len(big)}\r\n'
                    f'SOAPACTION: "{CDS}#Browse"\r\nCONNECTION: close\r\n\r\n').encode()
            t0 = time.monotonic()
            status = None
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=60) as c:
                    c.settimeout(60)
                    c.sendall(head)
                    sampled = False
                    try:
                        for i in range(0, len(big), 1 << 20):
                            c.sendall(big[i:i + (1 << 20)])
                            if not sampled and i >= len(big) // 2:
                                sample()
                                sampled = True
                    except OSError:
                        pass  # refused before the end of the body: read the answer
                    if not sampled:
                        sample()
                    answer = c.recv(4096)
                    status = answer.split(b"\r\n", 1)[0].decode(errors="replace")
            except OSError as e:
                status = f"{type(e).__name__}"
            return {"body_answer": status, "body_seconds": round(time.monotonic() - t0, 2)}

        def unread():
            res = find_res(port, path, "movie")
            if res is None:
                print(json.dumps({"case": "unread", "error": "the 4 MB item is not browsable"}), flush=True)
                return
            for count in [int(n) for n in args.unread.split(",")]:
                line = {"case": "unread"}
                line.update(with_browser(pid, port, path,
                                         lambda sample: unread_clients(port, res, count, args.unread_seconds,
                                                                       sample), settle=3))
                line.update(percentiles(line["browse_ms"]))
                print(json.dumps(line), flush=True)

        def partial(kind):
            size = 4 * 1024 * 1024
            if kind == "get":
                head = (f"GET {desc_path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
                        f"CONTENT-LENGTH: {size}\r\n\r\n").encode()
            else:
                head = (f"POST {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
                        f'CONTENT-TYPE: text/xml; charset="utf-8"\r\nCONTENT-LENGTH: {size}\r\n'
                        f'SOAPACTION: "{CDS}#Browse"\r\n\r\n').encode()
            piece = b"a" * (256 * 1024)

            def attack(sample):
                stop = threading.Event()
                peak = {"rss_kb": 0}
                gets = []

                def watch():
                    while not stop.is_set():
                        u = usage(pid)
                        if u:
                            peak["rss_kb"] = max(peak["rss_kb"], u["rss_kb"])
                        stop.wait(0.05)

                def control():
                    while not stop.is_set():
                        t0 = time.monotonic()
                        a = request(port, desc_get)
                        ok = a is not None and a.startswith(b"HTTP/1.1 200")
                        gets.append(round((time.monotonic() - t0) * 1000, 1) if ok else None)
                        stop.wait(0.2)

                helpers = [threading.Thread(target=watch, daemon=True), threading.Thread(target=control, daemon=True)]
                for t in helpers:
                    t.start()
                counts = {"held_to_the_end": 0, "503": 0, "413": 0, "closed_or_reset": 0, "other": 0}
                sent_at = []

                async def one():
                    try:
                        r, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), 10)
                    except (OSError, asyncio.TimeoutError):
                        counts["closed_or_reset"] += 1
                        return
                    try:
                        w.write(head)
                        left = size - 1
                        while left > 0:
                            n = min(left, len(piece))
                            w.write(piece[:n])
                            left -= n
                            await asyncio.wait_for(w.drain(), 30)
                        sent_at.append(time.monotonic())
                        data = await asyncio.wait_for(r.read(64), args.partial_seconds)
                        key = data[9:12].decode(errors="replace") if data.startswith(b"HTTP/1.1 ") else ""
                        counts[key if key in counts else ("closed_or_reset" if not data else "other")] += 1
                    except asyncio.TimeoutError:
                        counts["held_to_the_end"] += 1
                    except OSError:
                        # Refused mid-body: the answer may still be readable.
                        try:
                            data = await asyncio.wait_for(r.read(64), 2)
                        except (OSError, asyncio.TimeoutError):
                            data = b""
                        key = data[9:12].decode(errors="replace") if data.startswith(b"HTTP/1.1 ") else ""
                        counts[key if key in counts else "closed_or_reset"] += 1
                    finally:
                        w.close()

                async def go():
                    tasks = [asyncio.create_task(one()) for _ in range(args.partial)]
                    await asyncio.sleep(2)
                    sample()
                    await asyncio.gather(*tasks)
                asyncio.run(go())
                stop.set()
                for t in helpers:
                    t.join(25)
                got = [x for x in gets if x is not None]
                return {"kind": kind, "clients": args.partial, "answers": counts, "rss_peak_kb": peak["rss_kb"],
                        "control_get_ms": gets, "control_get_max_ms": max(got) if got else None,
                        "control_get_failures": sum(1 for x in gets if x is None)}
            return attack

        table = {"slow": (slow, 3), "cap": (cap, 3), "flood": (flood, 3), "body": (body, 3)}
        for name in cases:
            if name == "unread":
                unread()
                continue
            if name == "partial":
                for kind in ("get", "soap"):
                    run_case("partial", pid, port, path, partial(kind), 3)
                continue
            fn, settle = table[name]
            run_case(name, pid, port, path, fn, settle)
        return 0


if __name__ == "__main__":
    sys.exit(main())

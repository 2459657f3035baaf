#!/usr/bin/python3
"""The media server and the renderer under hostile peers (run it through
hostile_peers.sh, which puts it in a private network namespace; it talks to
loopback only).

Starts `dlnactl --option 2` on a small shared folder (with one sparse 2 GB
file) and, for the events case, `dlnactl --option 5` (the renderer). Cases:

  uploads  14 CreateObjects whose POST bodies trickle one byte every 50 s, then
           one more CreateObject: Browse latencies, how the POSTs were answered
  fetches  4 CreateObjects whose source and 4 ImportResources whose source
           never answer, all at once: Browse latencies, each action's time
  imports  12 imports from trickling sources, then an empty upload entry and a
           change: when the change is evented, when the entry is destroyed
           (30 s after its creation when nothing holds the timer's workers)
  export   ExportResource of the 2 GB file to a receiver that reads it all:
           the server's RSS growth and the time taken
  events   40 subscribers of the renderer's AVTransport that never answer, one
           that does, and 299 URI changes in 60 s: the good subscriber's delay
           per change and the renderer's RSS before, at its peak and after
           (--uri-bytes sets the length of the URIs)
  deaf     8 subscribers of the renderer's AVTransport that accept the NOTIFY
           connection and never read it, subscribed before one that answers;
           then 60 URI changes, one every 0.5 s, with URIs of 64 KiB and of
           1 MiB (one run each): how many changes the good subscriber got
           within 40 s, its delay per change, and the renderer's RSS before,
           at its peak and after
  mute     48 subscribers of the renderer's AVTransport that accept the NOTIFY
           connection and never answer, subscribed before one that answers,
           once with one URL in each CALLBACK and once with 2,000: how long the
           good subscriber waits for its initial event, how many of 40 changes
           (one every 0.5 s) it got within 40 s, and its delay per change
  linger   12 clients a second (--linger-rate) that subscribe to the media
           server's ContentDirectory and keep the connection open unread for
           3 s, for 15 s: Browse latencies (median, 90th percentile, max)

Each case prints one JSON line. Browse latencies are in ms (null for a call
without an answer within 20 s); a well-behaved control point calls Browse once
a second on fresh connections while a case runs. Every loop is bounded in time."""
import argparse
import http.server
import json
import os
import re
import socket
import sys
import threading
import time
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_clients as hc  # noqa: E402

CDS = hc.CDS
start, stop, find, service_url, p99, with_browser = hc.start, hc.stop, hc.find, hc.service_url, hc.p99, hc.with_browser
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
ANY = "DLNA.ORG_AnyContainer"
DIDL = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
        '<item id="" parentID="DLNA.ORG_AnyContainer" restricted="0"><dc:title>%s</dc:title>'
        '<upnp:class>object.item.audioItem.musicTrack</upnp:class>%s</item></DIDL-Lite>')


def soap(port, path, service, action, args, timeout=60.0):
    """(seconds, status, body); status None without an answer."""
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>'
            % (action, service, "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in args), action)).encode()
    head = (f"POST {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
            f'CONTENT-TYPE: text/xml; charset="utf-8"\r\nCONTENT-LENGTH: {len(body)}\r\n'
            f'SOAPACTION: "{service}#{action}"\r\nCONNECTION: close\r\n\r\n').encode()
    t0 = time.monotonic()
    answer = hc.request(port, head + body, timeout)
    took = round(time.monotonic() - t0, 2)
    if not answer:
        return took, None, ""
    m = re.match(rb"HTTP/1\.1 (\d+)", answer)
    return took, int(m.group(1)) if m else None, answer.decode(errors="replace")


def value(body, name):
    m = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
    return m.group(1) if m else None


def unescape(text):
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")


def create(port, path, title, res=""):
    took, status, body = soap(port, path, CDS, "CreateObject",
                              [("ContainerID", ANY), ("Elements", DIDL % (escape(title), res))])
    result = unescape(value(body, "Result") or "")
    m = re.search(r'importUri="([^"]+)"', result)
    return took, status, value(body, "ObjectID"), unescape(m.group(1)) if m else None


class Silent:
    """A listening socket that never accepts: connections wait in its backlog."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(256)
        self.port = self.sock.getsockname()[1]

    def url(self, path="/x"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.sock.close()


class Sources(http.server.ThreadingHTTPServer):
    """/trickle: 200 without a length, 100 bytes a second until stopped.
    POST: reads the whole body in slices and answers 200."""
    daemon_threads = True

    def __init__(self):
        self.stop = threading.Event()
        self.received = []
        outer = self

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_HEAD(self):
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()

            def do_GET(self):
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    while not outer.stop.wait(1.0):
                        self.wfile.write(b"t" * 100)
                        self.wfile.flush()
                except OSError:
                    pass

            def do_POST(self):
                left = int(self.headers.get("Content-Length", "0"))
                got = 0
                while left > 0:
                    chunk = self.rfile.read(min(left, 1 << 20))
                    if not chunk:
                        break
                    got += len(chunk)
                    left -= len(chunk)
                outer.received.append(got)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

        super().__init__(("127.0.0.1", 0), H)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], path)

    def close(self):
        self.stop.set()
        self.shutdown()


def case_uploads(env):
    port, path = env["port"], env["cds"]
    answers = {}
    lock = threading.Lock()

    def trickle(uri, hold):
        hostport, upath = uri.split("/")[2], "/" + uri.split("/", 3)[3]
        status = "no answer"
        try:
            with socket.create_connection(("127.0.0.1", int(hostport.split(":")[1])), timeout=5) as s:
                s.sendall(f"POST {upath} HTTP/1.1\r\nHost: {hostport}\r\nContent-Length: 1000000\r\n\r\n".encode())
                end = time.monotonic() + hold
                next_byte = time.monotonic()
                s.settimeout(0.5)
                while time.monotonic() < end:
                    if time.monotonic() >= next_byte:
                        s.sendall(b"x")
                        next_byte += 50
                    try:
                        data = s.recv(4096)
                        if data:
                            status = data.split(b"\r\n", 1)[0].decode(errors="replace")
                        break
                    except socket.timeout:
                        pass
        except OSError as e:
            status = type(e).__name__
        with lock:
            answers[status] = answers.get(status, 0) + 1

    def attack(sample):
        threads = []
        creates = []
        for i in range(14):
            took, status, oid, uri = create(port, path, "slow%02d" % i)
            creates.append(took)
            if uri:
                t = threading.Thread(target=trickle, args=(uri, env["secs"]), daemon=True)
                t.start()
                threads.append(t)
        time.sleep(env["secs"] / 2)
        sample()
        took, status, _, _ = create(port, path, "late")
        for t in threads:
            t.join(env["secs"] + 5)
        return {"creates_s": creates, "late_create_s": took, "late_create_status": status,
                "post_answers": answers}
    return with_browser(env["pid"], port, path, attack)


def case_fetches(env):
    port, path = env["port"], env["cds"]
    silent = Silent()
    times = {}
    lock = threading.Lock()

    def attack(sample):
        dests = [create(port, path, "dest%d" % i)[3] for i in range(4)]

        def fetch(i):
            took, status, _, _ = create(port, path, "fetch%d" % i,
                                        '<res protocolInfo="http-get:*:audio/mpeg:*">%s</res>' % silent.url())
            with lock:
                times["create%d" % i] = [took, status]

        def imp(i):
            took, status, _ = soap(port, path, CDS, "ImportResource",
                                   [("SourceURI", silent.url()), ("DestinationURI", dests[i] or "")])
            with lock:
                times["import%d" % i] = [took, status]

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(4)]
        threads += [threading.Thread(target=imp, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        time.sleep(min(env["secs"], 10))
        sample()
        for t in threads:
            t.join(90)
        return {"actions_s_status": times}
    line = with_browser(env["pid"], port, path, attack)
    silent.close()
    return line


class Subscriber(http.server.ThreadingHTTPServer):
    """Records NOTIFYs: (arrival time, body)."""
    daemon_threads = True

    def __init__(self):
        self.events = []
        self.cond = threading.Condition()
        outer = self

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_NOTIFY(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with outer.cond:
                    outer.events.append((time.monotonic(), body.decode(errors="replace")))
                    outer.cond.notify_all()
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()

        super().__init__(("127.0.0.1", 0), H)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def callback(self):
        return "<http://127.0.0.1:%d/cb>" % self.server_address[1]


def subscribe(port, path, callback):
    answer = hc.request(port, (f"SUBSCRIBE {path} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\nCALLBACK: {callback}\r\n"
                               "NT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n").encode(), 10) or b""
    m = re.search(rb"(?im)^SID:\s*(\S+)", answer)
    return m.group(1).decode() if m else None


def case_imports(env):
    port, path = env["port"], env["cds"]
    src = Sources()
    sub = Subscriber()
    sid = subscribe(port, env["cds_event"], sub.callback())

    def attack(sample):
        for i in range(12):
            _, _, _, uri = create(port, path, "trickle%02d" % i)
            soap(port, path, CDS, "ImportResource", [("SourceURI", src.url("/trickle")), ("DestinationURI", uri or "")])
        time.sleep(2)
        sample()
        with sub.cond:
            seen = len(sub.events)
        t0 = time.monotonic()
        _, _, oid, _ = create(port, path, "empty")
        evented = None
        with sub.cond:
            sub.cond.wait_for(lambda: len(sub.events) > seen, timeout=40)
            if len(sub.events) > seen:
                evented = round(sub.events[seen][0] - t0, 2)
        destroyed = None
        while time.monotonic() - t0 < 90:
            _, status, _ = soap(port, path, CDS, "Browse", [("ObjectID", oid or "0"), ("BrowseFlag", "BrowseMetadata"),
                                                            ("Filter", "*"), ("StartingIndex", "0"),
                                                            ("RequestedCount", "0"), ("SortCriteria", "")], 20)
            if status == 500:
                destroyed = round(time.monotonic() - t0, 1)
                break
            time.sleep(0.5)
        return {"subscribed": sid is not None, "change_evented_s": evented, "empty_entry_destroyed_s": destroyed}
    line = with_browser(env["pid"], port, path, attack)
    src.close()
    return line


def case_export(env):
    port, path = env["port"], env["cds"]
    src = Sources()
    pid = env["pid"]
    # The 2 GB file's object: the first item titled big.
    found = None
    for oid in ["7"]:
        stack = [oid]
        while stack and not found:
            cur = stack.pop()
            _, _, body = soap(port, path, CDS, "Browse", [("ObjectID", cur), ("BrowseFlag", "BrowseDirectChildren"),
                                                          ("Filter", "*"), ("StartingIndex", "0"),
                                                          ("RequestedCount", "0"), ("SortCriteria", "")])
            didl = unescape(value(body, "Result") or "")
            for m in re.finditer(r'<item id="(\d+)".*?<dc:title>([^<]*)</dc:title>', didl, re.S):
                if m.group(2).startswith("big"):
                    found = m.group(1)
            stack += re.findall(r'<container id="(\d+)"', didl)
    if found is None:
        src.close()
        return {"error": "the 2 GB item is not browsable"}
    source = "http://127.0.0.1:%d/upnp/service/0/0/item?id=%s" % (port, found)
    before = hc.usage(pid)
    t0 = time.monotonic()
    _, status, body = soap(port, path, CDS, "ExportResource", [("SourceURI", source), ("DestinationURI", src.url("/in"))])
    tid = value(body, "TransferID")
    peak = before["rss_kb"] if before else 0
    state = None
    while time.monotonic() - t0 < 600 and tid:
        u = hc.usage(pid)
        if u:
            peak = max(peak, u["rss_kb"])
        _, _, prog = soap(port, path, CDS, "GetTransferProgress", [("TransferID", tid)], 20)
        state = value(prog, "TransferStatus")
        if state in ("COMPLETED", "ERROR"):
            break
        time.sleep(0.1)
    src.close()
    return {"export_status": state, "export_s": round(time.monotonic() - t0, 1), "received_bytes": src.received,
            "rss_before_kb": before["rss_kb"] if before else None, "rss_peak_kb": peak,
            "rss_growth_mb": round((peak - (before["rss_kb"] if before else 0)) / 1024, 1),
            "after": hc.usage(pid)}


def case_events(env):
    renderer = start(env["dlnactl"], 5, env["work"])
    if renderer is None:
        return {"error": "the renderer did not start"}
    try:
        rport, _, desc = find("urn:schemas-upnp-org:device:MediaRenderer:1")
        control, event = service_url(desc, AVT, "controlURL"), service_url(desc, AVT, "eventSubURL")
        good = Subscriber()
        if subscribe(rport, event, good.callback()) is None:
            return {"error": "no subscription"}
        with good.cond:
            good.cond.wait_for(lambda: good.events, timeout=10)
        pid = renderer.pid
        before = hc.usage(pid)
        silent = [Silent() for _ in range(40)]
        for s in silent:
            subscribe(rport, event, "<%s>" % s.url("/cb"))
        changes = 299
        sent = {}
        peak = before["rss_kb"] if before else 0
        t0 = time.monotonic()
        for i in range(changes):
            uri = "http://127.0.0.1:9/change/%04d/" % i + "p" * env["uri_bytes"]
            sent[uri] = time.monotonic()
            soap(rport, control, AVT, "SetAVTransportURI",
                 [("InstanceID", "0"), ("CurrentURI", uri), ("CurrentURIMetaData", "")], 20)
            u = hc.usage(pid)
            if u:
                peak = max(peak, u["rss_kb"])
            wait = t0 + env["event_secs"] * (i + 1) / changes - time.monotonic()
            if wait > 0:
                time.sleep(wait)
        deadline = time.monotonic() + 30
        last = max(sent, key=sent.get)
        with good.cond:
            good.cond.wait_for(lambda: any(last in b for _t, b in good.events), timeout=max(0, deadline - time.monotonic()))
            events = list(good.events)
        during = hc.usage(pid)
        delays = []
        missing = 0
        for uri, at in sent.items():
            got = next((t for t, b in events if uri in unescape(b)), None)
            if got is None:
                missing += 1
            else:
                delays.append(round(got - at, 3))
        for s in silent:
            s.close()
        biggest = max((len(b) for _t, b in events), default=0)
        time.sleep(3)
        return {"changes": changes, "good_events": len(events), "good_missing_changes": missing,
                "good_delay_max_s": max(delays) if delays else None, "good_delay_p99_s": p99(delays),
                "largest_event_bytes": biggest, "uri_bytes": len(last),
                "rss_before_kb": before["rss_kb"] if before else None, "rss_peak_kb": max(peak, (during or {}).get("rss_kb", 0)),
                "rss_after_kb": (hc.usage(pid) or {}).get("rss_kb")}
    finally:
        stop(renderer)


class Deaf:
    """Accepts every connection and never reads it; a small receive buffer,
    so a large event fills the connection at once."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(256)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            try:
                conn, _ = self.sock.accept()
                self.held.append(conn)
            except OSError:
                pass

    def url(self, path="/cb"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        self.done.set()
        self.thread.join(2)
        for c in self.held:
            c.close()
        self.sock.close()


def case_deaf(env):
    runs = {}
    for uri_bytes in (64 * 1024, 1024 * 1024):
        renderer = start(env["dlnactl"], 5, env["work"])
        if renderer is None:
            return {"error": "the renderer did not start"}
        deaf = [Deaf() for _ in range(env["deaf"])]
        try:
            rport, _, desc = find("urn:schemas-upnp-org:device:MediaRenderer:1")
            control, event = service_url(desc, AVT, "controlURL"), service_url(desc, AVT, "eventSubURL")
            pid = renderer.pid
            before = hc.usage(pid)
            for d in deaf:
                subscribe(rport, event, "<%s>" % d.url())
            good = Subscriber()
            subscribed = subscribe(rport, event, good.callback()) is not None
            changes, sent, peak = 60, {}, before["rss_kb"] if before else 0
            t0 = time.monotonic()
            for i in range(changes):
                uri = "http://127.0.0.1:9/change/%04d/" % i
                uri += "p" * (uri_bytes - len(uri))
                sent[uri] = time.monotonic()
                soap(rport, control, AVT, "SetAVTransportURI",
                     [("InstanceID", "0"), ("CurrentURI", uri), ("CurrentURIMetaData", "")], 20)
                u = hc.usage(pid)
                if u:
                    peak = max(peak, u["rss_kb"])
                wait = t0 + 0.5 * (i + 1) - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            last = max(sent, key=sent.get)
            with good.cond:
                good.cond.wait_for(lambda: any(last in unescape(b) for _t, b in good.events),
                                   timeout=max(0, t0 + 40 - time.monotonic()))
                events = list(good.events)
            during = hc.usage(pid)
            delays, missing = [], 0
            for uri, at in sent.items():
                got = next((t for t, b in events if uri in unescape(b)), None)
                if got is None:
                    missing += 1
                else:
                    delays.append(round(got - at, 3))
            for d in deaf:
                d.close()
            time.sleep(3)
            runs[str(uri_bytes)] = {
                "subscribed": subscribed, "changes": changes, "good_got_changes": changes - missing,
                "good_events": len(events), "good_delay_max_s": max(delays) if delays else None,
                "good_delay_p99_s": p99(delays),
                "rss_before_kb": before["rss_kb"] if before else None,
                "rss_peak_kb": max(peak, (during or {}).get("rss_kb", 0)),
                "rss_growth_mb": round((max(peak, (during or {}).get("rss_kb", 0)) -
                                        (before["rss_kb"] if before else 0)) / 1024, 1),
                "rss_after_kb": (hc.usage(pid) or {}).get("rss_kb")}
        finally:
            for d in deaf:
                d.close()
            stop(renderer)
    return {"deaf_subscribers": env["deaf"], "by_uri_bytes": runs}


def case_mute(env):
    runs = {}
    for urls in (1, 2000):
        renderer = start(env["dlnactl"], 5, env["work"])
        if renderer is None:
            return {"error": "the renderer did not start"}
        mute = [Deaf() for _ in range(env["mute"])]
        try:
            rport, _, desc = find("urn:schemas-upnp-org:device:MediaRenderer:1")
            control, event = service_url(desc, AVT, "controlURL"), service_url(desc, AVT, "eventSubURL")
            subscribed = 0
            for d in mute:
                subscribed += subscribe(rport, event, "".join("<%s>" % d.url() for _ in range(urls))) is not None
            # Their initial events are on the way before the good one subscribes.
            end = time.monotonic() + 20
            while time.monotonic() < end and not all(d.held for d in mute):
                time.sleep(0.05)
            good = Subscriber()
            t0 = time.monotonic()
            good_subscribed = subscribe(rport, event, good.callback()) is not None
            with good.cond:
                good.cond.wait_for(lambda: good.events, timeout=40)
                first = round(good.events[0][0] - t0, 3) if good.events else None
            changes, sent = 40, {}
            t1 = time.monotonic()
            for i in range(changes):
                uri = "http://127.0.0.1:9/change/%04d" % i
                sent[uri] = time.monotonic()
                soap(rport, control, AVT, "SetAVTransportURI",
                     [("InstanceID", "0"), ("CurrentURI", uri), ("CurrentURIMetaData", "")], 20)
                wait = t1 + 0.5 * (i + 1) - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            last = max(sent, key=sent.get)
            with good.cond:
                good.cond.wait_for(lambda: any(last in unescape(b) for _t, b in good.events),
                                   timeout=max(0, t1 + 40 - time.monotonic()))
                events = list(good.events)
            delays, missing = [], 0
            for uri, at in sent.items():
                got = next((t for t, b in events if uri in unescape(b)), None)
                if got is None:
                    missing += 1
                else:
                    delays.append(round(got - at, 3))
            runs[str(urls)] = {"mute_subscribed": subscribed, "mute_reached": sum(1 for d in mute if d.held),
                               "good_subscribed": good_subscribed, "good_first_event_s": first,
                               "changes": changes, "good_got_changes": changes - missing,
                               "good_delay_max_s": max(delays) if delays else None,
                               "good_delay_p99_s": p99(delays)}
        finally:
            for d in mute:
                d.close()
            stop(renderer)
    return {"mute_subscribers": env["mute"], "by_urls_per_callback": runs}


def case_linger(env):
    port, event = env["port"], env["cds_event"]

    def attack(sample):
        held, n = [], 0
        t0 = time.monotonic()
        while time.monotonic() - t0 < 15:
            tick = time.monotonic()
            for _ in range(env["linger_rate"]):
                try:
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    s.sendall((f"SUBSCRIBE {event} HTTP/1.1\r\nHOST: 127.0.0.1:{port}\r\n"
                               f"CALLBACK: <http://127.0.0.1:9/linger{n}>\r\nNT: upnp:event\r\n"
                               "TIMEOUT: Second-300\r\n\r\n").encode())
                    held.append((tick, s))
                    n += 1
                except OSError:
                    pass
            sample()
            for at, s in [h for h in held if tick - h[0] >= 3]:
                s.close()
            held = [h for h in held if tick - h[0] < 3]
            time.sleep(max(0.0, tick + 1 - time.monotonic()))
        for _at, s in held:
            s.close()
        return {"lingering_subscribes": n, "per_second": env["linger_rate"]}
    line = with_browser(env["pid"], port, env["cds"], attack)
    got = sorted(x for x in line["browse_ms"] if x is not None)
    line["browse_median_ms"] = got[len(got) // 2] if got else None
    line["browse_p90_ms"] = got[min(len(got) - 1, int(len(got) * 0.9))] if got else None
    return line


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dlnactl", required=True)
    ap.add_argument("--seconds", type=float, default=20.0, help="length of the upload attack")
    ap.add_argument("--event-seconds", type=float, default=60.0, help="time over which the 299 changes are spread")
    ap.add_argument("--uri-bytes", type=int, default=1000, help="length of each URI of the events case")
    ap.add_argument("--deaf", type=int, default=8, help="subscribers of the deaf case that never read")
    ap.add_argument("--mute", type=int, default=48, help="subscribers of the mute case that never answer")
    ap.add_argument("--linger-rate", type=int, default=12, help="subscribers a second of the linger case")
    ap.add_argument("--cases", default="uploads,fetches,imports,export,events,deaf,mute,linger")
    args = ap.parse_args()

    with hc.Scratch("castora-hostile-peers-") as work:
        share = hc.make_share(work.path)
        if "export" in args.cases:
            with open(os.path.join(share, "big.mpg"), "wb") as f:
                f.truncate(2 * 1024 * 1024 * 1024)  # sparse: no disk used
        cases = args.cases.split(",")
        env = {"dlnactl": args.dlnactl, "work": work.path, "secs": args.seconds, "event_secs": args.event_seconds,
               "uri_bytes": args.uri_bytes, "deaf": args.deaf, "mute": args.mute, "linger_rate": args.linger_rate}
        if any(c not in ("events", "deaf", "mute") for c in cases):
            server = work.start(args.dlnactl, 2, share)
            if server is None:
                print(json.dumps({"error": "the media server did not start"}))
                return 1
            port, _, desc = find(CDS)
            env.update(pid=server.pid, port=port, cds=service_url(desc, CDS, "controlURL"),
                       cds_event=service_url(desc, CDS, "eventSubURL"))
        for name in cases:
            line = {"case": name}
            line.update(globals()["case_" + name](env))
            print(json.dumps(line), flush=True)
            time.sleep(2)
        return 0

if __name__ == "__main__":
    sys.exit(main())

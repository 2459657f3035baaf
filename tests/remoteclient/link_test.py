#!/usr/bin/env python3
"""End-to-end tests of the box link: boxctl (the phone) and box_sim.py (the box)
in two network namespaces joined by a veth pair that the test makes and removes.
Run inside the private namespace of scripts/test.sh. One scenario per run."""

import argparse
import json
import os
import queue
import struct
import subprocess
import sys
import threading
import time

PHONE_IP, BOX_IP, STRANGER_IP = "10.77.0.1", "10.77.0.2", "10.77.0.3"
QUERY = b"Zorvan Remote Query: where is Zorvan Remote Server?\n"
SEARCH_INTERVAL, LIST_CHECK, QUERY_GAP = 1.4, 0.3, 0.2
HANG_GUARD = 30.0
HERE = os.path.dirname(os.path.abspath(__file__))


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, capture_output=True, text=True)


class Net:
    def __init__(self):
        tag = f"{os.getpid() % 100000}"
        self.phone, self.box = f"cbl{tag}p", f"cbl{tag}b"
        self.vp, self.vb = f"cp{tag}", f"cb{tag}"

    def __enter__(self):
        sh("ip", "netns", "add", self.phone)
        sh("ip", "netns", "add", self.box)
        sh("ip", "link", "add", self.vp, "type", "veth", "peer", "name", self.vb)
        sh("ip", "link", "set", self.vp, "netns", self.phone)
        sh("ip", "link", "set", self.vb, "netns", self.box)
        sh("ip", "-n", self.phone, "addr", "add", f"{PHONE_IP}/24", "dev", self.vp)
        sh("ip", "-n", self.box, "addr", "add", f"{BOX_IP}/24", "dev", self.vb)
        sh("ip", "-n", self.box, "addr", "add", f"{STRANGER_IP}/24", "dev", self.vb)
        for ns, dev in ((self.phone, self.vp), (self.box, self.vb)):
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            sh("ip", "-n", ns, "link", "set", dev, "up")
        # The limited broadcast leaves through the default route: the veth only.
        sh("ip", "-n", self.phone, "route", "add", "default", "dev", self.vp)
        return self

    def __exit__(self, *exc):
        for ns in (self.phone, self.box):
            sh("ip", "netns", "del", ns, check=False)


class Proc:
    """A child that prints JSON lines; every line is kept in order."""

    def __init__(self, argv, name):
        self.name = name
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=sys.stderr, text=True, bufsize=1)
        self.events = []
        self.cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            try:
                obj = json.loads(line)
            except ValueError:
                continue
            obj.setdefault("t", time.monotonic())
            with self.cv:
                self.events.append(obj)
                self.cv.notify_all()

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def wait(self, pred, timeout=10.0, since=0, what=""):
        # What is awaited must come: the limit only turns a hang into a
        # failure, and a loaded machine may take far longer than `timeout`.
        timeout = max(timeout, HANG_GUARD)
        deadline = time.monotonic() + timeout
        with self.cv:
            while True:
                for i in range(since, len(self.events)):
                    if pred(self.events[i]):
                        return self.events[i]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{self.name}: no {what or 'matching event'} in {timeout}s; "
                                         f"seen: {self.events[since:][-15:]}")
                self.cv.wait(left)

    def mark(self):
        with self.cv:
            return len(self.events)

    def since(self, idx, pred=lambda e: True):
        with self.cv:
            return [e for e in self.events[idx:] if pred(e)]

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


class Link:
    def __init__(self, net, boxctl, sim_args=(), ctl_args=()):
        self.net = net
        self.box = Proc(["ip", "netns", "exec", net.box, "/usr/bin/python3", os.path.join(HERE, "box_sim.py"),
                         "--ip", BOX_IP, *sim_args], "box")
        self.box.wait(lambda e: e["ev"] == "ready", what="sim ready")
        self.ctl = Proc(["ip", "netns", "exec", net.phone, boxctl, "--search-interval", str(SEARCH_INTERVAL),
                         "--list-check-delay", str(LIST_CHECK), *ctl_args], "boxctl")
        self.ctl.wait(lambda e: e.get("event") == "ready", what="boxctl ready")

    def cmd(self, line, timeout=10.0):
        idx = self.ctl.mark()
        self.ctl.send(line)
        name = line.split()[0]
        reply = self.ctl.wait(lambda e: "ok" in e and e.get("cmd") == name, timeout, idx, f"reply to {line!r}")
        assert reply["ok"], reply
        return reply

    def box_cmd(self, **c):
        self.box.send(json.dumps(c))

    def box_reply(self, query, data):
        """Sets the box's reply to a query and waits until the box holds it."""
        mark = self.box.mark()
        self.box_cmd(cmd="reply", query=query, data=data)
        self.box.wait(lambda e: e["ev"] == "reply_set" and e["query"] == query, 5, mark, "reply " + query)

    def wait_count(self, stream, pred, n, timeout, what, since=0):
        """Waits until `stream` holds n events from `since` on that pred accepts; answers them all."""
        seen = set()

        def nth(e):
            if pred(e):
                seen.add(id(e))
            return len(seen) >= n
        stream.wait(nth, timeout, since, what)
        return stream.since(since, pred)

    def connect(self):
        # As the remote screen does: pick the box from the discovered list.
        if not self.ctl.since(0, lambda e: e.get("event") == "device_list" and e["devices"]):
            self.cmd("search")
            self.ctl.wait(lambda e: e.get("event") == "device_list" and e["devices"], 5, 0, "device list")
        mark, bmark = self.ctl.mark(), self.box.mark()
        self.cmd(f"connect {BOX_IP}")
        self.ctl.wait(lambda e: e.get("event") == "connect_success", 10, mark, "connect_success")
        # The phone's connect completes in the kernel; the box has taken the
        # channel once this connection's announcement reached it.
        return self.announced(bmark)

    def announced(self, since):
        """The id of the box connection that received an announcement after `since`."""
        conn = self.box.wait(lambda e: e["ev"] == "request" and e.get("cmd") in ("reverse_channel", "ConnectLive"),
                             10, since, "announcement")
        return conn["id"]

    def no_more(self, mark, pred, what, want=0):
        """Counts the phone's events since `mark` that pred accepts, once its
        main loop has printed all it held: the phone reports from its socket
        threads through its main loop, and a command's reply follows whatever
        was queued there before it. Call it after a marker event that the
        phone can only print after anything that must not arrive."""
        self.cmd("list")
        expect_eq(len(self.ctl.since(mark, pred)), want, what)

    def pushes_read(self, timeout=5.0):
        """Waits until the phone's request server has read everything the box
        pushed: nothing unacknowledged on the box's side, nothing unread on the
        phone's. It takes one request per read, so the next push is read alone."""
        def queued(ns, port_filter, column):
            out = sh("ip", "netns", "exec", ns, "ss", "-tnH", "state", "established", port_filter).stdout
            return sum(int(line.split()[column]) for line in out.splitlines() if line.strip())
        deadline = time.monotonic() + max(timeout, HANG_GUARD)
        while queued(self.net.box, "( dport = :8080 )", 1) or queued(self.net.phone, "( sport = :8080 )", 0):
            if time.monotonic() > deadline:
                raise AssertionError("pushed bytes still unread")
            time.sleep(0.02)

    def requests(self, cid, since=0):
        return [e for e in self.box.since(since, lambda e: e["ev"] == "request" and e["id"] == cid)]

    def close(self):
        for p in (self.ctl, self.box):
            p.close()


def expect_eq(got, want, what):
    if got != want:
        raise AssertionError(f"{what}: got {got!r}, want {want!r}")


# ---------------------------------------------------------------- scenarios

def scenario_discovery(link):
    start = link.box.mark()
    link.cmd("search")
    ev = link.ctl.wait(lambda e: e.get("event") == "device_list" and e["devices"], 5, 0, "device list")
    expect_eq(len(ev["devices"]), 1, "boxes listed")
    d = ev["devices"][0]
    expect_eq((d["name"], d["ip"], d["port"], d["feature"], d["version"], d["deviceId"]),
              (f"Box1[{BOX_IP}]", BOX_IP, 8080, "06", "3.0.1", "STB-0001"), "record")
    expect_eq((d["screenWidth"], d["screenHeight"], d["appPushPort"], d["sensorPort"], d["airplayPort"]),
              (1920, 1080, 15648, 8084, 7000), "ports and screen")
    # Two full cycles of queries: exact bytes, four per burst 0.2 s apart, bursts one interval apart.
    link.box.wait(lambda e: e["ev"] == "query", SEARCH_INTERVAL * 2 + 3, 0, "second burst")
    queries = link.wait_count(link.box, lambda e: e["ev"] == "query", 8, SEARCH_INTERVAL * 2 + 2, "two cycles",
                              start)[:8]
    expect_eq(len(queries), 8, "queries in two cycles")
    for q in queries:
        expect_eq(bytes.fromhex(q["hex"]), QUERY, "query bytes")
        expect_eq(q["src"], PHONE_IP, "query source")
    for burst in (queries[:4], queries[4:]):
        gaps = [b["kt"] - a["kt"] for a, b in zip(burst, burst[1:])]
        assert all(QUERY_GAP * 0.6 < g < QUERY_GAP * 2.5 for g in gaps), gaps
        assert len({q["sport"] for q in burst}) == 1, "one socket per burst"
    cycle = queries[4]["kt"] - queries[0]["kt"]
    assert SEARCH_INTERVAL * 0.8 < cycle < SEARCH_INTERVAL * 1.5, cycle
    # Only one update while the box keeps answering the same way.
    updates = link.ctl.since(0, lambda e: e.get("event") == "device_list")
    expect_eq(len(updates), 1, "updates while nothing changed")

    # A box that falls silent leaves at the next list check.
    mark = link.ctl.mark()
    link.box_cmd(cmd="answer", text=None)
    ev = link.ctl.wait(lambda e: e.get("event") == "device_list", SEARCH_INTERVAL * 2 + 2, mark, "box gone")
    expect_eq(ev["devices"], [], "list after silence")

    # The connected box stays even when it stops answering.
    mark = link.ctl.mark()
    link.box_cmd(cmd="answer")
    link.ctl.wait(lambda e: e.get("event") == "device_list" and e["devices"], SEARCH_INTERVAL * 2 + 2, mark)
    link.connect()
    link.box_cmd(cmd="answer", text=None)
    qmark = link.box.mark()
    mark = link.ctl.mark()
    # Two further cycles with list checks: eight unanswered queries seen by the
    # box, then the list check that follows the last burst.
    link.wait_count(link.box, lambda e: e["ev"] == "query", 8, SEARCH_INTERVAL * 3 + 3, "two silent cycles", qmark)
    # The first query of the next cycle leaves the phone's search queue after
    # the list check of the last one, which posts any list change before it.
    link.wait_count(link.box, lambda e: e["ev"] == "query", 9, SEARCH_INTERVAL * 2 + 2, "the next cycle", qmark)
    link.no_more(mark, lambda e: e.get("event") == "device_list" and not e["devices"], "connected box dropped")
    listed = link.cmd("list")["devices"]
    expect_eq([d["ip"] for d in listed], [BOX_IP], "connected box listed")


def scenario_connect(link):
    # Commands before the connection produce nothing on the wire.
    link.cmd("keydown 23")
    link.cmd("search")
    link.ctl.wait(lambda e: e.get("event") == "device_list" and e["devices"], 5)
    mark = link.ctl.mark()
    link.cmd(f"connect {BOX_IP}")
    link.ctl.wait(lambda e: e.get("event") == "connect_success", 10, mark)
    link.cmd("keydown 4")
    command = link.announced(0)
    reqs = link.box.wait(lambda e: e["ev"] == "request" and e["id"] == command and e.get("cmd") == "key_event", 5)
    first = link.requests(command)
    want = (f"POST /zorvan-remote?cmd=reverse_channel\r\nIp: {PHONE_IP}\r\nPort: 8080\r\n"
            "Content-Length:0\r\n\r\n").encode()
    expect_eq(bytes.fromhex(first[0]["hex"]), want, "announcement is the first request")
    expect_eq(first[1]["text"], "POST /zorvan-remote?cmd=key_event\r\nKey-Code: 4\r\nAction: 0\r\n"
              "Content-Length:0\r\n\r\n", "key after connect")
    assert reqs
    # The phone's own disconnect: no event; the box sees the channel close.
    mark = link.ctl.mark()
    link.cmd("disconnect")
    link.box.wait(lambda e: e["ev"] == "closed" and e["id"] == command, 5)
    # A report of the phone's own close would come from the old channel's
    # socket callbacks, queued at the close; the next connection's success
    # comes the same way after a round trip to the box: the marker.
    link.connect()
    link.no_more(mark, lambda e: e.get("event") == "disconnected", "event on own disconnect")
    # A box that drops the channel: exactly one lost event.
    mark = link.ctl.mark()
    link.box_cmd(cmd="close_command")
    link.ctl.wait(lambda e: e.get("event") == "disconnected", 5, mark)
    # A box nobody listens on: connect failure. The failure comes the way a
    # second lost report would, after it: the marker for "exactly one".
    link.box_cmd(cmd="close_listener")
    link.box.wait(lambda e: e["ev"] == "listener_closed", 5)
    fmark = link.ctl.mark()
    link.cmd(f"connect {BOX_IP}")
    link.ctl.wait(lambda e: e.get("event") == "connect_failed", 10, fmark)
    link.no_more(mark, lambda e: e.get("event") == "disconnected", "lost events", 1)


HEADER_CASES = [
    ("keydown 23", "POST /zorvan-remote?cmd=key_event\r\nKey-Code: 23\r\nAction: 0\r\nContent-Length:0\r\n\r\n"),
    ("keyup 23", "POST /zorvan-remote?cmd=key_event\r\nKey-Code: 23\r\nAction: 1\r\nContent-Length:0\r\n\r\n"),
    ("mouse 5 -3", "POST /zorvan-remote?cmd=mouse_event\r\nX-Axis: 5\r\nY-Axis: -3\r\nAction: 2\r\n"
                   "Content-Length: 0\r\n\r\n"),
    ("absmouse 640 360 0", "POST /zorvan-remote?cmd=abs_mouse_event\r\nX-Abs-Axis: 640\r\nY-Abs-Axis: 360\r\n"
                           "Action: 0\r\nContent-Length: 0\r\n\r\n"),
    ("text override abc", "POST /zorvan-remote?cmd=text_event\r\nInput-Mode:override\r\n"
                          "Content-Type:text/parameters\r\nContent-Length: 10\r\n\r\ntext: abc\n"),
    ("text insert 中", "POST /zorvan-remote?cmd=text_event\r\nInput-Mode:insert\r\n"
                      "Content-Type:text/parameters\r\nContent-Length: 8\r\n\r\ntext: 中\n"),
    ("send vk_open", "POST /zorvan-remote?cmd=text_event\nInput-Mode: virtual\nContent-Type: text/parameters\n"
                     "Content-Length: 12\n\ntext: open\r\n"),
    ("send vk_close", "POST /zorvan-remote?cmd=text_event\nInput-Mode: virtual\nContent-Type: text/parameters\n"
                      "Content-Length: 13\n\ntext: close\r\n"),
    ("send monitor_system_info", "POST /zorvan-remote?cmd=monitor_system_info\r\nContent-Length: 0\r\n\r\n"),
    ("volume 30", "POST /zorvan-remote?cmd=volume\nVolume:30\nContent-Length:0\n\n"),
    ("app zorvan.nuvaro.game start level 2",
     "POST /zorvan-remote?cmd=app_control\nApp:zorvan.nuvaro.game\nType:start\nInfo:level 2\nContent-Length:0\n\n"),
]


def scenario_commands(link):
    cid = link.connect()
    mark = link.box.mark()
    for line, _ in HEADER_CASES:
        link.cmd(line)
    link.cmd("key 19")  # a click: press, 0.02 s, release
    got = link.wait_count(link.box, lambda e: e["ev"] == "request" and e["id"] == cid, len(HEADER_CASES) + 2, 5,
                          "every request", mark)
    for (line, want), req in zip(HEADER_CASES, got):
        expect_eq(bytes.fromhex(req["hex"]), want.encode("utf-8"), line)
    click = [r["text"] for r in got[len(HEADER_CASES):]]
    expect_eq(click, [f"POST /zorvan-remote?cmd=key_event\r\nKey-Code: 19\r\nAction: {a}\r\nContent-Length:0\r\n\r\n"
                      for a in (0, 1)], "click")


def xml(cmd, params, seq):
    doc = (f'<?xml version="1.0" encoding="UTF-8"?>\n<request>\n<cmd>{cmd}</cmd>\n<param>\n{params}'
           f"</param><seq>{seq}</seq>\n</request>\n")
    units = len(doc.encode("utf-16-le")) // 2
    return f"POST /zorvan-remote\nContent-Length: {units}\n\n{doc}"


def scenario_xml(link):
    cid = link.connect()
    for line in ("keydown 23", "keyup 23", "mouse 4 -2", "absmouse 10 20 2", "text insert <a&b>",
                 "text override 中]]>", "send monitor_system_info"):
        link.cmd(line)
    got = [r["text"] for r in link.wait_count(link.box, lambda e: e["ev"] == "request" and e["id"] == cid, 8, 5,
                                              "xml requests")]
    want = [
        xml("ConnectLive", f"<detectIP>{PHONE_IP}</detectIP>\n<detectPort>8080</detectPort>\n", 1),
        xml("KeyEvent", "<keycode>23</keycode>\n<action>0</action>\n", 2),
        xml("KeyEvent", "<keycode>23</keycode>\n<action>1</action>\n", 3),
        xml("MouseEvent", "<xAxis>4</xAxis>\n<yAxis>-2</yAxis>\n", 4),
        xml("AbsMouseEvent", "<abs_xAxis>10</abs_xAxis>\n<abs_yAxis>20</abs_yAxis>\n<abs_action>2</abs_action>\n", 5),
        xml("TextEvent", "<text>&lt;a&amp;b&gt;</text>\n<inputMode>insert</inputMode>\n", 6),
        xml("TextEvent", "<text>中]]&gt;</text>\n<inputMode>override</inputMode>\n", 7),
        "POST /zorvan-remote?cmd=monitor_system_info\r\nContent-Length: 0\r\n\r\n",
    ]
    for i, (g, w) in enumerate(zip(got, want)):
        expect_eq(g, w, f"xml request {i}")
    expect_eq(len(got), len(want), "xml request count")
    # The first KeyEvent of a process is 150 bytes long.
    expect_eq(len(want[1].split("\n\n", 1)[1].encode()), 150, "KeyEvent document size")


def scenario_queries(link):
    link.connect()
    expect_eq(link.cmd("query text")["result"], "hello box", "text")
    expect_eq(link.cmd("query volume")["result"], 37, "volume")
    expect_eq(link.cmd("query app_info")["result"], "build-42", "app_info")
    # The box prints a request before it answers, but its lines are read on a
    # thread of their own: a reply may reach the test first.
    queries = link.wait_count(link.box, lambda e: e["ev"] == "request" and e["kind"] == "query", 3, 5,
                              "three query requests")
    expect_eq([q["text"] for q in queries], [
        "GET /zorvan-remote?cmd=text\nContent-Length:0\n\n",
        "GET /zorvan-remote?cmd=volume\nContent-Length:0\n\n",
        "GET /zorvan-remote?cmd=app_info\nApp:zorvan.nuvaro.build_id\nType:undefine\nContent-Length:0\n\n"],
        "query texts")
    ids = {q["id"] for q in queries}
    expect_eq(len(ids), 3, "one connection per query")
    # Replies that do not split into exactly two pieces give nothing.
    link.box_reply("text", "text:a text:b")
    link.box_reply("volume", "no marker")
    expect_eq(link.cmd("query text")["result"], None, "two markers")
    expect_eq(link.cmd("query volume")["result"], -1, "no marker")
    # A silent box: nothing within the time limits.
    for what in ("text", "volume", "app_info"):
        link.box_reply(what, None)
    for what, none in (("text", None), ("volume", -1), ("app_info", None)):
        t0 = time.monotonic()
        expect_eq(link.cmd(f"query {what}")["result"], none, f"silent {what}")
        took = time.monotonic() - t0
        assert 0.4 < took < 8.0, (what, took)


def scenario_pushed(link):
    link.connect()
    cases = [
        ("POST /zorvan-remote?cmd=start_edittext\n\n", ""),
        ("POST /zorvan-remote?cmd=show_soft_keyboard\n\n", None),
        ("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\nInfo: hello\n"
         "Content-Length: 0\n", "hello"),
        ("POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.text\nType: open\nInfo: hello\n\n", "hello\n\n"),
    ]
    for data, want in cases:
        mark = link.ctl.mark()
        link.box_cmd(cmd="push", host=PHONE_IP, data=data)
        ev = link.ctl.wait(lambda e: e.get("event") == "text_input", 5, mark, f"text input for {data!r}")
        expect_eq(ev["text"], want, f"text for {data!r}")
    # CRLF app control is taken by nobody; a system-info notice reaches the user's handler.
    mark, bmark = link.ctl.mark(), link.box.mark()
    link.box_cmd(cmd="push", host=PHONE_IP, data="POST /zorvan-remote?cmd=app_control\r\nApp: zorvan.nuvaro.text"
                                                  "\r\nType: open\r\nInfo: x\r\n\r\n")
    link.box.wait(lambda e: e["ev"] == "pushed", 5, bmark, "CRLF request pushed")
    link.pushes_read()
    link.box_cmd(cmd="push", host=PHONE_IP, data="POST /zorvan-remote?cmd=app_control\nApp: zorvan.nuvaro.sysinfo\n"
                                                  "Type: sensor\nInfo: 1\n\n")
    link.ctl.wait(lambda e: e.get("event") == "system_info", 5, mark)
    expect_eq(link.ctl.since(mark, lambda e: e.get("event") == "text_input"), [], "CRLF request taken")
    # Another host is closed at once; the box's connection stays.
    bmark = link.box.mark()
    link.box_cmd(cmd="push", host=PHONE_IP, data="x start_edittext", src=STRANGER_IP, new=True)
    link.box.wait(lambda e: e["ev"] == "push_closed" and e["src"] == STRANGER_IP, 5, bmark, "stranger closed")
    mark = link.ctl.mark()
    link.box_cmd(cmd="push", host=PHONE_IP, data="y start_edittext")
    ev = link.ctl.wait(lambda e: e.get("event") == "text_input", 5, mark)
    expect_eq(ev["text"], "", "box still heard after a stranger")
    assert not link.box.since(bmark, lambda e: e["ev"] == "push_closed" and e["src"] == BOX_IP)
    expect_eq(len(link.ctl.since(mark, lambda e: e.get("event") == "text_input")), 1, "stranger's request")


def scenario_probe_refused(link):
    link.connect()
    link.wait_count(link.box, lambda e: e["ev"] == "conn", 2, 5, "probe connections seen")
    mark = link.ctl.mark()
    link.box_cmd(cmd="close_listener")
    t0 = link.box.wait(lambda e: e["ev"] == "listener_closed", 5)["t"]
    ev = link.ctl.wait(lambda e: e.get("event") == "disconnected", 10, mark, "loss")
    # Scale 0.1: waits of 0.1 and 0.3 s between three refused attempts, after
    # at most one 0.5 s wait that followed the last success.
    took = ev["t"] - t0
    assert 0.3 < took < 8.0, took


def scenario_probe_silent(link):
    link.connect()
    # A probe has succeeded: the command channel and one probe connection.
    link.wait_count(link.box, lambda e: e["ev"] == "conn", 2, 5, "a probe connection")
    mark = link.ctl.mark()
    t0 = time.monotonic()
    # Everything the box would send back is dropped: SYNs go unanswered.
    sh("ip", "-n", link.net.box, "route", "add", "blackhole", f"{PHONE_IP}/32")
    ev = link.ctl.wait(lambda e: e.get("event") == "disconnected", 10, mark, "loss")
    took = ev["t"] - t0
    # Scale 0.1: 0.2 + 0.1 + 0 + 0.3 + 0.2 s plus the last success wait.
    assert 0.6 < took < 8.0, took


def scenario_motion(link):
    link.cmd("motion 1.0 -0.5 0.0")  # not connected: nothing
    link.connect()
    link.cmd("motion 1.0 -0.5 0.0")
    link.cmd("motion 0.25 2 -1")
    pkt = link.box.wait(lambda e: e["ev"] == "motion", 5)
    expect_eq(bytes.fromhex(pkt["hex"]), struct.pack(">5i", 122, 0, 720, -360, 0), "sample")
    expect_eq(pkt["src"], PHONE_IP, "sample source")
    samples = link.wait_count(link.box, lambda e: e["ev"] == "motion", 2, 5, "second sample")
    expect_eq([bytes.fromhex(s["hex"]) for s in samples],
              [struct.pack(">5i", 122, 0, 720, -360, 0), struct.pack(">5i", 122, 0, 180, 1440, -720)], "samples")


SCENARIOS = {
    "discovery": ((), ()),
    "connect": ((), ()),
    "commands": ((), ()),
    "xml": (("--version", "2012.06"), ()),
    "queries": ((), ()),
    "pushed": ((), ()),
    "probe_refused": ((), ("--probe-scale", "0.1")),
    "probe_silent": ((), ("--probe-scale", "0.1", "--connect-timeout", "0.5")),
    "motion": ((), ()),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--boxctl", required=True)
    ap.add_argument("scenario", choices=sorted(SCENARIOS))
    a = ap.parse_args()
    sim_args, ctl_args = SCENARIOS[a.scenario]
    with Net() as net:
        link = Link(net, a.boxctl, sim_args, ctl_args)
        try:
            globals()["scenario_" + a.scenario](link)
        finally:
            link.close()
    print(f"{a.scenario}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

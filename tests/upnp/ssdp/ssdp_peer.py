#!/usr/bin/python3
"""SSDP peer for the engine tests, run inside the test's network namespace.

listen SECONDS IFADDR [COUNT GRACE]
                              print every datagram reaching port 1900 (multicast
                              and broadcast) as JSON lines, after a "ready" line
search SRCPORT ST MAN MX WAIT IFADDR [COUNT GRACE]
                              send one M-SEARCH and print the unicast replies
With COUNT, the peer ends GRACE seconds after the COUNT-th datagram (a later
one is told that way), and SECONDS or WAIT only guard against a hang: what
must come is awaited however slow the machine is.
flood COUNT RATE IFADDR       send COUNT M-SEARCH for ssdp:all, count the replies
gssdp-browse TARGET SECONDS IFACE
                              an independent control point: print what it finds,
                              until the first resource leaves or SECONDS pass
gssdp-announce NT USN LOCATION SECONDS IFACE
                              an independent device: announce, then say byebye
"""
import json
import socket
import struct
import sys
import time

GROUP = "239.255.255.250"
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def out(obj):
    print(json.dumps(obj), flush=True)


class Deadline:
    """Ends `seconds` from now, or `grace` seconds after the `count`-th datagram."""

    def __init__(self, seconds, count=None, grace=None):
        self.end = time.monotonic() + float(seconds)
        self.count = int(count) if count is not None else None
        self.grace = float(grace) if grace is not None else 0.0
        self.seen = 0

    def got(self):
        self.seen += 1
        if self.count is not None and self.seen == self.count:
            self.end = min(self.end, time.monotonic() + self.grace)

    def left(self):
        return self.end - time.monotonic()


def listen(seconds, ifaddr, count=None, grace=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    # The kernel's arrival time: a loaded machine may run this peer long
    # after a datagram came.
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("0.0.0.0", 1900))
    mreq = socket.inet_aton(GROUP) + socket.inet_aton(ifaddr)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    out("ready")
    deadline = Deadline(seconds, count, grace)
    while True:
        left = deadline.left()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            data, anc, _, src = s.recvmsg(4096, socket.CMSG_SPACE(12) + socket.CMSG_SPACE(16))
        except socket.timeout:
            break
        dst = ""
        t = time.monotonic()
        for level, kind, payload in anc:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                dst = socket.inet_ntoa(payload[8:12])
            elif level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", payload[:16])
                t -= max(0.0, time.time() - (sec + nsec / 1e9))  # on the monotonic clock
        out({"t": t, "dst": dst, "src": src[0], "sport": src[1],
             "text": data.decode("latin-1")})
        deadline.got()
    out("done")


def msearch(st, man, mx):
    return ("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: %s\r\n"
            "MX: %s\r\nST: %s\r\n\r\n" % (man, mx, st)).encode()


def search(sport, st, man, mx, wait, ifaddr, count=None, grace=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ifaddr))
    s.bind((ifaddr, int(sport)))
    s.sendto(msearch(st, man, mx), (GROUP, 1900))
    deadline = Deadline(wait, count, grace)
    while True:
        left = deadline.left()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            data, src = s.recvfrom(4096)
        except socket.timeout:
            break
        out({"src": src[0], "sport": src[1], "text": data.decode("latin-1")})
        deadline.got()
    out("done")


def flood(count, rate, ifaddr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ifaddr))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind((ifaddr, 0))
    s.setblocking(False)
    req = msearch("ssdp:all", '"ssdp:discover"', 1)
    replies = 0
    start = time.monotonic()
    gap = 1.0 / rate
    for i in range(count):
        s.sendto(req, (GROUP, 1900))
        due = start + (i + 1) * gap
        while True:
            try:
                s.recvfrom(4096)
                replies += 1
            except BlockingIOError:
                if time.monotonic() >= due:
                    break
                time.sleep(min(0.0005, max(0.0, due - time.monotonic())))
    sent_time = time.monotonic() - start
    s.settimeout(1.5)
    try:
        while True:
            s.recvfrom(4096)
            replies += 1
    except socket.timeout:
        pass
    out({"sent": count, "seconds": sent_time, "replies": replies})


def gssdp_client(iface):
    import gi
    gi.require_version("GSSDP", "1.6")
    from gi.repository import GSSDP, GLib
    client = GSSDP.Client.new_full(iface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
    return GSSDP, GLib, client


def gssdp_browse(target, seconds, iface):
    GSSDP, GLib, client = gssdp_client(iface)
    browser = GSSDP.ResourceBrowser.new(client, target)
    start = time.monotonic()

    def available(_b, usn, locations):
        out({"event": "available", "usn": usn, "locations": list(locations),
             "t": time.monotonic() - start})

    loop = GLib.MainLoop()

    def unavailable(_b, usn):
        out({"event": "unavailable", "usn": usn, "t": time.monotonic() - start})
        loop.quit()

    browser.connect("resource-available", available)
    browser.connect("resource-unavailable", unavailable)
    browser.set_active(True)
    out("ready")
    GLib.timeout_add(int(float(seconds) * 1000), loop.quit)
    loop.run()
    out("done")


def gssdp_announce(nt, usn, location, seconds, iface):
    GSSDP, GLib, client = gssdp_client(iface)
    group = GSSDP.ResourceGroup.new(client)
    group.add_resource_simple(nt, usn, location)
    group.set_max_age(1800)
    group.set_available(True)
    out("ready")
    loop = GLib.MainLoop()

    def stop():
        group.set_available(False)  # byebye
        GLib.timeout_add(1500, loop.quit)
        return False

    GLib.timeout_add(int(float(seconds) * 1000), stop)
    loop.run()
    out("done")


def main(argv):
    cmd = argv[1]
    if cmd == "listen":
        listen(float(argv[2]), *argv[3:6])
    elif cmd == "search":
        search(*argv[2:10])
    elif cmd == "flood":
        flood(int(argv[2]), float(argv[3]), argv[4])
    elif cmd == "gssdp-browse":
        gssdp_browse(argv[2], argv[3], argv[4])
    elif cmd == "gssdp-announce":
        gssdp_announce(*argv[2:7])
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main(sys.argv)

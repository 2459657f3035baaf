#!/usr/bin/python3
"""Peer figure for the stack's start: GSSDP from a fresh client and resource
browser to its first M-SEARCH on the wire, measured like the stack's (kernel
arrival time on a loopback listener).

gssdp_search_start.py ROUNDS  -> one JSON line {"latencies_ms": [...]}.
Run inside a private network namespace with multicast on lo."""
import json
import select
import socket
import struct
import sys
import time

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402

SO_TIMESTAMPNS = 35
SCM_TIMESTAMPNS = SO_TIMESTAMPNS


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("", 1900))
    mreq = socket.inet_aton("239.255.255.250") + socket.inet_aton("127.0.0.1")
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    return s


def first_search(s, deadline):
    while time.time() < deadline:
        r, _, _ = select.select([s], [], [], 0.05)
        if not r:
            GLib.MainContext.default().iteration(False)
            continue
        data, anc, _, _ = s.recvmsg(2048, 256)
        if not data.startswith(b"M-SEARCH"):
            continue
        for level, kind, payload in anc:
            if level == socket.SOL_SOCKET and kind == SCM_TIMESTAMPNS:
                sec, nsec = struct.unpack("qq", payload[:16])
                return sec + nsec / 1e9
    return None


def main():
    rounds = int(sys.argv[1])
    s = listener()
    out = []
    for _ in range(rounds):
        t0 = time.time()
        client = GSSDP.Client.new_full("lo", None, 0, GSSDP.UDAVersion.VERSION_1_0)
        browser = GSSDP.ResourceBrowser.new(client, "urn:schemas-upnp-org:device:MediaServer:1")
        browser.set_mx(5)
        browser.set_active(True)
        arrival = first_search(s, t0 + 3)
        if arrival is not None:
            out.append((arrival - t0) * 1000.0)
        browser.set_active(False)
        del browser, client
        time.sleep(0.05)
        while True:  # drain
            r, _, _ = select.select([s], [], [], 0)
            if not r:
                break
            s.recv(2048)
    print(json.dumps({"latencies_ms": out}), flush=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""GSSDP's discovery latency: M-SEARCH (a fresh browser) to the first reply.

gssdp_latency.py ROUNDS IFACE TARGET MX  -> prints one JSON line with the
latencies in milliseconds."""
import json
import sys
import time

import gi
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP

rounds, iface, target, mx = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
client = GSSDP.Client.new_full(iface, None, 0, GSSDP.UDAVersion.VERSION_1_0)
latencies = []
for _ in range(rounds):
    loop = GLib.MainLoop()
    browser = GSSDP.ResourceBrowser.new(client, target)
    browser.set_mx(mx)
    found = []

    def available(_b, usn, _locations):
        if not found:
            found.append(time.monotonic())
            loop.quit()

    browser.connect("resource-available", available)
    timeout = GLib.timeout_add((mx + 2) * 1000, loop.quit)
    start = time.monotonic()
    browser.set_active(True)
    loop.run()
    GLib.source_remove(timeout) if not found else None
    browser.set_active(False)
    if found:
        latencies.append((found[0] - start) * 1000.0)
    time.sleep(0.2)
print(json.dumps({"latencies_ms": latencies}), flush=True)

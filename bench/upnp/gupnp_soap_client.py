#!/usr/bin/python3
"""GUPnP control point for the SOAP benchmark: finds ContentDirectory:1 on lo
and calls Browse(BrowseMetadata of "0") COUNT times, one after the other.
Prints one JSON line {"latencies_us": [...]} (or {"error": ...})."""
import json
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

ARGS = [("ObjectID", "0"), ("BrowseFlag", "BrowseMetadata"), ("Filter", "*"),
        ("StartingIndex", "0"), ("RequestedCount", "0"), ("SortCriteria", "")]


def main():
    count = int(sys.argv[1])
    loop = GLib.MainLoop()
    result = {}
    ctx = GUPnP.Context.new("lo", 0)
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:service:ContentDirectory:1")

    def on_proxy(_cp, proxy):
        if result:
            return
        names = [a[0] for a in ARGS]
        lat = []
        for _ in range(count):
            vals = []
            for _, v in ARGS:
                gv = GObject.Value(GObject.TYPE_STRING)
                gv.set_string(v)
                vals.append(gv)
            t0 = time.perf_counter()
            action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, vals)
            proxy.call_action(action, None)
            action.get_result_list(["Result"], [GObject.TYPE_STRING])
            lat.append(int((time.perf_counter() - t0) * 1e6))
        result["latencies_us"] = lat
        loop.quit()

    cp.connect("service-proxy-available", on_proxy)
    cp.set_active(True)
    GLib.timeout_add_seconds(120, lambda: (result.setdefault("error", "timeout"), loop.quit()))
    loop.run()
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()

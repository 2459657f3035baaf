"""Independent ContentDirectory Searches of a media server (GUPnP through
python3-gi): finds the first MediaServer on lo whose friendlyName holds NAME
("*" any) and, for each CRITERIA, sends one Search of container "0" from index
START for COUNT objects; prints one JSON object per criteria:
{"criteria": C, "total": TotalMatches, "returned": NumberReturned,
 "seconds": S, "result": DIDL-Lite (with --result)}. A fault prints
{"criteria": C, "error": TEXT}; a server not found within 90 s, one line
{"error": "not found", "name": NAME, "seconds": 90}.

  gupnp_search.py NAME [--start N] [--count N] [--repeat N] [--result] [--walk] CRITERIA...

With --walk each criteria is paged through whole (COUNT per Search) and the
line holds "items" (objects read) and "seconds" for the walk.
"""
import json
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
# How long the server may take to be found: on a loaded machine its answers
# and its description come late; a server found at once costs nothing of it.
FIND_SECONDS = 90


def find(name, timeout):
    loop = GLib.MainLoop()
    ctx = GUPnP.Context.new("lo", 0)
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")
    found = {}

    def on_device(_cp, proxy):
        if (name == "*" or name in (proxy.get_friendly_name() or "")) and "device" not in found:
            found["device"] = proxy
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(timeout, loop.quit)
    loop.run()
    return found.get("device"), (ctx, cp)


def search(cds, criteria, start, count):
    act = GUPnP.ServiceProxyAction.new_from_list(
        "Search", ["ContainerID", "SearchCriteria", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"],
        ["0", criteria, "*", str(start), str(count), ""])
    cds.call_action(act, None)
    ok, out = act.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                  [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
    return out


def main():
    args = sys.argv[1:]
    name = args.pop(0)
    start, count, repeat, with_result, walk = 0, 1, 1, False, False
    criteria = []
    while args:
        a = args.pop(0)
        if a == "--start":
            start = int(args.pop(0))
        elif a == "--count":
            count = int(args.pop(0))
        elif a == "--repeat":
            repeat = int(args.pop(0))
        elif a == "--result":
            with_result = True
        elif a == "--walk":
            walk = True
        else:
            criteria.append(a)
    device, keep = find(name, FIND_SECONDS)
    if device is None:
        print(json.dumps({"error": "not found", "name": name, "seconds": FIND_SECONDS}), flush=True)
        return 1
    cds = device.get_service(CDS)
    for c in criteria:
        try:
            t0 = time.time()
            if walk:
                got, total, n = 0, 1, 1
                while got < total and n > 0:
                    result, n, total = search(cds, c, start + got, count)
                    got += n
                print(json.dumps({"criteria": c, "items": got, "seconds": time.time() - t0}), flush=True)
                continue
            for _ in range(repeat):
                result, n, total = search(cds, c, start, count)
            line = {"criteria": c, "total": total, "returned": n,
                    "seconds": (time.time() - t0) / repeat}
            if with_result:
                line["result"] = result
        except GLib.Error as e:
            line = {"criteria": c, "error": e.message}
        except Exception as e:  # noqa: BLE001 - every criteria answers with a line
            line = {"criteria": c, "error": repr(e)}
        print(json.dumps(line), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

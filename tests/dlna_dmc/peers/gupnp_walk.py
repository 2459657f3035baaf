"""An independent Browse walk of a media server (GUPnP through python3-gi):
finds the first MediaServer on lo whose friendlyName holds NAME ("*" any), browses every
container from "0" with BrowseDirectChildren in pages, and prints one JSON
object: {"items": [...item ids...], "browses": N, "seconds": S}. With
--records the object also holds "records": every item and container met, in
walk order, as {"kind": "item"/"container", "id", "parent", "title", "class",
"url" (first res), "refID" (or null)}.

  gupnp_walk.py NAME [TIMEOUT_S] [--res] [--records]

TIMEOUT_S (90 by default) bounds the search for the server; one not found
prints {"error": "not found", "name": NAME, "seconds": TIMEOUT_S}.

With --res the object also holds "res": [{"id","title","url","protocolInfo"}]
for every item (its first res element).
"""
import json
import sys
import time
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"
UPNP = "{urn:schemas-upnp-org:metadata-1-0/upnp/}"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"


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


def record(kind, node):
    res = node.find(DIDL + "res")
    return {"kind": kind, "id": node.get("id"), "parent": node.get("parentID"),
            "title": node.findtext(DC + "title"), "class": node.findtext(UPNP + "class"),
            "url": res.text if res is not None else None, "refID": node.get("refID")}


def walk(cds, res=None, records=None):
    items, browses = [], 0
    queue, seen = ["0"], {"0"}
    while queue:
        cid, start = queue.pop(0), 0
        while True:
            act = GUPnP.ServiceProxyAction.new_from_list(
                "Browse", ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"],
                [cid, "BrowseDirectChildren", "*", str(start), "100", ""])
            cds.call_action(act, None)
            browses += 1
            ok, out = act.get_result_list(["Result", "NumberReturned", "TotalMatches"],
                                          [GObject.TYPE_STRING, GObject.TYPE_UINT, GObject.TYPE_UINT])
            result, n, total = out
            root = ET.fromstring(result)
            if records is not None:
                records.extend(record("item", i) for i in root.findall(DIDL + "item"))
                records.extend(record("container", c) for c in root.findall(DIDL + "container"))
            for c in root.findall(DIDL + "container"):
                if c.get("id") not in seen:
                    seen.add(c.get("id"))
                    queue.append(c.get("id"))
            items.extend(i.get("id") for i in root.findall(DIDL + "item"))
            if res is not None:
                for i in root.findall(DIDL + "item"):
                    r = i.find(DIDL + "res")
                    res.append({"id": i.get("id"), "title": i.findtext("{http://purl.org/dc/elements/1.1/}title"),
                                "url": r.text if r is not None else None,
                                "protocolInfo": r.get("protocolInfo") if r is not None else None})
            start += n
            if n == 0 or start >= total:
                break
    return items, browses


def main():
    args = [a for a in sys.argv[1:] if a not in ("--res", "--records")]
    res = [] if "--res" in sys.argv else None
    records = [] if "--records" in sys.argv else None
    name = args[0]
    # On a loaded machine the server's answers and description come late.
    timeout = int(args[1]) if len(args) > 1 else 90
    device, keep = find(name, timeout)
    if device is None:
        print(json.dumps({"error": "not found", "name": name, "seconds": timeout}), flush=True)
        return 1
    t0 = time.time()
    items, browses = walk(device.get_service(CDS), res, records)
    out = {"items": items, "browses": browses, "seconds": time.time() - t0}
    if res is not None:
        out["res"] = res
    if records is not None:
        out["records"] = records
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())

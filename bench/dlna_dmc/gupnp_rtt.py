"""Round trips of SetVolume and GetPositionInfo from an independent control
point (GUPnP through python3-gi) to the first MediaRenderer on lo. Prints
{"SetVolume": [ms...], "GetPositionInfo": [ms...]}.

  gupnp_rtt.py COUNT
"""
import json
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402


def main():
    count = int(sys.argv[1])
    loop = GLib.MainLoop()
    ctx = GUPnP.Context.new("lo", 0)
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaRenderer:1")
    found = {}

    def on_device(_cp, proxy):
        found.setdefault("device", proxy)
        loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(15, loop.quit)
    loop.run()
    dev = found.get("device")
    if dev is None:
        print(json.dumps({"error": "not found"}))
        return 1
    rcs = dev.get_service("urn:schemas-upnp-org:service:RenderingControl")
    avt = dev.get_service("urn:schemas-upnp-org:service:AVTransport")
    out = {"SetVolume": [], "GetPositionInfo": []}
    for i in range(count):
        act = GUPnP.ServiceProxyAction.new_from_list(
            "SetVolume", ["InstanceID", "Channel", "DesiredVolume"], ["0", "Master", str(10 + i % 50)])
        t = time.perf_counter()
        rcs.call_action(act, None)
        out["SetVolume"].append((time.perf_counter() - t) * 1000)
        act = GUPnP.ServiceProxyAction.new_from_list("GetPositionInfo", ["InstanceID"], ["0"])
        t = time.perf_counter()
        avt.call_action(act, None)
        out["GetPositionInfo"].append((time.perf_counter() - t) * 1000)
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Another control point (GUPnP through python3-gi): finds the first
MediaRenderer on lo and makes it play URI (SetAVTransportURI, then Play).
Prints {"ok": true, "play": "ok" or Play's fault} or {"error": TEXT}.

  gupnp_take_over.py URI
"""
import json
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402

AVT = "urn:schemas-upnp-org:service:AVTransport:1"


def main():
    uri = sys.argv[1]
    loop = GLib.MainLoop()
    ctx = GUPnP.Context.new("lo", 0)
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaRenderer:1")
    found = {}

    def on_device(_cp, proxy):
        if "device" not in found:
            found["device"] = proxy
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    # On a loaded machine the renderer's answers and description come late.
    GLib.timeout_add_seconds(90, loop.quit)
    loop.run()
    if "device" not in found:
        print(json.dumps({"error": "no renderer found within 90 s"}), flush=True)
        return 1
    avt = found["device"].get_service(AVT)

    def call(name, keys, values):
        act = GUPnP.ServiceProxyAction.new_from_list(name, keys, values)
        avt.call_action(act, None)
        act.get_result_list([], [])

    try:
        call("SetAVTransportURI", ["InstanceID", "CurrentURI", "CurrentURIMetaData"], ["0", uri, ""])
    except GLib.Error as e:
        print(json.dumps({"error": e.message}))
        return 1
    # A renderer that was playing goes on with the new URI by itself; one that
    # is still loading answers Play with "Transition not available".
    play = "ok"
    end = time.time() + 60
    while time.time() < end:
        try:
            call("Play", ["InstanceID", "Speed"], ["0", "1"])
            play = "ok"
            break
        except GLib.Error as e:
            play = e.message
            time.sleep(0.25)
    print(json.dumps({"ok": True, "play": play}))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""The peer of the push benchmark (GUPnP through python3-gi): on the first
MediaRenderer on lo, ROUNDS times: SetAVTransportURI URI, Play (retried while
the renderer answers "Transition not available"), then GetTransportInfo and
GetPositionInfo every 0.1 s until PLAYING and until a RelTime above 0; prints
{"playing": [s...], "position": [s...]}, seconds from SetAVTransportURI.

  gupnp_push_timing.py URI ROUNDS
"""
import json
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

AVT = "urn:schemas-upnp-org:service:AVTransport:1"


def main():
    uri, rounds = sys.argv[1], int(sys.argv[2])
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
    avt = found["device"].get_service(AVT)

    def call(name, keys, values, outs=(), types=()):
        act = GUPnP.ServiceProxyAction.new_from_list(name, keys, values)
        avt.call_action(act, None)
        return act.get_result_list(list(outs), list(types))[1]

    playing, position = [], []
    for r in range(rounds):
        call("Stop", ["InstanceID"], ["0"]) if r else None
        t0 = time.time()
        call("SetAVTransportURI", ["InstanceID", "CurrentURI", "CurrentURIMetaData"], ["0", uri + "?r=%d" % r, ""])
        while True:
            try:
                call("Play", ["InstanceID", "Speed"], ["0", "1"])
                break
            except GLib.Error:
                time.sleep(0.05)
        got_state = got_pos = None
        while got_state is None or got_pos is None:
            if time.time() - t0 > 20:
                break
            if got_state is None:
                state = call("GetTransportInfo", ["InstanceID"], ["0"], ["CurrentTransportState"], [GObject.TYPE_STRING])[0]
                if state == "PLAYING":
                    got_state = time.time() - t0
            if got_pos is None:
                rel = call("GetPositionInfo", ["InstanceID"], ["0"], ["RelTime"], [GObject.TYPE_STRING])[0]
                if rel and rel not in ("0:00:00", "00:00:00", "NOT_IMPLEMENTED") and not rel.startswith("0:00:00."):
                    got_pos = time.time() - t0
            time.sleep(0.1)
        playing.append(got_state)
        position.append(got_pos)
    print(json.dumps({"playing": playing, "position": position}))


if __name__ == "__main__":
    main()

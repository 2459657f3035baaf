#!/usr/bin/python3
"""An independent control point (GUPnP through python3-gi) for the engine's tests.

  gupnp_cp.py call SERVICE_TYPE ACTION IN_JSON OUT_JSON [TIMEOUT]
      finds the service on lo, calls ACTION with IN_JSON ([[name, value], ...])
      and prints one JSON line: {"location", "udn", "out": {name: value}} or
      {"error": {"code", "message"}}.
  gupnp_cp.py events SERVICE_TYPE VARIABLE COUNT [TIMEOUT]
      subscribes and prints {"events": [values...]} after COUNT changes of VARIABLE.
  gupnp_cp.py repeat SERVICE_TYPE ACTION IN_JSON COUNT
      calls ACTION COUNT times and prints {"latencies_us": [...]}.
"""
import json
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402


def values(pairs):
    names = [p[0] for p in pairs]
    vals = []
    for _, v in pairs:
        gv = GObject.Value(GObject.TYPE_STRING)
        gv.set_string(str(v))
        vals.append(gv)
    return names, vals


def main():
    mode = sys.argv[1]
    target = sys.argv[2]
    loop = GLib.MainLoop()
    result = {}
    ctx = GUPnP.Context.new("lo", 0)
    cp = GUPnP.ControlPoint.new(ctx, target)
    done = {"flag": False}

    def finish(obj):
        if done["flag"]:
            return
        done["flag"] = True
        result.update(obj)
        loop.quit()

    def call(proxy, action, pairs, out_names):
        names, vals = values(pairs)
        act = GUPnP.ServiceProxyAction.new_from_list(action, names, vals)
        proxy.call_action(act, None)
        ok, out = act.get_result_list(out_names, [GObject.TYPE_STRING] * len(out_names))
        return dict(zip(out_names, out))

    def on_proxy(_cp, proxy):
        if mode == "call":
            action, pairs, out_names = sys.argv[3], json.loads(sys.argv[4]), json.loads(sys.argv[5])
            try:
                out = call(proxy, action, pairs, out_names)
                finish({"location": proxy.get_location(), "udn": proxy.get_udn(), "out": out})
            except GLib.Error as e:
                finish({"error": {"code": e.code, "message": e.message, "domain": e.domain}})
        elif mode == "repeat":
            action, pairs, count = sys.argv[3], json.loads(sys.argv[4]), int(sys.argv[5])
            lat = []
            try:
                for _ in range(count):
                    t0 = time.perf_counter()
                    call(proxy, action, pairs, [])
                    lat.append(int((time.perf_counter() - t0) * 1e6))
                finish({"latencies_us": lat})
            except GLib.Error as e:
                finish({"error": {"code": e.code, "message": e.message}})
        elif mode == "events":
            variable, count = sys.argv[3], int(sys.argv[4])
            seen = []

            def on_notify(_proxy, _var, value):
                seen.append(value.get_string() if hasattr(value, "get_string") else str(value))
                if len(seen) >= count:
                    finish({"events": seen})

            proxy.add_notify(variable, GObject.TYPE_STRING, on_notify)
            proxy.set_subscribed(True)
            print(json.dumps({"subscribed": True}), flush=True)

    seen = {"proxy": False}

    def on_any(_cp, _proxy):
        seen["proxy"] = True

    cp.connect("service-proxy-available", on_any)
    cp.connect("service-proxy-available", on_proxy)
    cp.set_active(True)
    timeout = int(sys.argv[-1]) if sys.argv[-1].isdigit() and mode != "repeat" else 30

    def give_up():
        what = "timeout" if seen["proxy"] else "service not found within %d s" % timeout
        finish({"error": {"code": -1, "message": what}})

    GLib.timeout_add_seconds(timeout, give_up)
    loop.run()
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()

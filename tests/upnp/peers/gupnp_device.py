#!/usr/bin/python3
"""An independent device (GUPnP through python3-gi) for the engine's control-point tests.

Serves the calculator of fixtures/calc_device.xml on lo. Add(A, B) answers Sum
and sets the evented variable Total, which GUPnP sends to subscribers. Prints
one JSON line {"location": URL} when it is up, and runs until SIGTERM or TIMEOUT
seconds (first argument, default 60).
"""
import json
import os
import shutil
import signal
import sys
import tempfile

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")


def main():
    timeout = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    folder = tempfile.mkdtemp(prefix="castora_gupnp_")
    with open(os.path.join(FIXTURES, "calc_device.xml")) as f:
        desc = f.read().replace("00000000000N", "0000000000ff")
    desc = desc.replace("/upnp/service/calc.xml", "/calc.xml")
    with open(os.path.join(folder, "calc_device.xml"), "w") as f:
        f.write(desc)
    shutil.copy(os.path.join(FIXTURES, "calc.xml"), os.path.join(folder, "calc.xml"))

    loop = GLib.MainLoop()
    ctx = GUPnP.Context.new("lo", 0)
    root = GUPnP.RootDevice.new(ctx, "calc_device.xml", folder)
    service = root.get_service("urn:schemas-upnp-org:service:Calculator:1")
    state = {"total": 0}

    def on_add(_service, action):
        values = action.get_values(["A", "B"], [GObject.TYPE_STRING, GObject.TYPE_STRING])
        state["total"] = sum(int(v.get_string() if hasattr(v, "get_string") else v) for v in values)
        sum_value = GObject.Value(GObject.TYPE_INT)
        sum_value.set_int(state["total"])
        action.set_values(["Sum"], [sum_value])
        action.return_success()
        total = GObject.Value(GObject.TYPE_INT)
        total.set_int(state["total"])
        service.notify_value("Total", total)

    service.connect("action-invoked::Add", on_add)
    root.set_available(True)
    print(json.dumps({"location": root.get_location()}), flush=True)

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.timeout_add_seconds(timeout, loop.quit)
    loop.run()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

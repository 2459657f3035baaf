"""Shared by the renderer's peer tests and benchmark: dlnactl as a child,
GUPnP discovery of our renderer, synchronous actions with their UPnP error
code, and GUPnP-AV's own LastChange parser (reached through ctypes, since its
variadic call is not introspectable)."""
import ctypes
import os
import sys
import time

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import line_host  # noqa: E402

MAC = "a0:b1:c2:d3:e4:f5"
RENDERER = "urn:schemas-upnp-org:device:MediaRenderer:1"
AVT = "urn:schemas-upnp-org:service:AVTransport:1"
RCS = "urn:schemas-upnp-org:service:RenderingControl:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
XRC = "urn:schemas-upnp-org:service:X-KXT_RemoteControl:1"


class Host(line_host.Host):
    """dlnactl as a renderer host."""

    def __init__(self, exe, db, option=5):
        super().__init__([exe, "--option", str(option), "--ip", "127.0.0.1", "--mac", MAC, "--db", db,
                          "--log-level", os.environ.get("DLNACTL_LOG", "1")])


def discover(ctx, udn_part, seconds=line_host.PEER_START):
    """The first renderer proxy whose UDN holds udn_part, or None."""
    loop = GLib.MainLoop()
    cp = GUPnP.ControlPoint.new(ctx, RENDERER)
    found = {}

    def on_device(_cp, proxy):
        if udn_part in (proxy.get_udn() or "") and "p" not in found:
            found["p"] = proxy
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    return found.get("p"), cp


def call(service, name, args=(), outs=()):
    """(0, [outputs]) on success, (UPnP error code, message) on a fault."""
    act = GUPnP.ServiceProxyAction.new_from_list(name, [a for a, _ in args],
                                                 [v for _, v in args])
    try:
        service.call_action(act, None)
        ok, values = act.get_result_list(list(outs), [GObject.TYPE_STRING] * len(outs))
        return 0, values
    except GLib.Error as e:
        return e.code, e.message


def run_for(seconds):
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def run_until(pred, seconds):
    end = time.time() + seconds
    while not pred() and time.time() < end:
        run_for(0.02)
    return pred()


_av = ctypes.CDLL("libgupnp-av-1.0.so.3")
_av.gupnp_last_change_parser_new.restype = ctypes.c_void_p
_av.gupnp_last_change_parser_parse_last_change.restype = ctypes.c_int
_parser = _av.gupnp_last_change_parser_new()
G_TYPE_STRING = 64


def parse_last_change(xml, names):
    """Values of the named variables of instance 0 as GUPnP-AV reads them
    (None for a variable it does not find); None when it refuses the text."""
    outs = [ctypes.c_char_p() for _ in names]
    args = []
    for name, out in zip(names, outs):
        args += [ctypes.c_char_p(name.encode()), ctypes.c_size_t(G_TYPE_STRING), ctypes.byref(out)]
    err = ctypes.c_void_p()
    ok = _av.gupnp_last_change_parser_parse_last_change(
        ctypes.c_void_p(_parser), ctypes.c_uint(0), ctypes.c_char_p(xml.encode()),
        ctypes.byref(err), *args, ctypes.c_void_p(None))
    if not ok:
        return None
    return {n: (o.value.decode() if o.value is not None else None) for n, o in zip(names, outs)}


class LastChangeLog:
    """Every LastChange a subscribed service proxy receives, with its arrival time."""

    def __init__(self, service):
        self.events = []
        self.lost = []
        service.add_notify("LastChange", GObject.TYPE_STRING, self._on)
        service.connect("subscription-lost", lambda _p, err: self.lost.append(err.message))
        service.set_subscribed(True)

    def _on(self, _proxy, _var, value):
        self.events.append((time.monotonic(),
                            value if isinstance(value, str) else value.get_string()))

    def wait_for(self, names, pred, seconds=20, start=0):
        """The first parsed event from index start on that satisfies pred."""
        hit = {}

        def seen():
            for _, xml in self.events[start:]:
                vals = parse_last_change(xml, names)
                if vals is not None and pred(vals):
                    hit["v"] = vals
                    return True
            return False

        # What is awaited must come: the limit only turns a hang into a failure.
        run_until(seen, max(seconds, 120))
        return hit.get("v")

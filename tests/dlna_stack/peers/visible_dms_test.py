#!/usr/bin/python3
"""A visible media server (dlnactl --option 2) seen by an independent control
point (GUPnP through python3-gi) on lo: discovery, description, GetProtocolInfo,
the initial ContentDirectory event and one event for two share toggles.

  visible_dms_test.py DLNACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import os
import re
import sys
import tempfile
import time
import urllib.request

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import line_host  # noqa: E402

MAC = "a0:b1:c2:d3:e4:f5"
NAME = "Castora Test Server"
MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
UDN_RE = re.compile(r"^uuid:[0-9a-f]{8}-2222-[0-9a-f]{4}-[0-9a-f]{4}-a0b1c2d3e4f5$")

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)


def start_host(exe, db):
    return line_host.Host([exe, "--option", "2", "--ip", "127.0.0.1", "--mac", MAC, "--db", db,
                              "--name", NAME, "--product-type", "1", "--log-level", os.environ.get("DLNACTL_LOG", "1")])


def main():
    # The host's folder goes when the test ends, however it ends.
    with tempfile.TemporaryDirectory(prefix="dlnactl-", ignore_cleanup_errors=True) as db:
        return run(sys.argv[1], db)


def run(exe, db):
    host = start_host(exe, db)
    ready = host.wait(lambda o: o.get("event") in ("ready", "error"))
    check(ready is not None and ready.get("event") == "ready", "dlnactl ready: %r" % ready)
    if failures:
        return 1
    check(ready["modules"] == 5 and ready["dms_visible"] == 1, "option 2 runs a visible server")

    loop = GLib.MainLoop()
    ctx = GUPnP.Context.new("lo", 0)
    cp = GUPnP.ControlPoint.new(ctx, MEDIA_SERVER)
    state = {"device": None, "events": []}

    def on_device(_cp, proxy):
        if "-2222-" in (proxy.get_udn() or "") and state["device"] is None:
            state["device"] = proxy
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    timed_out = []
    source = GLib.timeout_add_seconds(line_host.PEER_START, lambda: timed_out.append(loop.quit()))
    loop.run()
    # A time-out left pending would quit a later wait early.
    if not timed_out:
        GLib.source_remove(source)
    device = state["device"]
    check(device is not None, "GUPnP discovers the media server (within %d s)" % line_host.PEER_START)
    if device is None:
        host.send("quit")
        return 1

    check(UDN_RE.match(device.get_udn() or "") is not None, "UDN form: %s" % device.get_udn())
    check(device.get_friendly_name() == NAME, "friendlyName: %s" % device.get_friendly_name())
    desc = urllib.request.urlopen(device.get_location(), timeout=20).read().decode()
    check("<productType>phone</productType>" in desc, "productType phone in the description")
    check("URLBase" not in desc, "no URLBase")

    base = device.get_location().rsplit("/", 1)[0]
    cms_scpd = urllib.request.urlopen(base + "/upnp/service/cms.xml", timeout=20)
    check("text/xml" in cms_scpd.headers.get("Content-Type", ""), "cms.xml content type")
    check(b"GetCurrentConnectionInfo" in cms_scpd.read(), "cms.xml lists its actions")
    cds_scpd = urllib.request.urlopen(base + "/upnp/service/cds.xml", timeout=20).read()
    check(b"QueryChannelUsability" in cds_scpd and b"Usabiltiy" in cds_scpd, "cds.xml")
    try:
        urllib.request.urlopen(base + "/upnp/service/srs.xml", timeout=20)
        check(False, "srs.xml must answer 404")
    except urllib.error.HTTPError as e:
        check(e.code == 404, "srs.xml answers %d" % e.code)

    cms = device.get_service(CMS)
    check(cms is not None, "ConnectionManager in the description")
    act = GUPnP.ServiceProxyAction.new_from_list("GetProtocolInfo", [], [])
    cms.call_action(act, None)
    ok, out = act.get_result_list(["Source", "Sink"], [GObject.TYPE_STRING] * 2)
    check(ok and out[0].startswith("http-get:*:video/x-ms-asf:DLNA.ORG_PN=VC1_ASF_AP_L1_WMA,"),
          "GetProtocolInfo Source: %r" % (out[:1],))
    check(ok and len(out[0].split(",")) == 52, "52 protocolInfo entries")
    check(ok and not out[1], "GetProtocolInfo Sink empty")

    cds = device.get_service(CDS)

    def on_notify(_proxy, _var, value):
        state["events"].append(value if isinstance(value, str) else value.get_string())

    cds.add_notify("SystemUpdateID", GObject.TYPE_STRING, on_notify)
    cds.connect("subscription-lost",
                lambda _p, err: failures.append("subscription lost: %s" % err.message))
    cds.set_subscribed(True)

    def run_for(seconds):
        GLib.timeout_add(int(seconds * 1000), loop.quit)
        loop.run()

    def wait_events(count, seconds):
        end = time.time() + seconds
        while len(state["events"]) < count and time.time() < end:
            run_for(0.1)

    # The subscription is in place once its initial event has come; on a busy
    # machine the subscription itself can take a while.
    wait_events(1, 30)
    check(state["events"] == ["0"], "initial event SystemUpdateID 0: %r" % state["events"])
    # Two toggles well inside one 500 ms period give one event with the latest value.
    host.send("share 0")
    host.send("share 1")
    wait_events(2, 30)
    # A bounded observation, not a timing claim: three periods pass without a
    # change, so no event may come (the in-process event test checks the same
    # period by period).
    run_for(1.5)
    check(state["events"] == ["0", "2"], "one event for two toggles: %r" % state["events"])

    host.send("quit")
    check(host.wait(lambda o: o.get("cmd") == "quit") is not None, "quit answered")
    check(host.proc.wait(timeout=15) == 0, "dlnactl exits 0")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Renderer benchmark, from one GUPnP control point on lo, against our
renderer (dlnactl --option 5) and rygel's playbin renderer in the same run:

- SetAVTransportURI + Play round trip, p50 and p99 over ROUNDS rounds (rygel
  answers most Plays that follow a new URI while it plays with 701, its
  transport still TRANSITIONING: those rounds are counted as faulted);
- LastChange latency: from sending Play (after Stop and a quiet moment) to the
  PLAYING LastChange reaching the control point, p50 and p99.

  dmr_bench.py DLNACTL      (inside scripts/netns-run.sh)
"""
import io
import warnings
import os
import subprocess
import sys
import tempfile
import threading
import time
import wave
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "../../tests/dlna_dmr/peers"))
from dmr_support import (AVT, GLib, GUPnP, Host, LastChangeLog, call, discover,  # noqa: E402
                         run_for)

warnings.simplefilter("ignore", DeprecationWarning)
ROUNDS = int(os.environ.get("DLNA_DMR_BENCH_ROUNDS", "200"))
LATENCY_ROUNDS = max(10, ROUNDS // 5)


def media_server(folder):
    """A one-second WAV over HTTP on lo (rygel checks the URI it is given)."""
    buf = io.BytesIO()
    with wave.open(buf, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\0\0" * 8000)
    with open(os.path.join(folder, "tone.wav"), "wb") as f:
        f.write(buf.getvalue())

    class Quiet(SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=folder, **k)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d/tone.wav" % server.server_address[1]


def start_rygel(folder):
    # rygel ignores -c: its configuration is the user file under XDG_CONFIG_HOME.
    os.makedirs(os.path.join(folder, "cfg"), exist_ok=True)
    conf = os.path.join(folder, "cfg", "rygel.conf")
    with open(conf, "w") as f:
        f.write("[general]\ninterface=lo\nport=0\nupnp-enabled=true\nenable-transcoding=false\n"
                "log-level=*:1\n\n[Playbin]\nenabled=true\ntitle=BenchRygel\n"
                "audio-sink=fakesink sync=true\nvideo-sink=fakesink sync=true\n\n[MediaExport]\nenabled=false\n\n"
                "[External]\nenabled=false\n\n[MPRIS]\nenabled=false\n\n[Tracker]\nenabled=false\n\n"
                "[Tracker3]\nenabled=false\n\n[LMS]\nenabled=false\n")
    env = dict(os.environ, HOME=folder, XDG_CACHE_HOME=folder + "/cache",
               XDG_CONFIG_HOME=folder + "/cfg", XDG_DATA_HOME=folder + "/data",
               GST_REGISTRY=folder + "/gst-registry.bin")
    return subprocess.Popen(["rygel"], env=env, stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(folder, "rygel.log"), "w"))


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))] * 1000.0


def round_trips(avt, uri):
    """Times of the rounds whose two actions both succeeded, and the count of
    faulted rounds (timed all the same: a fault is an answer too)."""
    times, faults = [], 0
    for _ in range(ROUNDS):
        # Each round starts from a settled transport (untimed).
        run_for(0.05)
        t0 = time.perf_counter()
        rc1, _ = call(avt, "SetAVTransportURI",
                      [("InstanceID", "0"), ("CurrentURI", uri), ("CurrentURIMetaData", "")])
        rc2, _ = call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
        times.append(time.perf_counter() - t0)
        faults += 1 if (rc1 or rc2) else 0
        if (rc1 or rc2) and faults <= 2:
            print("  fault: %r %r" % (rc1, rc2), file=sys.stderr)
    return times, faults


def lastchange_latency(avt, log):
    lat = []
    for _ in range(LATENCY_ROUNDS):
        call(avt, "Stop", [("InstanceID", "0")])
        run_for(0.4)  # quiet: the next change is the first after an idle tick
        n = len(log.events)
        t0 = time.monotonic()
        call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
        got = log.wait_for(["TransportState"], lambda v: v["TransportState"] == "PLAYING",
                           seconds=5, start=n)
        if got is None:
            return None
        # The arrival time of the first matching event after t0.
        for when, xml in log.events[n:]:
            if "PLAYING" in xml:
                lat.append(when - t0)
                break
    return lat


def report(name, rt, lat):
    if rt:
        times, faults = rt
        print("%-10s SetAVTransportURI+Play round trip: p50 %.2f ms  p99 %.2f ms  (%d rounds, %d faulted)"
              % (name, pct(times, 50), pct(times, 99), len(times), faults))
    else:
        print("%-10s round trip: not measured" % name)
    if lat:
        print("%-10s LastChange latency after Play:      p50 %.2f ms  p99 %.2f ms  (%d rounds)"
              % (name, pct(lat, 50), pct(lat, 99), len(lat)))
    else:
        print("%-10s LastChange latency: not measured" % name)


def main():
    folder = tempfile.mkdtemp(prefix="dmr-bench-")
    uri = media_server(folder)
    os.makedirs(os.path.join(folder, "db"), exist_ok=True)
    host = Host(sys.argv[1], os.path.join(folder, "db"), option=5)
    if host.wait(lambda o: o.get("event") in ("ready", "error")) is None:
        print("dlnactl did not start", file=sys.stderr)
        return 1
    rygel = start_rygel(folder)
    ctx = GUPnP.Context.new("lo", 0)
    ours, _cp1 = discover(ctx, "-1111-")
    theirs = None
    cp2 = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaRenderer:1")
    found = {}
    loop = GLib.MainLoop()

    def on_device(_cp, proxy):
        # rygel is the only other renderer in this namespace.
        if "-1111-" not in (proxy.get_udn() or "") and "p" not in found:
            found["p"] = proxy
            loop.quit()

    cp2.connect("device-proxy-available", on_device)
    cp2.set_active(True)
    GLib.timeout_add_seconds(20, loop.quit)
    loop.run()
    theirs = found.get("p")
    results = []
    for name, dev in (("castora", ours), ("rygel", theirs)):
        if dev is None:
            print("%s: renderer not found" % name, file=sys.stderr)
            results.append((name, None, None))
            continue
        avt = dev.get_service(AVT)
        log = LastChangeLog(avt)
        run_for(0.5)
        rt = round_trips(avt, uri)
        lat = lastchange_latency(avt, log)
        results.append((name, rt, lat))
    print("renderer benchmark, GUPnP control point on lo")
    for r in results:
        report(*r)
    rygel.terminate()
    rygel.wait(timeout=10)
    host.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())

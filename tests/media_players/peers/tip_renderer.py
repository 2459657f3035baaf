#!/usr/bin/python3
"""A renderer (GUPnP through python3-gi) for the player windows' push tests.

MediaRenderer:1 named NAME (argument 1) with AVTransport, RenderingControl and
ConnectionManager on lo, for TIMEOUT seconds (argument 2). SetAVTransportURI
keeps the URI, reads the protocolInfo of its DIDL-Lite and stops what played.
Play of a URI that ends with one of the REFUSED suffixes (arguments 3 on, in
any case) answers 701 and the renderer stays STOPPED, as a television that
cannot play the item; any other URI is fetched over HTTP, every byte hashed, and only then
reported PLAYING. One JSON line per event on standard output.
"""
import hashlib
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import urllib.request
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

# The services and their descriptions are the push tests' renderer's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dlna_push", "peers"))
from gupnp_renderer import DIDL, SERVICES, emit, scpd  # noqa: E402


def description(name):
    services = "".join(
        "<service><serviceType>urn:schemas-upnp-org:service:%s:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:%s</serviceId><SCPDURL>/%s</SCPDURL>"
        "<controlURL>/control/%s</controlURL><eventSubURL>/event/%s</eventSubURL></service>"
        % (kind, kind, f, kind, kind) for f, (kind, _) in SERVICES.items())
    return ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
            "<friendlyName>%s</friendlyName><manufacturer>Test</manufacturer>"
            "<modelName>py</modelName><UDN>uuid:7e57c0de-0000-4000-8000-0000000071b5</UDN>"
            "<serviceList>%s</serviceList></device></root>" % (name, services))


def main():
    name = sys.argv[1] if len(sys.argv) > 1 else "Tip Test Renderer"
    timeout = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    refused = tuple(a.lower() for a in sys.argv[3:])
    folder = tempfile.mkdtemp(prefix="castora_tip_renderer_")
    with open(os.path.join(folder, "renderer.xml"), "w") as f:
        f.write(description(name))
    for file, (_, actions) in SERVICES.items():
        with open(os.path.join(folder, file), "w") as f:
            f.write(scpd(actions))

    loop = GLib.MainLoop()
    ctx = GUPnP.Context.new("lo", 0)
    root = GUPnP.RootDevice.new(ctx, "renderer.xml", folder)
    state = {"uri": "", "meta": "", "state": "NO_MEDIA_PRESENT", "fetch": 0}
    lock = threading.Lock()

    def strings(action, names):
        values = action.get_values(names, [GObject.TYPE_STRING] * len(names))
        return [v.get_string() if hasattr(v, "get_string") else v for v in values]

    def answer(action, pairs):
        names, values = [], []
        for k, v in pairs:
            g = GObject.Value(GObject.TYPE_STRING)
            g.set_string(str(v))
            names.append(k)
            values.append(g)
        action.set_values(names, values)
        action.return_success()

    def fetch(uri, generation):
        digest, size = hashlib.sha256(), 0
        try:
            req = urllib.request.Request(uri, headers={"getcontentFeatures.dlna.org": "1"})
            with urllib.request.urlopen(req, timeout=60) as resp:
                content_type = resp.headers.get("Content-Type", "")
                while True:
                    chunk = resp.read(65536)
                    if not chunk:
                        break
                    digest.update(chunk)
                    size += len(chunk)
        except Exception as e:  # reported, the state stays TRANSITIONING
            emit(event="fetch_failed", uri=uri, error=str(e))
            return
        emit(event="fetched", uri=uri, sha256=digest.hexdigest(), bytes=size, content_type=content_type)
        with lock:
            if state["fetch"] == generation:
                state["state"] = "PLAYING"

    def set_uri(_s, action):
        _, uri, meta = strings(action, ["InstanceID", "CurrentURI", "CurrentURIMetaData"])
        protocol = ""
        try:
            res = ET.fromstring(meta).find(DIDL + "item/" + DIDL + "res")
            protocol = res.get("protocolInfo", "") if res is not None else ""
        except ET.ParseError:
            pass
        emit(event="set_uri", uri=uri, protocolInfo=protocol)
        with lock:
            state["fetch"] += 1
            state.update(uri=uri, meta=meta, state="STOPPED")
        answer(action, [])

    def play(_s, action):
        with lock:
            uri = state["uri"]
            if uri.lower().endswith(refused):
                emit(event="play_refused", uri=uri)
                action.return_error(701, "Transition not available")
                return
            state["fetch"] += 1
            generation = state["fetch"]
            state["state"] = "TRANSITIONING"
        emit(event="play", uri=uri)
        threading.Thread(target=fetch, args=(uri, generation), daemon=True).start()
        answer(action, [])

    def stop(_s, action):
        with lock:
            state["fetch"] += 1
            state["state"] = "STOPPED"
        emit(event="stop")
        answer(action, [])

    def transport(_s, action):
        with lock:
            current = state["state"]
        answer(action, [("CurrentTransportState", current), ("CurrentTransportStatus", "OK"),
                        ("CurrentSpeed", "1")])

    def position(_s, action):
        with lock:
            uri, meta = state["uri"], state["meta"]
        answer(action, [("Track", 1), ("TrackDuration", "0:00:00"), ("TrackMetaData", meta),
                        ("TrackURI", uri), ("RelTime", "0:00:00"), ("AbsTime", "0:00:00"),
                        ("RelCount", 0), ("AbsCount", 0)])

    avt = root.get_service("urn:schemas-upnp-org:service:AVTransport:1")
    rcs = root.get_service("urn:schemas-upnp-org:service:RenderingControl:1")
    cms = root.get_service("urn:schemas-upnp-org:service:ConnectionManager:1")
    avt.connect("action-invoked::SetAVTransportURI", set_uri)
    avt.connect("action-invoked::SetNextAVTransportURI", lambda _s, a: answer(a, []))
    avt.connect("action-invoked::Play", play)
    avt.connect("action-invoked::Stop", stop)
    avt.connect("action-invoked::Pause", lambda _s, a: answer(a, []))
    avt.connect("action-invoked::Seek", lambda _s, a: answer(a, []))
    avt.connect("action-invoked::GetTransportInfo", transport)
    avt.connect("action-invoked::GetPositionInfo", position)
    rcs.connect("action-invoked::GetVolume", lambda _s, a: answer(a, [("CurrentVolume", 50)]))
    rcs.connect("action-invoked::SetVolume", lambda _s, a: answer(a, []))
    rcs.connect("action-invoked::GetMute", lambda _s, a: answer(a, [("CurrentMute", 0)]))
    rcs.connect("action-invoked::SetMute", lambda _s, a: answer(a, []))
    cms.connect("action-invoked::GetProtocolInfo",
                lambda _s, a: answer(a, [("Source", ""), ("Sink", "http-get:*:*:*")]))
    cms.connect("action-invoked::GetCurrentConnectionIDs",
                lambda _s, a: answer(a, [("ConnectionIDs", "0")]))
    root.set_available(True)
    emit(event="ready", location=root.get_location())

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.timeout_add_seconds(timeout, loop.quit)
    loop.run()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

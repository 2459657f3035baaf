#!/usr/bin/python3
"""An independent renderer (GUPnP through python3-gi) for the push tests.

MediaRenderer:1 with AVTransport, RenderingControl and ConnectionManager on lo.
SetAVTransportURI keeps the URI and reads its DIDL-Lite; Play fetches the URI
over HTTP (asking for the DLNA content features, as televisions do), hashes
every byte it receives and only then reports PLAYING. One JSON line per event
on standard output. Runs until SIGTERM or TIMEOUT seconds (argument 1).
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

DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"

SERVICES = {
    "avt.xml": ("AVTransport", {
        "SetAVTransportURI": ["InstanceID", "CurrentURI", "CurrentURIMetaData"],
        "SetNextAVTransportURI": ["InstanceID", "NextURI", "NextURIMetaData"],
        "Play": ["InstanceID", "Speed"], "Stop": ["InstanceID"], "Pause": ["InstanceID"],
        "Seek": ["InstanceID", "Unit", "Target"],
        "GetTransportInfo": ["InstanceID", "!CurrentTransportState", "!CurrentTransportStatus",
                             "!CurrentSpeed"],
        "GetPositionInfo": ["InstanceID", "!Track", "!TrackDuration", "!TrackMetaData",
                            "!TrackURI", "!RelTime", "!AbsTime", "!RelCount", "!AbsCount"],
    }),
    "rcs.xml": ("RenderingControl", {
        "GetVolume": ["InstanceID", "Channel", "!CurrentVolume"],
        "SetVolume": ["InstanceID", "Channel", "DesiredVolume"],
        "GetMute": ["InstanceID", "Channel", "!CurrentMute"],
        "SetMute": ["InstanceID", "Channel", "DesiredMute"],
    }),
    "cms.xml": ("ConnectionManager", {
        "GetProtocolInfo": ["!Source", "!Sink"],
        "GetCurrentConnectionIDs": ["!ConnectionIDs"],
    }),
}


def scpd(actions):
    names = set()
    out = ['<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">'
           "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>"]
    for action, args in actions.items():
        out.append("<action><name>%s</name><argumentList>" % action)
        for a in args:
            name = a.lstrip("!")
            names.add(name)
            out.append("<argument><name>%s</name><direction>%s</direction>"
                       "<relatedStateVariable>A_%s</relatedStateVariable></argument>"
                       % (name, "out" if a.startswith("!") else "in", name))
        out.append("</argumentList></action>")
    out.append("</actionList><serviceStateTable>")
    for name in sorted(names):
        out.append('<stateVariable sendEvents="no"><name>A_%s</name>'
                   "<dataType>string</dataType></stateVariable>" % name)
    out.append('<stateVariable sendEvents="yes"><name>LastChange</name>'
               "<dataType>string</dataType></stateVariable></serviceStateTable></scpd>")
    return "".join(out)


def description(name="Push Test Renderer", udn="uuid:7e57c0de-0000-4000-8000-00000000abcd"):
    services = "".join(
        "<service><serviceType>urn:schemas-upnp-org:service:%s:1</serviceType>"
        "<serviceId>urn:upnp-org:serviceId:%s</serviceId><SCPDURL>/%s</SCPDURL>"
        "<controlURL>/control/%s</controlURL><eventSubURL>/event/%s</eventSubURL></service>"
        % (kind, kind, f, kind, kind) for f, (kind, _) in SERVICES.items())
    return ('<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion><device>"
            "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
            "<friendlyName>%s</friendlyName><manufacturer>Test</manufacturer>"
            "<modelName>py</modelName><UDN>%s</UDN>"
            "<serviceList>%s</serviceList></device></root>" % (name, udn, services))


def emit(**kw):
    print(json.dumps(kw), flush=True)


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


def fetch_for_play(uri, generation, state, lock, timeout, headers):
    """Fetches `uri` as a television does (asking for the DLNA content features),
    hashes every byte and reports it with the answer's `headers` (event key:
    header name); PLAYING then, unless another play or stop came meanwhile."""
    digest, size, seen = hashlib.sha256(), 0, {}
    try:
        req = urllib.request.Request(uri, headers={"getcontentFeatures.dlna.org": "1"})
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            seen = {key: resp.headers.get(name, "") for key, name in headers.items()}
            while True:
                chunk = resp.read(65536)
                if not chunk:
                    break
                digest.update(chunk)
                size += len(chunk)
    except Exception as e:  # reported, the state stays TRANSITIONING
        emit(event="fetch_failed", uri=uri, error=str(e))
        return
    emit(event="fetched", uri=uri, sha256=digest.hexdigest(), bytes=size, **seen)
    with lock:
        if state["fetch"] == generation:
            state["state"] = "PLAYING"


def new_root(description_xml, prefix):
    """The description and service files in a new folder, and a root device on lo serving them."""
    folder = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(folder, "renderer.xml"), "w") as f:
        f.write(description_xml)
    for file, (_, actions) in SERVICES.items():
        with open(os.path.join(folder, file), "w") as f:
            f.write(scpd(actions))
    ctx = GUPnP.Context.new("lo", 0)
    return folder, ctx, GUPnP.RootDevice.new(ctx, "renderer.xml", folder)


def serve(root, folder, timeout, state, lock, handlers):
    """Answers every action (`handlers` by name, the rest as an idle renderer
    would, the transport state and URI read from `state`) until SIGTERM or
    `timeout` seconds."""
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

    replies = {
        "GetTransportInfo": transport,
        "GetPositionInfo": position,
        "GetVolume": lambda _s, a: answer(a, [("CurrentVolume", 50)]),
        "GetMute": lambda _s, a: answer(a, [("CurrentMute", 0)]),
        "GetProtocolInfo": lambda _s, a: answer(a, [("Source", ""), ("Sink", "http-get:*:*:*")]),
        "GetCurrentConnectionIDs": lambda _s, a: answer(a, [("ConnectionIDs", "0")]),
    }
    replies.update(handlers)
    services = []  # a service object dropped stops answering its actions and subscriptions
    for _, (kind, actions) in SERVICES.items():
        service = root.get_service("urn:schemas-upnp-org:service:%s:1" % kind)
        for name in actions:
            service.connect("action-invoked::" + name, replies.get(name, lambda _s, a: answer(a, [])))
        services.append(service)
    root.set_available(True)
    emit(event="ready", location=root.get_location())

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.timeout_add_seconds(timeout, loop.quit)
    loop.run()
    shutil.rmtree(folder, ignore_errors=True)


def main():
    timeout = int(sys.argv[1]) if len(sys.argv) > 1 else 120
    folder, _ctx, root = new_root(description(), "castora_renderer_")
    state = {"uri": "", "meta": "", "state": "NO_MEDIA_PRESENT", "fetch": 0}
    lock = threading.Lock()

    def set_uri(_s, action):
        _, uri, meta = strings(action, ["InstanceID", "CurrentURI", "CurrentURIMetaData"])
        info = {"event": "set_uri", "uri": uri}
        try:
            items = ET.fromstring(meta).findall(DIDL + "item")
            info.update(items=len(items))
            if items:
                info.update(parentID=items[0].get("parentID"), restricted=items[0].get("restricted"),
                            title=items[0].findtext(DC + "title"),
                            res=items[0].findtext(DIDL + "res"))
        except ET.ParseError as e:
            info.update(parse_error=str(e))
        emit(**info)
        with lock:
            state.update(uri=uri, meta=meta, state="STOPPED")
        answer(action, [])

    def set_next(_s, action):
        _, uri, _meta = strings(action, ["InstanceID", "NextURI", "NextURIMetaData"])
        emit(event="set_next_uri", uri=uri)
        answer(action, [])

    def play(_s, action):
        with lock:
            state["fetch"] += 1
            generation, uri = state["fetch"], state["uri"]
            state["state"] = "TRANSITIONING"
        threading.Thread(target=fetch_for_play, args=(uri, generation, state, lock, 30,
                                                      {"features": "contentFeatures.dlna.org"}),
                         daemon=True).start()
        answer(action, [])

    def stop(_s, action):
        with lock:
            state["fetch"] += 1
            state["state"] = "STOPPED"
        answer(action, [])

    serve(root, folder, timeout, state, lock,
          {"SetAVTransportURI": set_uri, "SetNextAVTransportURI": set_next, "Play": play, "Stop": stop})


if __name__ == "__main__":
    main()

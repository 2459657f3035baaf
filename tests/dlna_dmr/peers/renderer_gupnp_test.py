#!/usr/bin/python3
"""Our renderer (dlnactl --option 5) driven by an independent control point
(GUPnP through python3-gi) on lo: description and service descriptions,
subscriptions with their initial events, the transport and rendering actions
with their LastChange events read by GUPnP-AV's own parser, refusals by the
host, faults for bad input, the ConnectionManager and the remote key; then
198 plain subscribers and one that never answers while a GUPnP subscriber
keeps receiving its events.

  renderer_gupnp_test.py DLNACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import os
import re
import time
import warnings
import socket
import sys
import tempfile
import threading
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlparse

from dmr_support import (AVT, CMS, RCS, XRC, GLib, GUPnP, Host, LastChangeLog, call,
                         discover, run_for, run_until)

failures = []
warnings.simplefilter("ignore", DeprecationWarning)


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)


URI = "http://127.0.0.1:9/media/song.mp3?id=7&sig=a\"b"
META = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/" '
        'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
        '<item id="1" parentID="0" restricted="1"><dc:title>Rock &amp; Roll \'live\'</dc:title>'
        '<upnp:class>object.item.audioItem.musicTrack</upnp:class>'
        '<res protocolInfo="http-get:*:audio/mpeg:*">' + URI.replace("&", "&amp;").replace('"', "&quot;") +
        '</res></item></DIDL-Lite>')
AVT_VARS = ["TransportState", "AVTransportURI", "AVTransportURIMetaData", "CurrentTrackURI",
            "CurrentTrackMetaData", "NumberOfTracks", "CurrentPlayMode", "TransportPlaySpeed"]
RCS_VARS = ["Mute", "Volume", "VolumeDB", "PresetNameList", "A_ARG_TYPE_PresetName"]


def descriptions(device):
    desc = urllib.request.urlopen(device.get_location(), timeout=5).read().decode()
    check("urn:schemas-upnp-org:device:MediaRenderer:1" in desc, "MediaRenderer:1 description")
    for st in (CMS, AVT, RCS, XRC):
        check(device.get_service(st) is not None, "service %s in the description" % st)
    check("<dlna:X_DLNADOC" in desc and "DMR-1.50" in desc, "X_DLNADOC DMR-1.50")
    base = device.get_location().rsplit("/", 1)[0]
    for path, word in (("cms.xml", b"GetCurrentConnectionInfo"), ("avt.xml", b"SetAVTransportURI"),
                       ("rcs.xml", b"SetVolume"), ("RemoteControlSCPD.xml", b"RemoteKey")):
        body = urllib.request.urlopen(base + "/upnp/service/" + path, timeout=5).read()
        check(word in body, "%s served" % path)


def transport(host, avt, rcs, cms, avt_log, rcs_log):
    first = avt_log.wait_for(AVT_VARS, lambda v: True)
    check(first is not None and first["TransportState"] == "NO_MEDIA_PRESENT" and first["CurrentTrackURI"] == "" and
          first["NumberOfTracks"] == "0" and first["CurrentPlayMode"] == "NORMAL" and
          first["TransportPlaySpeed"] == "1", "initial AVTransport event: %r" % first)
    rfirst = rcs_log.wait_for(RCS_VARS, lambda v: True)
    check(not avt_log.lost and not rcs_log.lost, "subscriptions kept: %r %r" % (avt_log.lost, rcs_log.lost))
    check(rfirst == {"Mute": "0", "Volume": "0", "VolumeDB": "0",
                     "PresetNameList": "FactoryDefaults,InstallationDefaults",
                     "A_ARG_TYPE_PresetName": "InstallationDefaults"},
          "initial RenderingControl event: %r" % rfirst)

    # A URI with "&" and a quote, DIDL-Lite with entities: the host gets both
    # intact, LastChange carries them back intact.
    mark, n = host.mark(), len(avt_log.events)
    rc, _ = call(avt, "SetAVTransportURI",
                 [("InstanceID", "0"), ("CurrentURI", URI), ("CurrentURIMetaData", META)])
    check(rc == 0, "SetAVTransportURI accepted: %r" % rc)
    line = host.wait(lambda o: o.get("call") == "set_uri", since=mark)
    check(line is not None and line["uri"] == URI and line["metadata"] == META,
          "host slot gets URI and metadata intact: %r" % line)
    ev = avt_log.wait_for(AVT_VARS, lambda v: v["TransportState"] == "STOPPED", start=n)
    # The one track's URI is the transport's: a change carries it once.
    check(ev is not None and ev["AVTransportURI"] == URI and ev["CurrentTrackURI"] is None and
          ev["AVTransportURIMetaData"] == META and ev["CurrentTrackMetaData"] == META and
          ev["NumberOfTracks"] == "1", "LastChange after SetAVTransportURI: %r" % ev)

    steps = [("Play", [("Speed", "1")], "play", "PLAYING"),
             ("Pause", [], "pause", "PAUSED_PLAYBACK"),
             ("Play", [("Speed", "1")], "play", "PLAYING"),
             ("Stop", [], "stop", "STOPPED")]
    for action, args, slot, state in steps:
        mark, n = host.mark(), len(avt_log.events)
        rc, _ = call(avt, action, [("InstanceID", "0")] + args)
        check(rc == 0, "%s accepted: %r" % (action, rc))
        check(host.wait(lambda o: o.get("call") == slot, since=mark) is not None,
              "%s reaches the host" % action)
        ev = avt_log.wait_for(["TransportState"], lambda v: v["TransportState"] == state, start=n)
        check(ev is not None, "LastChange %s after %s" % (state, action))
        rc, out = call(avt, "GetTransportInfo", [("InstanceID", "0")],
                       ["CurrentTransportState", "CurrentTransportStatus", "CurrentSpeed"])
        check(rc == 0 and out == [state, "OK", "1"], "GetTransportInfo after %s: %r" % (action, out))

    mark = host.mark()
    rc, _ = call(avt, "Seek", [("InstanceID", "0"), ("Unit", "REL_TIME"), ("Target", "00:01:00")])
    line = host.wait(lambda o: o.get("call") == "seek", since=mark)
    check(rc == 0 and line is not None and line["unit"] == 2 and line["target"] == "00:01:00",
          "Seek REL_TIME reaches the host: %r %r" % (rc, line))

    mark, n = host.mark(), len(avt_log.events)
    rc, _ = call(avt, "SetPlayMode", [("InstanceID", "0"), ("NewPlayMode", "SHUFFLE")])
    check(rc == 0, "SetPlayMode SHUFFLE accepted")
    call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
    ev = avt_log.wait_for(["CurrentPlayMode"], lambda v: v["CurrentPlayMode"] == "SHUFFLE", start=n)
    check(ev is not None, "CurrentPlayMode SHUFFLE evented")

    rc, out = call(avt, "GetPositionInfo", [("InstanceID", "0")],
                   ["Track", "TrackDuration", "TrackURI", "TrackMetaData", "RelTime", "AbsTime",
                    "RelCount", "AbsCount"])
    check(rc == 0 and out == ["1", "0:00:00", URI, META, "0:00:00", "NOT_IMPLEMENTED",
                              "2147483647", "2147483647"], "GetPositionInfo: %r" % (out,))
    rc, out = call(avt, "GetMediaInfo", [("InstanceID", "0")],
                   ["MediaDuration", "NrTracks", "CurrentURI", "CurrentURIMetaData", "PlayMedium"])
    check(rc == 0 and out[0] in ("", None) and out[1:] == ["1", URI, META, "NETWORK"], "GetMediaInfo: %r" % (out,))

    # Volume and mute: accepted values are evented; refusals change nothing.
    mark, n = host.mark(), len(rcs_log.events)
    rc, _ = call(rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "30")])
    line = host.wait(lambda o: o.get("call") == "volume", since=mark)
    check(rc == 0 and line is not None and line["channel"] == 6 and line["value"] == 30,
          "SetVolume 30 reaches the host: %r" % line)
    ev = rcs_log.wait_for(["Volume"], lambda v: v["Volume"] == "30", start=n)
    check(ev is not None, "LastChange Volume 30")
    rc, _ = call(rcs, "SetMute", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredMute", "true")])
    ev = rcs_log.wait_for(["Mute"], lambda v: v["Mute"] == "1", start=n)
    check(rc == 0 and ev is not None, "SetMute true evented as 1")

    mark = host.mark()
    host.send("dmr-refuse volume")
    host.wait(lambda o: o.get("cmd") == "dmr-refuse", since=mark)
    rc, msg = call(rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "40")])
    check(rc == 500, "refused SetVolume answers 500: %r %r" % (rc, msg))
    mark = host.mark()
    host.send("dmr-refuse play")
    host.wait(lambda o: o.get("cmd") == "dmr-refuse", since=mark)
    rc, _ = call(avt, "Stop", [("InstanceID", "0")])
    rc, msg = call(avt, "Play", [("InstanceID", "0"), ("Speed", "1")])
    check(rc == 500, "refused Play answers 500: %r %r" % (rc, msg))

    # Bad input: each fault, and nothing changed.
    bad = [
        (rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "101")], 601),
        (rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredVolume", "loud")], 601),
        (rcs, "SetVolume", [("InstanceID", "0"), ("Channel", "master"), ("DesiredVolume", "5")], 703),
        (rcs, "SetVolume", [("InstanceID", "3"), ("Channel", "Master"), ("DesiredVolume", "5")], 702),
        (rcs, "SetMute", [("InstanceID", "0"), ("Channel", "Master"), ("DesiredMute", "TRUE")], 601),
        (rcs, "GetVolume", [("InstanceID", "0")], 402),
        (avt, "Play", [("InstanceID", "1"), ("Speed", "1")], 718),
        (avt, "Play", [("InstanceID", "zero"), ("Speed", "1")], 402),
        (avt, "Play", [("InstanceID", "0")], 402),
        (avt, "SetAVTransportURI", [("InstanceID", "9"), ("CurrentURI", "http://x/"), ("CurrentURIMetaData", "")], 718),
        (avt, "Pause", [("InstanceID", "0")], 701),
        (avt, "Seek", [("InstanceID", "0"), ("Unit", "rel_time"), ("Target", "1")], 710),
        (avt, "Seek", [("InstanceID", "0"), ("Unit", "TRACK_NR"), ("Target", "abc")], 711),
        (avt, "Seek", [("InstanceID", "0"), ("Unit", "TRACK_NR"), ("Target", "-5")], 711),
        (avt, "Seek", [("InstanceID", "0"), ("Unit", "REL_TIME"), ("Target", "garbage")], 711),
        (avt, "Play", [("InstanceID", "0"), ("Speed", "garbage")], 717),
        (avt, "SetPlayMode", [("InstanceID", "0"), ("NewPlayMode", "NORMAL_X")], 712),
        (avt, "GetProtocolInfo", [], 401),
        (cms, "GetCurrentConnectionInfo", [("ConnectionID", "1")], 706),
    ]
    for service, action, args, code in bad:
        rc, msg = call(service, action, args)
        check(rc == code, "%s %r answers %d: %r %r" % (action, args, code, rc, msg))
    rc, out = call(rcs, "GetVolume", [("InstanceID", "0"), ("Channel", "LF")], ["CurrentVolume"])
    check(rc == 0 and out == ["30"], "volume unchanged by refusals: %r" % (out,))
    rc, out = call(avt, "GetMediaInfo", [("InstanceID", "0")], ["CurrentURI", "CurrentURIMetaData"])
    check(rc == 0 and out == [URI, META], "URI unchanged by refusals: %r" % (out,))
    rc, out = call(avt, "GetTransportInfo", [("InstanceID", "0")], ["CurrentTransportState"])
    check(rc == 0 and out == ["STOPPED"], "state unchanged by refusals: %r" % (out,))


def connection_and_key(host, cms, xrc):
    rc, out = call(cms, "GetProtocolInfo", [], ["Source", "Sink"])
    check(rc == 0 and out[0] in ("", None) and len(out[1].split(",")) == 46 and
          out[1].startswith("http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL,"),
          "GetProtocolInfo: %r" % (out,))
    rc, out = call(cms, "GetCurrentConnectionInfo", [("ConnectionID", "0")],
                   ["RcsID", "AVTransportID", "ProtocolInfo", "PeerConnectionID", "Direction", "Status"])
    check(rc == 0 and out == ["0", "0", "http-get:*:audio/mpeg:*", "-1", "Input", "OK"],
          "GetCurrentConnectionInfo: %r" % (out,))
    mark = host.mark()
    rc, _ = call(xrc, "X_KXT_RemoteKey", [("InstanceID", "0"), ("KeyCode", "KEY_OK")])
    line = host.wait(lambda o: o.get("call") == "remote_key", since=mark)
    check(rc == 0 and line is not None and line["key"] == "KEY_OK", "remote key reaches the host")
    rc, _ = call(xrc, "X_KXT_RemoteKey", [("InstanceID", "0")])
    check(rc == 402, "remote key without KeyCode answers 402: %r" % rc)


class Server(ThreadingHTTPServer):
    request_queue_size = 512
    daemon_threads = True


class Notified(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    seen = {}
    lock = threading.Lock()

    def do_NOTIFY(self):  # noqa: N802
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with Notified.lock:
            Notified.seen.setdefault(self.path, []).append(body)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def log_message(self, *args):
        pass


def subscribe(event_url, callback):
    u = urlparse(event_url)
    with socket.create_connection((u.hostname, u.port), timeout=5) as s:
        s.sendall(("SUBSCRIBE %s HTTP/1.1\r\nHOST: %s:%d\r\nCALLBACK: <%s>\r\nNT: upnp:event\r\n"
                   "TIMEOUT: Second-300\r\n\r\n" % (u.path, u.hostname, u.port, callback)).encode())
        return s.recv(4096).decode(errors="replace")


PLAIN = 198


def many_subscribers(device, avt, avt_log):
    server = Server(("127.0.0.1", 0), Notified)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    # A control point that takes the event's connection and never answers.
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    accepted = []
    threading.Thread(target=lambda: accepted.append(silent.accept()), daemon=True).start()
    event_url = urllib.parse.urljoin(device.get_location(), "/upnp/service/AVTransport/Event")
    ok = subscribe(event_url, "http://127.0.0.1:%d/silent" % silent.getsockname()[1])
    check(ok.startswith("HTTP/1.1 200"), "silent subscriber accepted")
    # The engine takes 200 subscribers per service: the GUPnP one, the silent
    # one and PLAIN more.
    for i in range(PLAIN):
        ok = subscribe(event_url, "http://127.0.0.1:%d/s%d" % (port, i))
        if not ok.startswith("HTTP/1.1 200"):
            check(False, "subscriber %d accepted: %r" % (i, ok[:40]))
            break
    n = len(avt_log.events)
    rc, _ = call(avt, "SetAVTransportURI", [("InstanceID", "0"), ("CurrentURI", "http://127.0.0.1:9/x.mp3"),
                                            ("CurrentURIMetaData", "")])
    check(rc == 0, "SetAVTransportURI with 200 subscribers")
    ev = avt_log.wait_for(["AVTransportURI"], lambda v: v["AVTransportURI"] == "http://127.0.0.1:9/x.mp3",
                          seconds=10, start=n)
    check(ev is not None, "the GUPnP subscriber still gets its event")

    def all_got_it():
        with Notified.lock:
            return sum(1 for i in range(PLAIN)
                       if any(b"x.mp3" in b for b in Notified.seen.get("/s%d" % i, []))) == PLAIN

    # Generous: 200 deliveries per event through Python's threaded server in a
    # sanitizer build; a stalled worker would hold them for the 30 s exchange time-out.
    t0 = time.time()
    if not run_until(all_got_it, 60):
        with Notified.lock:
            missing = [i for i in range(PLAIN)
                       if not any(b"x.mp3" in b for b in Notified.seen.get("/s%d" % i, []))]
            counts = [len(Notified.seen.get("/s%d" % i, [])) for i in missing]
        check(False, "all %d plain subscribers get the event; missing %r with %r events"
              % (PLAIN, missing[:10], counts[:10]))
    if os.environ.get("DMR_TEST_TIMING"):
        print("plain subscribers served in %.1f s" % (time.time() - t0), file=sys.stderr)
    server.shutdown()
    silent.close()


def main():
    # The host's folder goes when the test ends, however it ends.
    with tempfile.TemporaryDirectory(prefix="dlnactl-", ignore_cleanup_errors=True) as folder:
        return run(sys.argv[1], folder)


def run(exe, folder):
    host = Host(exe, folder)
    ready = host.wait(lambda o: o.get("event") in ("ready", "error"))
    check(ready is not None and ready.get("event") == "ready" and ready["modules"] == 2,
          "option 5 runs the renderer alone: %r" % ready)
    if failures:
        return 1
    ctx = GUPnP.Context.new("lo", 0)
    device, _cp = discover(ctx, "-1111-")
    check(device is not None, "GUPnP discovers the renderer")
    if device is None:
        host.quit()
        return 1
    check(re.match(r"^uuid:[0-9a-f]{8}-1111-", device.get_udn() or "") is not None,
          "UDN kind 1111: %s" % device.get_udn())
    descriptions(device)
    avt, rcs = device.get_service(AVT), device.get_service(RCS)
    cms, xrc = device.get_service(CMS), device.get_service(XRC)
    avt_log, rcs_log = LastChangeLog(avt), LastChangeLog(rcs)
    transport(host, avt, rcs, cms, avt_log, rcs_log)
    connection_and_key(host, cms, xrc)
    many_subscribers(device, avt, avt_log)
    check(host.quit() == 0, "dlnactl exits 0")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

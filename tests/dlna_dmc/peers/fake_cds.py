"""A media server made to test the controller's media cache: a MediaServer
description with ContentDirectory and ConnectionManager, announced once by
SSDP alive NOTIFYs on loopback and answering searches for it, accepting
subscriptions, answering Browse with empty pages and Search by MODE. Every
Search is logged to LOG as one line "criteria|start|count|time|bytes of the
answer".

  fake_cds.py PORT NAME MODE LOG

Modes:
  good      50 audio items, one container
  range     40 audio items with object update ids 1..40; SystemUpdateID 30, so
            items 31..40 are seen only by a Search with the criteria
            '... and upnp:objectUpdateID:[A,B]', which returns the objects
            whose update id lies in [A,B]
  liar      the probe counts 5 items; audio pages always hold 100 new items
            and count 100000
  empty     the probe counts 50 items; audio pages hold none but count 50
  badxml    100 good audio items on the first page, then a Result that is not XML
  huge      an audio page of 400 items, over 80 KB (the test caps pages below that)
  badclass  an audio item of a class the cache does not keep
  many      the probe counts 100000 items
  epg       the probe counts 150 items; every audio page holds 100 EPG items
            and counts 200 more than were asked for so far
  bigtitle  the probe counts 150 items; every audio page holds one item with
            a title of TITLE_BYTES (environment, default 3 MiB) and counts
            one more than were asked for so far
  hold      50 audio items; the first audio page is answered only once a
            GET /release has come (logged "held" and "released")
  holdprobe as hold, but the probe is the Search held
"""
import html
import os
import http.server
import re
import sys
import threading
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssdp_device  # noqa: E402

PORT, NAME, MODE, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
UDN = "uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, "fake-cds-%s-%d" % (MODE, PORT)))
TYPE = "urn:schemas-upnp-org:device:MediaServer:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>%s</deviceType><friendlyName>%s</friendlyName>
<manufacturer>Nobody</manufacturer><modelName>FakeCds</modelName><UDN>%s</UDN>
<serviceList>
<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
<SCPDURL>/cds.xml</SCPDURL><controlURL>/cds/ctl</controlURL><eventSubURL>/cds/evt</eventSubURL></service>
<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>
<SCPDURL>/cms.xml</SCPDURL><controlURL>/cms/ctl</controlURL><eventSubURL></eventSubURL></service>
</serviceList>
</device>
</root>
""" % (TYPE, NAME, UDN, CDS, CMS)


def scpd(actions):
    body = "".join("<action><name>%s</name></action>" % a for a in actions)
    return ('<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">'
            "<specVersion><major>1</major><minor>0</minor></specVersion>"
            "<actionList>%s</actionList><serviceStateTable>"
            '<stateVariable sendEvents="yes"><name>SystemUpdateID</name><dataType>ui4</dataType></stateVariable>'
            "</serviceStateTable></scpd>" % body)


DIDL_HEAD = ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
             'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">')


def audio(oid, title, cls="object.item.audioItem.musicTrack"):
    return ('<item id="%s" parentID="1" restricted="1"><dc:title>%s</dc:title><upnp:class>%s</upnp:class>'
            '<upnp:artist>Fake</upnp:artist><res size="1000" duration="0:00:01" '
            'protocolInfo="http-get:*:audio/mpeg:*">http://127.0.0.1:%d/a/%s.mp3</res></item>'
            % (oid, title, cls, PORT, oid))


CONTAINER = ('<container id="1" parentID="0" restricted="1" childCount="50"><dc:title>Music</dc:title>'
             '<upnp:class>object.container.storageFolder</upnp:class></container>')

lock = threading.Lock()


def log(line):
    with lock:
        with open(LOG, "a") as f:
            f.write(line + "\n")


RELEASED = threading.Event()


def hold():
    log("held")
    RELEASED.wait()
    log("released")


def search(criteria, start, count):
    """(didl body, number returned, total matches, update id)"""
    audio_class = "object.item.audioItem" in criteria or criteria.endswith('"object.item"')
    container_class = "object.container" in criteria
    probe = criteria.endswith('"object.item"')
    if MODE in ("hold", "holdprobe"):
        if (MODE == "holdprobe" and probe) or (MODE == "hold" and audio_class and not probe and start == 0):
            hold()
        if probe:
            return audio("p0", "Probe"), 1, 50, 3
        objs = [audio("k%03d" % i, "Held %03d" % i) for i in range(50)] if audio_class else []
        page = objs[start:start + count]
        return "".join(page), len(page), len(objs), 3
    if MODE == "good":
        if container_class:
            objs = [CONTAINER]
        else:
            objs = [audio("g%03d" % i, "Good %03d" % i) for i in range(50)] if audio_class else []
        page = objs[start:start + count]
        return "".join(page), len(page), len(objs), 7
    if MODE == "range":
        m = re.search(r"upnp:objectUpdateID:\[(\d+),(\d+)\]", criteria)
        lo, hi = (int(m.group(1)), int(m.group(2))) if m else (0, 30)
        if container_class:
            objs = [CONTAINER] if lo <= 1 <= hi else []
        else:
            objs = [audio("r%02d" % u, "Range %02d" % u) for u in range(1, 41) if lo <= u <= hi] if audio_class else []
        page = objs[start:start + count]
        return "".join(page), len(page), len(objs), 30
    if probe:
        return audio("p0", "Probe"), 1, {"liar": 5, "empty": 50, "many": 100000}.get(MODE, 150), 3
    if container_class or not audio_class:
        return "", 0, 0, 3
    if MODE == "liar":
        return "".join(audio("l%07d" % (start + i), "Liar %07d" % (start + i)) for i in range(count)), count, 100000, 3
    if MODE == "empty":
        return "", 0, 50, 3
    if MODE == "badxml":
        if start == 0:
            return "".join(audio("b%03d" % i, "Bad %03d" % i) for i in range(100)), 100, 150, 3
        return None, 50, 150, 3
    if MODE == "epg":
        return "".join(audio("e%07d" % (start + i), "Epg", "object.item.epgItem") for i in range(count)), count, start + 200, 3
    if MODE == "bigtitle":
        size = int(os.environ.get("TITLE_BYTES", str(3 << 20)))
        return audio("t%07d" % start, "T" * size), 1, start + 2, 3
    if MODE == "huge":
        return "".join(audio("h%03d" % i, "H" * 100) for i in range(400)), 400, 400, 3
    if MODE == "badclass":
        return audio("c0", "Book", "object.item.audioItem.audioBook"), 1, 1, 3
    return "", 0, 0, 3


def envelope(action, body):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>' % (action, CDS, body, action))


def arg(text, name):
    m = re.search(r"<%s>(.*?)</%s>" % (name, name), text, re.S)
    return html.unescape(m.group(1)) if m else ""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", ctype='text/xml; charset="utf-8"', headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/release":
            RELEASED.set()
            self.reply(200)
            return
        pages = {"/desc.xml": DESC, "/cds.xml": scpd(["Browse", "Search", "GetSystemUpdateID"]),
                 "/cms.xml": scpd(["GetProtocolInfo"])}
        if self.path in pages:
            self.reply(200, pages[self.path].encode())
        else:
            self.reply(404)

    def do_SUBSCRIBE(self):
        self.reply(200, headers=(("SID", "uuid:" + str(uuid.uuid4())), ("TIMEOUT", "Second-300")))

    def do_UNSUBSCRIBE(self):
        self.reply(200)

    def do_POST(self):
        text = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        if "<u:Browse" in text or ":Browse " in text or "Browse xmlns" in text:
            body = ("<Result>%s</Result><NumberReturned>0</NumberReturned><TotalMatches>0</TotalMatches>"
                    "<UpdateID>1</UpdateID>" % html.escape(DIDL_HEAD + "</DIDL-Lite>"))
            self.reply(200, envelope("Browse", body).encode())
            return
        criteria, start, count = arg(text, "SearchCriteria"), int(arg(text, "StartingIndex") or 0), int(arg(text, "RequestedCount") or 0)
        stamp = time.time()
        didl, n, total, update = search(criteria, start, count)
        result = "<not xml" if didl is None else DIDL_HEAD + didl + "</DIDL-Lite>"
        body = ("<Result>%s</Result><NumberReturned>%d</NumberReturned><TotalMatches>%d</TotalMatches>"
                "<UpdateID>%d</UpdateID>" % (html.escape(result), n, total, update))
        answer = envelope("Search", body).encode()
        log("%s|%d|%d|%.3f|%d" % (criteria, start, count, stamp, len(answer)))
        self.reply(200, answer)




def main():
    open(LOG, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    location = "http://127.0.0.1:%d/desc.xml" % PORT
    ssdp_device.serve(UDN, TYPE, location, "Linux/1 UPnP/1.0 fake/1")
    print("ready", flush=True)
    threading.Event().wait()  # serves until the test ends it


if __name__ == "__main__":
    main()

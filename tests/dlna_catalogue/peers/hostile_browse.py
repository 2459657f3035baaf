"""A media server whose Browse pages are hostile, to test what the catalogue
keeps of them: announced once by SSDP alive NOTIFYs on loopback and answering
searches for it, its
container "0" holds the containers laughs, external, noattrs, many, big, huge
and good, browsed in that order; each answers one page:

  laughs    a DOCTYPE of nested entities ("billion laughs") used in a title
  external  a DOCTYPE with an external entity naming /etc/passwd
  noattrs   items without id, parentID, class or res
  many      MANY audio items in one page (100,000 by default)
  big       a title of BIG bytes (20 MB by default; anything above 16 MB is
            over the XML caps of the stack and the catalogue)
  huge      a title of 50 MB (over the stack's HTTP cap as well)
  good      three audio items

Every Browse is logged to LOG as "objectid|start".

  hostile_browse.py PORT NAME LOG [MANY [BIG]]
"""
import html
import http.server
import os
import re
import sys
import threading
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import ssdp_device  # noqa: E402

PORT, NAME, LOG = int(sys.argv[1]), sys.argv[2], sys.argv[3]
MANY = int(sys.argv[4]) if len(sys.argv) > 4 else 100000
BIG = int(sys.argv[5]) if len(sys.argv) > 5 else 20 << 20
UDN = "uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, "hostile-browse-%d" % PORT))
TYPE = "urn:schemas-upnp-org:device:MediaServer:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
CMS = "urn:schemas-upnp-org:service:ConnectionManager:1"
DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>%s</deviceType><friendlyName>%s</friendlyName>
<manufacturer>Nobody</manufacturer><modelName>HostileBrowse</modelName><UDN>%s</UDN>
<serviceList>
<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
<SCPDURL>/cds.xml</SCPDURL><controlURL>/cds/ctl</controlURL><eventSubURL>/cds/evt</eventSubURL></service>
<service><serviceType>%s</serviceType><serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>
<SCPDURL>/cms.xml</SCPDURL><controlURL>/cms/ctl</controlURL><eventSubURL></eventSubURL></service>
</serviceList>
</device>
</root>
""" % (TYPE, NAME, UDN, CDS, CMS)
SCPD = ('<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0">'
        "<specVersion><major>1</major><minor>0</minor></specVersion>"
        "<actionList><action><name>Browse</name></action></actionList><serviceStateTable>"
        '<stateVariable sendEvents="yes"><name>SystemUpdateID</name><dataType>ui4</dataType></stateVariable>'
        "</serviceStateTable></scpd>")
NS = ('xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" '
      'xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/"')
CONTAINERS = ["laughs", "external", "noattrs", "many", "big", "huge", "good"]
FILL = "@FILL@"


def audio(oid, parent, title):
    return ('<item id="%s" parentID="%s"><dc:title>%s</dc:title><upnp:class>object.item.audioItem</upnp:class>'
            '<res protocolInfo="http-get:*:audio/mpeg:*">http://127.0.0.1:%d/%s.mp3</res></item>'
            % (oid, parent, title, PORT, oid))


def didl(body, doctype=""):
    return doctype + "<DIDL-Lite %s>%s</DIDL-Lite>" % (NS, body)


def page(oid):
    """(Result text, number returned, total, bytes of "B" that replace FILL
    as the reply is written)"""
    if oid == "0":
        body = "".join('<container id="%s" parentID="0"><dc:title>%s</dc:title>'
                       "<upnp:class>object.container</upnp:class></container>" % (c, c) for c in CONTAINERS)
        return didl(body), len(CONTAINERS), len(CONTAINERS), 0
    if oid == "laughs":
        ents = '<!ENTITY lol "lol">' + "".join(
            '<!ENTITY lol%d "%s">' % (i, ("&lol%d;" % (i - 1) if i > 1 else "&lol;") * 10) for i in range(1, 10))
        return didl(audio("l1", "laughs", "&lol9;"), "<!DOCTYPE DIDL-Lite [%s]>" % ents), 1, 1, 0
    if oid == "external":
        return didl(audio("x1", "external", "&xxe;"),
                    '<!DOCTYPE DIDL-Lite [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>'), 1, 1, 0
    if oid == "noattrs":
        body = ("<item><dc:title>No id</dc:title><upnp:class>object.item.audioItem</upnp:class>"
                "<res>http://127.0.0.1/noid.mp3</res></item>"
                '<item id="n2"><dc:title>No class</dc:title><res>http://127.0.0.1/n2.mp3</res></item>'
                '<item id="n3" parentID="noattrs"><upnp:class>object.item.videoItem</upnp:class></item>'
                '<item id="n4" parentID="noattrs" refID="good1"><dc:title>Ref</dc:title>'
                "<upnp:class>object.item.audioItem</upnp:class><res>http://127.0.0.1/n4.mp3</res></item>"
                "<container><dc:title>No ids</dc:title></container>")
        return didl(body), 5, 5, 0
    if oid == "many":
        body = "".join('<item id="m%d" parentID="many"><upnp:class>object.item.audioItem</upnp:class>'
                       "<res>http://127.0.0.1/m%d</res></item>" % (i, i) for i in range(MANY))
        return didl(body), MANY, MANY, 0
    if oid == "big":
        return didl(audio("b1", "big", FILL)), 1, 1, BIG
    if oid == "huge":
        return didl(audio("h1", "huge", FILL)), 1, 1, 50 << 20
    if oid == "good":
        return didl("".join(audio("good%d" % i, "good", "Good %d" % i) for i in range(3))), 3, 3, 0
    return didl(""), 0, 0, 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=(), fill=0):
        """Sends body, with `fill` bytes of "B" in place of FILL (written in
        pieces: a page of tens of MB is never built in memory)."""
        head, _, tail = body.partition(FILL.encode()) if fill else (body, b"", b"")
        self.send_response(code)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(head) + fill + len(tail)))
        self.end_headers()
        self.wfile.write(head)
        piece = b"B" * (1 << 20)
        while fill > 0:
            self.wfile.write(piece[:fill])
            fill -= len(piece)
        self.wfile.write(tail)

    def do_GET(self):
        pages = {"/desc.xml": DESC, "/cds.xml": SCPD, "/cms.xml": SCPD.replace("Browse", "GetProtocolInfo")}
        self.reply(200, pages[self.path].encode()) if self.path in pages else self.reply(404)

    def do_SUBSCRIBE(self):
        self.reply(200, headers=(("SID", "uuid:" + str(uuid.uuid4())), ("TIMEOUT", "Second-300")))

    def do_UNSUBSCRIBE(self):
        self.reply(200)

    def do_POST(self):
        text = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
        m = re.search(r"<ObjectID>(.*?)</ObjectID>", text, re.S)
        s = re.search(r"<StartingIndex>(\d+)</StartingIndex>", text)
        oid, start = html.unescape(m.group(1)) if m else "", int(s.group(1)) if s else 0
        with open(LOG, "a") as f:
            f.write("%s|%d\n" % (oid, start))
        result, n, total, fill = page(oid) if start == 0 else (didl(""), 0, 0, 0)
        body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
                's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
                '<u:BrowseResponse xmlns:u="%s"><Result>%s</Result><NumberReturned>%d</NumberReturned>'
                "<TotalMatches>%d</TotalMatches><UpdateID>1</UpdateID></u:BrowseResponse></s:Body></s:Envelope>"
                % (CDS, html.escape(result), n, total))
        try:
            self.reply(200, body.encode(), fill=fill)
        except (BrokenPipeError, ConnectionResetError):
            pass  # a client that refuses the length closes before the end


def main():
    open(LOG, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    location = "http://127.0.0.1:%d/desc.xml" % PORT
    ssdp_device.serve(UDN, TYPE, location, "Linux/1 UPnP/1.0 hostile/1")
    print("ready", flush=True)
    threading.Event().wait()  # serves until the test ends it


if __name__ == "__main__":
    main()

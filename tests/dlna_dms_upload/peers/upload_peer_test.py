#!/usr/bin/python3
"""Uploads, transfers, the tuner query and ScheduledRecording of the media
server, driven by independent peers on lo: gupnp-upload (gupnp-tools), a GUPnP
control point through python3-gi, raw SOAP and HTTP, a loopback HTTP source and
a receiver of exported files.

  upload_peer_test.py DLNACTL upload|bad|transfers|nospace|rules|services

upload: gupnp-upload sends a photo, a song and a video; each file is
byte-identical in the upload folder, browsable under File_System with the right
class, served whole and by Range; DestroyObject answers as it should.
bad: CreateObject refusals, hostile titles, POSTs that must not write, an
interrupted body, sources that must not be fetched.
transfers: ExportResource to a receiver, ImportResource from a source, progress,
stop, and their refusals.
nospace: an upload, a chunked upload and an import larger than the free space
of the upload folder (a small tmpfs in a private mount namespace) beyond its
reserve are refused and leave no item and no file.
rules: a stopped or failed import publishes nothing; one body per entry at a
time; an import still running when the server quits ends cleanly.
services: QueryChannelUsability and ScheduledRecording without host slots.

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "dlna_cds", "peers"))
import cds_peer_test as cp  # noqa: E402
from cds_peer_test import GLib, GUPnP, check  # noqa: E402

SRS = "urn:schemas-upnp-org:service:ScheduledRecording:2"
ANY = "DLNA.ORG_AnyContainer"
UPLOAD_DIR = "NuvaroDmsDefaultUploadDir"


def didl(title, cls="object.item.audioItem.musicTrack", parent=ANY, restricted="0", res=None, raw_title=False):
    attrs = 'id="" parentID="%s"' % parent
    if restricted is not None:
        attrs += ' restricted="%s"' % restricted
    body = "<dc:title>%s</dc:title><upnp:class>%s</upnp:class>" % (title if raw_title else escape(title), cls)
    if res is not None:
        proto, text = res
        body += '<res protocolInfo="%s">%s</res>' % (proto, escape(text or ""))
    return ('<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            '<item %s>%s</item></DIDL-Lite>' % (attrs, body))


def create(cds, elements, container=ANY):
    return cds.call("CreateObject", {"ContainerID": container, "Elements": elements}, ["ObjectID", "Result"])


def import_uri(result):
    m = re.search(r'importUri="([^"]+)"', result)
    return m.group(1) if m else None


def raw_soap(control_url, service, action, args_xml):
    """A SOAP call whose arguments are written by hand: (status, body)."""
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>' % (action, service, args_xml, action))
    req = urllib.request.Request(control_url, data=body.encode("utf-8", "surrogateescape"), method="POST",
                                 headers={"Content-Type": 'text/xml; charset="utf-8"',
                                          "SOAPACTION": '"%s#%s"' % (service, action)})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def error_code(body):
    m = re.search(r"<errorCode>(\d+)</errorCode>", body)
    return int(m.group(1)) if m else None


def post(url, data, headers=None):
    req = urllib.request.Request(url, data=data, method="POST", headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def post_raw(url, data, chunked=False):
    """A POST that reads the answer while it sends, so an answer given before
    the end of the body is seen: the status, or None."""
    hostport, path = url.split("/")[2], "/" + url.split("/", 3)[3]
    s = socket.create_connection((hostport.split(":")[0], int(hostport.split(":")[1])), timeout=20)
    head = "POST %s HTTP/1.1\r\nHost: %s\r\n" % (path, hostport)
    head += "Transfer-Encoding: chunked\r\n\r\n" if chunked else "Content-Length: %d\r\n\r\n" % len(data)

    def send():
        try:
            s.sendall(head.encode())
            if not chunked:
                s.sendall(data)
                return
            for i in range(0, len(data), 65536):
                part = data[i:i + 65536]
                s.sendall(b"%x\r\n" % len(part) + part + b"\r\n")
            s.sendall(b"0\r\n\r\n")
        except OSError:
            pass

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    answer = b""
    try:
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    except OSError:
        pass
    sender.join(20)
    s.close()
    m = re.match(rb"HTTP/1\.[01] (\d+)", answer)
    return int(m.group(1)) if m else None


def fetch(url, rng=None):
    return cp.fetch(url, {"Range": rng} if rng else None)


def wait_for(pred, timeout=20.0):
    # What is awaited must come: the limit only turns a hang into a failure.
    end = time.time() + max(timeout, 120)
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(0.05)
    return pred()


def upload_items(cds, upload_root):
    """Items under the upload folder's storage-folder chain: {title: item}."""
    found = []
    cp.walk(cds, "7", [], found)
    parts = [p for p in upload_root.split("/") if p]
    return {it["title"]: it for path, it in found if path[:len(parts)] == parts}


def object_gone(cds, oid):
    ok, out = cds.browse(oid, flag="BrowseMetadata")
    return not ok and out == 701


def write_file(path, size, seed):
    """Deterministic content, written in slices."""
    block = bytes((i * seed + 7) & 0xFF for i in range(65536))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


class Files(http.server.ThreadingHTTPServer):
    """A loopback source (GET, HEAD) and receiver (POST) of transfer bodies."""

    def __init__(self, root):
        self.root = root
        self.received = []
        self.post_status = 200

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _file(self):
                p = os.path.join(root, os.path.basename(self.path))
                return p if os.path.isfile(p) else None

            def do_HEAD(self):
                p = self._file()
                self.send_response(200 if p else 404)
                self.send_header("Content-Length", str(os.path.getsize(p)) if p else "0")
                self.end_headers()

            def do_GET(self):
                p = self._file()
                if not p:
                    self.send_error(404)
                    return
                data = open(p, "rb").read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_POST(outer):
                n = int(outer.headers.get("Content-Length", "0"))
                body = outer.rfile.read(n)
                self.received.append((outer.path, body))
                outer.send_response(self.post_status)
                outer.send_header("Content-Length", "0")
                outer.end_headers()

        super().__init__(("127.0.0.1", 0), H)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]


def gupnp_upload(udn, paths):
    # Its search time-out only guards a hang: it goes on as soon as it has
    # found the server, which a loaded machine may answer late.
    r = subprocess.run(["gupnp-upload", "-t", "60", "-e", "lo", "-u", udn, "-c", ANY] + paths,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    return r.returncode, r.stdout


def scenario_upload(cds, device, env):
    src = env["work"]
    files = {"photo.jpg": 3000, "song.mp3": 200000, "clip.mp4": 24 * 1024 * 1024}
    paths = []
    for i, (name, size) in enumerate(files.items()):
        paths.append(os.path.join(src, name))
        write_file(paths[-1], size, 3 + i)
    # One file per run: gupnp-upload 0.12 corrupts its own requests (and then
    # crashes) when given several files at once.
    for p in paths:
        rc, out = gupnp_upload(device.get_udn(), [p])
        # It reports "Done." once the POST was answered 200; Debian's 0.12 then
        # aborts in its own clean-up (a double free), so the exit status is not used.
        check("Done." in out and "CRITICAL" not in out, "gupnp-upload %s: %s" % (os.path.basename(p), out))
    folder = env["upload"]
    on_disk = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    # Each file is stored as "<title>.<extension of its type>".
    want = {"photo.jpg": "photo.jpg.jpg", "song.mp3": "song.mp3.mp3", "clip.mp4": "clip.mp4.mp4"}
    check(on_disk == sorted(want.values()), "upload folder holds exactly the three uploads: %r" % on_disk)
    # Names the peer must carry into its own source URL: spaces, non-ASCII, quotes.
    for name in ("upload me.jpg", "naïve ünï.jpg", "quote's \"x\".jpg", "100% & more.jpg"):
        p = os.path.join(src, name)
        write_file(p, 5000, 17)
        rc, out = gupnp_upload(device.get_udn(), [p])
        stored = os.path.join(folder, name + ".jpg")
        check("Done." in out and "CRITICAL" not in out, "gupnp-upload %r: %s" % (name, out))
        check(os.path.isfile(stored) and open(stored, "rb").read() == open(p, "rb").read(),
              "%r byte-identical in the upload folder" % name)
        if os.path.isfile(stored):
            os.unlink(stored)
        os.unlink(p)
    for name, stored in want.items():
        p = os.path.join(folder, stored)
        check(os.path.isfile(p) and open(p, "rb").read() == open(os.path.join(src, name), "rb").read(),
              "%s byte-identical in the upload folder" % name)
    items = upload_items(cds, folder)
    classes = {"photo.jpg.jpg": "object.item.imageItem.photo", "song.mp3": "object.item.audioItem.musicTrack",
               "clip.mp4": "object.item.videoItem"}
    for title, cls in classes.items():
        it = items.get(title)
        if not check(it is not None, "%s browsable below the upload folder: %r" % (title, sorted(items))):
            continue
        check(it["class"] == cls, "%s has class %s: %s" % (title, cls, it["class"]))
        original = open(os.path.join(src, title.split(".")[0] + "." + title.split(".")[1]), "rb").read()
        check(it["res"] and it["res"][0][1] == len(original), "%s res size %r" % (title, it["res"]))
        status, body, _ = fetch(it["res"][0][2])
        check(status == 200 and body == original, "%s served back whole" % title)
        status, body, headers = fetch(it["res"][0][2], "bytes=1000-2999")
        check(status == 206 and body == original[1000:3000], "%s served by Range" % title)

    # DestroyObject: the argument checks, a container, a shared item, an upload.
    for oid, code in (("0", 402), ("x", 402), ("7", 701), ("987654", 701)):
        ok, out = cds.call("DestroyObject", {"ObjectID": oid}, [])
        check(not ok and out == code, "DestroyObject %s answers %d: %r" % (oid, code, out))
    shared = [it for path, it in env["shared_items"]()]
    if check(len(shared) == 1, "the shared item is browsable"):
        ok, out = cds.call("DestroyObject", {"ObjectID": shared[0]["id"]}, [])
        check(not ok and out == 711, "DestroyObject of a shared item answers 711: %r" % (out,))
        check(os.path.isfile(env["shared_file"]), "the shared file stays")
    ok, out = cds.call("MoveObject", {"ObjectID": "1", "NewParentID": "2"}, ["NewObjectID"])
    check(not ok and out == 602, "MoveObject answers 602: %r" % (out,))
    song = items.get("song.mp3")
    if song:
        ok, out = cds.call("DestroyObject", {"ObjectID": song["id"]}, [])
        check(ok, "DestroyObject of the uploaded song: %r" % (out,))
        check(not os.path.exists(os.path.join(folder, "song.mp3.mp3")), "its file is removed")
        check(object_gone(cds, song["id"]), "its object is gone")


def scenario_bad(cds, device, env):
    folder = env["upload"]
    ok, out = create(cds, didl("fine"), container="0")
    check(not ok and out == 402, "ContainerID 0: 402 (%r)" % (out,))
    table = [
        ("parent other than any", create(cds, didl("a", parent="5"), container="5"), 712),
        ("restricted missing", create(cds, didl("b", restricted=None)), 713),
        ("restricted 1", create(cds, didl("c", restricted="1")), 713),
        ("protocolInfo without colons", create(cds, didl("d", res=("audio/mpeg", ""))), 712),
        ("unknown MIME type", create(cds, didl("e", res=("http-get:*:x-none/x-none:*", ""))), 712),
        ("unknown class", create(cds, didl("f", cls="object.item.textItem")), 712),
        ("not XML", create(cds, "<DIDL-Lite><item"), 712),
        ("dlnaManaged", create(cds, didl("g").replace('restricted="0"', 'restricted="0" dlnaManaged="1"')), 712),
    ]
    for what, (ok, out), code in table:
        check(not ok and out == code, "%s answers %d: %r" % (what, code, out))

    # Titles that could leave the upload folder or hide another name: 712, nothing written.
    before = set(os.listdir(env["db"]))
    control = device.get_service(cp.CDS).get_control_url()
    for title in ["../escape", "../../escape", "a/b", "/abs", "..", ".", "tab\there", "bell\x07", "del\x7f"]:
        args = "<ContainerID>%s</ContainerID><Elements>%s</Elements>" % (ANY, escape(didl(title)))
        status, body = raw_soap(control, cp.CDS, "CreateObject", args)
        # Raw control characters make the envelope itself unreadable (any fault);
        # the others reach the title check (712).
        raw = any(ord(c) < 0x20 and c != "\t" for c in title)
        check(status == 500 and (raw and error_code(body) is not None or error_code(body) == 712),
              "title %r refused: %s %s" % (title, status, body[:300]))
    # A NUL written as a character reference is not XML at all.
    args = "<ContainerID>%s</ContainerID><Elements>%s</Elements>" % (ANY, escape(didl("nul&#0;x", raw_title=True)))
    status, body = raw_soap(control, cp.CDS, "CreateObject", args)
    check(status == 500 and error_code(body) == 712, "NUL title refused: %s" % body[:200])
    check(set(os.listdir(env["db"])) == before | ({UPLOAD_DIR} if os.path.isdir(folder) else set()),
          "nothing new beside the upload folder: %r" % (set(os.listdir(env["db"])) - before,))
    check(not os.path.exists(os.path.join(env["work"], "escape.mp3")), "nothing written above the folder")
    check(not os.listdir(folder), "nothing written in the upload folder: %r" % os.listdir(folder))

    # A good entry: the same name again is refused while it waits for content.
    ok, out = create(cds, didl("song"))
    if not check(ok, "CreateObject of song: %r" % (out,)):
        return
    oid, uri = out[0], import_uri(out[1])
    check(uri and uri.endswith("item?id=" + oid), "importUri ends with the object id: %r" % uri)
    ok2, out2 = create(cds, didl("song"))
    check(not ok2 and out2 == 501, "a second song while the first waits: 501 (%r)" % (out2,))
    # Wrong update id, an unknown object, a path that is no importUri: 500 and nothing written.
    head, _, tail = uri.rpartition("/item?id=")
    base, _, update = head.rpartition("/")
    for bad in (base + "/" + str(int(update) + 1) + "/item?id=" + oid, base + "/" + update + "/item?id=999999",
                base + "/" + update + "/item?id=0"):
        check(post(bad, b"x" * 100) == 500, "POST to %s answers 500" % bad)
    check(not os.listdir(folder), "refused POSTs wrote nothing: %r" % os.listdir(folder))
    # A body cut off mid-way: the entry and its object go, and no file stays.
    hostport = uri.split("/")[2]
    path = "/" + uri.split("/", 3)[3]
    s = socket.create_connection((hostport.split(":")[0], int(hostport.split(":")[1])), timeout=10)
    s.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 100000\r\n\r\n" % (path, hostport)).encode()
              + b"y" * 5000)

    def body_landing():
        # The server has begun to write what it read of the body.
        for name in os.listdir(folder):
            try:
                if os.path.getsize(os.path.join(folder, name)) > 0:
                    return True
            except OSError:
                pass
        return False
    check(wait_for(body_landing), "the cut-off body was being written: %r" % os.listdir(folder))
    s.close()
    check(wait_for(lambda: object_gone(cds, oid)), "the interrupted upload's object is gone")
    check(wait_for(lambda: not os.listdir(folder)), "the interrupted upload leaves no file: %r" % os.listdir(folder))
    check(post(uri, b"z" * 10) == 500, "a POST to the destroyed entry answers 500")

    # Sources: a local file and a host name are never fetched; a numeric http source is.
    src = Files(env["work"])
    write_file(os.path.join(env["work"], "fetched.bin"), 70000, 11)
    for what, url in (("file URL", "file:///etc/passwd"),
                      ("host name", "http://localhost:%d/fetched.bin" % src.server_address[1]),
                      ("missing", src.base + "absent.bin")):
        ok, out = create(cds, didl("src-" + what.replace(" ", ""), res=("http-get:*:audio/mpeg:*", url)))
        check(not ok and out == 501, "CreateObject with a %s source: 501 (%r)" % (what, out))
    check(not os.listdir(folder), "refused sources left nothing: %r" % os.listdir(folder))
    ok, out = create(cds, didl("fetched", res=("http-get:*:audio/mpeg:*", src.base + "fetched.bin")))
    check(ok, "CreateObject with a numeric http source: %r" % (out,))
    p = os.path.join(folder, "fetched.mp3")
    check(os.path.isfile(p) and open(p, "rb").read() == open(os.path.join(env["work"], "fetched.bin"), "rb").read(),
          "the source was fetched byte-identical")
    src.shutdown()


def poll_progress(cds, tid, until, timeout=20):
    end = time.time() + timeout
    while True:
        ok, out = cds.call("GetTransferProgress", {"TransferID": tid},
                           ["TransferStatus", "TransferLength", "TransferTotal"])
        if not ok or out[0] in until or time.time() > end:
            return ok, out
        time.sleep(0.05)


def scenario_transfers(cds, device, env):
    folder = env["upload"]
    srv = Files(env["work"])
    shared = [it for _p, it in env["shared_items"]()]
    if not check(len(shared) == 1, "the shared item is browsable"):
        return
    photo = shared[0]
    own = photo["res"][0][2]
    prefix = "/".join(own.split("/")[:5])  # http://IP:PORT/upnp/service
    source_uri = prefix + "/0/0/item?id=" + photo["id"]
    data = open(env["shared_file"], "rb").read()

    ok, out = cds.call("ExportResource", {"SourceURI": source_uri, "DestinationURI": srv.base + "in"}, ["TransferID"])
    check(ok and out[0] == "1", "the first transfer is TransferID 1: %r" % (out,))
    ok, prog = poll_progress(cds, "1", ("COMPLETED", "ERROR"))
    check(ok and prog == ["COMPLETED", str(len(data)), str(len(data))], "export completes: %r" % (prog,))
    check(srv.received and srv.received[-1] == ("/in", data), "the receiver got the file")
    srv.post_status = 500
    ok, out = cds.call("ExportResource", {"SourceURI": source_uri, "DestinationURI": srv.base + "in"}, ["TransferID"])
    check(ok and out[0] == "2", "the next transfer is TransferID 2: %r" % (out,))
    ok, prog = poll_progress(cds, "2", ("COMPLETED", "ERROR"))
    check(ok and prog[:2] == ["ERROR", "0"], "a receiver answering 500 gives ERROR: %r" % (prog,))
    ok, out = cds.call("StopTransferResource", {"TransferID": "2"}, [])
    check(not ok and out == 717, "stopping an ended transfer: 717 (%r)" % (out,))
    for tid, code in (("x", 402), ("999", 717)):
        ok, out = cds.call("GetTransferProgress", {"TransferID": tid}, ["TransferStatus"])
        check(not ok and out == code, "GetTransferProgress %s: %d (%r)" % (tid, code, out))
    other_port = prefix.replace(":%s/" % prefix.split(":")[2].split("/")[0], ":1/")
    for what, uri, dest in (("another port", other_port + "/0/0/item?id=" + photo["id"], srv.base + "in"),
                            ("not an item path", prefix + "/0/0/" + photo["id"], srv.base + "in"),
                            ("no such item", prefix + "/0/0/item?id=99999", srv.base + "in")):
        ok, out = cds.call("ExportResource", {"SourceURI": uri, "DestinationURI": dest}, ["TransferID"])
        check(not ok and out == 714, "ExportResource with %s: 714 (%r)" % (what, out))
    ok, out = cds.call("ExportResource", {"SourceURI": source_uri}, ["TransferID"])
    check(not ok and out == 402, "ExportResource without DestinationURI: 402 (%r)" % (out,))
    # A destination by name is never looked up: the transfer ends in ERROR.
    srv.post_status = 200
    n = len(srv.received)
    ok, out = cds.call("ExportResource", {"SourceURI": source_uri,
                                          "DestinationURI": "http://localhost:%d/in" % srv.server_address[1]},
                       ["TransferID"])
    if ok:
        ok2, prog = poll_progress(cds, out[0], ("COMPLETED", "ERROR"))
        check(prog[0] == "ERROR" and len(srv.received) == n, "a named destination is not posted to: %r" % (prog,))

    # ImportResource into a new upload entry.
    write_file(os.path.join(env["work"], "remote.bin"), 1500000, 5)
    ok, out = create(cds, didl("imported"))
    if not check(ok, "CreateObject for the import: %r" % (out,)):
        return
    oid, uri = out[0], import_uri(out[1])
    for what, src, dest, code in (
            ("a file source", "file:///etc/passwd", uri, 714),
            ("a named source", "http://localhost:%d/remote.bin" % srv.server_address[1], uri, 714),
            ("a missing source", srv.base + "absent.bin", uri, 714),
            ("no such upload entry", srv.base + "remote.bin", uri.replace("item?id=" + oid, "item?id=99999"), 718)):
        ok, out = cds.call("ImportResource", {"SourceURI": src, "DestinationURI": dest}, ["TransferID"])
        check(not ok and out == code, "ImportResource with %s: %d (%r)" % (what, code, out))
    ok, out = cds.call("ImportResource", {"SourceURI": srv.base + "remote.bin", "DestinationURI": uri}, ["TransferID"])
    if check(ok, "ImportResource: %r" % (out,)):
        ok, prog = poll_progress(cds, out[0], ("COMPLETED", "ERROR"))
        check(ok and prog == ["COMPLETED", "1500000", "1500000"], "import completes: %r" % (prog,))
        p = os.path.join(folder, "imported.mp3")
        check(os.path.isfile(p) and open(p, "rb").read() == open(os.path.join(env["work"], "remote.bin"), "rb").read(),
              "the import is byte-identical")
    srv.shutdown()


def scenario_nospace(cds, device, env):
    folder = env["upload"]
    # The disk's reserve: 512 KiB of the 4 MiB stay free.
    check(env["host"].call("config 23 512").get("rc") == 0, "the reserve is a setting")
    big = os.path.join(env["work"], "big.mp3")
    write_file(big, 6 * 1024 * 1024, 9)
    srv = Files(env["work"])
    data = open(big, "rb").read()
    for what, chunked in (("with a length", False), ("chunked", True)):
        ok, out = create(cds, didl("big"))
        if not check(ok, "CreateObject: %r" % (out,)):
            return
        oid, uri = out[0], import_uri(out[1])
        status = post_raw(uri, data, chunked)
        check(status == 507, "an upload %s beyond the free space answers 507: %r" % (what, status))
        check(wait_for(lambda: object_gone(cds, oid)), "its object is gone")
        check(wait_for(lambda: not os.listdir(folder)), "no partial file stays: %r" % os.listdir(folder))
    ok, out = create(cds, didl("imported"))
    if check(ok, "CreateObject for an import: %r" % (out,)):
        ok, out = cds.call("ImportResource", {"SourceURI": srv.base + "big.mp3", "DestinationURI": import_uri(out[1])},
                           ["TransferID"])
        if check(ok, "ImportResource: %r" % (out,)):
            ok, prog = poll_progress(cds, out[0], ("COMPLETED", "ERROR"))
            check(prog[0] == "ERROR", "an import beyond the free space fails: %r" % (prog,))
            check(wait_for(lambda: not os.listdir(folder)), "the import leaves no file: %r" % os.listdir(folder))
    srv.shutdown()
    ok, out = create(cds, didl("small"))
    if check(ok, "a later CreateObject still works: %r" % (out,)):
        check(post(import_uri(out[1]), b"s" * 1000) == 200, "a small upload fits")


class Trickle(http.server.ThreadingHTTPServer):
    """Sources that never finish: /trickle sends 1000 bytes every 0.1 s without
    a length until the client goes; /short promises 100000 bytes and ends after 5000."""
    daemon_threads = True

    def __init__(self):
        self.stop = threading.Event()
        outer = self

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_HEAD(self):
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()

            def do_GET(self):
                self.send_response(200)
                if self.path.endswith("short"):
                    self.send_header("Content-Length", "100000")
                    self.end_headers()
                    self.wfile.write(b"s" * 5000)
                    return
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    while not outer.stop.wait(0.1):
                        self.wfile.write(b"t" * 1000)
                        self.wfile.flush()
                except OSError:
                    pass

        super().__init__(("127.0.0.1", 0), H)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def base(self):
        return "http://127.0.0.1:%d/" % self.server_address[1]

    def close(self):
        self.stop.set()
        self.shutdown()


def scenario_rules(cds, device, env):
    folder = env["upload"]
    src = Trickle()

    def published(title):
        it = upload_items(cds, folder).get(title)
        return it is not None and it["res"] and (it["res"][0][1] or 0) > 0

    # A stopped import without a length, and one whose source ends early,
    # publish nothing and leave no file.
    for title, path, stop in (("stopped", "trickle", True), ("cut", "short", False)):
        ok, out = create(cds, didl(title))
        if not check(ok, "CreateObject %s: %r" % (title, out)):
            continue
        ok, out = cds.call("ImportResource", {"SourceURI": src.base + path, "DestinationURI": import_uri(out[1])},
                           ["TransferID"])
        if not check(ok, "ImportResource %s: %r" % (title, out)):
            continue
        tid, f = out[0], os.path.join(folder, title + ".mp3")
        if stop:
            check(wait_for(lambda: os.path.isfile(f) and os.path.getsize(f) > 0), "the import writes")
            ok, _ = cds.call("StopTransferResource", {"TransferID": tid}, [])
            check(ok, "StopTransferResource")
        ok, prog = poll_progress(cds, tid, ("COMPLETED", "ERROR", "STOPPED"))
        check(prog[0] == ("STOPPED" if stop else "ERROR"), "%s import ends %r" % (title, prog))
        check(wait_for(lambda: not os.path.exists(f)), "%s import leaves no file" % title)
        check(not published(title + ".mp3"), "%s import is not published" % title)

    # One body per entry at a time: a second POST while the first runs is
    # refused, and the file holds the first body only.
    ok, out = create(cds, didl("twice"))
    if check(ok, "CreateObject twice: %r" % (out,)):
        uri = import_uri(out[1])
        hostport, path = uri.split("/")[2], "/" + uri.split("/", 3)[3]
        f = os.path.join(folder, "twice.mp3")
        s = socket.create_connection((hostport.split(":")[0], int(hostport.split(":")[1])), timeout=20)
        s.sendall(("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Length: 20000\r\n\r\n" % (path, hostport)).encode()
                  + b"a" * 1000)
        check(wait_for(lambda: os.path.isfile(f) and os.path.getsize(f) >= 1000), "the first body arrives")
        check(post(uri, b"b" * 500) == 500, "a second body at the same time is refused")
        ok2, out2 = cds.call("ImportResource", {"SourceURI": src.base + "trickle", "DestinationURI": uri},
                             ["TransferID"])
        check(not ok2 and out2 == 716, "an import into an entry receiving a body: 716 (%r)" % (out2,))
        s.sendall(b"a" * 19000)
        answer = s.recv(4096)
        s.close()
        check(answer.startswith(b"HTTP/1.1 200"), "the first body completes: %r" % answer[:40])
        check(os.path.isfile(f) and open(f, "rb").read() == b"a" * 20000, "the file holds the first body only")

    # An import still running when the server quits: it ends, and nothing leaks.
    ok, out = create(cds, didl("atquit"))
    if check(ok, "CreateObject atquit: %r" % (out,)):
        f = os.path.join(folder, "atquit.mp3")
        ok, out = cds.call("ImportResource", {"SourceURI": src.base + "trickle", "DestinationURI": import_uri(out[1])},
                           ["TransferID"])
        check(ok and wait_for(lambda: os.path.isfile(f) and os.path.getsize(f) > 0), "the last import runs")
    env["after"].append(src.close)



def scenario_services(cds, device, env):
    q = {"InstanceID": "0", "MediaID": "12", "MediaUriType": "DLNA_TV_MEDIA_URI_TYPE_EPG",
         "StreamType": "DLNA_QUERY_TYPE_RECORE", "SignalType": "DLNA_TV_SIGNAL_TYPE_IPTV"}
    ok, out = cds.call("QueryChannelUsability", q, ["TunerStatus", "ErrorCode"])
    check(ok and out == ["0", "0"], "tuner query without a host slot: %r" % (out,))
    for change, code in (({"InstanceID": "1"}, 702), ({"InstanceID": "x"}, 402), ({"MediaID": "x"}, 402),
                         ({"StreamType": "dlna_query_type_recore"}, 703), ({"SignalType": "DVB"}, 703)):
        ok, out = cds.call("QueryChannelUsability", dict(q, **change), ["TunerStatus", "ErrorCode"])
        check(not ok and out == code, "tuner query %r: %d (%r)" % (change, code, out))
    srs = cp.Cds(device.get_service(SRS))
    if not check(srs.proxy is not None, "the ScheduledRecording service is described"):
        return
    ok, out = srs.call("GetDiskSpace", {}, ["DiskSpaceType", "TotalSpace", "AvailableSpace"])
    check(ok and out == ["0", "0.000000", "0.000000"], "GetDiskSpace without a host: %r" % (out,))
    ok, out = srs.call("GetRecordScheduleCapabilities", {}, ["AllowPVR"])
    check(ok and out == ["0"], "capabilities without a host: %r" % (out,))
    ok, out = srs.call("BrowseRecordSchedules", {"Filter": "*", "StartingIndex": "0", "RequestedCount": "0",
                                                 "SortCriteria": ""}, ["Result"])
    check(not ok and out == 401, "BrowseRecordSchedules without a host: 401 (%r)" % (out,))
    elements = ("<srs><item><title>News &amp; more</title><class>OBJECT.RECORDSCHEDULE.DIRECT.MANUAL</class>"
                '<scheduledChannelID type="ANALOG">7</scheduledChannelID>'
                "<scheduledStartDateTime>2026-12-14T20:00:00</scheduledStartDateTime>"
                "<scheduledDuration>P00:30:00</scheduledDuration></item></srs>")
    ok, out = srs.call("CreateRecordSchedule", {"Elements": elements}, ["Result"])
    check(ok and "<class>OBJECT.RECORDSCHEDULE.DIRECT.MANUAL</class>" in out[0]
          and '<scheduledChannelID type="ANALOG">7</scheduledChannelID>' in out[0]
          and "<title>News &amp; more</title>" in out[0], "CreateRecordSchedule answers an srs item: %r" % (out,))
    ok, out = srs.call("CreateRecordSchedule", {"Elements": elements.replace("ANALOG", "SATELLITE")}, ["Result"])
    check(not ok and out == 401, "an unknown channel type: 401 (%r)" % (out,))
    for action in ("EnableRecordSchedule", "DisableRecordSchedule"):
        ok, out = srs.call(action, {"RecordScheduleID": "5"}, [])
        check(ok, "%s without a host: %r" % (action, out))
        ok, out = srs.call(action, {}, [])
        check(not ok and out == 402, "%s without an id: 402 (%r)" % (action, out))


def scenario_stb(cds, device, env):
    out = env["host"].call("stb-sample")
    if not check(out is not None and out.get("rc") == 0, "stb-sample adds the set-top-box records: %r" % (out,)):
        return
    ids = {k: str(out[k]) for k in ("group", "channel", "epg", "program", "download", "pvr")}

    def children(oid):
        ok, res = cds.browse(oid)
        if not check(ok, "browse %s: %r" % (oid, res)):
            return [], [], ""
        containers, items = cp.parse(res[0])
        return containers, items, res[0]

    groups, _, _ = children("5")
    check([(c["id"], c["title"], c["class"]) for c in groups] == [(ids["group"], "Sports", "object.container.channelGroup")],
          "ChannelGroup holds the group: %r" % groups)
    _, channels, raw = children(ids["group"])
    check([(i["id"], i["title"], i["class"]) for i in channels]
          == [(ids["channel"], "Channel Five", "object.item.videoItem.videoBroadcast")], "the group's channel: %r" % channels)
    check("<upnp:channelNr>5</upnp:channelNr>" in raw and '<upnp:channelID type="DIGITAL">5</upnp:channelID>' in raw,
          "channel number and id in the DIDL-Lite: %s" % raw)
    check(channels and channels[0]["res"] and channels[0]["res"][0][2].endswith("/upnp/service/channel/" + ids["channel"]),
          "the channel's res names its channel URL: %r" % (channels[0]["res"] if channels else None,))
    epgs, _, raw = children("6")
    check([(c["id"], c["class"]) for c in epgs] == [(ids["epg"], "object.container.epgContainer")],
          "EpgRootContainer holds the EPG container: %r" % epgs)
    _, programs, raw = children(ids["epg"])
    check([(i["id"], i["title"], i["class"]) for i in programs] == [(ids["program"], "Evening Match", "object.item.epgItem")],
          "the EPG container's programme: %r" % programs)
    check("<upnp:programID>P9001</upnp:programID>" in raw and "Cup final &amp; interviews" in raw,
          "programme fields in the DIDL-Lite: %s" % raw)
    _, downloads, raw = children("8")
    check([i["class"] for i in downloads] == ["object.item.download"] and "/upnp/service/download/" + ids["download"] in raw,
          "DownloadContainer holds the download: %s" % raw)
    _, recordings, raw = children("9")
    check([i["class"] for i in recordings] == ["object.item.pvr"] and 'size="5000000000"' in raw
          and raw.index("<ProgramTitle>Match</ProgramTitle>") < raw.index("<ProgramTitle>比赛</ProgramTitle>"),
          "PVRContainer holds the recording with its size and descriptions in order: %s" % raw)
    _, refs, _ = children("30")
    check([(i["title"], i["class"]) for i in refs] == [("Channel Five", "object.item.videoItem.videoBroadcast")],
          "Video_All lists the channel by reference: %r" % refs)
    ok, res = cds.browse(ids["program"], flag="BrowseMetadata")
    check(ok and cp.parse(res[0])[1][0]["id"] == ids["program"], "BrowseMetadata of the programme")
    again = env["host"].call("stb-sample")
    check(again is not None and again.get("rc") == 2001, "the same group again answers 2001: %r" % (again,))


def main():
    exe, scenario = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="upload-peer-")
    share = os.path.join(work, "share")
    os.makedirs(share)
    shared_file = os.path.join(share, "shared.jpg")
    write_file(shared_file, 4096, 13)
    db = os.path.join(work, "db")
    os.makedirs(db)
    upload = os.path.join(db, UPLOAD_DIR)
    if scenario == "nospace":
        os.makedirs(upload)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", upload])
        if not check(r.returncode == 0, "a small tmpfs for the upload folder"):
            return 1
    host = cp.start_host(exe, db, share)
    after = []  # run once the server has quit
    try:
        ready = host.wait(lambda o: o.get("event") in ("ready", "error"), timeout=60)
        if not check(ready is not None and ready.get("event") == "ready", "dlnactl ready: %r" % ready):
            return 1
        loop = GLib.MainLoop()
        ctx = GUPnP.Context.new("lo", 0)
        _cp, device = cp.discover(loop, ctx)
        if not check(device is not None, "GUPnP discovers the media server by SSDP"):
            return 1
        cds = cp.Cds(device.get_service(cp.CDS))
        # The upload folder exists once the first CreateObject made it.
        os.makedirs(upload, exist_ok=True)

        def shared_items():
            found = []
            cp.walk(cds, "7", [], found)
            parts = [p for p in share.split("/") if p]
            return [(p, it) for p, it in found if p[:len(parts)] == parts]

        env = {"work": work, "db": db, "upload": upload, "shared_file": shared_file, "shared_items": shared_items,
               "host": host, "after": after}
        {"stb": scenario_stb, "upload": scenario_upload, "bad": scenario_bad, "transfers": scenario_transfers,
         "nospace": scenario_nospace, "rules": scenario_rules, "services": scenario_services}[scenario](cds, device, env)
    finally:
        host.close()
        for fn in after:
            fn()
        if scenario == "nospace":
            subprocess.run(["umount", upload])
        shutil.rmtree(work, ignore_errors=True)
    check(host.proc.returncode == 0, "dlnactl exits 0: %r" % host.proc.returncode)
    return 1 if cp.failures else 0


if __name__ == "__main__":
    sys.exit(main())

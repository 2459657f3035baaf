#!/usr/bin/python3
"""The media server's ContentDirectory driven by an independent control point
(GUPnP and GUPnP-AV through python3-gi) on lo, over a fixture tree that
dlnactl shares with --share.

  cds_peer_test.py DLNACTL browse|updates

browse: discovery, the root's children, the File_System walk with res,
protocolInfo and size on every item, whole and ranged fetches of every res,
Search by class with title sorting, capabilities, feature list, the error
codes, criteria that try to reach SQL, and Search called the way a control
point that reads the service description first calls it.
updates: sharing off, adding files (SystemUpdateID in the next event) and
removing a folder (its items in the next event's LastDel).

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import os
import re
import shutil
import sys
import tempfile
import time
import urllib.error
import urllib.request

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GUPnP, GUPnPAV  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import line_host  # noqa: E402

MAC = "a0:b1:c2:d3:e4:f5"
MEDIA_SERVER = "urn:schemas-upnp-org:device:MediaServer:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
AUDIO = 'upnp:class derivedfrom "object.item.audioItem" and @refID exists false'
ROOT_ORDER = ["2", "5", "8", "6", "7", "9", "1", "3"]  # by title: Audio, ChannelGroup, ... Video

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)
    return cond


def start_host(exe, db, share):
    return line_host.Host([exe, "--option", "2", "--ip", "127.0.0.1", "--mac", MAC, "--db", db, "--share", share,
                              "--log-level", os.environ.get("DLNACTL_LOG", "0")])


class Cds:
    """The ContentDirectory proxy: actions answer (ok, outputs) or (False, upnp error code)."""

    def __init__(self, proxy):
        self.proxy = proxy

    def call(self, name, args, outs):
        act = GUPnP.ServiceProxyAction.new_from_list(name, list(args.keys()),
                                                     [str(v) for v in args.values()])
        try:
            self.proxy.call_action(act, None)
            ok, values = act.get_result_list(outs, [GObject.TYPE_STRING] * len(outs))
            return ok, values
        except GLib.Error as e:
            return False, e.code

    def browse(self, oid, flag="BrowseDirectChildren", filt="*", start=0, count=0, sort=""):
        return self.call("Browse", {"ObjectID": oid, "BrowseFlag": flag, "Filter": filt, "StartingIndex": start,
                                    "RequestedCount": count, "SortCriteria": sort},
                         ["Result", "NumberReturned", "TotalMatches", "UpdateID"])

    def search(self, criteria, container=0, sort="", start=0, count=0, filt="*"):
        return self.call("Search", {"ContainerID": container, "SearchCriteria": criteria, "Filter": filt,
                                    "StartingIndex": start, "RequestedCount": count, "SortCriteria": sort},
                         ["Result", "NumberReturned", "TotalMatches", "UpdateID"])


def parse(didl):
    """DIDL-Lite through GUPnP-AV: (containers, items) as dicts."""
    parser = GUPnPAV.DIDLLiteParser()
    containers, items = [], []

    def obj(o):
        return {"id": o.get_id(), "parent": o.get_parent_id(), "title": o.get_title(),
                "class": o.get_upnp_class(), "res": [(r.get_protocol_info().to_string() if r.get_protocol_info()
                                                      else None, r.get_size64(), r.get_uri())
                                                     for r in o.get_resources()]}

    parser.connect("container-available", lambda _p, c: containers.append(obj(c)))
    parser.connect("item-available", lambda _p, i: items.append(obj(i)))
    try:
        parser.parse_didl(didl)
    except GLib.Error as e:
        # GUPnP-AV refuses a document without objects; that is an empty answer.
        if "Empty 'DIDL-Lite' node" not in e.message:
            raise
    return containers, items


def discover(loop, ctx):
    cp = GUPnP.ControlPoint.new(ctx, MEDIA_SERVER)
    state = {"device": None}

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
    return cp, state["device"]


def walk(cds, oid, path, found, depth=0):
    """Every item below oid by BrowseDirectChildren with Filter '*'; paths of titles."""
    ok, out = cds.browse(oid)
    if not check(ok, "browse %s: %r" % (oid, out)):
        return
    check(int(out[1]) == int(out[2]), "one page holds %s's children" % oid)
    containers, items = parse(out[0])
    check(len(containers) + len(items) == int(out[1]), "NumberReturned of %s" % oid)
    for it in items:
        found.append((path + [it["title"]], it))
    for c in containers:
        walk(cds, c["id"], path + [c["title"]], found, depth + 1)


def fetch(url, headers=None):
    req = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.status, r.read(), r.headers


def scenario_browse(cds, host, tree, files):
    # The root's children: the default tree in title order.
    ok, out = cds.browse("0")
    check(ok and out[2] == "8" and out[1] == "8", "root has 8 children: %r" % (out[1:] if ok else out,))
    if ok:
        containers, _ = parse(out[0])
        check([c["id"] for c in containers] == ROOT_ORDER, "root order %r" % [c["id"] for c in containers])
    ok, out = cds.browse("0", flag="BrowseMetadata")
    check(ok and out[1] == "1" and out[2] == "1" and parse(out[0])[0][0]["id"] == "0", "BrowseMetadata of 0")
    update_id = out[3] if ok else None

    # File_System mirrors the absolute path of the share.
    found = []
    walk(cds, "7", [], found)
    share_parts = [p for p in tree.split("/") if p]
    by_name = {}
    for path, item in found:
        check(path[:len(share_parts)] == share_parts, "item below the share's chain: %r" % path)
        by_name[item["title"]] = item
        check(len(item["res"]) >= 1 and item["res"][0][0] and item["res"][0][1] > 0,
              "res with protocolInfo and size: %r" % (item,))
    titles = set(by_name)
    expect = set(fixture.PHOTOS + files["deep_reachable"]) | {os.path.splitext(s)[0] for s in fixture.SONGS} | {"Clip"}
    check(titles == expect, "shared titles: extra %r missing %r" % (sorted(titles - expect), sorted(expect - titles)))
    check(not set(files["deep_all"][9:]) & titles, "folders beyond ten levels are not scanned")

    # Every res: the whole file, then a range of it.
    disk = {}
    for dirpath, _dirs, names in os.walk(tree):
        for n in names:
            if n.endswith((".lrc", ".srt")):
                continue
            disk.setdefault(n, os.path.join(dirpath, n))
            disk.setdefault(os.path.splitext(n)[0], os.path.join(dirpath, n))
    for title, item in by_name.items():
        url = item["res"][0][2]
        want = open(disk[title], "rb").read()
        status, body, headers = fetch(url)
        check(status == 200 and body == want, "GET %s (%s)" % (url, title))
        check(int(headers.get("Content-Length", -1)) == len(want), "Content-Length of %s" % title)
        mime = item["res"][0][0].split(":")[2]
        check(headers.get("Content-Type", "").startswith(mime), "Content-Type %s for %s" % (headers.get("Content-Type"), title))
        status, body, _ = fetch(url, {"Range": "bytes=1-4"})
        check(status == 206 and body == want[1:5], "ranged GET of %s: %d %r" % (title, status, body))

    # Side files: the lyric beside the song, both subtitles beside the video.
    ok, out = cds.browse(by_name["Song A"]["id"], flag="BrowseMetadata")
    lyric = re.findall(r"<upnp:lyricsURI>([^<]+)</upnp:lyricsURI>", out[0]) if ok else []
    if check(len(lyric) == 1, "Song A carries its lyric"):
        status, body, headers = fetch(lyric[0])
        check(status == 200 and body == open(os.path.join(tree, "Music Folder", "Song A.lrc"), "rb").read()
              and headers.get("Content-Type", "").startswith("text/lrc"), "the lyric file is served")
    ok, out = cds.browse(by_name["Clip"]["id"], flag="BrowseMetadata")
    subs = re.findall(r'<upnp:subtitleuri language="([^"]+)">([^<]+)</upnp:subtitleuri>', out[0]) if ok else []
    check([lang for lang, _ in subs] == ["en_US", "zh_CN"], "Clip lists both subtitles: %r" % subs)
    for lang, url in subs:
        status, body, _ = fetch(url)
        want = open(os.path.join(tree, "Video & Clips", "Clip_%s.srt" % lang), "rb").read()
        check(status == 200 and body == want, "subtitle %s is served" % lang)

    # Search: exactly the songs, sorted by title both ways; the newest first by default.
    songs = sorted(os.path.splitext(s)[0] for s in fixture.SONGS)
    for sort, order in (("+dc:title", songs), ("-dc:title", songs[::-1])):
        ok, out = cds.search(AUDIO, sort=sort)
        got = [i["title"] for i in parse(out[0])[1]] if ok else out
        check(ok and got == order and out[2] == str(len(songs)), "Search %s: %r" % (sort, got))
    ok, out = cds.search(AUDIO, count=2, sort="+dc:title")
    check(ok and out[1] == "2" and out[2] == "3", "Search page of 2 out of 3: %r" % (out[1:] if ok else out,))
    ok, out = cds.search('upnp:class derivedfrom "object.item.imageItem" and @refID exists false')
    check(ok and out[2] == str(len(fixture.PHOTOS) + len(files["deep_reachable"])), "image search count")

    # Capabilities, feature list, GetSystemUpdateID.
    ok, out = cds.call("GetSearchCapabilities", {}, ["SearchCaps"])
    check(ok and out[0] == "upnp:class,@refID,upnp:objectUpdateID", "SearchCaps %r" % (out,))
    ok, out = cds.call("GetSortCapabilities", {}, ["SortCaps"])
    check(ok and out[0] == "dc:date,dc:title", "SortCaps %r" % (out,))
    ok, out = cds.call("GetFeatureList", {}, ["FeatureList"])
    check(ok and out[0].replace("\r\n", "\n") == ('<Feature name="TUNER" version="1">\r\n    <objectIDs>5</objectIDs>\r\n</Feature>\r\n'
                            '<Feature name="EPG" version="1">\r\n    <objectIDs>6</objectIDs>\r\n</Feature>\r\n'
                            ).replace("\r\n", "\n"),
          "FeatureList %r" % (out,))
    ok, out = cds.call("GetSystemUpdateID", {}, ["Id"])
    check(ok and out[0] == update_id, "GetSystemUpdateID %r equals Browse's UpdateID %r" % (out, update_id))
    ok, out = cds.call("GetSearchCapabilities", {"Extra": "1"}, ["SearchCaps"])
    check(not ok and out == 402, "GetSearchCapabilities with an argument: %r" % (out,))

    # Error codes.
    music_folder = next(i["parent"] for i in by_name.values() if i["title"] == "Song A")
    cases = [
        ("BrowseMetadata at index 1", lambda: cds.browse("0", flag="BrowseMetadata", start=1), 601),
        ("BrowseFlag in other case", lambda: cds.browse("0", flag="browsemetadata"), 600),
        ("Browse without ObjectID", lambda: cds.call("Browse", {"BrowseFlag": "BrowseMetadata", "Filter": "*",
                                                                "StartingIndex": 0, "RequestedCount": 0,
                                                                "SortCriteria": ""}, ["Result"]), 402),
        ("Browse of a missing object", lambda: cds.browse("999999", flag="BrowseMetadata"), 701),
        ("Browse past the last child", lambda: cds.browse("0", start=9), 701),
        ("Search *", lambda: cds.search("*"), 708),
        ("Search AND in capitals", lambda: cds.search(AUDIO.replace(" and ", " AND ")), 708),
        ("Search = object.item", lambda: cds.search('upnp:class = "object.item"'), 708),
        ("Search number list with text", lambda: cds.search(
            'upnp:Keywords = "a" and ClassId in ( 1 , 1) or 1=1 )'), 708),
        ("Search two sort keys", lambda: cds.search(AUDIO, sort="+dc:title,-dc:date"), 709),
        ("Search in a storage folder", lambda: cds.search(AUDIO, container=music_folder), 710),
        ("Search without criteria", lambda: cds.search(""), 402),
    ]
    for what, call, code in cases:
        ok, out = call()
        check(not ok and out == code, "%s answers %d: %r" % (what, code, out))

    # Criteria that try to reach SQL stay values: literal matches only, the database intact.
    for kw, want in (("Zed's", ["Zed's Tune"]), ("x';DROP", []), ("%", []), ("';delete", [])):
        ok, out = cds.search('upnp:Keywords = "%s" and @refID exists false' % kw)
        got = [i["title"] for i in parse(out[0])[1]] if ok else out
        check(ok and got == want, "keyword %r finds %r: %r" % (kw, want, got))
    ok, out = cds.search(AUDIO)
    check(ok and out[2] == "3", "database intact after the keyword searches")


SEARCH_ARGS = [("ContainerID", "in", "A_ARG_TYPE_ObjectID"), ("SearchCriteria", "in", "A_ARG_TYPE_SearchCriteria"),
               ("Filter", "in", "A_ARG_TYPE_Filter"), ("StartingIndex", "in", "A_ARG_TYPE_Index"),
               ("RequestedCount", "in", "A_ARG_TYPE_Count"), ("SortCriteria", "in", "A_ARG_TYPE_SortCriteria"),
               ("Result", "out", "A_ARG_TYPE_Result"), ("NumberReturned", "out", "A_ARG_TYPE_Count"),
               ("TotalMatches", "out", "A_ARG_TYPE_Count"), ("UpdateID", "out", "A_ARG_TYPE_UpdateID")]


def scenario_description(proxy, loop):
    """Search as a control point that reads the service description first: the
    action and its arguments come from the description, values typed by their
    state variables."""
    box = {}

    def done(p, res):
        try:
            box["intro"] = p.introspect_finish(res)
        except GLib.Error as e:
            box["error"] = e.message
        loop.quit()

    proxy.introspect_async(None, done)
    source = GLib.timeout_add_seconds(15, loop.quit)
    loop.run()
    if "intro" in box or "error" in box:
        GLib.source_remove(source)
    intro = box.get("intro")
    if not check(intro is not None, "cds.xml reads as a service description: %r" % box.get("error")):
        return
    info = intro.get_action("Search")
    if not check(info is not None, "cds.xml lists Search: %r" % intro.list_action_names()):
        return
    args = [(a.name, "in" if a.direction == GUPnP.ServiceActionArgDirection.IN else "out",
             a.related_state_variable) for a in info.arguments]
    check(args == SEARCH_ARGS, "Search's arguments in cds.xml: %r" % args)
    values = {"ContainerID": "0", "SearchCriteria": AUDIO, "Filter": "*", "StartingIndex": 0,
              "RequestedCount": 0, "SortCriteria": "+dc:title"}
    names, typed, outs, out_types = [], [], [], []
    for a in info.arguments:
        var = intro.get_state_variable(a.related_state_variable)
        if not check(var is not None, "state variable %s is described" % a.related_state_variable):
            return
        if a.direction == GUPnP.ServiceActionArgDirection.IN:
            value = GObject.Value(var.type)
            if var.type == GObject.TYPE_STRING:
                value.set_string(values[a.name])
            else:
                value.set_uint(values[a.name])
            names.append(a.name)
            typed.append(value)
        else:
            outs.append(a.name)
            out_types.append(var.type)
    act = GUPnP.ServiceProxyAction.new_from_list("Search", names, typed)
    try:
        proxy.call_action(act, None)
        ok, got = act.get_result_list(outs, out_types)
    except GLib.Error as e:
        ok, got = False, e.message
    songs = sorted(os.path.splitext(s)[0] for s in fixture.SONGS)
    titles = [i["title"] for i in parse(got[0])[1]] if ok else got
    check(ok and titles == songs and got[2] == len(songs), "Search from the description: %r" % (titles,))


def scenario_updates(cds, host, tree, files, loop):
    events = []

    def on_event(_proxy, var, value):
        events.append((var, value if isinstance(value, str) else value.get_string()))

    for var in ("SystemUpdateID", "LastDel"):
        cds.proxy.add_notify(var, GObject.TYPE_STRING, on_event)
    cds.proxy.set_subscribed(True)

    def run_for(seconds):
        GLib.timeout_add(int(seconds * 1000), loop.quit)
        loop.run()

    def wait_event(pred, seconds=15):
        # What is awaited must come: the limit only turns a hang into a failure.
        end = time.time() + max(seconds, 120)
        while time.time() < end:
            run_for(0.2)
            for e in events:
                if pred(e):
                    return e
        return None

    # The subscription is in place once its initial event has come; a change
    # event is then told apart from a late initial one.
    check(wait_event(lambda e: e[0] == "SystemUpdateID") is not None, "initial event of the subscription")
    events.clear()

    # Sharing off: empty answers, even for criteria that would be refused.
    check(host.call("share 0")["rc"] == 0, "share 0")
    for what, (ok, out) in (("Browse", cds.browse("0")), ("Search", cds.search("*")),
                            ("Browse bad flag", cds.browse("0", flag="nonsense"))):
        check(ok and out[1] == "0" and out[2] == "0" and parse(out[0]) == ([], []), "%s while off: %r" % (what, out))
    check(host.call("share 1")["rc"] == 0, "share 1")

    # Adding files raises SystemUpdateID; the next event carries it.
    ok, out = cds.call("GetSystemUpdateID", {}, ["Id"])
    before = int(out[0]) if ok else 0
    extra = tempfile.mkdtemp(prefix="cds-extra-")
    shutil.copy(os.path.join(tree, "Music Folder", "Zed's Tune.wav"), os.path.join(extra, "New Song.wav"))
    events.clear()
    check(host.call("share " + extra)["rc"] == 0, "share DIR")
    ok, out = cds.call("GetSystemUpdateID", {}, ["Id"])
    after = int(out[0]) if ok else 0
    check(after > before, "SystemUpdateID rises with the add: %d -> %d" % (before, after))
    e = wait_event(lambda e: e[0] == "SystemUpdateID" and e[1] == str(after))
    check(e is not None, "the next event carries SystemUpdateID %d: %r" % (after, events))
    ok, out = cds.search(AUDIO, sort="+dc:title")
    songs = {i["title"]: i["id"] for i in parse(out[0])[1]} if ok else {}
    check("New Song" in songs and len(songs) == 4, "the new song is found: %r" % songs)

    # Removing a folder: its items in the next LastDel, gone from Search and Browse.
    music_ids = [v for k, v in songs.items() if k != "New Song"]
    ok, out = cds.browse(music_ids[0], flag="BrowseMetadata")
    folder = parse(out[0])[1][0]["parent"] if ok else None
    events.clear()
    check(host.call("unshare " + os.path.join(tree, "Music Folder"))["rc"] == 0, "unshare DIR")
    e = wait_event(lambda e: e[0] == "LastDel" and e[1])
    deleted = re.findall(r'objID="(\d+)"', e[1]) if e else []
    check(set(music_ids) <= set(deleted), "LastDel lists the folder's songs %r: %r" % (music_ids, e))
    ok, out = cds.search(AUDIO)
    check(ok and [i["title"] for i in parse(out[0])[1]] == ["New Song"], "only the new song is left")
    ok, out = cds.browse(folder, flag="BrowseMetadata")
    check(not ok and out == 701, "the removed folder is gone: %r" % (out,))
    ok, out = cds.browse("7")
    check(ok, "File_System still browses")
    shutil.rmtree(extra, ignore_errors=True)


def main():
    exe, scenario = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="cds-peer-")
    tree = os.path.join(work, "Shared Media & 媒体")
    os.makedirs(tree)
    files = fixture.make(tree)
    db = os.path.join(work, "db")
    os.makedirs(db)
    host = start_host(exe, db, tree)
    try:
        ready = host.wait(lambda o: o.get("event") in ("ready", "error"), 60)
        if not check(ready is not None and ready.get("event") == "ready", "dlnactl ready: %r" % ready):
            return 1
        loop = GLib.MainLoop()
        ctx = GUPnP.Context.new("lo", 0)
        _cp, device = discover(loop, ctx)
        if not check(device is not None, "GUPnP discovers the media server by SSDP"):
            return 1
        cds = Cds(device.get_service(CDS))
        if scenario == "browse":
            scenario_browse(cds, host, tree, files)
            scenario_description(device.get_service(CDS), loop)
        else:
            scenario_updates(cds, host, tree, files, loop)
    finally:
        host.close()
        shutil.rmtree(work, ignore_errors=True)
    check(host.proc.returncode == 0, "dlnactl exits 0: %r" % host.proc.returncode)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

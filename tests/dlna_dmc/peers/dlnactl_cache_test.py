"""dlnactl's media cache (--cache, the cache event line, cache and
cache-search) against minidlna on lo, compared with independent GUPnP
Searches of the same server.

  dlnactl_cache_test.py DLNACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dlnactl_dmc_test import HERE, Host, check, failures, spawn  # noqa: E402


def gupnp_total(name, criteria):
    # The search may take its 90 s to find the server on a loaded machine.
    out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gupnp_search.py"), name, criteria],
                         capture_output=True, text=True, timeout=180).stdout
    for line in out.splitlines():
        if line.startswith("{"):
            return json.loads(line).get("total", -1)
    return -1


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="dlnactl_cache_")
    procs = []
    try:
        media = os.path.join(tmp, "media")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_tree.py"), media, "130"], check=True)
        for name in ("夜曲.wav", "100%_sure.wav", "under_score.wav"):
            shutil.copy(os.path.join(media, "many", "track0000.wav"), os.path.join(media, "nested", name))
        os.makedirs(os.path.join(tmp, "db"))
        with open(os.path.join(tmp, "minidlna.conf"), "w") as f:
            f.write("port=48230\nnetwork_interface=lo\nmedia_dir=%s\ndb_dir=%s/db\nlog_dir=%s\n"
                    "friendly_name=dlnactl cache library\nnotify_interval=2\n" % (media, tmp, tmp))
        procs.append(spawn(["/usr/sbin/minidlnad", "-S", "-f", os.path.join(tmp, "minidlna.conf"),
                            "-P", os.path.join(tmp, "minidlna.pid")], {}, os.path.join(tmp, "minidlna.out")))
        end = time.time() + 120
        while time.time() < end:
            if os.path.exists(os.path.join(tmp, "minidlna.log")) and \
                    "finished" in open(os.path.join(tmp, "minidlna.log")).read():
                break
            time.sleep(0.1)

        os.makedirs(os.path.join(tmp, "stack"))
        os.makedirs(os.path.join(tmp, "cache"))
        host = Host(exe, os.path.join(tmp, "stack"), os.path.join(tmp, "dlnactl.log"),
                    ["--cache", os.path.join(tmp, "cache"), "--cache-max", "5"])
        check(host.wait(lambda o: o.get("event") == "ready") is not None, "ready")
        server = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 0, 20)
        check(server is not None, "media server up")
        if failures:
            return 1
        sid = server["id"]
        check(host.wait(lambda o: o.get("event") == "cache" and o.get("id") == sid, 60) is not None,
              "cache event after the fill")

        answer = host.call("cache %d" % sid)
        check(answer.get("rc") == 0, "cache rc: %r" % answer)
        counts = answer.get("counts", {})
        for cls in ("object.item.audioItem", "object.item.videoItem", "object.item.imageItem"):
            total = gupnp_total("dlnactl cache library", 'upnp:class derivedfrom "%s"' % cls)
            check(counts.get(cls) == total, "count of %s: %r, minidlna %r" % (cls, counts.get(cls), total))
        check(counts.get("object.item.audioItem") == 139, "audio count %r" % counts)
        check(set(counts) == {"object.item.audioItem", "object.item.videoItem", "object.item.imageItem",
                              "object.item.pvr", "object.item.download"}, "count keys %r" % counts)
        rows = answer.get("rows", [])
        check(len(rows) == 100, "a page of 100 rows: %d" % len(rows))
        check(all(set(r) == {"id", "title", "class"} for r in rows), "row fields")
        check([r["title"] for r in rows] == sorted(r["title"] for r in rows), "rows by title")

        folders = host.call("cache %d object.container" % sid)
        check(folders.get("rc") == 0 and folders.get("rows") and
              all(r["class"].startswith("object.container") for r in folders["rows"]),
              "containers by class: %r" % folders.get("rows", [])[:3])
        check(any(r["title"] == "nested" for r in folders.get("rows", [])), "the nested folder is cached")
        tracks = host.call("cache %d object.item.audioItem.musicTrack" % sid)
        check(len(tracks.get("rows", [])) == 100, "derived class rows")

        found = host.call("cache-search %d 夜曲" % sid)
        check([r["title"] for r in found.get("rows", [])] == ["夜曲"], "Chinese title: %r" % found)
        found = host.call("cache-search %d DEEP1" % sid)
        check(sorted(r["title"] for r in found.get("rows", [])) == ["deep1_0", "deep1_1"], "any case: %r" % found)
        found = host.call("cache-search %d 100%%" % sid)
        check([r["title"] for r in found.get("rows", [])] == ["100%_sure"], "percent is literal: %r" % found)
        found = host.call("cache-search %d _" % sid)
        check(sorted(r["title"] for r in found.get("rows", [])) ==
              ["100%_sure", "deep0_0", "deep0_1", "deep1_0", "deep1_1", "deep2_0", "deep2_1", "under_score"],
              "underscore is literal: %r" % found)
        found = host.call("cache-search %d ' or 1=1 --" % sid)
        check(found.get("rc") == 0 and found.get("rows") == [], "quotes are text: %r" % found)
        check(host.call("cache-search %d" % sid).get("rc") == 1000, "no text")
        check(host.call("cache").get("rc") == 1000, "no id")
        check(host.call("cache 999").get("counts", {}).get("object.item.audioItem") == 0, "unknown server")

        host.call("quit")
        host.proc.wait(timeout=30)
    finally:
        for p in procs:
            try:
                os.killpg(p.pid, 9)
            except OSError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d failed checks" % len(failures), file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

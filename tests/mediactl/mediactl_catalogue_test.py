"""mediactl's catalogue lines: the phone's scan (catalogue, search, scan and
catalogue_changed for device 0) and minidlna's content as the stack's browse
delivers it, against an independent GUPnP walk of the same server.

  mediactl_catalogue_test.py MEDIACTL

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
from mediactl_test import Host, check, failures, ffmpeg, finish, spawn  # noqa: E402

EXPECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dlna_catalogue", "peers",
                      "catalogue_expect.py")
KINDS = {1: "Image", 2: "Audio", 4: "Video"}


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="mediactl-catalogue-")
    procs = []
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Photos", "Trip"))
        os.makedirs(os.path.join(lib, "Music"))
        photo = os.path.join(lib, "Photos", "a.jpg")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", photo)
        shutil.copy(photo, os.path.join(lib, "Photos", "Trip", "b.jpg"))
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=Tone & \"Friends\"",
               "-metadata", "artist=Ann", os.path.join(lib, "Music", "t.m4a"))

        # A small server tree: a photo, a tagged song, a video, nested folders.
        media = os.path.join(tmp, "media")
        nested = os.path.join(media, "照片", "深层 & more")
        os.makedirs(nested)
        shutil.copy(photo, os.path.join(nested, "海滩.jpg"))
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-metadata", "title=月亮 & Sun",
               "-metadata", "artist=Band", os.path.join(media, "song.mp3"))
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "mpeg4",
               os.path.join(nested, "clip.mp4"))
        os.makedirs(os.path.join(tmp, "db"))
        with open(os.path.join(tmp, "minidlna.conf"), "w") as f:
            f.write("port=48212\nnetwork_interface=lo\nmedia_dir=%s\ndb_dir=%s/db\nlog_dir=%s\n"
                    "friendly_name=mediactl catalogue\nnotify_interval=2\nroot_container=B\n" % (media, tmp, tmp))
        procs.append(spawn(["/usr/sbin/minidlnad", "-S", "-f", os.path.join(tmp, "minidlna.conf"),
                            "-P", os.path.join(tmp, "minidlna.pid")], {}, os.path.join(tmp, "minidlna.out")))

        host = Host([exe, "--home", os.path.join(tmp, "home"), "--library", lib, "--ip", "127.0.0.1",
                     "--mac", "02:11:22:33:44:66"], os.path.join(tmp, "mediactl.log"))
        ready = host.wait(lambda o: o.get("event") == "ready")
        check(ready is not None and ready["stack"] is True, "ready: %r" % ready)

        # The phone: the start-up scan announces each job for device 0.
        for mask in (1, 2, 4, 32):
            check(host.wait(lambda o, m=mask: o.get("event") == "catalogue_changed" and o.get("device") == 0
                            and o.get("mask") == m) is not None, "phone change %d" % mask)
        phone = host.call("catalogue 0")
        rows = phone.get("rows", [])
        # a.jpg in the camera roll, b.jpg in the roll and in Trip; one song.
        check(phone.get("rc") == 0 and sum(r["type"] == 1 for r in rows) == 3 and
              sum(r["type"] == 2 for r in rows) == 1, "phone catalogue: %r" % phone)
        songs = host.call("catalogue 0 2").get("rows", [])
        check([(r["title"], r["parent"]) for r in songs] == [("Tone & \"Friends\"", "2")], "songs: %r" % songs)
        found = host.call("search 0 & \"Fri")
        check([r["title"] for r in found.get("rows", [])] == ["Tone & \"Friends\""], "search: %r" % found)
        check(host.call("search 0 nothing-like-it").get("rows") == [], "search without match")
        for bad in ("catalogue", "catalogue 0 8", "catalogue x", "search 0"):
            check(host.call(bad).get("rc") == -1, "refused: " + bad)

        shutil.copy(photo, os.path.join(lib, "Photos", "new.jpg"))
        check(host.wait(lambda o: o.get("event") == "library_changed", 15) is not None, "library_changed")
        scan = host.call("scan", 60)
        check(scan.get("rc") == 0 and scan.get("photos") == 4 and scan.get("songs") == 1, "scan: %r" % scan)

        # The server: its rows equal what an independent walk implies.
        server = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 2, 30)
        check(server is not None, "server up")
        if failures:
            return 1
        sid = server["id"]
        out = subprocess.run(["/usr/bin/python3", EXPECT, "mediactl catalogue", "20"], capture_output=True,
                             text=True).stdout
        expected = json.loads(out) if out else {}
        check(expected.get("Audio", {}).get("count") == 1 and expected.get("Image", {}).get("count") == 1 and
              expected.get("Video", {}).get("count") == 1, "walk: %r" % expected)
        end, got = time.time() + 60, {}
        while time.time() < end:
            rows = host.call("catalogue %d" % sid).get("rows", [])
            got = {KINDS[t]: sorted(r["title"] for r in rows if r["type"] == t) for t in KINDS}
            if all(got[k] == expected.get(k, {}).get("titles") for k in KINDS.values()):
                break
            time.sleep(0.5)
        for k in KINDS.values():
            check(got.get(k) == expected.get(k, {}).get("titles"), "%s titles: %r" % (k, got.get(k)))
        masks = 0
        for o in host.lines:
            if o.get("event") == "catalogue_changed" and o.get("device") == sid:
                masks |= o["mask"]
        check(masks == 15, "the first walk announced images, audio, video and folders: %d" % masks)

        audio = host.call("catalogue %d 2" % sid).get("rows", [])
        check(len(audio) == 1 and audio[0]["class"].startswith("object.item.audioItem"), "audio: %r" % audio)
        check([r["title"] for r in host.call("search %d 月亮" % sid).get("rows", [])] == ["月亮 & Sun"],
              "server search")
        check(not host.bad, "every line is JSON: %r" % host.bad)
        check(host.call("quit").get("rc") == 0, "quit")
        check(host.proc.wait(30) == 0, "exit status %r" % host.proc.returncode)
    finally:
        status = finish(procs, tmp, failures)
    return status


if __name__ == "__main__":
    sys.exit(main())

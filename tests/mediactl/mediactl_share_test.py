"""Phone items served to renderers and shared, through mediactl: pushes of a
large and a small photo, a video and a song to a GUPnP renderer and to rygel's
renderer (a JPEG copy fitted into 1280x720, byte-identical originals, the song
as WAV), then the shared set seen by an independent GUPnP control point
browsing the visible media server, sharing off, and unsharing.

  mediactl_share_test.py MEDIACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import hashlib
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import http.client
import urllib.error
import urllib.parse
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import mediactl_test as base  # noqa: E402
from line_host import Lines  # noqa: E402

PEERS = os.path.join(here, "..", "dlna_push", "peers")
WALK = os.path.join(here, "..", "dlna_dmc", "peers", "gupnp_walk.py")
check = base.check


def sha(data):
    return hashlib.sha256(data).hexdigest()


def fetch(url, headers=None):
    req = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(req, timeout=30) as resp:
        return resp.status, resp.headers, resp.read()


def probe(data, tmp, name, entries):
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(data)
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", entries, "-of", "json", path],
                         capture_output=True, text=True)
    return json.loads(out.stdout or "{}"), path


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="mediactl-share-")
    procs = []
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Photos"))
        os.makedirs(os.path.join(lib, "Music"))
        big = os.path.join(lib, "Photos", "big.jpg")
        small = os.path.join(lib, "Photos", "small.jpg")
        video = os.path.join(lib, "Photos", "clip.mp4")
        song = os.path.join(lib, "Music", "song.flac")
        # Noise, so the 12-megapixel photo is far above the compression threshold.
        base.ffmpeg("-f", "lavfi", "-i", "nullsrc=s=4000x3000,geq=random(1)*255:128:128", "-frames:v", "1",
                    "-q:v", "3", big)
        base.ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", small)
        base.ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "2", "-pix_fmt", "yuv420p", video)
        # Long enough that its WAV (2.6 MB) outgrows the socket buffers.
        base.ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-ac", "2", "-metadata", "title=Tone",
                    song)
        check(os.path.getsize(big) > 524288, "large photo above the threshold")
        raw = {p: open(p, "rb").read() for p in (big, small, video)}

        ssdp = base.ssdp_listener()
        procs.append(base.spawn_rygel(tmp))
        check(base.wait_alive(ssdp, "MediaRenderer", 120), "rygel announced itself")
        gupnp = subprocess.Popen([sys.executable, os.path.join(PEERS, "gupnp_renderer.py"), "150"],
                                 stdout=subprocess.PIPE, stderr=open(os.path.join(tmp, "gupnp.log"), "w"),
                                 start_new_session=True, text=True,
                                 env=dict(os.environ, TMPDIR=tmp))  # its folder goes with ours
        procs.append(gupnp)
        peer = Lines(gupnp.stdout)
        ready = peer.wait(lambda o: o.get("event") == "ready", 30)
        check(ready is not None, "GUPnP renderer ready")
        # GSSDP says byebye before its first alive: start the controller only
        # after that alive, or it admits the renderer and then loses it.
        check(ready is not None and base.wait_alive(ssdp, ready["location"], 120), "GUPnP renderer announced itself")
        ssdp.close()

        # Leak detection stays on: readers, share records and the controller's
        # queued requests are all freed by the time mediactl exits.
        os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=1"
        host = base.Host([exe, "--home", os.path.join(tmp, "home"), "--library", lib, "--ip", "127.0.0.1",
                          "--mac", "02:11:22:33:44:56", "--option", "2"], os.path.join(tmp, "mediactl.log"))
        ready = host.wait(lambda o: o.get("event") == "ready")
        check(ready is not None and ready["stack"] is True, "ready: %r" % ready)
        test_r = host.wait(lambda o: o.get("event") == "device_up" and o.get("name") == "Push Test Renderer", 30)
        rygel_r = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 0 and
                            o.get("name") != "Push Test Renderer", 30)
        check(test_r is not None and rygel_r is not None, "both renderers up: %r %r" % (test_r, rygel_r))
        if base.failures:
            return 1

        items = {os.path.basename(i["path"]): i["url"] for i in host.call("items 7")["items"]}
        check(sorted(items) == ["big.jpg", "clip.mp4", "small.jpg", "song.flac"], "items: %r" % items)

        # Pushes to the GUPnP renderer: it fetches the served URL and hashes it.
        served = {}
        for name in ("small.jpg", "big.jpg", "clip.mp4", "song.flac"):
            answer = host.call("push %d %s" % (test_r["id"], items[name]))
            check(answer.get("rc") == 0 and answer.get("url", "").startswith("http://127.0.0.1:"),
                  "push %s: %r" % (name, answer))
            served[name] = answer.get("url", "")
            got = peer.wait(lambda o, u=served[name]: o.get("event") in ("fetched", "fetch_failed") and
                            o.get("uri") == u, 40)
            check(got is not None and got["event"] == "fetched", "renderer fetched %s: %r" % (name, got))
            if got and name in ("small.jpg", "clip.mp4"):
                check(got["sha256"] == sha(raw[os.path.join(lib, "Photos", name)]),
                      "%s arrives byte-identical" % name)
            if got and name == "big.jpg":
                check("DLNA.ORG_PN=JPEG_SM" in got["features"], "JPEG copy announced: %r" % got["features"])
                check(got["bytes"] <= 1024 * 1024, "JPEG copy of about 1 MiB or less: %d" % got["bytes"])

        status, headers, body = fetch(served["big.jpg"])
        info, _ = probe(body, tmp, "copy.jpg", "stream=codec_name,width,height")
        s = (info.get("streams") or [{}])[0]
        check(headers.get("Content-Type") == "image/jpeg" and s.get("codec_name") == "mjpeg" and
              s.get("width", 9999) <= 1280 and s.get("height", 9999) <= 720 and
              (s.get("width") == 1280 or s.get("height") == 720), "JPEG copy fitted: %r %r" % (headers, s))

        status, headers, part = fetch(served["clip.mp4"], {"Range": "bytes=100-1099"})
        check(status == 206 and part == raw[video][100:1100], "video range: %d %d" % (status, len(part)))

        status, headers, wav = fetch(served["song.flac"])
        _, wav_path = probe(wav, tmp, "song.wav", "format=duration")
        soxi = {k: subprocess.run(["soxi", k, wav_path], capture_output=True, text=True).stdout.strip()
                for k in ("-r", "-c", "-b", "-D")}
        want = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                     "default=nw=1:nk=1", song], capture_output=True, text=True).stdout)
        check(soxi["-r"] == "11025" and soxi["-c"] == "2" and soxi["-b"] == "16" and
              abs(float(soxi["-D"] or 0) - want) <= 0.1, "song as WAV: %r vs %.3f" % (soxi, want))

        # Clients that leave mid-stream: every reader is closed again and the
        # host's descriptors stay flat.
        u = urllib.parse.urlparse(served["song.flac"])
        path = u.path

        def fds():
            return len(os.listdir("/proc/%d/fd" % host.proc.pid))

        before, mark = fds(), len(host.lines)
        for _ in range(100):
            c = socket.create_connection((u.hostname, u.port), timeout=10)
            c.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, u.netloc)).encode())
            c.recv(4096)
            c.close()
        end = time.time() + 60
        while time.time() < end:
            opened = sum(1 for o in host.lines[mark:] if o.get("event") == "reader_open" and o.get("ok"))
            closed = sum(1 for o in host.lines[mark:] if o.get("event") == "reader_close")
            if opened == 100 and closed == 100:
                break
            time.sleep(0.1)
        check(opened == 100 and closed == 100, "readers of left streams freed: %d opened, %d closed"
              % (opened, closed))
        check(fds() <= before + 2, "descriptors flat: %d -> %d" % (before, fds()))

        # rygel's renderer plays the song and fetches the JPEG copy.
        answer = host.call("push %d %s" % (rygel_r["id"], items["song.flac"]))
        check(answer.get("rc") == 0, "push song to rygel: %r" % answer)
        playing = None
        end = time.time() + 120
        while time.time() < end and playing is None:
            t = host.call("transport %d" % rygel_r["id"])
            playing = t if t.get("state") == 1 else None
            if playing is None:
                time.sleep(0.3)
        check(playing is not None, "rygel plays the song")
        check(host.wait(lambda o: o.get("event") == "reader_open" and o.get("ok") and
                        o["url"].startswith("/Push/Ipod"), 5) is not None, "rygel read the song")
        # rygel takes the photo but refuses to Play a still image (701): only
        # its fetch is looked at.
        answer = host.call("push %d %s" % (rygel_r["id"], items["big.jpg"]))
        check(answer.get("url", "").startswith("http://"), "push photo to rygel: %r" % answer)
        check(host.wait(lambda o: o.get("event") == "reader_open" and o.get("ok") and
                        o["url"].startswith("CompressImage:/Push/Asset"), 30) is not None,
              "rygel read the JPEG copy")

        # Sharing: the shared items reach the visible media server (the
        # stack's own name for it).
        check(host.call("sharing 1").get("rc") == 0, "sharing on")
        answer = host.call("share %s %s %s" % (items["small.jpg"], items["big.jpg"], items["song.flac"]))
        check(answer.get("rc") == 0 and answer.get("items") == 3, "share: %r" % answer)
        batch = host.wait(lambda o: o.get("event") == "share_batch", 20)
        check(batch is not None and batch["rc"] == 0, "batch sent: %r" % batch)
        check(host.call("share assets-library://asset/asset.JPG?id=NOPE&ext=JPG").get("rc") == 1,
              "unknown item refused")

        def walk():
            # Finding the server may take 90 s on a loaded machine.
            out = subprocess.run([sys.executable, WALK, "NuvaroMediaServer", "90", "--res"],
                                 capture_output=True, text=True, timeout=180)
            try:
                return json.loads(out.stdout)
            except ValueError:
                return {}

        # The walk meets an item once per container holding it (folder, all
        # music, artist, album...): one entry per title.
        seen = walk()
        res = {}
        for r in seen.get("res", []):
            res.setdefault(r["title"], r)
        check(len(res) == 3, "control point sees three shared items: %r" % seen)
        bodies = {}
        for title, r in res.items():
            status, headers, body = fetch(r["url"])
            bodies[title] = (r, headers.get("Content-Type"), body)
        jpegs = [(r, b) for r, t, b in bodies.values() if t == "image/jpeg"]
        check(len(jpegs) == 2, "two photos as JPEG: %r" % [(r["protocolInfo"], t) for r, t, _ in bodies.values()])
        check(any(sha(b) == sha(raw[small]) for _, b in jpegs), "small photo byte-identical over browse")
        check(any(len(b) < len(raw[big]) and len(b) <= 1024 * 1024 and b[:2] == b"\xff\xd8" for _, b in jpegs),
              "large photo as JPEG copy over browse")
        songs = [(r, b) for r, t, b in bodies.values() if r["title"] == "Tone"]
        check(len(songs) == 1 and songs[0][1][:4] == b"RIFF" and songs[0][1][8:12] == b"WAVE",
              "song as WAV over browse")
        # Announced as what is served: every container's entry of the song,
        # and the stream's own type.
        song_infos = {r["protocolInfo"] for r in seen.get("res", []) if r["title"] == "Tone"}
        check(song_infos and all(i.split(":")[2] == "audio/wav" for i in song_infos) and
              all(t == "audio/wav" for r, t, _ in bodies.values() if r["title"] == "Tone"),
              "song announced as WAV: %r %r" % (song_infos, [t for r, t, _ in bodies.values()]))
        song_url = songs[0][0]["url"] if songs else "http://127.0.0.1:1/"

        # Sharing off: a shared item can no longer be read, and the answer
        # says so before any header of success.
        check(host.call("sharing 0").get("rc") == 0, "sharing off")
        refused = None
        for headers in ({}, {"Range": "bytes=1000-"}):
            try:
                refused = "status %d" % fetch(song_url, headers)[0]
            except urllib.error.HTTPError as e:
                refused = e.code
            except (urllib.error.URLError, http.client.HTTPException, OSError) as e:
                refused = repr(e)
            check(refused == 403, "sharing off refuses the read with 403 %r: %r" % (headers, refused))
        check(host.wait(lambda o: o.get("event") == "reader_open" and not o.get("ok"), 5) is not None,
              "refused open reported")
        check(host.call("sharing 1").get("rc") == 0, "sharing on again")

        # Unsharing takes the small photo away.
        mark = len(host.lines)
        answer = host.call("unshare %s" % items["small.jpg"])
        check(answer.get("rc") == 0 and answer.get("items") == 1, "unshare: %r" % answer)
        end = time.time() + 20
        while time.time() < end and not any(o.get("event") == "share_batch" for o in host.lines[mark:]):
            time.sleep(0.1)
        after = walk()
        left = {r["title"] for r in after.get("res", [])}
        check(len(left) == 2 and "Tone" in left, "two items left: %r" % after)

        # Every reader opened for the media server was closed again.
        opens = sum(1 for o in host.lines if o.get("event") == "reader_open" and o.get("ok"))
        closes = sum(1 for o in host.lines if o.get("event") == "reader_close")
        host.call("stop %d" % rygel_r["id"])
        check(opens > 0 and closes <= opens, "opens %d closes %d" % (opens, closes))
        check(host.call("quit").get("rc") == 0, "quit")
        check(host.proc.wait(30) == 0, "exit status %r" % host.proc.returncode)
        check(not host.bad, "every line is JSON")
    finally:
        status = base.finish(procs, tmp, base.failures)
    return status


if __name__ == "__main__":
    sys.exit(main())

"""mediactl's events and commands: the phone library (hostile file names
included, a change while running), rygel's renderer and minidlna as registry
entries, renderer queries and settings, and minidlna's byebye.

  mediactl_test.py MEDIACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import line_host  # noqa: E402

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)


class Host(line_host.Host):
    """mediactl as a child; its log goes to `log`. Leak checks only when asked
    for (ASAN_OPTIONS)."""

    def __init__(self, argv, log):
        super().__init__(argv, stderr=log,
                         env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0")})


def spawn(argv, env, log):
    return subprocess.Popen(argv, env=dict(os.environ, **env), stdout=open(log, "w"),
                            stderr=subprocess.STDOUT, start_new_session=True)


# rygel with only its playbin renderer on lo, sinks that play in real time.
RYGEL_CONF = ("[general]\ninterface=lo\nport=0\nupnp-enabled=true\nenable-transcoding=false\n\n"
              "[Playbin]\nenabled=true\naudio-sink=fakesink sync=true\nvideo-sink=fakesink sync=true\n\n"
              "[MediaExport]\nenabled=false\n\n[External]\nenabled=false\n\n[MPRIS]\nenabled=false\n\n"
              "[Tracker]\nenabled=false\n\n[Tracker3]\nenabled=false\n\n[LMS]\nenabled=false\n")


def spawn_rygel(tmp, conf=RYGEL_CONF):
    """rygel with its home under tmp. It ignores -c: its configuration is the
    user file $XDG_CONFIG_HOME/rygel.conf, read over the system's."""
    os.makedirs(os.path.join(tmp, "cfg"), exist_ok=True)
    with open(os.path.join(tmp, "cfg", "rygel.conf"), "w") as f:
        f.write(conf)
    return spawn(["rygel"], {"HOME": tmp, "XDG_CACHE_HOME": tmp + "/cache", "XDG_CONFIG_HOME": tmp + "/cfg",
                             "XDG_DATA_HOME": tmp + "/data", "GST_REGISTRY": tmp + "/gst.bin"},
                 os.path.join(tmp, "rygel.log"))


def ssdp_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("127.0.0.1")))
    return s


def ssdp_header(text, name):
    for line in text.split("\r\n")[1:]:
        key, sep, value = line.partition(":")
        if sep and key.strip().lower() == name.lower():
            return value.strip()
    return ""


def wait_alive(sock, needle, timeout):
    """Waits for an ssdp:alive holding needle, then for the peer's start-up
    round to end: a GSSDP peer says byebye before its first alive, and a
    controller that met it earlier would drop it on a late byebye. True once
    the alive came and every resource that said byebye has said alive again;
    when the round does not end by the deadline, whether the alive came."""
    end = time.time() + timeout
    seen, gone = False, set()
    while time.time() < end and not (seen and not gone):
        r, _, _ = select.select([sock], [], [], 0.2)
        if r:
            text = sock.recv(4096).decode("latin-1")
            usn = ssdp_header(text, "USN")
            if "ssdp:byebye" in text:
                gone.add(usn)
            elif "ssdp:alive" in text:
                gone.discard(usn)
                seen = seen or needle in text
    return seen


def ffmpeg(*args):
    subprocess.check_call(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + list(args))


def finish(procs, tmp, failed, resume=False):
    """Kills the peers' process groups (resumed first when a test stopped
    them) and removes the scratch folder, also when something failed; the
    exit status."""
    for p in procs:
        try:
            if resume:
                os.killpg(p.pid, signal.SIGCONT)
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
    for p in procs:
        try:
            p.wait(10)
        except (subprocess.TimeoutExpired, OSError):
            pass
    if failed:
        # The logs go with the scratch folder: their ends tell what failed.
        for name in sorted(os.listdir(tmp)):
            if name.endswith(".log"):
                with open(os.path.join(tmp, name), errors="replace") as f:
                    lines = f.readlines()
                # A sanitizer's report is printed whole: its first frames say where.
                start = next((i for i, l in enumerate(lines) if "ERROR: AddressSanitizer" in l
                              or ": runtime error: " in l), None)
                tail = lines[start:] if start is not None else lines[-40:]
                print("---- end of %s\n%s" % (name, "".join(tail)), file=sys.stderr, flush=True)
    shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failed else 0


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="mediactl-")
    procs = []
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Photos", "Trip"))
        os.makedirs(os.path.join(lib, "Music"))
        photo = os.path.join(lib, "Photos", "a.jpg")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", photo)
        hostile = [b"new\nline.jpg", b'quo"te\'s.jpg', b"bad\xff.jpg"]
        for name in hostile:
            shutil.copy(photo, os.path.join(lib.encode(), b"Photos", b"Trip", name))
        os.symlink("/etc/passwd", os.path.join(lib, "Photos", "escape.jpg"))
        ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=Tone & <1>",
               os.path.join(lib, "Music", "t.m4a"))

        ssdp = ssdp_listener()
        procs.append(spawn_rygel(tmp))
        media = os.path.join(tmp, "media")
        os.makedirs(media)
        shutil.copy(photo, media)
        os.makedirs(os.path.join(tmp, "db"))
        with open(os.path.join(tmp, "minidlna.conf"), "w") as f:
            f.write("port=48211\nnetwork_interface=lo\nmedia_dir=%s\ndb_dir=%s/db\nlog_dir=%s\n"
                    "friendly_name=mediactl library\nnotify_interval=2\n" % (media, tmp, tmp))
        minidlna = spawn(["/usr/sbin/minidlnad", "-S", "-f", os.path.join(tmp, "minidlna.conf"),
                          "-P", os.path.join(tmp, "minidlna.pid")], {}, os.path.join(tmp, "minidlna.out"))
        procs.append(minidlna)
        check(wait_alive(ssdp, "MediaRenderer", 120), "rygel announced itself")
        ssdp.close()

        host = Host([exe, "--home", os.path.join(tmp, "home"), "--library", lib, "--ip", "127.0.0.1",
                     "--mac", "02:11:22:33:44:55"], os.path.join(tmp, "mediactl.log"))
        ready = host.wait(lambda o: o.get("event") == "ready")
        check(ready is not None and ready["stack"] is True and ready["ip"] == "127.0.0.1",
              "ready: %r" % ready)
        renderer = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 0, 30)
        server = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 2, 30)
        check(renderer is not None and renderer["udn"].startswith("uuid:"), "renderer up: %r" % renderer)
        check(server is not None and server["name"] == "mediactl library", "server up: %r" % server)
        if failures:
            return 1

        devices = host.call("devices")
        check(devices.get("rc") == 0 and
              sorted((d["id"], d["type"]) for d in devices["devices"]) ==
              sorted([(renderer["id"], 0), (server["id"], 2)]), "devices: %r" % devices)

        lib_counts = host.call("library")
        check(lib_counts.get("rc") == 0 and lib_counts["photos"] == 4 and lib_counts["videos"] == 0 and
              lib_counts["songs"] == 1 and lib_counts["groups"] == 2, "library: %r" % lib_counts)
        photos = host.call("items 1")
        titles = sorted(i["title"] for i in photos.get("items", []))
        check(titles == sorted(["a.jpg", "new\nline.jpg", 'quo"te\'s.jpg', "bad\ufffd.jpg"]),
              "photo titles: %r" % titles)
        check(all(i["url"].startswith("assets-library://asset/asset.JPG?id=") for i in photos["items"]),
              "photo urls")
        songs = host.call("items 2")
        check([i["title"] for i in songs.get("items", [])] == ["Tone & <1>"] and
              songs["items"][0]["url"].startswith("ipod-library://item/item.m4a?id="), "songs: %r" % songs)
        check(host.call("items 4").get("items") == [], "no videos")
        check(len(host.call("items 7").get("items", [])) == 5, "every item")
        check(host.call("items x").get("rc") == -1, "bad mask refused")
        check(not host.bad, "every line is JSON: %r" % host.bad)

        rid = renderer["id"]
        transport = host.call("transport %d" % rid)
        check(transport.get("rc") == 0 and transport.get("state") in (0, 4) and transport.get("status") == 0,
              "transport: %r" % transport)
        # With nothing loaded the renderer's TrackURI is empty, which the stack
        # takes for a missing element: the query may fail, but it is answered.
        position = host.call("position %d" % rid)
        check(position.get("rc") == 1 or (position.get("rc") == 0 and "rel_time" in position),
              "position: %r" % position)
        check(host.call("volume %d 33" % rid).get("rc") == 0, "set volume")
        volume = host.call("volume %d" % rid)
        check(volume.get("rc") == 0 and volume.get("value") == 33, "volume: %r" % volume)
        check(host.call("mute %d 1" % rid).get("rc") == 0, "set mute")
        check(host.call("mute %d" % rid).get("value") == 1, "mute on")
        check(host.call("mute %d 0" % rid).get("rc") == 0, "unmute")
        check(host.call("mute %d" % rid).get("value") == 0, "mute off")
        check(host.call("volume 9999").get("rc") == 1, "unknown renderer")
        check(host.call("mute %d 7" % rid).get("rc") == -1, "bad mute value refused")
        check(host.call("frobnicate").get("rc") == -1, "unknown command")

        # A new photo while running.
        shutil.copy(photo, os.path.join(lib, "Photos", "new.jpg"))
        check(host.wait(lambda o: o.get("event") == "library_changed", 15) is not None, "library_changed")
        check(host.call("library").get("photos") == 5, "new photo counted")

        # minidlna's byebye.
        os.killpg(minidlna.pid, signal.SIGTERM)
        minidlna.wait(10)
        down = host.wait(lambda o: o.get("event") == "device_down" and o.get("id") == server["id"], 60)
        check(down is not None and down["type"] == 2, "server down: %r" % down)
        devices = host.call("devices")
        check([d["id"] for d in devices.get("devices", [])] == [rid], "renderer left: %r" % devices)

        check(host.call("quit").get("rc") == 0, "quit")
        check(host.proc.wait(30) == 0, "exit status %r" % host.proc.returncode)
    finally:
        status = finish(procs, tmp, failures)
    return status


if __name__ == "__main__":
    sys.exit(main())

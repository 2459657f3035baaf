"""dlnactl's controller commands and event lines against rygel's renderer and
minidlna on lo.

  dlnactl_dmc_test.py DLNACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "peers"))
import line_host  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)


def start_host(exe, db, log, extra=()):
    return line_host.Host([exe, "--option", "9", "--ip", "127.0.0.1", "--mac", "a0:b1:c2:d3:e4:f5", "--db", db,
                              "--log-level", "1", *extra], stderr=log,
                             env={"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=0")})


# The cache test starts its host the same way, with options of its own.
Host = start_host


def spawn(argv, env, log):
    return subprocess.Popen(argv, env=dict(os.environ, **env), stdout=open(log, "w"),
                            stderr=subprocess.STDOUT, start_new_session=True)


def ssdp_listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton("127.0.0.1")))
    return s


def ssdp_settled(sock, needle, timeout):
    """True once an ssdp:alive holding needle came and every resource that said
    byebye has said alive since: a GSSDP peer says byebye before its first
    alive, and a controller that admitted it earlier would drop it then. The
    time-out only guards a hang (a loaded machine starts rygel slowly)."""
    end = time.time() + timeout
    seen, gone = False, set()
    while time.time() < end and not (seen and not gone):
        r, _, _ = select.select([sock], [], [], 0.2)
        if r:
            text = sock.recv(4096).decode("latin-1")
            usn = next((line.split(":", 1)[1].strip() for line in text.split("\r\n")[1:]
                        if line.lower().startswith("usn:")), "")
            if "ssdp:byebye" in text:
                gone.add(usn)
            elif "ssdp:alive" in text:
                gone.discard(usn)
                seen = seen or needle in text
    return seen and not gone


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="dlnactl-dmc-")
    procs = []
    host = None
    try:
        # rygel ignores -c: its configuration is the user file under XDG_CONFIG_HOME.
        os.makedirs(os.path.join(tmp, "cfg"))
        with open(os.path.join(tmp, "cfg", "rygel.conf"), "w") as f:
            f.write("[general]\ninterface=lo\nupnp-enabled=true\nenable-transcoding=false\n\n"
                    "[Playbin]\nenabled=true\naudio-sink=fakesink sync=true\nvideo-sink=fakesink sync=true\n\n"
                    "[MediaExport]\nenabled=false\n\n[External]\nenabled=false\n\n[MPRIS]\nenabled=false\n\n"
                    "[Tracker]\nenabled=false\n\n[Tracker3]\nenabled=false\n\n[LMS]\nenabled=false\n")
        ssdp = ssdp_listener()
        procs.append(spawn(["rygel"],
                           {"HOME": tmp, "XDG_CACHE_HOME": tmp + "/cache", "XDG_CONFIG_HOME": tmp + "/cfg",
                            "XDG_DATA_HOME": tmp + "/data"}, os.path.join(tmp, "rygel.log")))
        # The controller starts once rygel's start-up byebye is behind it
        # (waited for before minidlna starts, which says byebye at its start too).
        check(ssdp_settled(ssdp, "MediaRenderer", 120), "rygel's start-up announcements end")
        ssdp.close()
        media = os.path.join(tmp, "media")
        subprocess.check_call(["/usr/bin/python3", os.path.join(HERE, "make_tree.py"), media, "3"])
        os.makedirs(os.path.join(tmp, "db"))
        with open(os.path.join(tmp, "minidlna.conf"), "w") as f:
            f.write("port=48210\nnetwork_interface=lo\nmedia_dir=%s\ndb_dir=%s/db\nlog_dir=%s\n"
                    "friendly_name=dlnactl library\nnotify_interval=2\n" % (media, tmp, tmp))
        procs.append(spawn(["/usr/sbin/minidlnad", "-S", "-f", os.path.join(tmp, "minidlna.conf"),
                            "-P", os.path.join(tmp, "minidlna.pid")], {}, os.path.join(tmp, "minidlna.out")))
        procs.append(spawn(["/usr/bin/python3", os.path.join(HERE, "..", "..", "peers", "http_media.py"), "48322", tmp, "--wav",
                            "tone.wav", "30"], {}, os.path.join(tmp, "http.log")))
        # And once minidlna has scanned its folder.
        end = time.time() + 120
        while time.time() < end and not (os.path.exists(os.path.join(tmp, "minidlna.log")) and
                                         "finished" in open(os.path.join(tmp, "minidlna.log")).read()):
            time.sleep(0.1)
        check(time.time() < end, "minidlna finished its scan")
        if failures:
            return 1

        os.makedirs(os.path.join(tmp, "stack"))
        host = start_host(exe, os.path.join(tmp, "stack"), os.path.join(tmp, "dlnactl.log"))
        check(host.wait(lambda o: o.get("event") == "ready") is not None, "ready")
        up = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 1, 20)
        check(up is not None and up["id"] >= 1 and up["udn"].startswith("uuid:"), "renderer up: %r" % up)
        server = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 0, 20)
        check(server is not None, "media server up")
        if failures:
            return 1
        rid = up["id"]
        devices = host.call("devices")
        check(devices.get("rc") == 0 and {d["id"] for d in devices.get("devices", [])} == {rid, server["id"]},
              "devices: %r" % devices)

        last = host.wait(lambda o: o.get("event") == "browse" and o["id"] == server["id"] and o["last"], 30)
        check(last is not None, "browse ends with a last result")
        browses = [o for o in host.lines if o.get("event") == "browse" and o["id"] == server["id"]]
        items = [i for o in browses for i in o["items"] if i["class"].startswith("object.item")]
        check(any(i["title"] == "deep2_1" for i in items), "nested item delivered")
        check(all(set(i) == {"id", "parent", "title", "class"} for o in browses for i in o["items"]),
              "item fields")

        downs = [o for o in host.lines if o.get("event") == "device_down"]
        check(not downs, "no device left: %r" % downs)
        r = host.call("seturi %d http://127.0.0.1:48322/tone.wav" % rid)
        check(r.get("rc") == 0, "seturi: %r" % r)
        check(host.call("play %d" % rid).get("rc") == 0, "play")
        state = {}
        end = time.time() + 120
        while time.time() < end:
            state = host.call("transport %d" % rid)
            if state.get("state") == 1:
                break
            time.sleep(0.1)
        check(state.get("rc") == 0 and state.get("state") == 1, "transport PLAYING: %r" % state)
        check(host.call("seek %d 00:00:10" % rid).get("rc") == 0, "seek")
        pos = host.call("position %d" % rid)
        check(pos.get("rc") == 0 and pos.get("uri", "").endswith("/tone.wav"), "position: %r" % pos)
        check(host.call("pause %d" % rid).get("rc") == 0, "pause")
        check(host.call("stop %d" % rid).get("rc") == 0, "stop")
        r = host.call("volume %d 42" % rid)
        check(r.get("rc") == 0, "volume: %r" % r)
        vol = host.wait(lambda o: o.get("event") == "volume" and o["id"] == rid and o["value"] == 42)
        check(vol is not None and vol["channel"] == 6, "volume event: %r" % vol)
        if vol is None:
            # Tells a renderer that stopped answering from an event that was lost.
            print("---- after the missing volume event: devices %r, transport %r" %
                  (host.call("devices"), host.call("transport %d" % rid, 20)), file=sys.stderr)
        check(host.call("mute %d 1" % rid).get("rc") == 0, "mute")
        mute = host.wait(lambda o: o.get("event") == "mute" and o["id"] == rid and o["value"] == 1)
        check(mute is not None and mute["channel"] == 6, "mute event: %r" % mute)
        r = host.call("stop 999")
        check(r.get("rc") == 1, "stop of an unknown id: %r" % r)
        check(host.call("volume").get("rc") == 1000, "a command without its id")

        os.killpg(procs[0].pid, 15)
        down = host.wait(lambda o: o.get("event") == "device_down" and o["id"] == rid, 60)
        check(down is not None, "device_down on byebye")
        host.call("quit")
        host.proc.wait(timeout=20)
    finally:
        if failures:
            if host is not None:
                # What the controller saw: its event lines and answers, and
                # whether the renderer was still running.
                seen = [json.dumps(o) for o in host.lines]
                print("---- dlnactl lines (%d, last 60)\n%s" % (len(seen), "\n".join(seen[-60:])), file=sys.stderr)
            print("---- rygel %s" % ("running" if procs and procs[0].poll() is None else "exited"), file=sys.stderr)
            for name in ("dlnactl.log", "rygel.log"):
                path = os.path.join(tmp, name)
                if os.path.exists(path):
                    lines = [l for l in open(path, errors="replace") if "FF0E" not in l and l.strip()]
                    print("---- %s (last lines)\n%s" % (name, "".join(lines[-40:])), file=sys.stderr)
        for p in procs:
            try:
                os.killpg(p.pid, 9)
            except ProcessLookupError:
                pass
            p.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

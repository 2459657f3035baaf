"""mediactl's playback commands through the playback facade against rygel's
renderer: a list of three phone songs of 12 s, played in real time, plays in order with its notifications
and continues by itself; play requests for index 3 then 4 in quick succession
reach the renderer only as item 4; a renderer frozen with SIGSTOP gives the
push time-out after 15 s; another control point taking the renderer over is
reported as preemption.

  mediactl_playback_test.py MEDIACTL

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "mediactl"))
import mediactl_test as mt  # noqa: E402

check = mt.check


def notes(host, mark=0):
    with host.cond:
        return [(o["name"], o["value"], o["detail"]) for o in host.lines[mark:]
                if o.get("event") == "notification"]


def wait_log(path, text, timeout):
    """Whether text shows in the host's log (its standard error); the limit
    only turns a hang into a failure."""
    end = time.time() + max(timeout, 120)
    while time.time() < end:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.05)
    return False


def wait_after(host, mark, pred, timeout):
    """The first line from index mark on that pred accepts, waiting for it."""
    return host.wait(pred, timeout, since=mark)


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="playback-")
    procs = []
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Music"))
        os.makedirs(os.path.join(lib, "Photos"))
        # Longer than 10 s: positions past the tenth second must read right, or
        # each song's end looks like an abnormal stop and the list halts.
        for i in range(5):
            mt.ffmpeg("-f", "lavfi", "-i", "sine=frequency=%d:duration=12" % (300 + 100 * i),
                      "-metadata", "title=Song %d" % i, os.path.join(lib, "Music", "s%d.mp3" % i))

        ssdp = mt.ssdp_listener()
        rygel = mt.spawn_rygel(tmp)
        procs.append(rygel)
        check(mt.wait_alive(ssdp, "MediaRenderer", mt.line_host.PEER_START),
              "rygel announced itself (it never did within %d s)" % mt.line_host.PEER_START)
        ssdp.close()

        procs.append(mt.spawn(["/usr/bin/python3", os.path.join(HERE, "..", "..", "peers", "http_media.py"),
                               "48321", tmp, "--wav", "elsewhere.wav", "30"], {}, os.path.join(tmp, "http.log")))
        log = os.path.join(tmp, "mediactl.log")
        host = mt.Host([exe, "--home", os.path.join(tmp, "home"), "--library", lib, "--ip", "127.0.0.1",
                        "--mac", "02:11:22:33:44:55"], log)
        ready = host.wait(lambda o: o.get("event") == "ready")
        check(ready is not None and ready["stack"] is True, "ready: %r" % ready)
        renderer = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 0, 30)
        check(renderer is not None, "renderer up")
        if mt.failures:
            return 1
        rid = renderer["id"]
        songs = sorted(host.call("items 2")["items"], key=lambda i: i["title"])
        urls = [s["url"] for s in songs]
        check(len(urls) == 5, "five songs: %r" % urls)

        # Bad input.
        check(host.call("play %d" % rid).get("rc") == -1, "play without items refused")
        check(host.call("play %d %s --mode 9" % (rid, urls[0])).get("rc") == -1, "bad mode refused")
        check(host.call("play 9999 %s" % urls[0]).get("rc") == 1, "unknown renderer")
        check(host.call("seek x").get("rc") == -1, "bad seek refused")

        # Three phone songs in order, continuing by themselves.
        mark = len(host.lines)
        check(host.call("play %d %s %s %s --mode 0" % (rid, urls[0], urls[1], urls[2])).get("rc") == 0, "play")
        done = host.wait(lambda o: o.get("name") == "remoteAudioPlayCompleteNotification" and o.get("value") is True,
                         150)
        check(done is not None, "list complete")
        seen = notes(host, mark)
        flow = [(n, v) for n, v, _ in seen
                if n in ("remoteAudioPlayItemChangeNotification", "remoteAudioPlayCompleteNotification")]
        check(flow == [("remoteAudioPlayItemChangeNotification", 0), ("remoteAudioPlayCompleteNotification", False),
                       ("remoteAudioPlayItemChangeNotification", 1), ("remoteAudioPlayCompleteNotification", False),
                       ("remoteAudioPlayItemChangeNotification", 2), ("remoteAudioPlayCompleteNotification", True)],
              "item order: %r" % flow)
        check(sum(1 for n, v, _ in seen if n == "remoteAudioPlayErrorNotification" and v == 0) == 3,
              "three plays carried out: %r" % seen)
        check(any(n == "remoteAudioPlayStateChangeNotification" and v == 2 for n, v, _ in seen), "PLAYING")
        positions = [(v, d) for n, v, d in seen if n == "remoteAudioPlayPositionUpdateNotification"]
        check(any(d == 12 for _, d in positions), "positions of a 12 s song: %r" % positions)
        check(any(v >= 11 for v, _ in positions), "positions past 10 s: %r" % positions)
        # Within a song positions only climb. A song is told from the next by
        # its item change: on a loaded machine the next song's first reading
        # may come some seconds in.
        drops, last = [], None
        for n, v, _ in seen:
            if n == "remoteAudioPlayItemChangeNotification":
                last = None
            elif n == "remoteAudioPlayPositionUpdateNotification":
                if last is not None and v < last and v > 1:
                    drops.append((last, v))
                last = v
        check(not drops, "positions run forward: %r" % drops)
        check(not any(n == "remoteAudioPlayErrorNotification" and v != 0 for n, v, _ in seen),
              "no errors: %r" % seen)

        # Index 3 then 4 while the player's message thread is busy (a Seek to
        # the frozen renderer): only 4 reaches the renderer.
        mark = len(host.lines)
        os.killpg(rygel.pid, signal.SIGSTOP)
        check(host.call("seek 1").get("rc") == 0, "seek")
        check(wait_log(log, "Sending play position 1", 20), "the message thread is inside the frozen exchange")
        check(host.call("play %d %s --index 3" % (rid, " ".join(urls))).get("rc") == 0, "play 3")
        check(host.call("play %d %s --index 4" % (rid, " ".join(urls))).get("rc") == 0, "play 4")
        os.killpg(rygel.pid, signal.SIGCONT)
        played = wait_after(host, mark, lambda o: o.get("name") == "remoteAudioPlayErrorNotification"
                            and o.get("value") == 0, 30)
        check(played is not None, "item 4 played")
        state = wait_after(host, mark, lambda o: o.get("name") == "remoteAudioPlayStateChangeNotification"
                           and o.get("value") == 2, 20)
        check(state is not None, "PLAYING after the burst")
        position = host.call("position %d" % rid)
        check(position.get("uri", "").endswith("/Push/" + urls[4]), "renderer plays item 4: %r" % position)
        with open(log, errors="replace") as f:
            text = f.read()
        check("doRealPlay in index:4" in text and "doRealPlay in index:3" not in text,
              "index 3 never carried out")

        # Commands on the list.
        for c in ("pause", "resume", "seek 2", "play-volume 30"):
            check(host.call(c).get("rc") == 0, c)

        # Another control point takes the renderer over.
        mark = len(host.lines)
        # It may take 90 s to find the renderer, and 60 s to have it play.
        out = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gupnp_take_over.py"),
                              "http://127.0.0.1:48321/elsewhere.wav"], capture_output=True, text=True, timeout=180)
        check('"ok": true' in out.stdout, "take over: %s %s" % (out.stdout, out.stderr[-300:]))
        pre = wait_after(host, mark, lambda o: o.get("name") == "remoteAudioPreemptedNotification", 20)
        check(pre is not None, "preempted: %r" % notes(host, mark))

        # A frozen renderer: the push times out (after 15 s, here a fifth of it).
        answer = host.call("timeout-scale 0.2")
        check(answer.get("rc") == 0 and answer.get("request_timeout_ms") == 3000, "timeout-scale: %r" % answer)
        mark = len(host.lines)
        os.killpg(rygel.pid, signal.SIGSTOP)
        t0 = time.time()
        check(host.call("play %d %s" % (rid, urls[1])).get("rc") == 0, "play while frozen")
        err = wait_after(host, mark, lambda o: o.get("name") == "remoteAudioPlayErrorNotification"
                         and o.get("value") == -7, 30)
        took = time.time() - t0
        os.killpg(rygel.pid, signal.SIGCONT)
        check(err is not None and err["detail"] is not None and
              err["detail"]["description"] == "PUSH_TIMEOUT,CHECK_NETWORK", "time-out error: %r" % err)
        check(took >= 3, "not before the time-out: %.1f s" % took)
        check(host.call("timeout-scale 1").get("request_timeout_ms") == 15000, "timeout-scale back")

        check(host.call("stop").get("rc") in (0, 1), "stop")
        check(not host.bad, "every line is JSON: %r" % host.bad)
        check(host.call("quit").get("rc") == 0, "quit")
        code = host.proc.wait(60)
        check(code == 0, "exit status %r" % code)
    finally:
        status = mt.finish(procs, tmp, mt.failures, resume=True)
    return status


if __name__ == "__main__":
    sys.exit(main())

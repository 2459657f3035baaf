#!/usr/bin/python3
"""Pushing to rygel's renderer through mediactl's playback facade, in one run.

  playback_bench.py MEDIACTL   (inside a private network namespace: scripts/netns-run.sh)

1. Push to first PLAYING and to first position report: ROUNDS pushes of a
   phone song (`play RID URL`), seconds from the command to the first state-2
   notification and to the first position notification. The peer: a GUPnP
   control point pushing the same song as a WAV over plain HTTP to the same
   renderer, polling every 0.1 s (our player polls every 0.5 s, as specified).
2. The gap between two items of a list: from the finish of one item to the
   PLAYING of the next, over a list of three 4 s songs.
3. A loop-mode list of short items for LOOP_SECONDS: threads, descriptors and
   resident memory of mediactl sampled every 30 s (start, end, max).
PLAYBACK_BENCH_ROUNDS (10) and PLAYBACK_BENCH_LOOP_SECONDS (1800) scale it."""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "mediactl"))
import mediactl_test as mt  # noqa: E402

ROUNDS = int(os.environ.get("PLAYBACK_BENCH_ROUNDS", "10"))
LOOP_SECONDS = int(os.environ.get("PLAYBACK_BENCH_LOOP_SECONDS", "1800"))


def wait_after(host, mark, pred, timeout):
    end = time.time() + timeout
    with host.cond:
        while True:
            for i in range(mark, len(host.lines)):
                if pred(host.lines[i]):
                    return i, host.lines[i]
            left = end - time.time()
            if left <= 0:
                return None, None
            host.cond.wait(left)


class TimedHost(mt.Host):
    """A host that also records when each line arrived."""

    def __init__(self, argv, log):
        self.times = []
        super().__init__(argv, log)

    def _read(self):
        for raw in self.proc.stdout:
            now = time.time()
            with self.cond:
                try:
                    self.lines.append(json.loads(raw.decode("utf-8")))
                    self.times.append(now)
                except ValueError:
                    self.bad.append(raw)
                self.cond.notify_all()


def proc_sample(pid):
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return {"threads": int(status["Threads"]), "fds": len(os.listdir("/proc/%d/fd" % pid)),
            "rss_kb": int(status["VmRSS"].split()[0])}


def pct(values, p):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    return round(values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))], 3)


def name_is(name, value=None):
    return lambda o: o.get("name") == name and (value is None or o.get("value") == value)


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="playback-bench-")
    procs = []
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Music"))
        os.makedirs(os.path.join(lib, "Photos"))
        for i in range(3):
            mt.ffmpeg("-f", "lavfi", "-i", "sine=frequency=%d:duration=4" % (400 + 100 * i),
                      "-metadata", "title=Short %d" % i, os.path.join(lib, "Music", "s%d.mp3" % i))
        mt.ffmpeg("-f", "lavfi", "-i", "sine=frequency=300:duration=60", "-metadata", "title=Long",
                  os.path.join(lib, "Music", "long.mp3"))
        web = os.path.join(tmp, "web")
        os.makedirs(web)
        mt.ffmpeg("-i", os.path.join(lib, "Music", "long.mp3"), "-ar", "11025", "-ac", "2",
                  os.path.join(web, "long.wav"))
        procs.append(mt.spawn(["/usr/bin/python3", "-m", "http.server", "48331", "--bind", "127.0.0.1",
                               "--directory", web], {}, os.path.join(tmp, "http.log")))

        ssdp = mt.ssdp_listener()
        procs.append(mt.spawn_rygel(tmp))
        if not mt.wait_alive(ssdp, "MediaRenderer", 30):
            print("rygel did not start", file=sys.stderr)
            return 1
        time.sleep(0.3)
        ssdp.close()

        host = TimedHost([exe, "--home", os.path.join(tmp, "home"), "--library", lib, "--ip", "127.0.0.1",
                          "--mac", "02:11:22:33:44:55"], os.path.join(tmp, "mediactl.log"))
        host.wait(lambda o: o.get("event") == "ready")
        renderer = host.wait(lambda o: o.get("event") == "device_up" and o.get("type") == 0, 30)
        rid = renderer["id"]
        songs = {s["title"]: s["url"] for s in host.call("items 2")["items"]}
        shorts = [songs["Short %d" % i] for i in range(3)]

        # 1. Push to first PLAYING and first position.
        to_playing, to_position = [], []
        for r in range(ROUNDS):
            host.call("stop")
            time.sleep(0.5)
            mark = len(host.lines)
            t0 = time.time()
            host.call("play %d %s" % (rid, songs["Long"]))
            i, _ = wait_after(host, mark, name_is("remoteAudioPlayStateChangeNotification", 2), 20)
            to_playing.append(host.times[i] - t0 if i is not None else None)
            i, _ = wait_after(host, mark, name_is("remoteAudioPlayPositionUpdateNotification"), 20)
            to_position.append(host.times[i] - t0 if i is not None else None)
        host.call("stop")
        peer = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gupnp_push_timing.py"),
                               "http://127.0.0.1:48331/long.wav", str(ROUNDS)],
                              capture_output=True, text=True, timeout=60 + 30 * ROUNDS)
        peer_out = json.loads(peer.stdout.strip().splitlines()[-1]) if peer.stdout.strip() else {}
        print(json.dumps({"bench": "push_to_first_playing_s", "rounds": ROUNDS,
                          "castora": {"p50": pct(to_playing, 50), "p90": pct(to_playing, 90)},
                          "gupnp_peer": {"p50": pct(peer_out.get("playing", []), 50),
                                         "p90": pct(peer_out.get("playing", []), 90)}}))
        print(json.dumps({"bench": "push_to_first_position_s", "rounds": ROUNDS,
                          "castora": {"p50": pct(to_position, 50), "p90": pct(to_position, 90)},
                          "gupnp_peer": {"p50": pct(peer_out.get("position", []), 50),
                                         "p90": pct(peer_out.get("position", []), 90)}}), flush=True)

        # 2. Gap between items of a list.
        mark = len(host.lines)
        host.call("play %d %s --mode 0" % (rid, " ".join(shorts)))
        wait_after(host, mark, name_is("remoteAudioPlayCompleteNotification", True), 60)
        gaps = []
        seen_finish = None
        for i in range(mark, len(host.lines)):
            o = host.lines[i]
            if o.get("name") == "remoteAudioPlayCompleteNotification" and o.get("value") is False:
                seen_finish = host.times[i]
            elif seen_finish is not None and o.get("name") == "remoteAudioPlayStateChangeNotification" \
                    and o.get("value") == 2:
                gaps.append(host.times[i] - seen_finish)
                seen_finish = None
        flow = [(o.get("name"), o.get("value")) for o in host.lines[mark:] if o.get("event") == "notification"
                and "Position" not in o.get("name", "")]
        print(json.dumps({"bench": "gap_between_items_s", "gaps": [round(g, 3) for g in gaps],
                          "p50": pct(gaps, 50)} if gaps else {"bench": "gap_between_items_s", "flow": flow}),
              flush=True)

        # 3. Loop-mode list of short items.
        mark = len(host.lines)
        host.call("play %d %s --mode 2" % (rid, " ".join(shorts)))
        time.sleep(10)
        samples = [proc_sample(host.proc.pid)]
        end = time.time() + LOOP_SECONDS
        while time.time() < end:
            time.sleep(min(30, max(0, end - time.time())))
            samples.append(proc_sample(host.proc.pid))
        changes = sum(1 for o in host.lines[mark:] if o.get("name") == "remoteAudioPlayItemChangeNotification")
        errors = [o.get("value") for o in host.lines[mark:]
                  if o.get("name") == "remoteAudioPlayErrorNotification" and o.get("value") != 0]
        print(json.dumps({"bench": "loop_list", "seconds": LOOP_SECONDS, "items_played": changes,
                          "errors": errors, "start": samples[0], "end": samples[-1],
                          "max": {k: max(s[k] for s in samples) for k in samples[0]}}), flush=True)
        host.call("stop")
        host.call("quit")
        host.proc.wait(60)
    finally:
        for p in procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

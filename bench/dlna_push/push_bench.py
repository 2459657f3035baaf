#!/usr/bin/python3
"""Serving a pushed file against minidlna serving the same file, in one run.

  push_bench.py DLNACTL      (inside a private network namespace: scripts/netns-run.sh)

For a small (1 MB) and a large (200 MB) WAV made by ffmpeg: time to first body
byte (p50, p99) and throughput of whole-file GETs with 1 and 8 concurrent
clients, and the latency of 64 KiB Range reads at random offsets of the large
file with 1 and 8 clients. The same Python client drives both servers.
DLNA_PUSH_BENCH_SMALL_MB (1), DLNA_PUSH_BENCH_LARGE_MB (200) and
DLNA_PUSH_BENCH_SEEKS (400) scale the run."""
import http.client
import json
import os
import random
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SMALL_MB = float(os.environ.get("DLNA_PUSH_BENCH_SMALL_MB", "1"))
LARGE_MB = float(os.environ.get("DLNA_PUSH_BENCH_LARGE_MB", "200"))
SEEKS = int(os.environ.get("DLNA_PUSH_BENCH_SEEKS", "400"))
MINIDLNA_PORT = 18231
CHUNK = 1 << 20
RANGE = 65536


def make_wav(path, megabytes):
    seconds = megabytes * 1e6 / 176400.0
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=%.3f:sample_rate=44100" % seconds, "-ac", "2",
                    "-c:a", "pcm_s16le", path], check=True)


def get(url, range_=None):
    """(seconds to the first body byte, total seconds, bytes) of one GET."""
    u = urllib.parse.urlsplit(url)
    headers = {"Range": "bytes=%d-%d" % range_} if range_ else {}
    t0 = time.perf_counter()
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=120)
    c.request("GET", u.path, headers=headers)
    r = c.getresponse()
    first = r.read(1)
    t1 = time.perf_counter()
    n = len(first)
    while True:
        b = r.read(CHUNK)
        if not b:
            break
        n += len(b)
    t2 = time.perf_counter()
    c.close()
    if r.status not in (200, 206):
        raise RuntimeError("%s answered %d" % (url, r.status))
    return t1 - t0, t2 - t0, n


def parallel(clients, jobs):
    """Runs the jobs on that many threads; (results, wall seconds)."""
    results, lock, queue = [], threading.Lock(), list(jobs)

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                job = queue.pop()
            out = job()
            with lock:
                results.append(out)

    threads = [threading.Thread(target=worker) for _ in range(clients)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results, time.perf_counter() - t0


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def measure(url, size, large):
    out = {}
    repeats = 3 if large else 40
    for clients in (1, 8):
        jobs = [lambda: get(url) for _ in range(repeats * clients)]
        res, wall = parallel(clients, jobs)
        ttfb = [r[0] * 1000 for r in res]
        out["whole_c%d" % clients] = {
            "ttfb_p50_ms": round(pct(ttfb, 50), 3), "ttfb_p99_ms": round(pct(ttfb, 99), 3),
            "MBps": round(sum(r[2] for r in res) / wall / 1e6, 1)}
        if any(r[2] != size for r in res):
            raise RuntimeError("short body from %s" % url)
    if large:
        rnd = random.Random(7)
        for clients in (1, 8):
            offsets = [rnd.randrange(0, size - RANGE) for _ in range(SEEKS)]
            jobs = [(lambda o=o: get(url, (o, o + RANGE - 1))) for o in offsets]
            res, _ = parallel(clients, jobs)
            lat = [r[1] * 1000 for r in res]
            out["seek_c%d" % clients] = {"p50_ms": round(pct(lat, 50), 3), "p99_ms": round(pct(lat, 99), 3)}
    return out


class Castora:
    def __init__(self, exe, root):
        os.makedirs(root, exist_ok=True)
        self.proc = subprocess.Popen([exe, "--option", "9", "--ip", "127.0.0.1", "--mac", "00:11:22:33:44:55",
                                      "--db", root, "--log-level", "0"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        ready = json.loads(self.proc.stdout.readline())
        if ready.get("event") != "ready":
            raise RuntimeError("dlnactl: %r" % ready)

    def push(self, path):
        # No peer has this id: the entry and its URL are made, the send fails.
        self.proc.stdin.write("push 4242 %s\n" % path)
        self.proc.stdin.flush()
        while True:
            obj = json.loads(self.proc.stdout.readline())
            if obj.get("cmd") == "push":
                return obj["url"]

    def close(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Minidlna:
    def __init__(self, root, media):
        self.base = os.path.join(root, "minidlna")
        os.makedirs(os.path.join(self.base, "db"))
        conf = os.path.join(self.base, "minidlna.conf")
        with open(conf, "w") as f:
            f.write("media_dir=A,%s\ndb_dir=%s/db\nlog_dir=%s\nnetwork_interface=lo\nport=%d\ninotify=no\n"
                    "friendly_name=bench\n" % (media, self.base, self.base, MINIDLNA_PORT))
        self.proc = subprocess.Popen(["minidlnad", "-f", conf, "-S", "-R", "-P", self.base + "/pid"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = os.path.join(self.base, "minidlna.log")
        t0 = time.monotonic()
        while time.monotonic() - t0 < 600:
            if os.path.exists(log) and re.search(r"Scanning .* finished", open(log, errors="replace").read()):
                break
            if self.proc.poll() is not None:
                raise RuntimeError("minidlnad ended")
            time.sleep(0.05)

    def url(self, path):
        db = sqlite3.connect(os.path.join(self.base, "db", "files.db"))
        row = db.execute("SELECT ID FROM DETAILS WHERE PATH = ?", (path,)).fetchone()
        db.close()
        url = "http://127.0.0.1:%d/MediaItems/%d.wav" % (MINIDLNA_PORT, row[0])
        for _ in range(200):  # the HTTP side answers shortly after the scan
            try:
                get(url, (0, 0))
                return url
            except Exception:
                time.sleep(0.05)
        return url

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)


def ratio(a, b):
    return round(a / b, 2) if b else None


def main():
    exe = sys.argv[1]
    root = tempfile.mkdtemp(prefix="push-bench-")
    media = os.path.join(root, "media")
    os.makedirs(media)
    files = {"small": os.path.join(media, "small.wav"), "large": os.path.join(media, "large.wav")}
    report = {}
    ours = mini = None
    try:
        make_wav(files["small"], SMALL_MB)
        make_wav(files["large"], LARGE_MB)
        ours = Castora(exe, os.path.join(root, "castora"))
        mini = Minidlna(root, media)
        for name, path in files.items():
            size = os.path.getsize(path)
            a = measure(ours.push(path), size, name == "large")
            b = measure(mini.url(path), size, name == "large")
            report[name] = {"bytes": size, "castora": a, "minidlna": b}
    finally:
        if ours:
            ours.close()
        if mini:
            mini.close()
        shutil.rmtree(root, ignore_errors=True)

    print("%-22s %12s %12s %8s" % ("", "castora", "minidlna", "ratio"))
    for name in ("small", "large"):
        r = report[name]
        print("%s file, %d bytes" % (name, r["bytes"]))
        for k in sorted(r["castora"]):
            for m in sorted(r["castora"][k]):
                a, b = r["castora"][k][m], r["minidlna"][k][m]
                print("  %-20s %12s %12s %8s" % (k + " " + m, a, b, ratio(a, b)))
    print(json.dumps(report))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A 12-megapixel phone photo pushed to a renderer that fetches it at once: the
time from the push to the whole JPEG copy in the renderer's hands, beside
`convert PHOTO -resize 1280x720 OUT` on the same file, in one run. Two photos:
one stored landscape, one stored landscape with the EXIF orientation of a phone
held upright. One JSON line per photo with ours, convert's and the ratio of
the wall times, and beside them the CPU time each side spent (ours: the host
process while it serves the copy; on a busy machine this varies far less than
the wall time).

  photo_copy_bench.py MEDIACTL      (inside scripts/netns-run.sh)

PHOTO_COPY_BENCH_RUNS (5) pushes per photo; the medians are compared.
"""
import json
import os
import resource
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "mediactl"))
sys.path.insert(0, os.path.join(TESTS, "peers"))
import mediactl_test as base  # noqa: E402
from line_host import Lines  # noqa: E402

RUNS = int(os.environ.get("PHOTO_COPY_BENCH_RUNS", "5"))
RENDERER = os.path.join(TESTS, "dlna_push", "peers", "gupnp_renderer.py")


def make_photo(path):
    """4000x3000 with the detail and grain of a camera picture, at the quality
    phones save at (3-5 MB)."""
    base.ffmpeg("-f", "lavfi", "-i", "mandelbrot=s=4000x3000:maxiter=200:start_scale=2", "-vf",
                "noise=alls=18:allf=t,eq=saturation=1.4", "-frames:v", "1", "-pix_fmt", "yuvj420p",
                "-q:v", "2", path)


def with_orientation(src, dst, orientation):
    """src with an EXIF APP1 segment holding only Orientation, after SOI."""
    data = open(src, "rb").read()
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + \
        struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0)
    body = b"Exif\x00\x00" + tiff
    with open(dst, "wb") as f:
        f.write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body + data[2:])


def jpeg_size(data):
    """(width, height) from the first SOF marker."""
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        m = data[i + 1]
        if m in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + struct.unpack(">H", data[i + 2:i + 4])[0]
    return 0, 0


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="photo-copy-bench-")
    procs = []
    host = None
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Photos"))
        plain = os.path.join(lib, "Photos", "landscape.jpg")
        make_photo(plain)
        upright = os.path.join(lib, "Photos", "upright.jpg")
        with_orientation(plain, upright, 6)

        ssdp = base.ssdp_listener()
        renderer = subprocess.Popen([sys.executable, RENDERER, "150"], stdout=subprocess.PIPE,
                                    stderr=open(os.path.join(tmp, "renderer.log"), "w"),
                                    start_new_session=True, text=True)
        procs.append(renderer)
        peer = Lines(renderer.stdout)
        ready = peer.wait(lambda o: o.get("event") == "ready", 30)
        if ready is None or not base.wait_alive(ssdp, ready["location"], 30):
            print("renderer did not start", file=sys.stderr)
            return 1
        ssdp.close()
        host = base.Host([exe, "--home", os.path.join(tmp, "home"), "--library", lib, "--ip", "127.0.0.1",
                          "--mac", "02:11:22:33:44:57"], os.path.join(tmp, "mediactl.log"))
        if host.wait(lambda o: o.get("event") == "ready", 60) is None:
            print("mediactl did not start", file=sys.stderr)
            return 1
        dev = host.wait(lambda o: o.get("event") == "device_up" and o.get("name") == "Push Test Renderer", 30)
        if dev is None:
            print("renderer not found", file=sys.stderr)
            return 1
        items = {os.path.basename(i["path"]): i["url"] for i in host.call("items 7")["items"]}

        def push(path):
            """(seconds from the push to the renderer's whole fetch, served URL); None on failure."""
            mark = peer.mark()
            t = time.perf_counter()
            answer = host.call("push %d %s" % (dev["id"], items[os.path.basename(path)]))
            url = answer.get("url", "")
            got = peer.wait(lambda o: o.get("event") in ("fetched", "fetch_failed") and o.get("uri") == url, 60,
                            since=mark)
            if got is None or got["event"] != "fetched":
                print("fetch failed: %r %r" % (answer, got), file=sys.stderr)
                return None
            return time.perf_counter() - t, url

        # One untimed push of each first, then the host is let go quiet: it
        # indexes its new library (and pictures it) at start, which is not
        # what a push costs.
        for path in (plain, upright):
            if push(path) is None:
                return 1
        end = time.time() + 120
        while time.time() < end:
            before = cpu_seconds(host.proc.pid)
            time.sleep(1)
            if cpu_seconds(host.proc.pid) - before < 0.02:
                break

        for name, path in (("landscape", plain), ("upright", upright)):
            ours, served = [], ""
            cpu0 = cpu_seconds(host.proc.pid)
            for _ in range(RUNS):
                got = push(path)
                if got is None:
                    return 1
                ours.append(got[0])
                served = got[1]
            ours_cpu = (cpu_seconds(host.proc.pid) - cpu0) / RUNS
            with urllib.request.urlopen(served, timeout=60) as resp:
                copy = resp.read()
            theirs = []
            out = os.path.join(tmp, "convert.jpg")
            cpu0 = children_cpu()
            for _ in range(RUNS):
                t = time.perf_counter()
                subprocess.run(["convert", path, "-resize", "1280x720", out], check=True)
                theirs.append(time.perf_counter() - t)
            theirs_cpu = (children_cpu() - cpu0) / RUNS
            w, h = jpeg_size(copy)
            a, b = statistics.median(ours), statistics.median(theirs)
            print(json.dumps({"bench": "photo_copy_push_fetch", "photo": name, "photo_bytes": os.path.getsize(path),
                              "ours_ms": round(a * 1000, 1), "convert_ms": round(b * 1000, 1),
                              "ratio": round(a / b, 3), "ours_runs_ms": [round(x * 1000) for x in ours],
                              "ours_cpu_ms": round(ours_cpu * 1000, 1),
                              "convert_cpu_ms": round(theirs_cpu * 1000, 1), "copy_w": w, "copy_h": h, "copy_bytes": len(copy),
                              "convert_bytes": os.path.getsize(out), "runs": RUNS}), flush=True)
    finally:
        if host is not None:
            host.close()
        base.finish(procs, tmp, False)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The phone library's scan into the catalogue beside minidlna's own scan of
the same folder, in one run.

  scan_bench.py CATALOGUE_SCAN

Generates SCAN_BENCH_PHOTOS (8000) small JPEGs under Photos/ (a tenth of them
in 20 albums), SCAN_BENCH_VIDEOS (1000) short MP4s under Photos/Videos and
SCAN_BENCH_SONGS (1000) tagged MP3s under Music/: 10,000 files, copies of three
files made by ffmpeg. Then, each in a fresh process with a fresh index or
database: ours (the library's first index, every song's and video's tags and
duration read with libavformat, then the three scan jobs storing the
catalogue's rows) and minidlna's scan of the same root (its own database, from
its start to its log line saying the scan finished). Peak RSS is the maximum
resident size of our process (minidlna scans in a child of its own and is
not measured)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PHOTOS = int(os.environ.get("SCAN_BENCH_PHOTOS", "8000"))
VIDEOS = int(os.environ.get("SCAN_BENCH_VIDEOS", "1000"))
SONGS = int(os.environ.get("SCAN_BENCH_SONGS", "1000"))


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error"] + list(args), check=True)


def make_tree(root):
    seeds = os.path.join(os.path.dirname(root), "seeds")
    os.makedirs(seeds)
    photo, video, song = (os.path.join(seeds, n) for n in ("seed.jpg", "seed.mp4", "seed.mp3"))
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", photo)
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=1", "-c:v", "mpeg4", video)
    ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-b:a", "32k",
           "-metadata", "title=Seed", "-metadata", "artist=Bench", "-metadata", "album=Generated",
           "-metadata", "date=2020", song)
    for i in range(PHOTOS):
        folder = os.path.join(root, "Photos") if i % 10 else os.path.join(root, "Photos", "Album %02d" % (i % 200 // 10))
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(photo, os.path.join(folder, "IMG_%05d.jpg" % i))
    os.makedirs(os.path.join(root, "Photos", "Videos"))
    for i in range(VIDEOS):
        shutil.copyfile(video, os.path.join(root, "Photos", "Videos", "MOV_%05d.mp4" % i))
    for i in range(SONGS):
        folder = os.path.join(root, "Music", "Artist %02d" % (i % 50))
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(song, os.path.join(folder, "Track %04d.mp3" % i))
    shutil.rmtree(seeds)


def ours(exe, root):
    start = time.monotonic()
    proc = subprocess.Popen([exe, root], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.monotonic() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("catalogue_scan failed")
    result = json.loads(out)
    result["wall_ms"] = wall
    result["rss_kb"] = usage.ru_maxrss
    return result


def minidlna(work, root):
    os.makedirs(os.path.join(work, "db"))
    conf = os.path.join(work, "minidlna.conf")
    with open(conf, "w") as f:
        f.write("port=48290\nnetwork_interface=lo\nmedia_dir=%s\ndb_dir=%s/db\nlog_dir=%s\n"
                "friendly_name=scan bench\ninotify=no\n" % (root, work, work))
    log = os.path.join(work, "minidlna.log")
    start = time.monotonic()
    proc = subprocess.Popen(["/usr/sbin/minidlnad", "-S", "-f", conf, "-P", os.path.join(work, "pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    ms = None
    try:
        while time.monotonic() - start < 600:
            if os.path.exists(log) and "finished (" in open(log, errors="replace").read():
                ms = (time.monotonic() - start) * 1000
                break
            time.sleep(0.01)
        files = open(log, errors="replace").read().split("finished (")[-1].split(" ")[0] if ms else "?"
    finally:
        os.killpg(proc.pid, 15)
        proc.wait(10)
    return ms, files


def main():
    exe = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="scan-bench-")
    try:
        root = os.path.join(tmp, "lib")
        t0 = time.monotonic()
        make_tree(root)
        print("tree: %d photos, %d videos, %d songs, made in %.1f s" % (PHOTOS, VIDEOS, SONGS, time.monotonic() - t0))
        subprocess.run(["sync"])
        # Warm the page cache for both the same way.
        subprocess.run(["find", root, "-type", "f", "-exec", "cat", "{}", "+"], stdout=subprocess.DEVNULL)

        peers, runs = [], []
        for i in range(2):
            peers.append(minidlna(os.path.join(tmp, "peer%d" % i), root))
            index = os.path.join(root, ".library-index.sqlite")
            if os.path.exists(index):
                os.remove(index)
            runs.append(ours(exe, root))
        for r in runs:
            assert r["audio"] == SONGS and r["videos"] == VIDEOS, r

        print("%-44s %10s %12s" % ("", "time", "peak RSS"))
        for r in runs:
            print("%-44s %8.0f ms %9d kB   (index %.0f ms + scan %.0f ms; rows: %d images, %d videos, %d audio)" % (
                "ours: first index + scan into the catalogue", r["wall_ms"], r["rss_kb"], r["index_ms"],
                r["scan_ms"], r["images"], r["videos"], r["audio"]))
        for ms, files in peers:
            # minidlna scans in a child process of its own: no RSS figure here.
            print("%-44s %8.0f ms %12s   (%s files)" % ("minidlna: start to scan finished", ms or -1, "-", files))
        best_peer = min((p[0] for p in peers if p[0] is not None), default=None)
        if best_peer:
            print("ratio ours / minidlna (best of two each): %.3f" % (min(r["wall_ms"] for r in runs) / best_peer))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

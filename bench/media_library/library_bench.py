#!/usr/bin/python3
"""Indexing the phone library against find + ffprobe on the same tree, in one run.

  library_bench.py MEDIA_LIBRARY_INDEX

Generates LIBRARY_BENCH_PHOTOS (10000) small JPEGs under Photos/ (a tenth of
them in 20 albums) and LIBRARY_BENCH_SONGS (5000) small tagged MP3s under
Music/, copies of two files made by ffmpeg. Then, each in a process of its own:
the first index (every file stated, every song's tags read with libavformat),
a re-open of the same index (files stated, nothing re-read), and the peer:
`find` over the tree plus ffprobe reading the same tags. ffprobe starts one
process per file, so it runs on LIBRARY_BENCH_FFPROBE_SAMPLE (200) songs and
its total is extrapolated; the sample's own time is printed too. Peak RSS is
the maximum resident size of each process."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PHOTOS = int(os.environ.get("LIBRARY_BENCH_PHOTOS", "10000"))
SONGS = int(os.environ.get("LIBRARY_BENCH_SONGS", "5000"))
SAMPLE = int(os.environ.get("LIBRARY_BENCH_FFPROBE_SAMPLE", "200"))


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error"] + list(args), check=True)


def make_tree(root):
    os.makedirs(os.path.join(root, "Photos"))
    os.makedirs(os.path.join(root, "Music"))
    photo = os.path.join(root, "seed.jpg")
    song = os.path.join(root, "seed.mp3")
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", photo)
    ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", "-b:a", "32k",
           "-metadata", "title=Seed", "-metadata", "artist=Bench", "-metadata", "album=Generated",
           "-metadata", "date=2020", song)
    for i in range(PHOTOS):
        folder = os.path.join(root, "Photos") if i % 10 else os.path.join(root, "Photos", "Album %02d" % (i % 200 // 10))
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(photo, os.path.join(folder, "IMG_%05d.jpg" % i))
    for i in range(SONGS):
        folder = os.path.join(root, "Music", "Artist %02d" % (i % 50))
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(song, os.path.join(folder, "Track %04d.mp3" % i))
    os.remove(photo)
    os.remove(song)


def timed(argv):
    """Wall time in ms, peak RSS in kB of that one child, and its output."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    ms = (time.monotonic() - start) * 1000
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, argv)
    return ms, usage.ru_maxrss, out


def main():
    index = sys.argv[1]
    tmp = tempfile.mkdtemp(prefix="library-bench-")
    try:
        root = os.path.join(tmp, "lib")
        t0 = time.monotonic()
        make_tree(root)
        print("tree: %d photos, %d songs, made in %.1f s" % (PHOTOS, SONGS, time.monotonic() - t0))
        subprocess.run(["sync"])

        _, _, out = timed([index, root])
        first = json.loads(out)
        _, _, out = timed([index, root])
        again = json.loads(out)
        assert first["photos"] == PHOTOS and first["songs"] == SONGS, first
        assert again["photos"] == PHOTOS and again["songs"] == SONGS, again

        find_ms, find_rss, out = timed(["find", root, "-type", "f"])
        files = out.decode("utf-8", "replace").splitlines()
        songs = [f for f in files if f.endswith(".mp3")][:SAMPLE]
        start = time.monotonic()
        probe_rss = 0
        for f in songs:
            _, rss, _ = timed(["ffprobe", "-v", "error", "-show_entries",
                               "format=duration:format_tags=title,artist,album,date", "-of", "json", f])
            probe_rss = max(probe_rss, rss)
        sample_ms = (time.monotonic() - start) * 1000
        per_song = sample_ms / max(1, len(songs))
        peer_ms = find_ms + per_song * SONGS

        print("%-34s %10s %12s" % ("", "time", "peak RSS"))
        print("%-34s %8.0f ms %9d kB" % ("first index (libavformat tags)", first["ms"], first["max_rss_kb"]))
        print("%-34s %8.0f ms %9d kB" % ("re-open of the index", again["ms"], again["max_rss_kb"]))
        print("%-34s %8.0f ms %9d kB" % ("find over the tree", find_ms, find_rss))
        print("%-34s %8.0f ms %9d kB" % ("ffprobe, %d songs (sample)" % len(songs), sample_ms, probe_rss))
        print("%-34s %8.0f ms" % ("find + ffprobe, all (extrapolated)", peer_ms))
        print("ratio first index / (find + ffprobe): %.3f" % (first["ms"] / peer_ms))
        print("ratio re-open / find: %.2f" % (again["ms"] / find_ms))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

"""mediactl's image, history and lyrics commands and --lyrics-base, against the
loopback HTTP peer of the image tests (pictures, error pages, the fake lyrics
service) and a play-history file written beforehand.

  mediactl_media_test.py MEDIACTL HTTP_PEER

Run inside a network namespace of its own (scripts/netns-run.sh). Exit 0 when
every check holds; the failed checks are printed otherwise.
"""
import os
import plistlib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mediactl_test as base  # noqa: E402

check = base.check

LRC = "[ti:晴天]\n[ar:周杰伦]\n[offset:1500]\n[00:01.00][00:20.00]故事的小黄花\n[00:05.50]从出生那年就飘着\n"


def start_peer(tmp, script):
    lyrics = os.path.join(tmp, "lyrics")
    os.makedirs(lyrics)
    with open(os.path.join(lyrics, "index.txt"), "w", encoding="utf-8") as f:
        f.write("晴天\t周杰伦\t12345\n")
        f.write("Two Words\tSome One\t777\n")
        f.write("Wrong Title\tX\t778\n")
    with open(os.path.join(lyrics, "12345.lrc"), "wb") as f:
        f.write(LRC.encode("gb18030"))
    with open(os.path.join(lyrics, "777.lrc"), "wb") as f:
        f.write(b"[ti:Two Words]\n[00:02.00]la la\n[00:01.00]first\n")
    with open(os.path.join(lyrics, "778.lrc"), "wb") as f:
        f.write(b"[ti:Something Else]\n[00:02.00]la\n")
    log = os.path.join(tmp, "access.log")
    proc = subprocess.Popen(["/usr/bin/python3", script, log, lyrics], stdout=subprocess.PIPE,
                            start_new_session=True)
    port = int(proc.stdout.readline())
    return proc, port, log


def requests(log, prefix):
    with open(log) as f:
        return [line for line in f if line.startswith(prefix)]


def main():
    exe, peer_script = sys.argv[1], sys.argv[2]
    tmp = tempfile.mkdtemp(prefix="mediactl-media-")
    procs = []
    try:
        lib = os.path.join(tmp, "lib")
        os.makedirs(os.path.join(lib, "Music"))
        for name in ("one", "two"):
            base.ffmpeg("-f", "lavfi", "-i", "sine=duration=1", "-metadata", "title=" + name,
                        os.path.join(lib, "Music", name + ".m4a"))
        peer, port, log = start_peer(tmp, peer_script)
        procs.append(peer)
        web = "http://127.0.0.1:%d" % port
        home = os.path.join(tmp, "home")

        def host(name, extra=()):
            h = base.Host([exe, "--home", home, "--library", lib, "--ip", "127.0.0.1",
                           "--mac", "02:11:22:33:44:55", "--lyrics-base", web] + list(extra),
                          os.path.join(tmp, name + ".log"))
            check(h.wait(lambda o: o.get("event") == "ready") is not None, name + " ready")
            return h

        def stop(h):
            check(h.call("quit").get("rc") == 0, "quit")
            check(h.proc.wait(30) == 0, "exit status %r" % h.proc.returncode)

        # First run: the songs' URLs, an empty history, pictures and lyrics.
        h = host("first")
        songs = {i["title"]: i["url"] for i in h.call("items 2").get("items", [])}
        check(sorted(songs) == ["one", "two"], "songs: %r" % songs)
        check(h.call("history") == {"cmd": "history", "rc": 0, "entries": []}, "no history yet")

        pic = web + "/img/pic_7x5.png"
        first = h.call("image " + pic)
        check(first == {"cmd": "image", "rc": 0, "width": 7, "height": 5, "cached": False,
                        "source": "network"}, "first image: %r" % first)
        again = h.call("image " + pic)
        check(again.get("cached") is True and again.get("source") == "memory", "again: %r" % again)
        check(len(requests(log, "START /img/pic_7x5.png")) == 1, "one GET for the picture")
        for bad in ("/status/404", "/status/500", "/big/5000"):
            check(h.call("image " + web + bad).get("rc") == 1, "no image from " + bad)
        check(h.call("image " + web + "/status/404").get("rc") == 1, "error page not cached")
        check(len(requests(log, "START /status/404")) == 2, "error page fetched again")
        for bad in ("file:///etc/passwd", "ftp://127.0.0.1/x.png", "http://", "not a url"):
            check(h.call("image " + bad).get("rc") in (1, -1), "refused: " + bad)
        check(h.call("image").get("rc") == -1, "image needs a URL")

        lyr = h.call("lyrics 晴天 周杰伦")
        check(lyr.get("rc") == 0 and lyr.get("cached") is False and
              lyr.get("lines") == [{"time": 2.0, "text": "故事的小黄花"}, {"time": 6.5, "text": "从出生那年就飘着"},
                                   {"time": 21.0, "text": "故事的小黄花"}], "lyrics: %r" % lyr)
        check(len(requests(log, "START /bdlrc/123/12345.lrc")) == 1, "lyric file fetched by id")
        cached = h.call("lyrics 晴天 周杰伦")
        check(cached.get("cached") is True and cached.get("lines") == lyr.get("lines"), "cached: %r" % cached)
        check(len(requests(log, "SEARCH ")) == 1, "cached lyrics ask no service")
        quoted = h.call('lyrics "Two Words" "Some One"')
        check(quoted.get("rc") == 0 and [l["text"] for l in quoted.get("lines", [])] == ["first", "la la"],
              "quoted names: %r" % quoted)
        check(h.call("lyrics Nothing Nobody").get("rc") == 1, "unknown song")
        check(h.call('lyrics "Wrong Title" X').get("rc") == 1, "title tag must name the song")
        hostile = h.call('lyrics "../../../x&op=1$$y" "a\\u0000b"')
        check(hostile.get("rc") == 1, "hostile names: %r" % hostile)
        check(requests(log, "SEARCH title=../../../x&op=1$$y artist=a\x00b\n") != [],
              "hostile names reach the service whole")
        folder = os.path.join(home, "Documents", "lyric")
        names = sorted(os.listdir(folder))
        check(len(names) >= 3 and all(len(n) == 20 and n.endswith(".lrc") for n in names),
              "hashed cache names: %r" % names)
        check(h.call('lyrics "unterminated').get("rc") == -1, "malformed quote")
        check(h.call("lyrics onlyone").get("rc") == -1, "lyrics needs two names")
        check(not h.bad, "every line is JSON: %r" % h.bad)
        stop(h)

        # A history file as the players leave it: newest first once loaded,
        # entries of other than phone tracks dropped.
        entries = [{"URL": songs["one"], "ADDTime": 1000.5}, {"URL": "http://10.0.0.9/x.mp3", "ADDTime": 3000.0},
                   {"URL": songs["two"], "ADDTime": 2000.25}]
        with open(os.path.join(home, "Documents", "audioPlayHistory.plist"), "wb") as f:
            plistlib.dump(entries, f)

        h = host("second")
        hist = h.call("history")
        check(hist.get("entries") == [{"url": songs["two"], "time": 2000.25}, {"url": songs["one"], "time": 1000.5}],
              "history: %r" % hist)
        from_file = h.call("image " + pic)
        check(from_file.get("cached") is True and from_file.get("source") == "file", "file cache: %r" % from_file)
        check(len(requests(log, "START /img/pic_7x5.png")) == 1, "no new GET across runs")
        stop(h)

        bad = subprocess.run([exe, "--home", home, "--lyrics-base", "ftp://127.0.0.1/"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        check(bad.returncode == 2, "--lyrics-base refuses ftp")
    finally:
        status = base.finish(procs, tmp, base.failures)
    return status


if __name__ == "__main__":
    sys.exit(main())

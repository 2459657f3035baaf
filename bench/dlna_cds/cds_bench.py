#!/usr/bin/python3
"""Browse and Search latency (p50, p99) with 1 and 8 concurrent clients over a
tree of 100,000 items, the servers' peak memory, and the time to share a folder
of 10,000 files, for two kinds of folder: hard links to two tiny files, and
real files (a third each JPEG, MP3 and MP4, in 100 folders); minidlna over the
same trees, driven by the same SOAP client in the same run. Each share prints
its wall time and the CPU time the server used for it: on a loaded machine the
wall times of the two stretch unevenly, so the CPU ratio is the steadier one.

  cds_bench.py DLNACTL [PLAN]      (inside a private network namespace: scripts/netns-run.sh)

PLAN (dlna_cds_plan) prints SQLite's query plan of each statement Browse and
Search run, over the database the media server made of the big tree.

DLNA_CDS_BENCH_ITEMS (100000), DLNA_CDS_BENCH_SHARE (10000),
DLNA_CDS_BENCH_REQUESTS (400 per measurement) and DLNA_CDS_BENCH_CLIENTS (1,8)
scale the run. DLNA_CDS_BENCH_REAL_TREE names a folder of real files made
before (the run then makes none); DLNA_CDS_BENCH_SHARE_ONLY=1 measures the
shares only."""
import html
import http.client
import json
import multiprocessing
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ITEMS = int(os.environ.get("DLNA_CDS_BENCH_ITEMS", "100000"))
SHARE = int(os.environ.get("DLNA_CDS_BENCH_SHARE", "10000"))
REQUESTS = int(os.environ.get("DLNA_CDS_BENCH_REQUESTS", "400"))
CLIENTS = [int(c) for c in os.environ.get("DLNA_CDS_BENCH_CLIENTS", "1,8").split(",")]
PER_FOLDER = 500
PAGE = 50
AUDIO = 'upnp:class derivedfrom "object.item.audioItem" and @refID exists false'
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
MINIDLNA_PORT = 18211


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_tree(root, count, samples):
    """count files, half photos and half songs, PER_FOLDER to a folder, as hard links."""
    for i in range(count):
        folder = os.path.join(root, "f%03d" % (i // PER_FOLDER))
        if i % PER_FOLDER == 0:
            os.makedirs(folder)
        src = samples[i % 2]
        os.link(src, os.path.join(folder, "item%05d%s" % (i, os.path.splitext(src)[1])))


def make_real_tree(root, count):
    """count real files (copies, no links), a third each JPEG, MP3 and MP4 made
    by ffmpeg from a few seeds, spread over 100 folders."""
    seeds = root + ".seeds"
    os.makedirs(seeds)
    kinds = []
    for k in range(4):
        photo, song, video = (os.path.join(seeds, "%s%d.%s" % (n, k, e)) for n, e in
                              (("p", "jpg"), ("s", "mp3"), ("v", "mp4")))
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-vf",
            "hue=h=%d" % (k * 60), "-frames:v", "1", photo)
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=%d:duration=2" % (300 + 50 * k),
            "-c:a", "libmp3lame", "-b:a", "64k", "-metadata", "title=Song %d" % k, "-metadata",
            "artist=Artist %d" % k, "-metadata", "album=Album", "-metadata", "date=2019", song)
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=2",
            "-c:v", "mpeg4", video)
        kinds.append((photo, song, video))
    for i in range(count):
        folder = os.path.join(root, "Folder %03d" % (i % 100))
        os.makedirs(folder, exist_ok=True)
        src = kinds[(i // 3) % len(kinds)][i % 3]
        shutil.copyfile(src, os.path.join(folder, "file%05d%s" % (i, os.path.splitext(src)[1])))
    shutil.rmtree(seeds)


class Soap:
    def __init__(self, port, path):
        self.port, self.path = port, path

    def call(self, action, args):
        body = "".join("<%s>%s</%s>" % (k, html.escape(str(v)), k) for k, v in args.items())
        env = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
               's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s</u:%s>'
               '</s:Body></s:Envelope>' % (action, CDS, body, action))
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        c.request("POST", self.path, env.encode(), {"Content-Type": 'text/xml; charset="utf-8"',
                                                    "SOAPACTION": '"%s#%s"' % (CDS, action)})
        r = c.getresponse()
        data = r.read().decode("utf-8", "replace")
        c.close()
        if r.status != 200:
            raise RuntimeError("%s answered %d: %s" % (action, r.status, data[:300]))
        return data

    def browse(self, oid, start=0, count=0):
        return self.call("Browse", {"ObjectID": oid, "BrowseFlag": "BrowseDirectChildren", "Filter": "*",
                                    "StartingIndex": start, "RequestedCount": count, "SortCriteria": ""})

    def search(self, start, count):
        return self.call("Search", {"ContainerID": 0, "SearchCriteria": AUDIO, "Filter": "*",
                                    "StartingIndex": start, "RequestedCount": count, "SortCriteria": ""})


def children(soap, oid):
    """(id, title, is-container) of every child, paged by 100."""
    out, start = [], 0
    while True:
        data = html.unescape(soap.browse(oid, start, 100))
        total = int(re.search(r"<TotalMatches>(\d+)</TotalMatches>", data).group(1))
        for m in re.finditer(r'<(container|item) id="([^"]+)"[^>]*>.*?<dc:title>(.*?)</dc:title>', data):
            out.append((m.group(2), html.unescape(m.group(3)), m.group(1) == "container"))
        start += 100
        if start >= total:
            return out


def find_path(soap, oid, parts):
    for p in parts:
        oid = next(c[0] for c in children(soap, oid) if c[1] == p and c[2])
    return oid


def measure(fn, clients):
    """p50 and p99 in milliseconds of REQUESTS calls spread over `clients`
    control points. Each control point is a process of its own: threads of one
    Python process take turns on one core, and with 8 of them the client, not
    the server, set the pace."""
    per = max(1, REQUESTS // clients)
    results = multiprocessing.get_context("fork").SimpleQueue()

    def worker(seed):
        rnd = random.Random(seed)
        mine, errors = [], 0
        for _ in range(per):
            t0 = time.perf_counter()
            # A refused call (seen from minidlna under load) is tried again
            # and counted, instead of ending the run.
            for attempt in range(3):
                try:
                    fn(rnd)
                    break
                except Exception:
                    errors += 1
                    if attempt == 2:
                        results.put((None, errors))
                        return
            mine.append((time.perf_counter() - t0) * 1000)
        results.put((mine, errors))

    procs = [multiprocessing.get_context("fork").Process(target=worker, args=(i,)) for i in range(clients)]
    for p in procs:
        p.start()
    lat, retried, failed = [], 0, False
    for _ in procs:
        mine, errors = results.get()
        retried += errors
        if mine is None:
            failed = True
        else:
            lat.extend(mine)
    for p in procs:
        p.join()
    if failed:
        raise RuntimeError("a control point gave up after three refused calls")
    lat.sort()
    return {"p50": round(statistics.median(lat), 3), "p99": round(lat[min(len(lat) - 1, int(len(lat) * 0.99))], 3),
            "retried": retried}


def latencies(soap, folders):
    results = {}
    for clients in CLIENTS:
        results["browse_c%d" % clients] = measure(
            lambda rnd: soap.browse(rnd.choice(folders), rnd.randrange(0, PER_FOLDER - PAGE), PAGE), clients)
        results["search_c%d" % clients] = measure(
            lambda rnd: soap.search(rnd.randrange(0, ITEMS // 2 - PAGE), PAGE), clients)
    return results


class Dlnactl:
    def __init__(self, exe, db, share=None):
        os.makedirs(db, exist_ok=True)
        args = [exe, "--option", "2", "--ip", "127.0.0.1", "--mac", "a0:b1:c2:d3:e4:f6", "--db", db,
                "--log-level", "0"]
        if share:
            args += ["--share", share]
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.environ.get("DLNACTL_STDERR", os.devnull), "w"), text=True, env=env)
        self.ready = json.loads(self.proc.stdout.readline())

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def cpu_seconds(self):
        return cpu_seconds(self.proc.pid)

    def close(self):
        try:
            self.command("quit")
            self.proc.wait(timeout=30)
        except Exception:
            self.proc.kill()
            self.proc.wait()


def cpu_seconds(pid):
    """User plus system CPU seconds the live process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Minidlna:
    def __init__(self, root, media):
        self.base = os.path.join(root, "minidlna-" + os.path.basename(media))
        os.makedirs(os.path.join(self.base, "db"))
        conf = os.path.join(self.base, "minidlna.conf")
        with open(conf, "w") as f:
            f.write("media_dir=%s\ndb_dir=%s/db\nlog_dir=%s\nnetwork_interface=lo\nport=%d\ninotify=no\n"
                    "friendly_name=bench\n" % (media, self.base, self.base, MINIDLNA_PORT))
        t0 = time.monotonic()
        self.proc = subprocess.Popen(["minidlnad", "-f", conf, "-S", "-R", "-P", self.base + "/pid"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = os.path.join(self.base, "minidlna.log")
        while time.monotonic() - t0 < 3600:
            if os.path.exists(log) and re.search(r"Scanning .* finished", open(log, errors="replace").read()):
                break
            if self.proc.poll() is not None:
                raise RuntimeError("minidlnad ended")
            time.sleep(0.02)
        self.scan_seconds = time.monotonic() - t0
        self.soap = Soap(MINIDLNA_PORT, "/ctl/ContentDir")
        for _ in range(200):  # the HTTP side answers shortly after the scan
            try:
                self.soap.browse("0", 0, 1)
                break
            except Exception:
                time.sleep(0.05)

    def close(self):
        """Stops the server; returns the CPU seconds it used, with the scanner
        process it forked and reaped."""
        self.proc.terminate()
        try:
            _, status, usage = os.wait4(self.proc.pid, 0)
        except ChildProcessError:
            return None
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        return usage.ru_utime + usage.ru_stime


def peak_rss_mb(pid):
    """The process's peak resident memory in MiB (VmHWM), or None once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return round(int(line.split()[1]) / 1024, 1)
    except OSError:
        pass
    return None


def print_shares(report):
    print("%-12s %14s %14s %8s" % ("", "castora", "minidlna", "ratio"))
    for key, label in (("share_seconds", "share"), ("share_real_seconds", "share real")):
        s = report[key]
        print("%-12s %13.2fs %13.2fs %8s" % (label, s["castora"], s["minidlna"], s["ratio"]))
        c = s["cpu"]
        print("%-12s %13.2fs %13ss %8s" % ("  cpu", c["castora"], c["minidlna"], c["ratio"]))


def ratio(a, b):
    return round(a / b, 2) if b else None


def main():
    exe = sys.argv[1]
    root = tempfile.mkdtemp(prefix="cds-bench-")
    try:
        samples = [os.path.join(root, "s.jpg"), os.path.join(root, "s.mp3")]
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x24", "-frames:v", "1", samples[0])
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=0.3", "-c:a", "libmp3lame", "-b:a", "32k",
            samples[1])
        big, small = os.path.join(root, "big"), os.path.join(root, "small")
        real = os.environ.get("DLNA_CDS_BENCH_REAL_TREE") or os.path.join(root, "real")
        share_only = os.environ.get("DLNA_CDS_BENCH_SHARE_ONLY") == "1"
        if not share_only:
            make_tree(big, ITEMS, samples)
        make_tree(small, SHARE, samples)
        if not os.environ.get("DLNA_CDS_BENCH_REAL_TREE"):
            make_real_tree(real, SHARE)
        report = {"items": ITEMS, "share_files": SHARE, "requests": REQUESTS}

        # Time to share a folder: the share command's answer comes when the add is done.
        def share(tree, tag):
            host = Dlnactl(exe, os.path.join(root, "db-share-" + tag))
            cpu0 = host.cpu_seconds()
            t0 = time.monotonic()
            rc = host.command("share " + tree)["rc"]
            ours_share = time.monotonic() - t0
            ours_cpu = host.cpu_seconds() - cpu0
            host.close()
            mini = Minidlna(root, tree)
            mini_share = mini.scan_seconds
            mini_cpu = mini.close()
            # On a loaded machine the wall times stretch unevenly; the CPU each
            # used (start-up included for minidlna) is the steadier figure.
            return {"castora": round(ours_share, 2), "minidlna": round(mini_share, 2),
                    "ratio": ratio(ours_share, mini_share), "rc": rc,
                    "cpu": {"castora": round(ours_cpu, 2), "minidlna": mini_cpu and round(mini_cpu, 2),
                            "ratio": ratio(ours_cpu, mini_cpu)}}
        report["share_seconds"] = share(small, "links")
        report["share_real_seconds"] = share(real, "real")
        if share_only:
            print(json.dumps(report, indent=1))
            print_shares(report)
            return

        host = Dlnactl(exe, os.path.join(root, "db-big"), share=big)
        ours = Soap(host.ready["dms_port"], "/upnp/service/ContentDirectory/cds_control")
        top = find_path(ours, "7", [p for p in big.split("/") if p])
        ours_folders = [c[0] for c in children(ours, top) if c[2]]
        ours_lat = latencies(ours, ours_folders)
        print("castora latency_ms", json.dumps(ours_lat), flush=True)
        ours_rss = peak_rss_mb(host.proc.pid)
        host.close()
        plans = None
        if len(sys.argv) > 2:
            plans = subprocess.run([sys.argv[2], os.path.join(root, "db-big", "neb_dlna_rerezoduz.db"), AUDIO],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout

        mini = Minidlna(root, big)
        top = find_path(mini.soap, "0", ["Browse Folders"])
        mini_folders = [c[0] for c in children(mini.soap, top) if c[2]]
        mini_lat = latencies(mini.soap, mini_folders)
        mini_rss = peak_rss_mb(mini.proc.pid)
        mini.close()
        report["peak_rss_mb"] = {"castora": ours_rss, "minidlna": mini_rss}

        report["latency_ms"] = {k: {"castora": ours_lat[k], "minidlna": mini_lat[k],
                                    "ratio_p50": ratio(ours_lat[k]["p50"], mini_lat[k]["p50"]),
                                    "ratio_p99": ratio(ours_lat[k]["p99"], mini_lat[k]["p99"])}
                                for k in ours_lat}
        print(json.dumps(report, indent=1))
        if plans is not None:
            print("EXPLAIN QUERY PLAN (Browse's reads, then Search's count and page for %s)" % AUDIO)
            print(plans, end="")
        print_shares(report)
        m = report["peak_rss_mb"]
        print("%-12s %12sMB %12sMB" % ("peak rss", m["castora"], m["minidlna"]))
        for k, v in report["latency_ms"].items():
            print("%-12s %6.2f/%6.2fms %6.2f/%6.2fms %4s/%-4s (p50/p99)" % (
                k, v["castora"]["p50"], v["castora"]["p99"], v["minidlna"]["p50"], v["minidlna"]["p99"],
                v["ratio_p50"], v["ratio_p99"]))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

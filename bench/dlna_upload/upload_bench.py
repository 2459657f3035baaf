#!/usr/bin/python3
"""Upload throughput of one large file: gupnp-upload into the media server,
curl POSTing the same file to an importUri of the server, and curl PUTting it
to nginx (a loopback-only dav PUT location), in one run. Every copy is checked
byte-identical. One JSON line per measurement, then curl's POST to us against
its PUT to nginx: DLNA_UPLOAD_BENCH_REPEATS (3) of each, taken in turns, and
the ratio of their median rates.

  upload_bench.py DLNACTL      (inside scripts/netns-run.sh)
"""
import filecmp
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dlna_cds", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "dlna_dms_upload", "peers"))
import cds_peer_test as cp  # noqa: E402
import upload_peer_test as up  # noqa: E402
from cds_peer_test import GLib, GUPnP  # noqa: E402

MB = int(os.environ.get("DLNA_UPLOAD_BENCH_MB", "300"))
REPEATS = int(os.environ.get("DLNA_UPLOAD_BENCH_REPEATS", "3"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


RATES = {}


def report(name, seconds, size, identical):
    RATES[name] = size / 1e6 / seconds if identical else 0.0
    print(json.dumps({"bench": name, "mb": MB, "seconds": round(seconds, 3),
                      "mb_per_s": round(size / 1e6 / seconds, 1), "identical": identical}), flush=True)


class Nginx:
    """nginx with a dav PUT location, on loopback only, as the current user."""

    def __init__(self, work):
        self.root = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.root, "html", "up"))
        os.makedirs(os.path.join(self.root, "body"))
        self.port = free_port()
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""user root; daemon off; worker_processes 1; pid %(r)s/nginx.pid; error_log %(r)s/error.log;
events {}
http {
  access_log off; client_max_body_size 0; client_body_temp_path %(r)s/body;
  server {
    listen 127.0.0.1:%(p)d;
    root %(r)s/html;
    location /up/ { dav_methods PUT; create_full_put_path on; }
  }
}
""" % {"r": self.root, "p": self.port})
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.root], stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                return False
        up.wait_for(listening, 10)

    def put(self, src, size):
        """(seconds, byte-identical) of one curl PUT."""
        out = os.path.join(self.root, "html", "up", "clip.mp4")
        t = time.time()
        r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-T", src,
                            "http://127.0.0.1:%d/up/clip.mp4" % self.port], stdout=subprocess.PIPE, text=True)
        dt = time.time() - t
        ok = r.stdout in ("201", "204") and filecmp.cmp(src, out, shallow=False)
        os.unlink(out)
        return dt, ok

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def curl_post(src, uri, stored):
    """(seconds, byte-identical) of one curl POST to an importUri."""
    t = time.time()
    # -T streams the file (--data-binary would read it whole first). curl's
    # default headers, as for nginx: it asks "Expect: 100-continue" and waits
    # for the server's word before it sends the body.
    r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                        "-T", src, uri], stdout=subprocess.PIPE, text=True)
    dt = time.time() - t
    return dt, r.stdout == "200" and filecmp.cmp(src, stored, shallow=False)


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="upload-bench-")
    src = os.path.join(work, "clip.mp4")
    up.write_file(src, MB * 1000 * 1000, 7)
    size = os.path.getsize(src)
    db = os.path.join(work, "db")
    share = os.path.join(work, "share")
    os.makedirs(db)
    os.makedirs(share)
    host = cp.start_host(exe, db, share)
    try:
        ready = host.wait(lambda o: o.get("event") in ("ready", "error"), timeout=60)
        if not ready or ready.get("event") != "ready":
            print("dlnactl did not start: %r" % ready, file=sys.stderr)
            return 1
        loop = GLib.MainLoop()
        ctx = GUPnP.Context.new("lo", 0)
        _cp, device = cp.discover(loop, ctx)
        cds = cp.Cds(device.get_service(cp.CDS))
        folder = os.path.join(db, up.UPLOAD_DIR)

        # gupnp-upload: its own discovery, CreateObject and the POST.
        # Its "Done." may come before the server has the last byte: the time
        # runs until the file is whole.
        stored = os.path.join(folder, "clip.mp4.mp4")
        t = time.time()
        rc, out = up.gupnp_upload(device.get_udn(), [src])
        up.wait_for(lambda: os.path.isfile(stored) and os.path.getsize(stored) == size, 60)
        dt = time.time() - t
        report("gupnp_upload", dt, size, "Done." in out and filecmp.cmp(src, stored, shallow=False))

        # The POST alone, by curl, to an importUri made by CreateObject,
        # against curl's PUT to nginx: taken in turns, the medians compared.
        # A finished entry takes its importUri's POST again (the body replaces
        # the file).
        ok, res = up.create(cds, up.didl("posted", cls="object.item.videoItem",
                                         res=("http-get:*:video/mp4:*", "")))
        uri = up.import_uri(res[1]) if ok else None
        if not uri:
            print("CreateObject failed: %r" % (res,), file=sys.stderr)
            return 1
        stored = os.path.join(folder, "posted.mp4")
        nginx = Nginx(work)
        ours, theirs = [], []
        try:
            for _ in range(REPEATS):
                dt, same = curl_post(src, uri, stored)
                report("server_curl_post", dt, size, same)
                ours.append(RATES["server_curl_post"])
                dt, same = nginx.put(src, size)
                report("nginx_curl_put", dt, size, same)
                theirs.append(RATES["nginx_curl_put"])
        finally:
            nginx.close()
        a, b = statistics.median(ours), statistics.median(theirs)
        print(json.dumps({"bench": "upload_curl", "mb": MB, "repeats": REPEATS, "ours_mb_per_s": round(a, 1),
                          "nginx_mb_per_s": round(b, 1), "ratio": round(a / b, 2) if b else None}), flush=True)
    finally:
        host.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

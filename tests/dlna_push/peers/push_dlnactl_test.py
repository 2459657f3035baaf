#!/usr/bin/python3
"""dlnactl's push and pushnext, checked with curl and xmllint-free HTTP reads.

Run inside a private network namespace (scripts/netns-run.sh). Starts dlnactl
(option 9, loopback), pushes a file to a device id no peer has (the entry and
URL are made, the send fails with -1), then reads the URL with curl: the whole
body's sha256, a range, the DLNA features header, and 404 for a stale token.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile


def main():
    dlnactl = sys.argv[1]
    work = tempfile.mkdtemp(prefix="castora_push_")
    media = os.path.join(work, "clip & song.mp3")
    data = bytes((i * 37 + 11) & 0xFF for i in range(300000))
    with open(media, "wb") as f:
        f.write(data)
    proc = subprocess.Popen(
        [dlnactl, "--option", "9", "--ip", "127.0.0.1", "--mac", "00:11:22:33:44:55",
         "--db", work, "--log-level", "0"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def command(line):
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
        while True:
            out = proc.stdout.readline()
            if not out:
                raise SystemExit("dlnactl ended")
            obj = json.loads(out)
            if "cmd" in obj:
                return obj

    def curl(*args):
        return subprocess.run(["curl", "-s", "-m", "30", *args], capture_output=True, check=False)

    failures = []
    try:
        ready = json.loads(proc.stdout.readline())
        assert ready.get("event") == "ready", ready
        pushed = command("push 4242 " + media)
        if pushed["rc"] != -1 or "url" not in pushed:
            failures.append("push answer %r" % pushed)
        url = pushed.get("url", "")
        again = command("pushnext 4242 " + media)
        if again.get("url") != url:
            failures.append("repeat push changed the URL: %r" % again)
        body = curl(url).stdout
        if hashlib.sha256(body).hexdigest() != hashlib.sha256(data).hexdigest():
            failures.append("body differs (%d bytes)" % len(body))
        part = curl("-r", "100000-100099", url).stdout
        if part != data[100000:100100]:
            failures.append("range differs")
        head = curl("-D", "-", "-o", "/dev/null", "-H", "getcontentFeatures.dlna.org: 1", url).stdout
        if b"contentFeatures.dlna.org: DLNA.ORG_OP=01" not in head:
            failures.append("no features header: %r" % head)
        stale = url.replace("/local/%d/" % ready["token"], "/local/%d/" % (ready["token"] ^ 1))
        code = curl("-o", "/dev/null", "-w", "%{http_code}", stale).stdout
        if code != b"404":
            failures.append("stale token answered %r" % code)
        for bad in ["push", "push x y", "push 1", "pushnext 1 " + "a" * 1024]:
            answer = command(bad)
            if answer["rc"] != 1000:
                failures.append("%r answered %r" % (bad[:20], answer))
        command("quit")
    finally:
        proc.stdin.close()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
        subprocess.run(["rm", "-rf", work], check=False)
    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else "failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""Test programs leave nothing in the temporary folder: each program of the
table runs with TMPDIR pointing at an empty folder of this test's own, which
must be empty again afterwards. A home that a killed test program left behind
is removed by the next one that starts; a live process's home stays.

  temp_folders_test.py BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)


def left(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(found)


def run(argv, tmp, timeout=300):
    env = dict(os.environ, TMPDIR=tmp, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "detect_leaks=0"))
    return subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=timeout)


def dead_pid():
    """A process id that no process has now."""
    p = subprocess.Popen(["/bin/true"])
    p.wait()
    return p.pid


def main():
    build = sys.argv[1]
    programs = [
        # (what, command): each makes folders of its own under TMPDIR.
        ("peer folders of the HTTP client tests",
         [build + "/tests/dlna_images/dlna_images_tests", "--gtest_filter=PlatformHttp.Fetch*"]),
        ("pictures of the market screen",
         [build + "/tests/tvappmarket/tvappmarket_tests",
          "--gtest_filter=MarketScreenTest.WithoutBoxNothingIsSentAndTheUserIsTold"]),
        ("stream files and pictures of the mirror screen",
         [build + "/tests/mirror_screen/mirror_screen_test",
          "--gtest_filter=MirrorScreenTest.WithoutABoxTheTipComesAfterASecondAndATapLooksAgain"]),
        ("homes of the media screens' pictures",
         [build + "/tools/uishot/uishot", "MainMediaViewController", "--out", "OUT/shot.png"]),
    ]
    out = tempfile.mkdtemp(prefix="castora-temp-folders-")
    try:
        for what, argv in programs:
            tmp = tempfile.mkdtemp(dir=out)
            argv = [a.replace("OUT", out) for a in argv]
            r = run(argv, tmp)
            check(r.returncode == 0, "%s: exit %d\n%s" % (what, r.returncode, r.stdout[-3000:]))
            check(left(tmp) == [], "%s: left %r" % (what, left(tmp)[:20]))

        # A home of a process that is gone is removed by the next test
        # program; one of a live process stays.
        tmp = tempfile.mkdtemp(dir=out)
        stale = os.path.join(tmp, "castora-test-home-%d-abcdef" % dead_pid())
        live = os.path.join(tmp, "castora-test-home-%d-abcdef" % os.getpid())
        other = os.path.join(tmp, "castora-test-home-abcdef")
        for d in (stale, live, other):
            os.makedirs(os.path.join(d, ".config"))
        r = run([build + "/tests/platform/platform_tests", "--gtest_filter=NoSuchTest.*"], tmp)
        check(r.returncode == 0, "platform_tests: exit %d\n%s" % (r.returncode, r.stdout[-3000:]))
        check(not os.path.exists(stale), "the home of an ended process is removed")
        check(os.path.isdir(live), "the home of a live process stays")
        check(os.path.isdir(other), "a folder without a process id stays")
        check(sorted(os.listdir(tmp)) == sorted(os.path.basename(d) for d in (live, other)),
              "nothing else is left: %r" % os.listdir(tmp))
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

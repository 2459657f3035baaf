#!/usr/bin/python3
"""The build's own guards.

  build_guards_test.py SOURCE_DIR BINARY_DIR CTEST

- A library or test program naming a source folder that does not exist stops
  the configure with a message naming the folder (it once became an empty
  library without a word).
- Every GoogleTest case requires the castora_netns fixture that the namespace
  guard sets up, so ctest outside the private namespace runs none of them.
"""
import json
import os
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr, flush=True)


def missing_folder(source):
    with tempfile.TemporaryDirectory(prefix="castora-guard-") as work:
        project = os.path.join(work, "src")
        os.makedirs(os.path.join(project, "present"))
        with open(os.path.join(project, "present", "a.cpp"), "w") as f:
            f.write("int a() { return 1; }\n")
        for call in ("castora_library(demo DIRS present absent)",
                     "castora_gtest(demo_tests DIRS present absent)"):
            with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\nproject(guard CXX)\n"
                        "include(%s/cmake/Castora.cmake)\n%s\n" % (source, call))
            run = subprocess.run(["cmake", "-S", project, "-B", os.path.join(work, "build"), "-G", "Ninja"],
                                 capture_output=True, text=True)
            out = run.stdout + run.stderr
            check(run.returncode != 0 and os.path.join(project, "absent") in out,
                  "%s: the configure stops and names the folder: rc %d\n%s" % (call, run.returncode, out[-2000:]))


def fixture(binary, ctest):
    # Listed from a folder of its own: ctest keeps a log of every run in the
    # folder it runs in, and a listing there would replace the log of the
    # suite that runs this test, whose every test's output the suite searches.
    with tempfile.TemporaryDirectory(prefix="castora-guard-") as work:
        with open(os.path.join(work, "CTestTestfile.cmake"), "w") as f:
            f.write('subdirs("%s")\n' % binary)
        run = subprocess.run([ctest, "--show-only=json-v1"], cwd=work, capture_output=True, text=True)
    if run.returncode != 0:
        check(False, "ctest --show-only: " + run.stderr)
        return
    tests = json.loads(run.stdout)["tests"]
    names = {t["name"]: {p["name"]: p["value"] for p in t.get("properties", [])} for t in tests}
    check(names.get("netns_guard", {}).get("FIXTURES_SETUP") == ["castora_netns"], "the guard sets up castora_netns")
    gtests = [n for n, props in names.items() if "." in n and props.get("LABELS") and
              not n.startswith(("layering.", "build.")) and "netns-run.sh" not in " ".join(
                  next(t for t in tests if t["name"] == n).get("command", []))]
    check(len(gtests) > 100, "GoogleTest cases found: %d" % len(gtests))
    lacking = [n for n in gtests if "castora_netns" not in names[n].get("FIXTURES_REQUIRED", [])]
    check(not lacking, "cases without the namespace fixture: %r" % lacking[:10])


def main():
    source, binary, ctest = sys.argv[1:4]
    missing_folder(source)
    fixture(binary, ctest)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

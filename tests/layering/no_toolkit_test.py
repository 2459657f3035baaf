#!/usr/bin/python3
"""The application services and mediactl do without the UI toolkit.

  no_toolkit_test.py PROGRAM...

Each program (a service library's layering check, linked with nothing but
what the library declares, or mediactl) must not need the toolkit's window
and drawing libraries: a service that follows the application's lifecycle
reads it from the runtime, not from the toolkit.
"""
import re
import subprocess
import sys

TOOLKIT = re.compile(r"lib(SDL2|cairo|pango)")


def needed(program):
    out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def main():
    failures = 0
    for program in sys.argv[1:]:
        libs = needed(program)
        if not libs:
            print("FAILED: %s needs no shared library at all; is it a program?" % program, file=sys.stderr)
            failures += 1
        toolkit = [l for l in libs if TOOLKIT.match(l)]
        if toolkit:
            print("FAILED: %s needs %s" % (program, ", ".join(toolkit)), file=sys.stderr)
            failures += 1
    print("%d programs checked" % (len(sys.argv) - 1))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

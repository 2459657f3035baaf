#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds with sanitizers and runs every test
# inside a private network namespace. Extra arguments go to ctest (e.g. -R upnp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" test
jobs=${CASTORA_JOBS:-$(nproc)}
cd "$top/build-test"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$top/scripts/netns-run.sh" ctest --output-on-failure -j "$jobs" "$@"
# The content database's concurrency runs once more under ThreadSanitizer, in a
# build of its own (skipped when ctest was given a selection).
if [ $# -eq 0 ]; then
  "$top/scripts/tsan-db.sh"
fi

#!/usr/bin/env bash
# Sets up a fresh Debian machine, then runs every test inside a private network
# namespace twice: built with sanitizers (build-test/), then optimized as users
# run it (build/). Extra arguments go to ctest (e.g. -R upnp); with them only
# the sanitizer pass runs, unless CASTORA_PASSES says otherwise
# ("test", "release" or "test release").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=${CASTORA_JOBS:-$(nproc)}
if [ $# -eq 0 ]; then passes=${CASTORA_PASSES:-test release}; else passes=${CASTORA_PASSES:-test}; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for pass in $passes; do
  case "$pass" in
    test) dir=build-test ;;
    release) dir=build ;;
    *) echo "unknown pass: $pass" >&2; exit 2 ;;
  esac
  echo "== $pass pass ($dir/)"
  start=$SECONDS
  "$top/scripts/build.sh" "$pass"
  # The fuzz targets are one clang build whichever pass runs them: once is enough.
  skip=(); [ "$pass" = release ] && skip=(-LE fuzz)
  # Scenarios against independent peers (rygel, minidlna) on a loaded machine
  # now and then miss a deadline: a failed case gets one more run.
  (cd "$top/$dir" && "$top/scripts/netns-run.sh" ctest --output-on-failure -j "$jobs" --repeat until-pass:2 \
    "${skip[@]}" "$@") || status=1
  echo "== $pass pass: $((SECONDS - start)) s"
done
# The content database's concurrency runs once more under ThreadSanitizer, in a
# build of its own (skipped when ctest was given a selection).
if [ $# -eq 0 ]; then
  "$top/scripts/tsan-db.sh"
fi
exit $status

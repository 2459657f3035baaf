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
# intercept_tls_get_addr=0: this compiler's guess at where a loaded library's
# thread storage lies misreads glibc and crashed the leak checker now and then
# (test programs set it themselves; this covers the tools the tests start).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# Tests keep nothing in the user's home: each pass runs in a home of its own
# (and every test program makes one per process on top). The builds keep the
# real one, where the compiler cache lives.
own_home() {
  local home=$1; shift
  env -u CASTORA_HOME HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" "$@"
}
homes=()
trap 'rm -rf "${homes[@]}"' EXIT
selected=$#
# The lowest-priority build started beside the sanitizer pass (below): once the
# pass is over it goes on at normal priority, or, where that is not allowed,
# it stops and the builds below take over where it was. A failure of its own
# shows again in those builds.
background=""
tsan_ran=""
finish_background() {
  [ -n "$background" ] || return 0
  echo 0 >"/proc/$background/autogroup" 2>/dev/null || true
  renice -n 0 -g "$background" >/dev/null 2>&1 || kill -TERM -- "-$background" 2>/dev/null || true
  wait "$background" 2>/dev/null || true
  background=""
}
# run_ctest HOME LOG DIR ctest-args...: ctest in DIR, inside a private network
# namespace; the console goes to LOG.log, every run's output (passed or not,
# each repeat too) to LOG-all.log.
run_ctest() {
  local home=$1 log=$2 where=$3 rc=0; shift 3
  (cd "$where" && own_home "$home" "$top/scripts/netns-run.sh" ctest --output-on-failure \
    --output-log "$log.log" "$@") || rc=1
  cp "$where/Testing/Temporary/LastTest.log" "$log-all.log" 2>/dev/null || true
  # The search for sanitizer reports needs the output of every test that ran:
  # a log without it (one that another ctest replaced) fails the pass.
  local ran logged
  ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log.log" | tail -1)
  logged=$(grep -c -E '^[0-9]+/[0-9]+ Testing: ' "$log-all.log" 2>/dev/null || true)
  if [ "${logged:-0}" -lt "${ran:-0}" ]; then
    echo "== $log-all.log holds the output of ${logged:-0} of $ran tests" >&2
    rc=1
  fi
  return $rc
}
for pass in $passes; do
  case "$pass" in
    test) dir=build-test ;;
    release) dir=build ;;
    *) echo "unknown pass: $pass" >&2; exit 2 ;;
  esac
  echo "== $pass pass ($dir/)"
  start=$SECONDS
  finish_background
  "$top/scripts/build.sh" "$pass"
  logs="$top/$dir/Testing/castora-logs"
  rm -rf "$logs"; mkdir -p "$logs"
  # The sanitizer pass mostly waits (on peers, namespaces, timers): the
  # optimized tree and the ThreadSanitizer build compile meanwhile at the
  # lowest priority, on the CPU the tests leave over.
  if [ "$pass" = test ]; then
    later=""
    case " $passes " in *" release "*) later=release ;; esac
    if [ -n "$later" ] || [ "$selected" -eq 0 ]; then
      background_log="$logs/background-build.log"
      # A session of its own, so that it can be stopped as a whole. The
      # scheduler shares the CPU between sessions before it looks at nice
      # values: the session itself is made the lowest priority (its
      # autogroup), or the build would take as much CPU as the tests.
      setsid nice -n 19 bash -c 'echo 19 >/proc/self/autogroup 2>/dev/null || true
        [ -z "$1" ] || "$2/scripts/build.sh" "$1"
        [ "$3" -ne 0 ] || "$2/scripts/tsan-db.sh" --build' build "$later" "$top" "$selected" \
        >"$background_log" 2>&1 &
      background=$!
    fi
  fi
  home=$(mktemp -d "${TMPDIR:-/tmp}/castora-test-home.XXXXXX"); homes+=("$home")
  # Our own tests run once. Scenarios against independent peers (label "peer":
  # rygel, minidlna, GUPnP) mostly wait on those peers: they run beside ours,
  # from tests/ so that each run keeps its own log, and only in the sanitizer
  # pass (the optimized build adds nothing against them). They alone get one
  # more run when they fail: on a loaded machine a peer now and then misses a
  # deadline of its own. The fuzz targets are one clang build whichever pass
  # runs them: once is enough.
  exclude='^peer$'; [ "$pass" = release ] && exclude='^(peer|fuzz)$'
  peer=""
  if [ "$pass" = test ]; then
    run_ctest "$home" "$logs/peer" "$top/$dir/tests" -j "$jobs" -L '^peer$' --repeat until-pass:2 "$@" \
      >"$logs/peer.console" 2>&1 &
    peer=$!
  fi
  # The optimized pass's tests mostly wait (on sockets, timers, other
  # processes): twice as many as there are cores keep the CPU busy. The
  # ThreadSanitizer run of the content database and the player screens,
  # built beside the sanitizer pass, goes beside them.
  own_jobs=$jobs
  tsan=""
  if [ "$pass" = release ]; then
    own_jobs=$((jobs * 2))
    if [ "$selected" -eq 0 ]; then
      "$top/scripts/tsan-db.sh" >"$logs/tsan.log" 2>&1 &
      tsan=$!
    fi
  fi
  run_ctest "$home" "$logs/own" "$top/$dir" -j "$own_jobs" -LE "$exclude" "$@" || status=1
  if [ -n "$tsan" ]; then
    tsan_ran=1
    echo "== ThreadSanitizer run of the content database and the player screens"
    if wait "$tsan"; then tail -3 "$logs/tsan.log"; else tail -40 "$logs/tsan.log"; status=1; fi
  fi
  if [ -n "$peer" ]; then
    wait "$peer" || status=1
    echo "== $pass pass: scenarios against independent peers"
    cat "$logs/peer.console"
  fi
  # A retry never hides a sanitizer report, a thread left at exit or a time-out:
  # the logs keep every run's output, passed or not.
  if grep -l -s -E 'ERROR: (Address|Leak)Sanitizer|: runtime error: |WARNING: ThreadSanitizer|threads still running at exit|\*\*\*Timeout' \
       "$logs"/*.log; then
    echo "== $pass pass: a sanitizer report, a thread left running or a time-out (logs above)" >&2
    grep -h -s -B2 -E 'ERROR: (Address|Leak)Sanitizer|: runtime error: |WARNING: ThreadSanitizer|threads still running at exit|\*\*\*Timeout' \
      "$logs"/*.log | head -40 >&2 || true   # grep cut short by head: not a failure of its own
    status=1
  fi
  echo "== $pass pass: $((SECONDS - start)) s"
done
# The content database's and the player screens' threads run once more under
# ThreadSanitizer, in a build of its own (skipped when ctest was given a
# selection), here unless it ran beside the optimized pass.
finish_background
if [ $# -eq 0 ] && [ -z "$tsan_ran" ]; then
  "$top/scripts/tsan-db.sh"
fi
exit $status

#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them all (loopback only): every
# program named *_bench, then every runner target named *_bench (listed in
# build-bench/bench/bench_runners.txt), which drives its peers from a script in
# a private network namespace of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" bench
# Benchmarks keep nothing in the user's home: a home of their own for the run
# (set after the build, which keeps the compiler cache of the real one).
home=$(mktemp -d "${TMPDIR:-/tmp}/castora-bench-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state"
unset CASTORA_HOME
for b in $(find "$top/build-bench/bench" -type f -name "*_bench" -perm -u+x | sort); do
  "$top/scripts/netns-run.sh" "$b"
done
while read -r runner; do
  [ -n "$runner" ] && cmake --build "$top/build-bench" --target "$runner"
done <"$top/build-bench/bench/bench_runners.txt"

#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them all (loopback only): every
# program named *_bench, then every runner target named *_bench (listed in
# build-bench/bench/bench_runners.txt), which drives its peers from a script in
# a private network namespace of its own.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" bench
for b in $(find "$top/build-bench/bench" -type f -name "*_bench" -perm -u+x | sort); do
  "$top/scripts/netns-run.sh" "$b"
done
while read -r runner; do
  [ -n "$runner" ] && cmake --build "$top/build-bench" --target "$runner"
done <"$top/build-bench/bench/bench_runners.txt"

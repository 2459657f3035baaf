#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (loopback only).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" bench
for b in $(find "$top/build-bench/bench" -type f -name "*_bench" -perm -u+x | sort); do
  [ -x "$b" ] && "$top/scripts/netns-run.sh" "$b"
done

#!/usr/bin/env bash
# Builds the SSDP fuzz target with clang's libFuzzer (ASan + UBSan) and runs it
# for a bounded time: run_libfuzzer.sh [SECONDS] [BUILD_DIR]. The engine's
# sources, its XML DOM included, are compiled in; libxml2 comes from the system.
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
seconds=${1:-30}
out=${2:-$top/build-fuzz}
mkdir -p "$out/corpus"
mapfile -t sources < <(find "$top/src/upnp" -name '*.cpp' | sort)
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I"$top/cmake/no-system-dom" -I"$top/src" $(pkg-config --cflags libxml-2.0))
if [ ! -x "$out/ssdp_fuzz" ] || [ -n "$(find "$top/src/upnp" "$top/tests/upnp/fuzz" -newer "$out/ssdp_fuzz" -name '*.[ch]*' -print -quit)" ]; then
  clang++ "${flags[@]}" "$top/tests/upnp/fuzz/ssdp_fuzz_target.cpp" "${sources[@]}" $(pkg-config --libs libxml-2.0) -lpthread -o "$out/ssdp_fuzz"
fi
exec "$out/ssdp_fuzz" -max_total_time="$seconds" -max_len=3000 "$out/corpus"

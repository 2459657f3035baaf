#!/usr/bin/env bash
# fuzz.sh TARGET|all SECONDS [CORPUS_DIR]
#   Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs
#   TARGET (e.g. http_parser) or every target for SECONDS each. Each keeps its
#   corpus in CORPUS_DIR/TARGET (default build-fuzz/corpus, out of git) and starts
#   from the checked-in seeds in tests/fuzz/seeds/TARGET. A crash, a leak, an
#   input slower than the time-out or one allocating past the memory limit is a
#   finding: the input is written to build-fuzz/findings/ and the script exits 1.
# fuzz.sh --build   only builds;   fuzz.sh --list   prints the target names.
# CASTORA_FUZZ_RUNS=N also ends each run after N inputs, whichever comes first.
# CASTORA_FUZZ_TIMEOUT=S sets the per-input time-out (default 10 s; raise it on a
# loaded machine, where a starved process would report false time-outs).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out="$top/build-fuzz"
mapfile -t targets < <(sed 's/#.*//' "$top/tests/fuzz/targets.txt" | tr -s ' \t' '\n' | grep -v '^$')

build() {
  "$top/scripts/install-deps.sh"
  # Line tables (-g1) are all the findings' reports need.
  CC=clang CXX=clang++ cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DCASTORA_FUZZ=ON -DCASTORA_TESTS=OFF >/dev/null
  cmake --build "$out" ${CASTORA_JOBS:+-j "$CASTORA_JOBS"} --target fuzz_targets
}

case "${1:-}" in
  --list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  --build) build; exit 0 ;;
  ""|-h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
which=$1
seconds=${2:?seconds}
corpus_root=${3:-$out/corpus}
if [ "$which" = all ]; then
  run=("${targets[@]}")
else
  # A loop, not a pipe into grep -q: grep leaving early would fail the pipe.
  known=0
  for t in "${targets[@]}"; do [ "$t" = "$which" ] && known=1; done
  [ $known = 1 ] || { echo "unknown target: $which" >&2; exit 2; }
  run=("$which")
fi
[ "${CASTORA_FUZZ_NO_BUILD:-}" = 1 ] || build
mkdir -p "$out/findings"
failed=()
for t in "${run[@]}"; do
  corpus="$corpus_root/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$top/tests/fuzz/seeds/$t" ] && seeds=("$top/tests/fuzz/seeds/$t")
  echo "== $t: ${seconds}s"
  # -timeout: an input taking 10 s is quadratic work or a hang, not bad luck.
  # Each target runs in a private network namespace: some listen and announce.
  if ! ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$top/scripts/netns-run.sh" "$out/tests/fuzz/${t}_fuzz" \
      -max_total_time="$seconds" -timeout="${CASTORA_FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -malloc_limit_mb=512 \
      ${CASTORA_FUZZ_RUNS:+-runs="$CASTORA_FUZZ_RUNS"} -print_final_stats=1 -artifact_prefix="$out/findings/$t-" "$corpus" "${seeds[@]}" \
      > "$out/$t.log" 2>&1; then
    failed+=("$t")
    tail -40 "$out/$t.log"
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$out/$t.log" | sed "s/^/$t: /" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "findings in: ${failed[*]} (inputs in $out/findings)" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds the content database's tests with ThreadSanitizer in build-tsan/ and
# runs them: the concurrent adds and reads, then the rest of the group.
# Extra arguments go to the test program (e.g. --gtest_filter=*Concurrent*);
# --build only builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCASTORA_SANITIZE=OFF -DCASTORA_TESTS=ON \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$top/build-tsan" ${CASTORA_JOBS:+-j "$CASTORA_JOBS"} --target dlna_db_tests
[ "${1:-}" != --build ] || exit 0
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
exec "$top/scripts/netns-run.sh" "$top/build-tsan/tests/dlna_db/dlna_db_tests" "$@"

#!/usr/bin/env bash
# Builds with ThreadSanitizer in build-tsan/ the tests of the two places where
# threads meet most, and runs them: the content database's (its concurrent
# adds and reads, then the rest of the group, in one process), and the player
# screens' own cases (reports arriving on the players' threads), each case in
# a process of its own as ctest runs them; their window cases and those
# against peers stay with the other passes. Extra arguments go to the content
# database's program (e.g. --gtest_filter=*Concurrent*); --build only builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DCASTORA_SANITIZE=OFF -DCASTORA_TESTS=ON -DCASTORA_WINDOW_TEST_APP=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$top/build-tsan" ${CASTORA_JOBS:+-j "$CASTORA_JOBS"} --target dlna_db_tests media_players_tests
[ "${1:-}" != --build ] || exit 0
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}
"$top/scripts/netns-run.sh" "$top/build-tsan/tests/dlna_db/dlna_db_tests" "$@"
cd "$top/build-tsan/tests"
exec "$top/scripts/netns-run.sh" ctest --output-on-failure -j "${CASTORA_JOBS:-2}" -L '^media_players$' \
  -E '^(RygelPlayers|[A-Za-z]*Window)\.'

#!/usr/bin/env bash
# build.sh release|test|bench [cmake --build args...]
#   release: build/       optimised, no sanitizers: the program, and the tests
#                         for the suite's optimized pass (scripts/test.sh)
#   test:    build-test/  AddressSanitizer + UndefinedBehaviorSanitizer, with tests
#                         (clang: it compiles the sanitizer tree with a sixth
#                         less CPU than GCC, and checks more)
#   bench:   build-bench/ release with benchmarks
# Our own code builds with -Werror in release and test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}; shift || true
# Both trees keep line tables only (-g1): sanitizer reports, crash backtraces
# and profiles need no more, and full debug information costs a sixth of the
# sanitizer tree's compile time and a third of the optimized tree's. Step
# through a program with locals in a tree of your own (-g).
# The sanitizer tree compiles with clang; the optimized tree with the
# default compiler (GCC), as users build it.
cc=""; cxx=""
case "$kind" in
  release) dir=build;       opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCASTORA_TESTS=ON -DCASTORA_WERROR=ON) ;;
  test)    dir=build-test;  opts=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCASTORA_SANITIZE=ON -DCASTORA_TESTS=ON -DCASTORA_WERROR=ON)
           cc=clang; cxx=clang++ ;;
  bench)   dir=build-bench; opts=(-DCMAKE_BUILD_TYPE=Release -DCASTORA_TESTS=OFF -DCASTORA_BENCH=ON) ;;
  *) echo "usage: $0 release|test|bench" >&2; exit 2 ;;
esac
# Several checkouts of the tree share one compiler cache: paths are hashed
# relative to the checkout, so the same source compiles once.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=1
# A tree configured with another compiler starts afresh: CMake keeps the
# compiler it first found.
if [ -n "$cxx" ] && [ -f "$top/$dir/CMakeCache.txt" ] &&
   ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*/$cxx\$" "$top/$dir/CMakeCache.txt"; then
  rm -rf "$top/$dir/CMakeCache.txt" "$top/$dir/CMakeFiles"
fi
env ${cxx:+CC=$cc CXX=$cxx} cmake -S "$top" -B "$top/$dir" -G Ninja "${opts[@]}" >/dev/null
# CASTORA_JOBS caps parallel compiles (several builds sharing one machine).
cmake --build "$top/$dir" ${CASTORA_JOBS:+-j "$CASTORA_JOBS"} "$@"

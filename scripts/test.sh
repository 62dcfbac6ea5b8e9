#!/usr/bin/env bash
# Installs what is missing, checks the format of every C++ file, then builds
# and runs the whole test suite: a plain build (with the long conformance
# runs), AddressSanitizer+UBSan, ThreadSanitizer, a clang build, the Debian
# package's checks and the fuzzers for a bounded time. Exits non-zero on a
# file that strays from .clang-format, any warning, build failure or test
# failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" test
if [ -f pqsig/tests/interop/package-lock.json ]; then
  npm ci --silent --no-audit --no-fund --prefix pqsig/tests/interop
fi

echo "=== format ==="
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format-14 --dry-run --Werror

jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# build_and_test NAME "CTEST ARGS"|- [CMAKE ARGS...]   (- builds without testing)
build_and_test() {
  local name=$1 ctest_args=$2
  shift 2
  echo "=== $name build ==="
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DKESTRUNE_WERROR=ON "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  if [ "$ctest_args" != - ]; then
    echo "=== $name tests ==="
    # shellcheck disable=SC2086
    ctest --test-dir "$root/build/$name" --output-on-failure --no-tests=error -j "$jobs" $ctest_args
  fi
}

build_and_test release ""
build_and_test asan "-LE long" -DKESTRUNE_SANITIZE=address -DKESTRUNE_BUILD_BENCHMARKS=OFF
build_and_test tsan "-LE long" -DKESTRUNE_SANITIZE=thread -DKESTRUNE_BUILD_BENCHMARKS=OFF
CXX=clang++ CC=clang build_and_test clang - -DKESTRUNE_BUILD_BENCHMARKS=OFF

echo "=== package ==="
scripts/check-package.sh

if [ -x scripts/run-fuzzers.sh ]; then
  echo "=== fuzzers ==="
  scripts/run-fuzzers.sh
fi
echo "All builds and tests passed."

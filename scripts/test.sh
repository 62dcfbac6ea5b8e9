#!/usr/bin/env bash
# Installs what is missing, then runs the named test stages in the order
# given, or every stage in the order declared below when none is named.
# Exits non-zero on a file that strays from .clang-format, any warning, build
# failure or test failure, and refuses a stage name it does not know (saying
# which it knows) before running any.
#
# Usage: scripts/test.sh [STAGE...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# configure_and_build NAME [CMAKE ARGS...]: a warning-free build in build/NAME.
configure_and_build() {
  local name=$1
  shift
  echo "=== $name build ==="
  cmake -S "$root" -B "$root/build/$name" -G Ninja -DKESTRUNE_WERROR=ON "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
}

# The ML-DSA interoperability test runs on its npm package, installed once
# per run by the first stage that tests.
interop_installed=no
install_interop_package() {
  if [ "$interop_installed" = no ] && [ -f pqsig/tests/interop/package-lock.json ]; then
    npm ci --silent --no-audit --no-fund --prefix pqsig/tests/interop
  fi
  interop_installed=yes
}

# build_and_test NAME "CTEST ARGS" [CMAKE ARGS...]
build_and_test() {
  local name=$1 ctest_args=$2
  shift 2
  configure_and_build "$name" "$@"
  echo "=== $name tests ==="
  install_interop_package
  # shellcheck disable=SC2086
  ctest --test-dir "$root/build/$name" --output-on-failure --no-tests=error -j "$jobs" $ctest_args
}

# Each stage is a function stage_NAME ('-' in NAME becomes '_') registered
# right after it; a new stage is one more such block.
stages=()

stage_format() {
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format-14 --dry-run --Werror
}
stages+=(format)

# The plain build, with the long ML-DSA conformance run.
stage_release() {
  build_and_test release "-LE ctime"
}
stages+=(release)

stage_asan() {
  build_and_test asan "-LE long" -DKESTRUNE_SANITIZE=address -DKESTRUNE_BUILD_BENCHMARKS=OFF
}
stages+=(asan)

stage_tsan() {
  build_and_test tsan "-LE long" -DKESTRUNE_SANITIZE=thread -DKESTRUNE_BUILD_BENCHMARKS=OFF
}
stages+=(tsan)

# Secrets under valgrind's memcheck (portable and AVX2 paths), on the plain build.
stage_ctime() {
  configure_and_build release
  echo "=== ctime tests ==="
  ctest --test-dir "$root/build/release" --output-on-failure --no-tests=error -L ctime
}
stages+=(ctime)

stage_clang() {
  CXX=clang++ CC=clang build_and_test clang "-L unit" -DKESTRUNE_BUILD_BENCHMARKS=OFF
}
stages+=(clang)

stage_build_options() {
  "$root/scripts/build-options.sh"
}
stages+=(build-options)

# As root, the package also installs, starts, is removed and purged.
stage_package() {
  "$root/scripts/check-package.sh"
}
stages+=(package)

stage_fuzz() {
  "$root/scripts/run-fuzzers.sh"
}
stages+=(fuzz)

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${stages[@]}")
for name in "${selected[@]}"; do
  if [[ " ${stages[*]} " != *" $name "* ]]; then
    echo "unknown stage '$name'; the stages are: ${stages[*]}" >&2
    exit 2
  fi
done

"$root/scripts/install-deps.sh" test
for name in "${selected[@]}"; do
  echo "=== stage $name ==="
  "stage_${name//-/_}"
done
echo "Stages passed: ${selected[*]}"

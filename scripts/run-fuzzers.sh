#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) in a
# build directory of their own and runs each for a bounded time, starting
# from its seed corpus in fuzz/corpus/<target>/ (the seeds are not changed).
# Exits non-zero when a build fails or any target finds a crash.
#
# Usage: scripts/run-fuzzers.sh   (FUZZ_SECONDS per target, default 30;
#                                  FUZZ_BUILD_DIR, default build/fuzz)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-30}
targets=(message_router rpc_reply from_hex)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DKESTRUNE_BUILD_FUZZERS=ON -DKESTRUNE_SANITIZE=address -DKESTRUNE_WERROR=ON \
  -DKESTRUNE_BUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  echo "=== fuzzing $target for ${seconds}s ==="
  mkdir -p "$work/$target"
  # New inputs go to the scratch directory (the first); stdout is closed
  # because the peer decoder logs every valid frame it meets.
  (cd "$work" && "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -close_fd_mask=1 \
     "$work/$target" "$root/fuzz/corpus/$target")
done
echo "All fuzzers ran without a crash."

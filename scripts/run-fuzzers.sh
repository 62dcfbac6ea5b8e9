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
targets=(message_router rpc_reply from_hex signature)

# Largest input where libFuzzer's default does not fit: the router sees up
# to one receive's worth (the peer listener's buffer, read from its header);
# the signature target needs room for a whole key, signature and message.
recv_buffer=$(sed -n 's/^constexpr size_t P2P_RECV_BUFFER_SIZE = \([0-9]*\);.*/\1/p' "$root/net/p2p_node.h")
[ -n "$recv_buffer" ] || { echo "cannot read P2P_RECV_BUFFER_SIZE from net/p2p_node.h" >&2; exit 1; }
declare -A max_len=([message_router]=$recv_buffer [signature]=16384)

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
  limit=()
  if [ -n "${max_len[$target]:-}" ]; then limit=(-max_len="${max_len[$target]}"); fi
  # New inputs go to the scratch directory (the first). The node's own lines
  # on standard output and error are dropped (the peer decoder logs every
  # frame it meets); libFuzzer keeps its status lines and sanitizer reports.
  (cd "$work" && "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" "${limit[@]}" \
     -close_fd_mask=3 "$work/$target" "$root/fuzz/corpus/$target")
done
echo "All fuzzers ran without a crash."

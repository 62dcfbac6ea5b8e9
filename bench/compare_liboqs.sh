#!/usr/bin/env bash
# ML-DSA-87 keypair, sign (33 bytes) and verify: our own code on each of its
# paths against one or more installed liboqs builds, all through the same
# generic signature calls of bench/mldsa_bench. Builds our benchmark and one
# KESTRUNE_WITH_LIBOQS build per prefix (each in a build directory of its own
# under build/), then runs them in alternating rounds (the order turns each
# round, so load from elsewhere on the machine falls on all of them) and
# prints per-operation medians in microseconds and the ratios ours / liboqs.
#
# Usage: bench/compare_liboqs.sh PREFIX [PREFIX...]   (liboqs install prefixes)
# ROUNDS (default 50) and MIN_TIME (seconds per benchmark and round, default
# 0.1) set the length of the run.
set -euo pipefail

if [ $# -lt 1 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-4}

# configure_and_build DIR [CMAKE ARGS...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target mldsa_bench >/dev/null
}

echo "building ours" >&2
configure_and_build "$root/build/compare-ours"
sides=(--ours "$root/build/compare-ours/bench/mldsa_bench")
for prefix in "$@"; do
  [ -d "$prefix" ] || { echo "no liboqs install at $prefix" >&2; exit 1; }
  prefix=$(cd "$prefix" && pwd)
  dir="$root/build/compare-liboqs-$(basename "$prefix")"
  echo "building against $prefix" >&2
  configure_and_build "$dir" -DKESTRUNE_WITH_LIBOQS=ON -DCMAKE_PREFIX_PATH="$prefix"
  sides+=(--liboqs "$(basename "$prefix")" "$dir/bench/mldsa_bench")
done

exec python3 "$root/bench/compare_rounds.py" --rounds "${ROUNDS:-50}" --min-time "${MIN_TIME:-0.1}" "${sides[@]}"

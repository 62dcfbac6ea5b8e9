#!/usr/bin/env bash
# Configures and builds the README's build options in combination, each
# build in build/options/<name>, with warnings as errors (KESTRUNE_WERROR=OFF
# only drops -Werror, so what builds with it builds without). The first row
# is the one that matters most to a user (no tests, everything else
# default), and the only one built unless `all` is given: every test stage
# already builds the default row with tests. With `all`, the other rows are
# pairwise: every value of each option meets every value of each other
# option in some row. The fuzzers need clang; the other rows use g++.
# Exits non-zero on the first configuration or build that fails.
#
# Usage: scripts/build-options.sh [all]   (JOBS, default all processors;
#                                          LIBOQS_PREFIX: where liboqs 0.15+
#                                          is installed, when not under /usr
#                                          or /usr/local)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${JOBS:-$(nproc)}

# NAME COMPILER OPTIONS...: the options that differ from their defaults.
rows=(
  "no-tests g++ BUILD_TESTING=OFF"
  "liboqs g++ KESTRUNE_WITH_LIBOQS=ON"
  "fuzz-bare clang BUILD_TESTING=OFF KESTRUNE_BUILD_BENCHMARKS=OFF KESTRUNE_BUILD_FUZZERS=ON"
  "fuzz-address clang KESTRUNE_SANITIZE=address KESTRUNE_BUILD_FUZZERS=ON"
  "address-liboqs g++ BUILD_TESTING=OFF KESTRUNE_BUILD_BENCHMARKS=OFF KESTRUNE_SANITIZE=address KESTRUNE_WITH_LIBOQS=ON"
  "thread g++ KESTRUNE_BUILD_BENCHMARKS=OFF KESTRUNE_SANITIZE=thread"
  "fuzz-thread-liboqs clang BUILD_TESTING=OFF KESTRUNE_SANITIZE=thread KESTRUNE_BUILD_FUZZERS=ON KESTRUNE_WITH_LIBOQS=ON"
)

# liboqs is no Debian package: rows that want it build without it when it
# cannot be found, and say so.
liboqs_prefix=${LIBOQS_PREFIX:-}
if [ -z "$liboqs_prefix" ]; then
  for prefix in /usr/local /usr; do
    if compgen -G "$prefix/lib*/cmake/liboqs/liboqsConfig.cmake" >/dev/null ||
      compgen -G "$prefix/lib/*/cmake/liboqs/liboqsConfig.cmake" >/dev/null; then
      liboqs_prefix=$prefix
      break
    fi
  done
fi

case "${1:-}" in
  all) ;;
  "") rows=("${rows[0]}") ;;
  *) echo "usage: $0 [all]" >&2; exit 2 ;;
esac

built=()
for row in "${rows[@]}"; do
  read -r name compiler options <<<"$row"
  if [ -z "$liboqs_prefix" ] && [[ $options == *KESTRUNE_WITH_LIBOQS=ON* ]]; then
    echo "=== $name: no liboqs 0.15+ found (set LIBOQS_PREFIX); built with KESTRUNE_WITH_LIBOQS=OFF ==="
    options=${options//KESTRUNE_WITH_LIBOQS=ON/KESTRUNE_WITH_LIBOQS=OFF}
  fi
  args=(-DKESTRUNE_WERROR=ON)
  for option in $options; do args+=("-D$option"); done
  [ -z "$liboqs_prefix" ] || args+=(-DCMAKE_PREFIX_PATH="$liboqs_prefix")
  case $compiler in
    clang) export CC=clang CXX=clang++ ;;
    g++) export CC=gcc CXX=g++ ;;
  esac
  echo "=== $name ($compiler): ${options} ==="
  dir=$root/build/options/$name
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  built+=("$name")
done
echo "Every option row builds: ${built[*]}"

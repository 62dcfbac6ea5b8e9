#!/usr/bin/env bash
# Builds the Debian package from a clean build directory of its own: a
# release build of the node alone, with Debian's hardening flags, packed by
# CPack. Prints the path of the .deb on standard output (and nothing else
# there: the build's own lines go to standard error).
#
# Usage: scripts/build-deb.sh   (DEB_BUILD_DIR, default build/deb)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${DEB_BUILD_DIR:-$root/build/deb}
"$root/scripts/install-deps.sh" package >&2

# The flags every Debian package is built with, bind-now included; CMake
# reads no CPPFLAGS, so the preprocessor's (fortified functions) go with the
# compiler's.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

rm -rf "$build"
{
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DKESTRUNE_BUILD_BENCHMARKS=OFF -DKESTRUNE_BUILD_FUZZERS=OFF
  cmake --build "$build" -j "$(nproc)"
  (cd "$build" && cpack -G DEB)
} >&2
debs=("$build"/kestruned_*_amd64.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "cpack made no single kestruned .deb in $build" >&2
  exit 1
fi
echo "${debs[0]}"

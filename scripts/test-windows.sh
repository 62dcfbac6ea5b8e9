#!/usr/bin/env bash
# The Windows stage of the test suite: the cross build with every warning an
# error, its unit suites under wine, and the end-to-end suite, built for
# Debian, run against kestruned.exe under wine (KESTRUNE_E2E_WINDOWS_NODE
# tells the suite which node to start; tests that cannot apply to it skip
# with the reason).
#
# Wine's prefix is made afresh under the build folder once per run, and one
# wine server is kept for the whole run, so that each test program starts in
# a fraction of a second.
#
# Usage: scripts/test-windows.sh   (KESTRUNE_JOBS, default nproc)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KESTRUNE_JOBS:-$(nproc)}
build="$root/build/windows"
# The suite of the plain Debian build, which the release stage has built.
e2e_build="$root/build/release"
"$root/scripts/install-deps.sh" windows

export WINEDEBUG=-all
export WINEPREFIX="$build/wineprefix"
wineserver=/usr/lib/wine/wineserver

echo "=== windows build ==="
cmake -S "$root" -B "$build" -G Ninja -DKESTRUNE_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DKESTRUNE_BUILD_BENCHMARKS=OFF >/dev/null
# The build lists each test program's cases by running it under wine, so the
# prefix is ready before the first program is linked.
"$wineserver" -k 2>/dev/null || true  # a server a previous run left on this prefix
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
"$wineserver" -w
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
cmake --build "$build" -j "$jobs"

echo "=== windows unit tests (wine) ==="
if [ -f "$root/pqsig/tests/interop/package-lock.json" ]; then
  npm ci --silent --no-audit --no-fund --prefix "$root/pqsig/tests/interop"
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" -L unit

echo "=== windows end-to-end tests (Debian suite, node under wine) ==="
cmake -S "$root" -B "$e2e_build" -G Ninja -DKESTRUNE_WERROR=ON >/dev/null
cmake --build "$e2e_build" -j "$jobs" --target e2e_test
KESTRUNE_E2E_WINDOWS_NODE="$build/kestruned.exe" \
  ctest --test-dir "$e2e_build" --output-on-failure --no-tests=error -L e2e

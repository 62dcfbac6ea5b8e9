#!/usr/bin/env bash
# Builds the node for 64-bit Windows from a clean build directory of its own:
# a statically linked release kestruned.exe (it needs no DLL but Windows'
# own), packed with the README into a zip by CPack. Prints the path of the
# zip on its last line (and nothing else on standard output: the build's own
# lines go to standard error).
#
# Usage: scripts/build-windows.sh   (WINDOWS_BUILD_DIR, default build/windows-release)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build/windows-release}
"$root/scripts/install-deps.sh" windows >&2

rm -rf "$build"
{
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_BINDIR=. \
    -DBUILD_TESTING=OFF -DKESTRUNE_BUILD_BENCHMARKS=OFF -DKESTRUNE_BUILD_FUZZERS=OFF
  cmake --build "$build" -j "${KESTRUNE_JOBS:-$(nproc)}"
  (cd "$build" && cpack -G ZIP)
} >&2

# Nothing but the system's DLLs may be imported: a runtime DLL that the
# static link missed would be absent on the user's machine.
system_dlls='^(kernel32|advapi32|user32|ws2_32|crypt32|bcrypt|msvcrt|mswsock|shell32|ole32|ntdll)\.dll$'
strange=$(x86_64-w64-mingw32-objdump -p "$build/kestruned.exe" | sed -n 's/^\s*DLL Name: //p' |
  tr '[:upper:]' '[:lower:]' | grep -Ev "$system_dlls" || true)
if [ -n "$strange" ]; then
  echo "kestruned.exe imports DLLs that are not Windows' own: $strange" >&2
  exit 1
fi
zip="$build/kestruned-$(sed -n 's/^project(kestruned VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")-windows-x86_64.zip"
if [ ! -f "$zip" ]; then
  echo "cpack made no $zip" >&2
  exit 1
fi
echo "$zip"

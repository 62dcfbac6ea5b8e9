#!/usr/bin/env bash
# Installs the Debian packages that one purpose needs, skipping the package
# index update when everything is already there.
#
# Usage: scripts/install-deps.sh build     building and running the node
#        scripts/install-deps.sh package   the above, plus building and
#                                          checking the Debian package
#        scripts/install-deps.sh test      all of the above, plus the test,
#                                          fuzzing, format and benchmark tools
#        scripts/install-deps.sh windows   building, plus the cross compiler
#                                          and wine for the 64-bit Windows
#                                          build, and its static libcrypto,
#                                          built once into a cache
set -euo pipefail

build_packages=(g++ cmake ninja-build pkg-config libssl-dev)
package_packages=(
  dpkg-dev file   # dpkg-shlibdeps, which names the libraries the package depends on
  lintian
  systemd         # systemd-analyze, for the unit checks
  iproute2 util-linux   # a network namespace of its own for the start-up check
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev   # the clang build; libFuzzer and clang's sanitizer runtimes
  clang-format-14            # the format check
  valgrind                   # the constant-time check (memcheck and its client requests)
  nodejs                     # the ML-DSA interoperability test (npm too, below)
  curl python3               # real HTTP clients in the end-to-end tests
  nginx wrk                  # the RPC throughput comparison
)
windows_packages=(
  g++-mingw-w64-x86-64-posix   # C++20 with std::thread
  wine64                       # runs the Windows test programs headless
  googletest                   # GoogleTest's sources, built with the tests
  dpkg-dev make                # apt-get source and the OpenSSL build
)

case "${1:-}" in
  build) packages=("${build_packages[@]}") ;;
  package) packages=("${build_packages[@]}" "${package_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  windows) packages=("${build_packages[@]}" "${windows_packages[@]}") ;;
  *) echo "usage: $0 build|package|test|windows" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Some images ship a Node.js build that bundles npm; Debian's packs it apart.
if [ "$1" = test ]; then
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$1" = windows ]; then
  "$(dirname "${BASH_SOURCE[0]}")/openssl-mingw64.sh" >/dev/null
fi

#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need,
# skipping the package index update when everything is already there.
set -euo pipefail

packages=(
  g++ clang cmake ninja-build pkg-config
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  libclang-rt-14-dev   # libFuzzer and clang's sanitizer runtimes
  nodejs               # the ML-DSA interoperability test (npm too, below)
  curl python3         # real HTTP clients in the end-to-end tests
  nginx wrk            # the RPC throughput comparison
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
# Some images ship a Node.js build that bundles npm; Debian's packs it apart.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs what is missing, builds the node and starts it in the foreground.
# The node keeps its state under ./mainnet_data of the directory it runs in
# (create that folder first to have the state files written).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh" build
# A build of its own without the tests and benchmarks, whose libraries only
# the test purpose installs.
cmake -S "$root" -B "$root/build/node" -G Ninja -DBUILD_TESTING=OFF -DKESTRUNE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$root/build/node" -j "$(nproc)" --target kestruned
exec "$root/build/node/kestruned"

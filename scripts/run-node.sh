#!/usr/bin/env bash
# Installs what is missing, builds the node and starts it in the foreground.
# The node keeps its state under ./mainnet_data of the directory it runs in
# (create that folder first to have the state files written).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target kestruned
exec "$root/build/release/core/kestruned"

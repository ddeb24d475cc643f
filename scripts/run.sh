#!/usr/bin/env bash
# Installs the dependencies, builds the Release configuration and runs the proxy with
# config/default.yaml. Extra arguments go to the proxy (for example: --log-level debug).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target quorvane

exec ./build/release/src/quorvane --config config/default.yaml "$@"

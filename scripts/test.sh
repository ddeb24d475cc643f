#!/usr/bin/env bash
# Builds the Release and the sanitizer configuration and runs every test under both.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

./scripts/install-deps.sh
# The openai client library for its end-to-end test, exactly as locked: npm's cache is used first,
# and nothing is fetched when the locked version is already installed.
(
  cd tests/e2e/openai_client
  node -e 'const l = require("./package-lock.json").packages["node_modules/openai"].version;
           process.exit(require("./node_modules/openai/package.json").version === l ? 0 : 1)' 2>/dev/null ||
    npm ci --prefer-offline --no-audit --no-fund
)

jobs="$(nproc)"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"

run_build() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DQUORVANE_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCH=OFF
./scripts/fuzz.sh
echo "all tests passed"

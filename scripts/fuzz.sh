#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, a project of its own built with clang) and runs each one for a
# bounded time on a copy of its seed corpus, as many at once as there are processors. Any crash,
# sanitizer report, time-out or memory blow-up fails the script.
#   FUZZ_SECONDS  time per target (default 45)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${FUZZ_SECONDS:-45}"
jobs="$(nproc)"
export CCACHE_DIR="${CCACHE_DIR:-$root/.ccache}"

CC=clang-19 CXX=clang++-19 cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j "$jobs"

symbolizer="$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_target() {
  local target="$1"
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  if "build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$work/$target/log" 2>&1; then
    echo "fuzz: $target passed ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz: $target FAILED; its log follows" >&2
    grep -E 'ERROR|SUMMARY|invariant broken|deadly signal|Test unit written' "$work/$target/log" >&2 || true
    tail -n 40 "$work/$target/log" >&2
    for input in "$work/$target/artifacts"/*; do
      [ -e "$input" ] && { echo "input $(basename "$input") (base64):" >&2; base64 "$input" | head -c 4000 >&2; echo >&2; }
    done
    return 1
  fi
}

targets=()
for source in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done

failed=0
pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=("$!")
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
[ "$failed" -eq 0 ] || { echo "fuzz: a target failed" >&2; exit 1; }
echo "fuzz: all targets passed"

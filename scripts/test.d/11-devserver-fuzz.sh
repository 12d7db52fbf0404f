#!/usr/bin/env bash
# Fuzzes the development server's frame decoding and message handling for a bounded time,
# built with clang and libFuzzer in a build folder of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${TOLVA_FUZZ_SECONDS:-30}
cmake -S . -B build-fuzz-devserver -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_FUZZ=ON -DTOLVA_TESTS=OFF -DTOLVA_BENCH=OFF \
  -DTOLVA_WERROR=ON >/dev/null
cmake --build build-fuzz-devserver --target fuzz_devserver

work=$(mktemp -d "${TMPDIR:-/tmp}/tolva-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp tests/devserver/fuzz-seeds/* "$work/corpus/"
# Handlers log the requests they refuse; keep the fuzzer's own report only.
./build-fuzz-devserver/tools/devserver/fuzz_devserver -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" 2>"$work/log" || {
  tail -80 "$work/log"
  # Keep the input that failed for a rerun: fuzz_devserver <file>.
  mkdir -p build-fuzz-devserver/crashes
  cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* build-fuzz-devserver/crashes/ 2>/dev/null || true
  echo "failing inputs: build-fuzz-devserver/crashes/"
  exit 1
}
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+.*DONE)' "$work/log" || true

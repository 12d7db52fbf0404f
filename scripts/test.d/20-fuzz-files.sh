#!/usr/bin/env bash
# Fuzzes the data-folder path rule, the downloads path check and download naming with libFuzzer
# for a bounded time (FUZZ_SECONDS, 40 by default), in a clang build of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."

dir=build-fuzz-files
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVA_FUZZ=ON -DTOLVA_BENCH=OFF -DTOLVA_WERROR=ON \
  -DTOLVA_SANITIZE=address,undefined,fuzzer-no-link \
  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all >/dev/null
cmake --build "$dir" --target fuzz_files

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp tests/native/files/fuzz_corpus/* "$work/corpus/"
status=0
(cd "$work" && "$OLDPWD/$dir/tests/native/files/fuzz_files" -max_total_time="${FUZZ_SECONDS:-40}" \
  -max_len=1024 -print_final_stats=1 corpus) >"$work/fuzz.out" 2>&1 || status=$?
if ((status != 0)); then
  tail -n 60 "$work/fuzz.out"
  echo "fuzz_files: FAILED (exit $status)"
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/fuzz.out" || true
echo "fuzz_files: no crash, no path outside its folder"

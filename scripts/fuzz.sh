#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a while
# on its seed corpus. Usage: scripts/fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
seconds="${1:-10}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_LIBFUZZER=ON \
  -DKV_SANITIZE=ON -DKV_WERROR=OFF -DKV_BUILD_BENCH=OFF >/dev/null
targets=$(cd tests/fuzz && ls *_fuzz.cpp 2>/dev/null | sed 's/_fuzz.cpp$//')
for t in $targets; do
  cmake --build build/fuzz --target "fuzz_$t"
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$t/." "$work/" 2>/dev/null || true
  QT_QPA_PLATFORM=offscreen "build/fuzz/bin/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=1024 "$work"
  rm -rf "$work"
done

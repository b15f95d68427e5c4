#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
# Usage: scripts/test.sh [debug|release|asan] [extra ctest arguments…]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
preset="${1:-debug}"
shift || true
scripts/build.sh "$preset"
export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
ctest --preset "$preset" -j"$(nproc)" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds Korvalune and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release korvalune korvalune-cli
exec build/release/bin/korvalune "$@"

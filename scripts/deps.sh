#!/usr/bin/env bash
# Installs every Debian package Korvalune builds, runs and tests with.
# Skips apt entirely when everything is already present.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # toolkit and libraries
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6svg6 qtkeychain-qt6-dev
  libsqlite3-dev libsodium-dev libtag1-dev libsdl2-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # encoders and tools used to make and check fixtures
  ffmpeg lame flac vorbis-tools opus-tools wavpack musepack-tools xvfb xauth
  vorbisgain mp3gain
  # second readers and the standard SQLite shell (with the collation extension) of the tests, the crash harness and the corpus check
  python3-mutagen sqlite3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

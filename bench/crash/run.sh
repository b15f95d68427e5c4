#!/usr/bin/env bash
# Crash-safety harness: makes a small corpus (MP3 with ID3v2 + APEv2 + ID3v1,
# FLAC, Ogg Vorbis, M4A), imports it, then KILLS times starts an album edit,
# an import or an organise run of korvalune-cli, kills it with SIGKILL at a
# random moment of its run, starts the CLI once more and checks every file
# (exactly once, same decoded audio, old or new tags by TagLib and mutagen,
# same mode), the tree (no temporary files) and the library (integrity, rows
# naming existing files). Prints the kills, the files checked and each kind
# of loss; exits 1 on any loss.
# Usage: bench/crash/run.sh [KILLS] [BUILD FOLDER]   (KILLS defaults to 300)
# KV_CLI and KV_TAGLIB_DUMP name the programs instead of a build folder;
# CRASH_FILES (default 48), CRASH_SEED, CRASH_KINDS (say "organise,edit")
# and CRASH_KEEP=1 tune a run;
# CRASH_SELF_TEST=1 damages the corpus in each way the checks look for
# instead, and fails unless every damage is found.
set -euo pipefail
cd "$(dirname "$0")/../.."
kills="${1:-300}"
build="${2:-build/release}"
if [ -z "${KV_CLI:-}" ] || [ -z "${KV_TAGLIB_DUMP:-}" ]; then
  [ -f "$build/build.ninja" ] || cmake --preset "$(basename "$build")" >/dev/null
  nice cmake --build "$build" --target korvalune-cli kv_taglib_dump -j2 >/dev/null
  KV_CLI="${KV_CLI:-$PWD/$build/bin/korvalune-cli}"
  KV_TAGLIB_DUMP="${KV_TAGLIB_DUMP:-$(find "$PWD/$build" -name kv_taglib_dump -type f -perm -u+x | head -n1)}"
fi
# mutagen is the Debian package's, so the system's interpreter.
python="${PYTHON:-/usr/bin/python3}"
"$python" -c 'import mutagen' 2>/dev/null || { echo "crash: $python has no mutagen (python3-mutagen)" >&2; exit 2; }
for tool in ffmpeg lame flac oggenc; do
  command -v "$tool" >/dev/null || { echo "crash: $tool is missing (scripts/deps.sh)" >&2; exit 2; }
done
extra=()
[ -n "${CRASH_SEED:-}" ] && extra+=(--seed "$CRASH_SEED")
[ "${CRASH_KEEP:-0}" = 1 ] && extra+=(--keep)
[ "${CRASH_VERBOSE:-0}" = 1 ] && extra+=(--verbose)
[ "${CRASH_SELF_TEST:-0}" = 1 ] && extra+=(--self-test)
[ -n "${CRASH_KINDS:-}" ] && extra+=(--kinds "$CRASH_KINDS")
exec "$python" bench/crash/crash.py --kills "$kills" --files "${CRASH_FILES:-48}" \
  --cli "$KV_CLI" --taglib "$KV_TAGLIB_DUMP" "${extra[@]}"

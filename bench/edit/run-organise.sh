#!/usr/bin/env bash
# Organise benchmark: COUNT MP3 files (ten songs an album) are imported into a
# fresh library and then moved into ARTIST/ALBUM/TRACK - TITLE folders on the
# same volume with `korvalune-cli organise`; beside it, in the same run,
# `beet move` moves a slice of the same files (PEER_COUNT, imported into a
# beets library without copying) by the same path format. Only the organise
# and the move are timed. beets comes from the Debian package and is
# installed here when it is missing.
# Usage: bench/edit/run-organise.sh [COUNT] [PEER_COUNT] [BUILD FOLDER]
set -euo pipefail
export LC_ALL=C # decimal points in the shell's own clock
cd "$(dirname "$0")/../.."
count="${1:-10000}"
peer_count="${2:-2000}"
build="${3:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
cmake --build "$build" --target korvalune-cli -j2 >/dev/null
if ! command -v beet >/dev/null; then
  apt-get install -y -q beets >/dev/null
fi
cli="$PWD/$build/bin/korvalune-cli"
work="$(mktemp -d /tmp/kv-bench-organise-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The corpus: the fixture's MP3 frames behind an ID3v2.3 tag of our own making.
python3 - "$work/source" "$count" tests/fixtures/audio/tone.mp3 <<'PY'
import os, struct, sys
root, count, seed = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(seed, "rb").read()
if data[:3] == b"ID3":
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    data = data[10 + size:]
if data[-128:-125] == b"TAG":
    data = data[:-128]
def frame(fid, text):
    body = b"\x00" + text.encode("latin-1")
    return fid.encode() + struct.pack(">I", len(body)) + b"\x00\x00" + body
def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
for i in range(count):
    album = i // 10
    folder = os.path.join(root, f"in{album:04d}")
    os.makedirs(folder, exist_ok=True)
    frames = (frame("TPE1", f"Artist {album % 300:03d}") + frame("TALB", f"Album {album:04d}") +
              frame("TIT2", f"Song {i:05d}") + frame("TRCK", f"{i % 10 + 1:02d}") +
              frame("TYER", "2001") + frame("TCON", "Rock"))
    tag = b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames
    with open(os.path.join(folder, f"{i:05d}.mp3"), "wb") as f:
        f.write(tag + data)
PY

# Ours: import (not timed), then organise.
mkdir -p "$work/ours" "$work/data"
cp -r "$work/source" "$work/ours/in"
"$cli" --data-dir "$work/data" --library "$work/ours.edb" library add "$work/ours/in" >/dev/null
sync
start=$EPOCHREALTIME
"$cli" --data-dir "$work/data" --library "$work/ours.edb" organise --base "$work/ours/Music" \
  --template 'ARTIST\ALBUM\TRACK - TITLE' --all --yes > "$work/ours.json"
end=$EPOCHREALTIME
moved=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["moved"]))' "$work/ours.json")

# beets: the first PEER_COUNT files, imported in place, then moved.
mkdir -p "$work/peer/in" "$work/peer/Music"
for d in $(ls "$work/source" | head -n $(( (peer_count + 9) / 10 ))); do cp -r "$work/source/$d" "$work/peer/in/"; done
cat > "$work/beets.yaml" <<YAML
directory: $work/peer/Music
library: $work/beets.db
import:
  copy: no
  move: no
  write: no
  autotag: no
  quiet: yes
paths:
  default: \$artist/\$album/\$track - \$title
plugins: []
YAML
export BEETSDIR="$work/beetsdir"
beet -c "$work/beets.yaml" import -A -q "$work/peer/in" >/dev/null 2>&1
sync
pstart=$EPOCHREALTIME
beet -c "$work/beets.yaml" move >/dev/null 2>&1
pend=$EPOCHREALTIME
pmoved=$(find "$work/peer/Music" -name '*.mp3' | wc -l)

python3 - "$moved" "$start" "$end" "$pmoved" "$pstart" "$pend" <<'PY'
import sys
n, s, e, pn, ps, pe = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
ours = n / (e - s) if e > s else 0.0
peer = pn / (pe - ps) if pe > ps else 0.0
print(f"korvalune-cli organise: {n} files in {e - s:.2f} s, {ours:.0f} files/s")
print(f"beet move:              {pn} files in {pe - ps:.2f} s, {peer:.0f} files/s")
if peer > 0:
    print(f"ratio: {ours / peer:.1f}x")
PY

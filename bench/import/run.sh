#!/usr/bin/env bash
# Import benchmark: 10,000 files (MP3, FLAC and Ogg Vorbis mixed) in 1,000
# album folders, imported by `korvalune-cli library add` (album art search
# off) beside a C++ baseline that reads the same files with TagLib and
# inserts the same rows into SQLite in one transaction, and beside
# `beet import -A -q` on a slice of the corpus. Every run starts from an
# empty library after a warm-up read of the files.
# Usage: bench/import/run.sh [ALBUMS] [FILES PER ALBUM] [BUILD FOLDER] [BEETS SLICE ALBUMS]
set -euo pipefail
cd "$(dirname "$0")/../.."
albums="${1:-1000}"
per="${2:-10}"
build="${3:-build/release}"
slice="${4:-50}"
[ -f "$build/build.ninja" ] || cmake --preset "$(basename "$build")" >/dev/null
cmake --build "$build" --target korvalune-cli kv_bench_importcorpus kv_bench_import_baseline -- -j2 >/dev/null
work="${TMPDIR:-/tmp}/kv-bench-import"
corpus="$work/corpus-$albums-$per"
mkdir -p "$work/seeds"

# A few tiny encodes of each format (half a second, different tones and rates).
for i in 0 1 2; do
  freq=$((330 + i * 110))
  rate=$((i == 1 ? 48000 : 44100))
  wav="$work/seeds/seed$i.wav"
  [ -s "$wav" ] || ffmpeg -v error -f lavfi -i "sine=frequency=$freq:duration=0.5:sample_rate=$rate" -ac 2 -y "$wav"
  [ -s "$work/seeds/s$i.mp3" ] || lame --quiet -b $((128 + i * 64)) "$wav" "$work/seeds/s$i.mp3"
  [ -s "$work/seeds/s$i.flac" ] || flac --silent -f -o "$work/seeds/s$i.flac" "$wav"
  [ -s "$work/seeds/s$i.ogg" ] || oggenc --quiet -q $((2 + i * 2)) -o "$work/seeds/s$i.ogg" "$wav"
done
mkdir -p "$work/seedfiles"
cp -u "$work"/seeds/s*.mp3 "$work"/seeds/s*.flac "$work"/seeds/s*.ogg "$work/seedfiles/"
[ -d "$corpus" ] || "$build/bin/kv_bench_importcorpus" "$work/seedfiles" "$corpus" "$albums" "$per" >/dev/null
find "$corpus" -type f | sort > "$work/list.txt"
files=$(wc -l < "$work/list.txt")
xargs -d '\n' cat < "$work/list.txt" > /dev/null # warm the page cache

# The shell's own clock: starting an interpreter to read one would add its
# start-up (half a second on a busy machine) to the time measured.
now() { echo "${EPOCHREALTIME/,/.}"; }

# Ours.
rm -rf "$work/data" "$work/lib.edb"
t0=$(now)
"$build/bin/korvalune-cli" --data-dir "$work/data" --library "$work/lib.edb" library add "$corpus" --no-art > "$work/ours.json"
t1=$(now)
ours_added=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["added"]))' "$work/ours.json")

# Baseline: TagLib + SQLite, one transaction.
base=$("$build/bin/kv_bench_import_baseline" "$work/list.txt" "$work/baseline.db")

# beets on a slice (installed here when the package is available).
beets_line="beets: not installed"
if ! command -v beet >/dev/null 2>&1 && apt-cache policy beets 2>/dev/null | grep -q 'Candidate: [0-9]'; then
  (apt-get install -y -qq beets >/dev/null 2>&1 || sudo -n apt-get install -y -qq beets >/dev/null 2>&1) || true
fi
if command -v beet >/dev/null 2>&1; then
  sliced="$work/slice-$slice"
  rm -rf "$sliced" "$work/beets"
  mkdir -p "$sliced" "$work/beets"
  find "$corpus" -mindepth 2 -maxdepth 2 -type d | sort | head -n "$slice" | while read -r d; do
    cp -r "$d" "$sliced/$(basename "$d")"
  done
  slice_files=$(find "$sliced" -type f | wc -l)
  cat > "$work/beets/config.yaml" <<YAML
directory: $work/beets/music
library: $work/beets/library.db
plugins: []
import:
  write: no
  copy: no
  move: no
  resume: no
  incremental: no
  log:
YAML
  b0=$(now)
  BEETSDIR="$work/beets" beet -c "$work/beets/config.yaml" import -A -q "$sliced" >/dev/null 2>&1 || true
  b1=$(now)
  beets_added=$(sqlite3 "$work/beets/library.db" 'select count(*) from items' 2>/dev/null || echo 0)
  beets_line="$beets_added $slice_files $b0 $b1"
fi

python3 - "$files" "$ours_added" "$t0" "$t1" "$base" "$beets_line" <<'PY'
import json, sys
files, ours_added, t0, t1, base, beets = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), json.loads(sys.argv[5]), sys.argv[6]
ours = ours_added / (t1 - t0)
print(f"corpus: {files} files")
print(f"korvalune-cli library add: {ours_added} files in {t1 - t0:.2f} s, {ours:.0f} files/s")
print(f"baseline (TagLib + SQLite): {base['files']} files in {base['seconds']:.2f} s, {base['filesPerSecond']:.0f} files/s")
print(f"ratio to baseline: {ours / base['filesPerSecond']:.2f} (target >= 1)")
if beets.startswith("beets:"):
    print(beets)
else:
    added, slice_files, b0, b1 = beets.split()
    rate = int(added) / (float(b1) - float(b0)) if int(added) else 0
    print(f"beet import -A -q: {added} of {slice_files} files in {float(b1) - float(b0):.2f} s, {rate:.1f} files/s")
    if rate:
        print(f"ratio to beets: {ours / rate:.1f} (target >= 20)")
PY

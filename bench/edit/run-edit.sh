#!/usr/bin/env bash
# Album edit benchmark: set a new album title on COUNT MP3 files of one album
# through `korvalune-cli edit` (the tag editor's save: each file read, its
# ID3v2 and ID3v1 tags written and read back, its song row and the album row
# brought in line), and on fresh copies of the same files with
# `mid3v2 --album` (python3-mutagen, all files in one call). Page cache warm
# for both runs. Prints files/s of each and the ratio.
# ROUNDS (default 3) rounds alternate between the two; best and median shown.
# Usage: bench/edit/run-edit.sh [COUNT] [BUILD FOLDER]
set -euo pipefail
export LC_ALL=C # decimal points in the shell's own clock
cd "$(dirname "$0")/../.."
count="${1:-1000}"
build="${2:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset "$(basename "$build")" >/dev/null
cmake --build "$build" --target korvalune-cli -j2 >/dev/null
if ! command -v mid3v2 >/dev/null; then
  apt-get install -y python3-mutagen >/dev/null
fi
cli="$PWD/$build/bin/korvalune-cli"
corpus=/tmp/kv-bench-edit
rm -rf "$corpus"
mkdir -p "$corpus/base" "$corpus/data"
base="$corpus/base/song.mp3"
cp tests/fixtures/audio/tone.mp3 "$base"
mid3v2 --delete-all "$base" >/dev/null
mid3v2 --artist "Bench Artist" --album "Old album" --song "Song" --genre "Jazz" --year 2001 \
  --comment "ripped" "$base" >/dev/null
for who in ours peer; do
  for d in $(seq 0 9); do mkdir -p "$corpus/$who/folder$d"; done
  for n in $(seq 0 $((count - 1))); do
    cp "$base" "$corpus/$who/folder$((n % 10))/$(printf 'track%04d' "$n").mp3"
  done
done
"$cli" --data-dir "$corpus/data" --library "$corpus/lib.edb" library add "$corpus/ours" >/dev/null
find "$corpus/ours" "$corpus/peer" -type f | xargs -d "\n" cat >/dev/null
# The copies reach the disk before the timed runs, so that neither side
# shares the machine with their write-back.
sync

# Times are taken by the shell itself ($EPOCHREALTIME): a `date` command
# substitution would add the cost of two process starts to each side.
# Each side runs ROUNDS times, every round a real change (a new title each
# time, on the same files); the best and the median round are reported.
rounds="${ROUNDS:-3}"
find "$corpus/peer" -name '*.mp3' | sort > "$corpus/peer.txt"
previous="Old album"
ours_times=()
peer_times=()
for r in $(seq 1 "$rounds"); do
  album="New album title $r"
  # Each timed run starts with the previous run's writes on the disk.
  sync
  start=$EPOCHREALTIME
  "$cli" --data-dir "$corpus/data" --library "$corpus/lib.edb" edit --filter "album='$previous'" \
    --set "Album=$album" > "$corpus/ours.json"
  end=$EPOCHREALTIME
  ours_times+=("$(echo "$end - $start" | bc -l)")
  sync
  start=$EPOCHREALTIME
  xargs -d "\n" mid3v2 --album "$album" < "$corpus/peer.txt"
  end=$EPOCHREALTIME
  peer_times+=("$(echo "$end - $start" | bc -l)")
  previous="$album"
done

python3 - "$corpus" "$count" "$album" "${ours_times[*]}" "${peer_times[*]}" <<'PY'
import json, statistics, subprocess, sys
corpus, count, album = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ours = [float(x) for x in sys.argv[4].split()]
peer = [float(x) for x in sys.argv[5].split()]
result = json.load(open(f"{corpus}/ours.json"))
assert result["written"] == count, result
for who in ("ours", "peer"):
    out = subprocess.run(["mid3v2", "-l", f"{corpus}/{who}/folder3/track0003.mp3"], capture_output=True, text=True).stdout
    assert f"TALB={album}" in out, (who, out)
def show(name, times):
    best, median = min(times), statistics.median(times)
    print(f"{name} best {best:.3f} s ({count / best:.0f} files/s), median {median:.3f} s, rounds: "
          + " ".join(f"{t:.3f}" for t in times))
    return best, median
print(f"files: {count}, rounds: {len(ours)}")
ob, om = show("korvalune-cli edit:", ours)
pb, pm = show("mid3v2 --album:    ", peer)
print("korvalune-cli edit: tags written, read back, library rows updated")
print(f"ratio (ours / mid3v2 files/s): best {pb / ob:.2f}, median {pm / om:.2f}")
PY
"$cli" --data-dir "$corpus/data" --library "$corpus/lib.edb" library albums \
  | python3 -c "import json,sys; a=json.load(sys.stdin); print('library albums after the edit:', [x['album'] for x in a])"

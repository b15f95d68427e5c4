#!/usr/bin/env bash
# Tag-reading benchmark: 10,000 MP3 files with ID3v2 + ID3v1 + APE tags, read
# by our tag record and by TagLib (FileRef with audio properties) in the same
# run, each after a warm-up pass so the page cache is warm.
# Usage: bench/tag-read/run.sh [COUNT] [BUILD FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
count="${1:-10000}"
build="${2:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
cmake --build "$build" --target kv_bench_tagcorpus kv_bench_taglib_read kv_bench_tag_read >/dev/null
corpus="$build/bench-corpus/tag-read"
bench/tag-read/make-corpus.sh "$corpus" "$count" "$build/bin/kv_bench_tagcorpus"
find "$corpus/files" -name '*.mp3' | sort > "$corpus/list.txt"
# Warm the page cache.
xargs -d "\n" cat < "$corpus/list.txt" > /dev/null
ours=$("$build/bin/kv_bench_tag_read" "$corpus/list.txt")
peer=$("$build/bin/kv_bench_taglib_read" "$corpus/list.txt")
echo "$ours"
echo "$peer"
python3 - "$ours" "$peer" <<'PY'
import json, sys
ours, peer = json.loads(sys.argv[1]), json.loads(sys.argv[2])
ratio = ours["filesPerSecond"] / peer["filesPerSecond"]
print(f"tag-read: korvalune {ours['filesPerSecond']:.0f} files/s, taglib {peer['filesPerSecond']:.0f} files/s, "
      f"ratio {ratio:.2f} (target >= 2.0); peak memory {ours['peakMB']:.1f} MB (target < 50 MB)")
PY

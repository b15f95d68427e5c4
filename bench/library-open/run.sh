#!/usr/bin/env bash
# Library-open benchmark: a library of 100,000 songs in 10,000 albums
# (generated rows), opened to the first album view, 200 album switches, quick
# searches in the album list and a custom song filter, with peak memory;
# beside the sqlite3 shell reading every row of both tables of the same file.
# The figures come from the views' core (LibraryViews and its models), without widgets.
# Usage: bench/library-open/run.sh [ALBUMS] [SONGS] [BUILD FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
albums="${1:-10000}"
songs="${2:-100000}"
build="${3:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset "$(basename "$build")" >/dev/null
cmake --build "$build" --target kv_bench_library_open -- -j2 >/dev/null
work="${TMPDIR:-/tmp}/kv-bench-library-open"
mkdir -p "$work"
lib="$work/lib-$albums-$songs.edb"
[ -s "$lib" ] || "$build/bin/kv_bench_library_open" gen "$lib" "$albums" "$songs" >/dev/null
cat "$lib" > /dev/null # warm the page cache
ours=$("$build/bin/kv_bench_library_open" run "$lib")
peer=$(python3 - "$lib" <<'PY'
import subprocess, sys, time
t0 = time.perf_counter()
subprocess.run(["sqlite3", sys.argv[1], "select * from master; select * from songs;"], stdout=subprocess.DEVNULL, check=True)
print(f"{(time.perf_counter() - t0) * 1000:.1f}")
PY
)
echo "$ours"
python3 - "$ours" "$peer" <<'PY'
import json, sys
o, peer = json.loads(sys.argv[1]), float(sys.argv[2])
print(f"library-open ({o['albums']} albums): open to first album view {o['openMs']:.1f} ms, "
      f"switch album {o['switchMs']:.2f} ms, quick search {o['searchMs']:.2f} ms, "
      f"custom filter {o['filterMs']:.1f} ms ({o['filteredSongs']} songs), peak memory {o['peakMB']:.1f} MB")
print(f"sqlite3 reading every row: {peer:.1f} ms; open / sqlite3 = {o['openMs'] / peer:.2f}")
PY

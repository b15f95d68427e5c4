#!/usr/bin/env bash
# Tag-writing benchmark: change the album of COUNT FLAC and COUNT Ogg Vorbis
# files with our writer (read the tags, set Album, WriteTags), and on fresh
# copies of the same files with `metaflac --remove-tag=ALBUM --set-tag=ALBUM=…`
# (all files of a folder in one call) and `vorbiscomment -w` (one call per
# file, the other comments given back through -c; the listing that prepares
# those comment files is not timed). Page cache warm for every run.
# Usage: bench/tag-write/run.sh [COUNT] [BUILD FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
count="${1:-1000}"
build="${2:-build/release}"
[ -f "$build/build.ninja" ] || cmake --preset release >/dev/null
cmake --build "$build" --target kv_bench_tag_write -j2 >/dev/null
corpus="$build/bench-corpus/tag-write"
bench/tag-write/make-corpus.sh "$corpus/source" "$count"
album="New album name"
for who in ours peer; do
  rm -rf "$corpus/$who"
  mkdir -p "$corpus/$who"
  cp -r "$corpus/source/flac" "$corpus/source/ogg" "$corpus/$who/"
  find "$corpus/$who" -type f | sort | xargs -d "\n" cat > /dev/null
done
results=()
for ext in flac ogg; do
  find "$corpus/ours/$ext" -name "*.$ext" | sort > "$corpus/ours-$ext.txt"
  results+=("$("$build/bin/kv_bench_tag_write" "$corpus/ours-$ext.txt" "$album")")
done
# A second FLAC edit on the edited files (the comments now fit the padding
# whatever the first write made of it).
results+=("$("$build/bin/kv_bench_tag_write" "$corpus/ours-flac.txt" "$album 2")")
python3 - "$corpus/peer" "$album" "${results[@]}" <<'PY'
import json, os, subprocess, sys, time
peer_root, album = sys.argv[1], sys.argv[2]
ours = {"flac": json.loads(sys.argv[3]), "ogg": json.loads(sys.argv[4]), "flac2": json.loads(sys.argv[5])}

def files_of(ext):
    out = {}
    for folder, _, names in os.walk(os.path.join(peer_root, ext)):
        for n in sorted(names):
            if n.endswith("." + ext):
                out.setdefault(folder, []).append(os.path.join(folder, n))
    return dict(sorted(out.items()))

# metaflac: one call per folder, the same edit on every file of it.
flac = files_of("flac")
start = time.perf_counter()
for folder, names in flac.items():
    subprocess.run(["metaflac", "--remove-tag=ALBUM", f"--set-tag=ALBUM={album}", *names], check=True)
flac_s = time.perf_counter() - start
flac_n = sum(len(v) for v in flac.values())
start = time.perf_counter()
for folder, names in flac.items():
    subprocess.run(["metaflac", "--remove-tag=ALBUM", f"--set-tag=ALBUM={album} 2", *names], check=True)
flac2_s = time.perf_counter() - start

# vorbiscomment -w: the file's comments with the new album, one call a file.
ogg = [f for v in files_of("ogg").values() for f in v]
for f in ogg:
    listed = subprocess.run(["vorbiscomment", "-l", "-R", f], check=True, capture_output=True).stdout
    lines = [l for l in listed.decode("utf-8").splitlines() if not l.upper().startswith("ALBUM=")]
    lines.append(f"ALBUM={album}")
    with open(f + ".comments", "w", encoding="utf-8") as c:
        c.write("\n".join(lines) + "\n")
start = time.perf_counter()
for f in ogg:
    subprocess.run(["vorbiscomment", "-w", "-R", "-c", f + ".comments", f], check=True)
ogg_s = time.perf_counter() - start
for f in ogg:
    os.remove(f + ".comments")

# Check that both sides ended with the new album.
def album_of(f, ext):
    if ext == "flac":
        out = subprocess.run(["metaflac", "--show-tag=ALBUM", f], capture_output=True).stdout.decode()
    else:
        out = subprocess.run(["vorbiscomment", "-l", "-R", f], capture_output=True).stdout.decode()
    return [l.split("=", 1)[1] for l in out.splitlines() if l.upper().startswith("ALBUM=")]
ours_root = os.path.join(os.path.dirname(peer_root), "ours")
for ext, sample in (("flac", flac_n), ("ogg", len(ogg))):
    for who, root in (("korvalune", ours_root), ("peer", peer_root)):
        first = sorted(os.path.join(d, n) for d, _, ns in os.walk(os.path.join(root, ext)) for n in ns)[:: max(1, sample // 20)]
        bad = [f for f in first if album_of(f, ext) != [album + (" 2" if ext == "flac" else "")]]
        if bad:
            print(f"tag-write: WARNING {who} {ext}: album not changed in {bad[0]}")

peer = {"flac": {"tool": "metaflac", "files": flac_n, "seconds": flac_s},
        "ogg": {"tool": "vorbiscomment -w", "files": len(ogg), "seconds": ogg_s},
        "flac2": {"tool": "metaflac", "files": flac_n, "seconds": flac2_s}}
for ext in ("flac", "ogg", "flac2"):
    print(json.dumps(ours[ext]))
    p = peer[ext]
    p["filesPerSecond"] = p["files"] / p["seconds"]
    print(json.dumps(p))
for ext in ("flac", "flac2", "ogg"):
    o, p = ours[ext], peer[ext]
    ratio = o["filesPerSecond"] / p["filesPerSecond"]
    name = {"flac": "flac (first edit)", "flac2": "flac (second edit)", "ogg": "ogg"}[ext]
    line = (f"tag-write {name}: korvalune {o['filesPerSecond']:.0f} files/s, {p['tool']} {p['filesPerSecond']:.0f} files/s, "
            f"ratio {ratio:.2f} (target >= 1.0)")
    if ext.startswith("flac"):
        line += (f"; {o['inPlace']} of {o['files']} edits in the padding, {o['inPlaceBytesPerFile']:.0f} bytes written per "
                 f"in-place edit (max {o['inPlaceMaxBytes']}); {o['rewrites']} rewrites, {o['rewriteBytesPerFile']:.0f} bytes "
                 f"each; mean file size {o['meanFileBytes']:.0f}")
    else:
        line += (f"; {o['inPlace']} of {o['files']} edits kept the file size, {o['rewrites']} rewrites with "
                 f"{o['rewriteBytesPerFile']:.0f} bytes written each (file size {o['meanFileBytes']:.0f})")
    print(line)
PY
